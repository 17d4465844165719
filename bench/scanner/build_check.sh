# Sourced by the MPEG benchmarks: build_check BUILD_DIR OUTPUT builds
# bench/scanner/mpeg_check linked with that build's own libraries (its sources
# are the ones the build was configured from). Needs $here, the repository.
build_check() {
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt")
  cmake --build "$1" --target kmp_scanner kmp_commands -- -j3 >/dev/null
  # shellcheck disable=SC2046
  c++ -std=c++20 -O2 -I"$src/src" -I"$here/tests/scanner" $(pkg-config --cflags taglib) "$here/bench/scanner/mpeg_check.cpp" \
    -Wl,--start-group $(find "$1/src" -name 'libkmp_*.a') -Wl,--end-group \
    $(pkg-config --libs taglib sqlite3) -lpthread -o "$2"
}
