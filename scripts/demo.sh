#!/usr/bin/env bash
# Builds dspcal and runs it: against the controller simulator when no converter is attached, so the tool can
# be tried without a dispenser; against the real ports when a USB serial converter is plugged in.
#
#   bash scripts/demo.sh                   simulator unless /dev/ttyUSB* or /dev/ttyACM* exists
#   bash scripts/demo.sh --sim             always the simulator (kind 1, four nozzles, password 5173)
#   bash scripts/demo.sh --real            always the real ports in /dev
#   bash scripts/demo.sh --sim -- --kind 2 anything after "--" goes to dspsim (see dspsim --help)
#
# Simulated: dspsim serves a pseudo-terminal that appears as ttyUSB0 in a temporary device folder, and
# dspcal starts from a run folder holding ru/dspcal.mo, logo.bmp and a dspcal.ini that preselects that
# port: press "Open Port", then "Read..". Closing the window stops dspsim and removes both folders.
# Real: dspcal starts in the build's app folder, beside its catalogue and logo.
# DSPCAL_BUILD_DIR names the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${DSPCAL_BUILD_DIR:-build}

mode=auto
sim_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sim) mode=sim ;;
    --real) mode=real ;;
    --) shift; sim_args=("$@"); break ;;
    *) echo "usage: $0 [--sim | --real] [-- dspsim options]" >&2; exit 2 ;;
  esac
  shift
done
if [ "$mode" = auto ]; then
  mode=sim
  if compgen -G "/dev/ttyUSB*" >/dev/null || compgen -G "/dev/ttyACM*" >/dev/null; then
    mode=real
  fi
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "dspcal needs a display: run this from a desktop session (or under xvfb-run)." >&2
  exit 1
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target dspcal dspsim dspcal_files
build=$(cd "$build" && pwd)

if [ "$mode" = real ]; then
  echo "Real ports. Serial devices need the dialout group (sudo usermod -aG dialout \"\$USER\", then log in again)."
  cd "$build/app"
  exec ./dspcal
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dspcal-demo.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/dev" "$work/run/ru"
cp "$build/app/ru/dspcal.mo" "$work/run/ru/"
cp "$build/app/logo.bmp" "$work/run/"
# Section "Îáùèå" and key "Ïîðò" as the program compares them, byte for byte; CR LF line ends.
printf '[\xc3\x8e\xc3\xa1\xc3\xb9\xc3\xa8\xc3\xa5]\r\n\xc3\x8f\xc3\xae\xc3\xb0\xc3\xb2=ttyUSB0\r\n' >"$work/run/dspcal.ini"

# The window's password field starts at 5173: the simulated controller expects the same, so "Write" works
# at once; options after "--" come later and override it.
"$build/sim/dspsim" --link "$work/dev/ttyUSB0" --password 5173 ${sim_args[@]+"${sim_args[@]}"} &
sim_pid=$!
# The port list is read once when dspcal starts, so the link must be there first.
for _ in $(seq 100); do
  [ -e "$work/dev/ttyUSB0" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "dspsim did not start" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -e "$work/dev/ttyUSB0" ]; then
  echo "dspsim did not link its port" >&2
  exit 1
fi

echo "Simulated controller on ttyUSB0. Press \"Open Port\", then \"Read..\"."
status=0
(cd "$work/run" && DSPCAL_DEV_DIR="$work/dev" "$build/app/dspcal") || status=$?
exit "$status"
