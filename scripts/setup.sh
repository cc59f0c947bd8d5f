#!/usr/bin/env bash
# Installs the Debian packages the project needs (idempotent), then configures
# and builds. Usage: scripts/setup.sh [build-dir] [extra cmake args...]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6networkauth6-dev
  libgl-dev libxkbcommon-dev
  libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev
  libavutil-dev libswscale-dev libswresample-dev
  libsdl2-dev libsdl2-mixer-dev
  libsqlite3-dev
  libx11-dev libxext-dev
  libgtest-dev libgmock-dev
  xvfb xauth xdotool openbox fonts-dejavu-core dbus-daemon
  libxcb1-dev libxcb-shm0-dev pulseaudio pulseaudio-utils libpulse-dev  # recording and its tests
  x11-xserver-utils ffmpeg  # xrandr for the shrinking-screen test; the ffmpeg tool checks smart cuts and runs bench/capture
  locales
  libfontconfig-dev
  libssl-dev  # src/lan: the sharing key pair and certificate (libcrypto)
  libjpeg-dev   # tests: CMYK JPEG photos written with libjpeg
  clang libclang-rt-14-dev  # scripts/fuzz.sh: libFuzzer with ASan and UBSan
  curl  # bench/videoservice: the peer uploader
  openssl  # the AES stream test encrypts its fixture with the openssl tool
  valgrind  # tests labelled "valgrind": writes past the pictures swscale fills
  libpipewire-0.3-dev qt6-wayland  # Wayland: the screen-cast stream and the window as a Wayland client
  mutter pipewire wireplumber pipewire-pulse gstreamer1.0-pipewire gstreamer1.0-tools  # the headless Wayland test session and bench/capture's peer
)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale for the tests that check number formatting under it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the de_DE.UTF-8 locale"
  if ! grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen
fi

build="${1:-$here/build}"
shift || true
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j"$(nproc)"
