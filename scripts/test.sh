#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole suite twice (a normal build and one under
# AddressSanitizer + UndefinedBehaviorSanitizer), the units that share state across threads under
# ThreadSanitizer, every fuzz target for a few seconds, the Windows build with its tests under wine, and
# the Debian package's install test, then the Windows zip and installer under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # The window tests need a display; xvfb-run gives each suite its own. -noreset: by default the X server
  # resets when its last client leaves, and a test connecting during that reset finds no display.
  xvfb-run -a -s "-screen 0 1024x768x24 -noreset" ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}

# The units whose threads share state (the simulator's, the TCP pump, the tick readers, the window's line
# worker), run again under ThreadSanitizer.
tsan_units=(tick_test port_tcp_test exchange_test sim_pty_test line_worker_test)

run_tsan() {
  local dir=build-tsan
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DDSPCAL_TSAN=ON >/dev/null
  cmake --build "$dir" -j"$jobs" --target "${tsan_units[@]}"
  local labels
  labels=$(IFS='|'; echo "${tsan_units[*]}")
  TSAN_OPTIONS=halt_on_error=1 xvfb-run -a -s "-noreset" ctest --test-dir "$dir" --output-on-failure -j"$jobs" -L "^(${labels})\$"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Fontconfig and Xft, under FLTK, keep caches until exit: their leaks are not ours.
LSAN_OPTIONS=suppressions=$PWD/tests/data/app_lsan.supp \
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DDSPCAL_SANITIZE=ON
run_tsan
# Every fuzz target for a few seconds over its seed corpus (scripts/fuzz.sh 600 runs them for longer).
bash scripts/fuzz.sh 8
# The Windows build (cross-built with mingw-w64, FLTK and GoogleTest built once into build-win-deps) and its
# tests under wine, with the real window driven against the simulator.
bash scripts/windows.sh
bash scripts/wine-tests.sh
# The Debian package: built, installed on this machine, started from its menu entry, removed again.
bash scripts/package-test.sh
# The Windows zip and installer: unpacked and installed under wine, started from the folder and from the
# Start-menu shortcut, uninstalled again.
bash scripts/package-test-windows.sh
