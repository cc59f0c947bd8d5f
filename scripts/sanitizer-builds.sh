# Sourced by scripts/test.sh and scripts/fuzz.sh, which share the
# AddressSanitizer build: configured the same way by both, it is built once.
#   address: clang, ASan + UBSan, the tests and the fuzz targets
#   thread:  gcc, ThreadSanitizer, the engine and its tests
sanitizer_build_dir() {
  case "$1" in
    address) echo "${VANTELO_SAN_BUILD:-$here/build-san-address}" ;;
    thread) echo "$here/build-san-thread" ;;
  esac
}
sanitizer_configure() {
  local dir
  dir="$(sanitizer_build_dir "$1")"
  case "$1" in
    address)
      # Optimised, so that the fuzz targets run as many inputs as they can.
      cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVANTELO_FUZZ=ON >/dev/null ;;
    thread)
      cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTELO_ENGINE_ONLY=ON \
        "-DVANTELO_SANITIZE=thread" >/dev/null ;;
  esac
}
sanitizer_build() {
  sanitizer_configure "$1"
  cmake --build "$(sanitizer_build_dir "$1")" -j"$(nproc)"
}
