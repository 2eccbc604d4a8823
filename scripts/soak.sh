#!/usr/bin/env bash
# Soaks the calibration path: "Read..", test fillings and "Write" with its read-back, cycle after cycle against
# the simulated controller (kinds 0, 1 and 2 in turn) with faults of every kind the simulator has injected at
# random, each journal line checked against the controller's memory; then as long again `dspctl write` killed
# (-9) at random moments, each followed by `dspctl ports` there, which must journal every change the controller
# took. Prints the cycles, the faults that hit, the journal's results and the mismatches (the goal: none);
# fails when there is a mismatch. Not part of scripts/test.sh.
#
#   bash scripts/soak.sh             five minutes
#   bash scripts/soak.sh 1800        half an hour
#   bash scripts/soak.sh 600 --seed 42 --kinds 1    options after the duration go to dspcal_soak
#
# DSPCAL_BUILD_DIR names the build folder (default: build, configured RelWithDebInfo as scripts/bench.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=300
if [ $# -gt 0 ]; then
  case "$1" in
    ''|*[!0-9]*) echo "usage: $0 [SECONDS] [dspcal_soak options]" >&2; exit 2 ;;
  esac
  seconds=$1
  shift
fi

bash scripts/deps.sh
build=${DSPCAL_BUILD_DIR:-build}
mkdir -p "$build"
build=$(cd "$build" && pwd)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDSPCAL_SANITIZE=OFF -DDSPCAL_TSAN=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target dspcal_soak dspctl >/dev/null

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), kernel $(uname -r)"
echo "commit:  $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet 2>/dev/null || echo ' (with uncommitted changes)')"
echo "load:    $(cut -d' ' -f1-3 /proc/loadavg) before"
# The whole run is bounded: the soak's own time twice (the window, then the killed writes), then as long again
# for the cycle in progress and the set-up.
timeout $((seconds * 3 + 300)) xvfb-run -a -s "-screen 0 1024x768x24" "$build/bench/dspcal_soak" --seconds "$seconds" "$@"
echo "load:    $(cut -d' ' -f1-3 /proc/loadavg) after"
