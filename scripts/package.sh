#!/usr/bin/env bash
# Builds the Debian package vantelo_<version>_<arch>.deb from a build tree
# (default: build/, as made by scripts/setup.sh) with CPack's DEB generator,
# then checks it with lintian. The tree is switched to the installed layout
# and the /usr prefix; that changes only what is installed (the installed
# launcher is always built beside the build tree's one), so the tree's tests
# keep running as before.
# Usage: scripts/package.sh [build-dir]   (prints the package's path last)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$here/build}")"

# The tools: dpkg-shlibdeps computes the dependencies, appstreamcli checks the
# metadata, lintian the package.
tools=(dpkg-dev lintian appstream gzip)
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# Only what the package holds is built (not the tests).
cmake -S "$here" -B "$build" -DVANTELO_INSTALLED_LAYOUT=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target vantelo_installed vantelo_app vantelo-cli vantelo_packaging_files

appstreamcli validate --no-net --pedantic "$build/packaging/org.quillon.vantelo.metainfo.xml"

out="$build/package"
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
deb="$(find "$out" -maxdepth 1 -name 'vantelo_*.deb' -print -quit)"
[ -n "$deb" ] || { echo "package.sh: no package was made" >&2; exit 1; }

# CPack adds maintainer scripts that run ldconfig for any library below
# /usr/lib, even in a private folder that ldconfig never reads: the package
# has nothing to do on install or removal, so they are dropped.
root="$out/root"
dpkg-deb -R "$deb" "$root"
rm -f "$root/DEBIAN/postinst" "$root/DEBIAN/postrm"
dpkg-deb --root-owner-group -Zxz -b "$root" "$deb" >/dev/null
rm -rf "$root"

# An error fails the package; warnings and notes are printed for review.
lintian --fail-on error "$deb"
echo "$deb"
