#!/usr/bin/env bash
# One entry point for a new machine:
#   scripts/korvale.sh run    install, build and start the program
#   scripts/korvale.sh test   install, build and run every test through CTest
#   scripts/korvale.sh asan   the same tests in an address + undefined sanitizer build
#   scripts/korvale.sh bench  build and run the benchmarks
#   scripts/korvale.sh package  build the Debian package korvale_<version>_<arch>.deb here
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-run}
bash scripts/install-deps.sh
jobs=$(nproc)
case "$what" in
  run)
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$jobs"
    if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
      exec xvfb-run -a -s "-screen 0 1280x800x24" build/bin/korvale
    fi
    exec build/bin/korvale
    ;;
  test)
    cmake --preset default
    cmake --build --preset default -j "$jobs"
    ctest --preset default -j "$jobs"
    ;;
  asan)
    cmake --preset asan
    cmake --build --preset asan -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1 \
      LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
      UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --preset asan -j "$jobs"
    ;;
  bench)
    cmake --preset default >/dev/null
    cmake --build --preset default -j "$jobs"
    # The sound benchmarks play into a private sound server's null sink and record it.
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
    trap 'bash scripts/sound-server.sh stop; rm -rf "$XDG_RUNTIME_DIR"' EXIT
    bash scripts/sound-server.sh start
    for b in build/bin/bench_*; do QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.multimedia*=false' "$b"; done
    ;;
  package)
    cmake --preset package
    cmake --build --preset package -j "$jobs"
    rm -f korvale_*.deb
    cpack --config build-package/CPackConfig.cmake -B build-package/cpack
    cp build-package/cpack/korvale_*.deb .
    ls korvale_*.deb
    ;;
  *)
    echo "usage: $0 run|test|asan|bench|package" >&2
    exit 2
    ;;
esac
