#!/usr/bin/env bash
# Runs the Windows build (scripts/windows.sh makes build-win) under wine, on a display and in a wine prefix
# of its own, both thrown away at the end:
#  1. the Windows test suite (ctest --test-dir build-win), the Linux controller simulator dspsim serving
#     the wine COM port COM7 that the serial and discovery tests open (DSPCAL_WINE_COM=COM7);
#  2. the real dspcal.exe window: "Open Port", then "Read.." against a fresh simulated controller on COM7;
#     the coefficient and counter fields it shows must be filled, equal those the Linux program shows after
#     the same clicks, and the frames on the wire must be the Linux program's own. A screenshot of the
#     window goes to build-win/screenshots/;
#  3. dspctl.exe --user-folder laid out as installed: it makes %LOCALAPPDATA%\dspcal with the catalogue and
#     logo, takes the port saved there and writes its journal line, port.out and trace there.
# DSPCAL_WIN_BUILD names another Windows build folder; DSPCAL_SIM_BUILD the Linux build folder that dspsim
# and the Linux dspcal are built in (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/${DSPCAL_WIN_BUILD:-build-win}
linux_build=$root/${DSPCAL_SIM_BUILD:-build}
shots=$build/screenshots
jobs=$(nproc)

if [ ! -f "$build/app/dspcal.exe" ] || [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "no Windows build in $build: run scripts/windows.sh first" >&2
  exit 1
fi

# The far end of the line and the reference program, built for this machine.
bash scripts/deps.sh
if [ ! -f "$linux_build/CMakeCache.txt" ]; then
  cmake -S . -B "$linux_build" >/dev/null
fi
cmake --build "$linux_build" -j"$jobs" --target dspsim dspcal dspctl dspcal_files >/dev/null
dspsim=$linux_build/sim/dspsim

# The prefix, the display and the simulator's COM port: scripts/wine-env.sh.
source scripts/wine-env.sh
wine_env_begin dspcal-wine
app_pid=""

cleanup() {
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  wine_env_end
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "wine-tests: $*" >&2
  exit 1
}

start_display
make_prefix

# COM7 is the simulator's link.
start_sim "$tmp/ttyWINE7" "$tmp/sim-tests.log" --baud 4800
map_com_port COM7 "$tmp/ttyWINE7"

status=0
echo "Running the Windows tests under wine"
DSPCAL_WINE_COM=COM7 timeout 1800 ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 || status=1
stop_sim

# --- The window -------------------------------------------------------------------------------------

# Centre of a button, from the window's layout table: "x y" relative to the window.
button_centre() {
  sed -n "s/.*constexpr Box $1{\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\)}.*/\1 \2 \3 \4/p" \
    app/layout.h | { read -r x y w h; echo "$((x + w / 2)) $((y + h / 2))"; }
}
read -r open_x open_y <<<"$(button_centre kOpenPortButton)"
read -r read_x read_y <<<"$(button_centre kReadButton)"
[ -n "$open_x" ] && [ -n "$read_x" ] || fail "button positions not found in app/layout.h"

# The pointer moves first and the button goes down a moment later: a click sent at once can be lost.
# (xdotool's complaint about the focus of a display without a window manager is noise.)
click() {
  xdotool mousemove --window "$1" "$2" "$3" 2>/dev/null
  sleep 0.3
  xdotool mousedown 1 2>/dev/null
  sleep 0.1
  xdotool mouseup 1 2>/dev/null
}

# Until the simulator's log has stopped growing for three seconds (the read is over), at most 90 s.
wait_for_quiet_line() {
  local log=$1 last=-1 size quiet=0 i
  for ((i = 0; i < 450 && quiet < 15; i++)); do
    sleep 0.2
    size=$(wc -c <"$log")
    if [ "$size" = "$last" ]; then quiet=$((quiet + 1)); else quiet=0; last=$size; fi
  done
  [ $quiet -ge 15 ] || fail "the exchanges of \"Read..\" did not end ($log)"
}

exchanged() {
  grep -q '^#' "$1"
}

# One run of a program's window: NAME, the port it is to find saved, the simulator's log, the program and its
# arguments. Leaves NAME.fields (the fields at exit), NAME.png and the run folder's files in $tmp.
drive_window() {
  local name=$1 port=$2 log=$3; shift 3
  local run=$tmp/$name
  mkdir -p "$run/ru"
  cp "$build/app/ru/dspcal.mo" "$run/ru/"
  cp "$build/app/logo.bmp" "$run/"
  # Section «Общие», key «Порт»: their code page 1251 bytes taken as Latin-1, written as UTF-8.
  printf '[\xc3\x8e\xc3\xa1\xc3\xb9\xc3\xa8\xc3\xa5]\r\n\xc3\x8f\xc3\xae\xc3\xb0\xc3\xb2=%s\r\n' "$port" >"$run/dspcal.ini"

  (cd "$run" && DSPCAL_REPORT_FIELDS=1 exec timeout 300 "$@" >"$tmp/$name.fields" 2>"$tmp/$name.err") &
  app_pid=$!
  local window
  window=$(find_window 90 "$name: $(tail -n 5 "$tmp/$name.err")")

  # Opening the port sends nothing; "Read.." starts the exchanges. A click lost on a loaded machine gets a
  # second chance.
  click "$window" "$open_x" "$open_y"
  sleep 1
  click "$window" "$read_x" "$read_y"
  if ! wait_for 150 exchanged "$log"; then
    click "$window" "$read_x" "$read_y"
    wait_for 150 exchanged "$log" || fail "$name: nothing went over the line after \"Open Port\" and \"Read..\""
  fi
  wait_for_quiet_line "$log"
  import -window "$window" "$tmp/$name.png"
  xprop -id "$window" -notype -f _NET_WM_ICON 32c _NET_WM_ICON >"$tmp/$name.icon" 2>&1 || true

  # Escape closes the window; the program then prints its fields and ends.
  press_escape "$window"
  wait_for 300 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "$name: the program did not end after Escape"
  wait "$app_pid" || fail "$name: the program failed ($(tail -n 5 "$tmp/$name.err"))"
  app_pid=""
  # Windows' C library writes text with CR LF.
  sed -i 's/\r$//' "$tmp/$name.fields"
}

# What the program sent, exchange by exchange, from a simulator's log ("#N meaning [request] -> [reply]"):
# the meaning and the request's bytes, a request sent again at once counted once (a reply late under load
# is asked for again; the bytes must still be the same).
wire() {
  sed -n 's/^#[0-9]* \([^[]*\[[^]]*\]\).*/\1/p' "$1" | uniq
}

echo "Checking the window of dspcal.exe under wine"
start_sim "$tmp/ttyWINE7" "$tmp/sim-wine.log" --baud 4800
drive_window wine COM7 "$tmp/sim-wine.log" wine "$build/app/dspcal.exe"
stop_sim

echo "Checking the window of the Linux dspcal after the same clicks"
mkdir -p "$tmp/dev"
start_sim "$tmp/dev/ttyUSB0" "$tmp/sim-linux.log" --baud 4800
DSPCAL_DEV_DIR=$tmp/dev drive_window linux ttyUSB0 "$tmp/sim-linux.log" "$linux_build/app/dspcal"
stop_sim

mkdir -p "$shots"
cp "$tmp/wine.png" "$shots/dspcal-wine-read.png"
cp "$tmp/linux.png" "$shots/dspcal-linux-read.png"

window_ok=1
expect() {
  local what=$1; shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what" >&2; window_ok=0; fi
}
field() {
  sed -n "s/^$1=//p" "$tmp/$2.fields"
}
filled() {
  local name=$1 n=0 key value
  for key in $(sed -n 's/^\(coefficient[0-9]*\|counter[0-9]*\|common_counter\)=.*/\1/p' "$tmp/$name.fields"); do
    value=$(field "$key" "$name")
    [ -n "$value" ] || { echo "  $name: $key is empty" >&2; return 1; }
    n=$((n + 1))
  done
  # At least one nozzle's coefficient and counter, and the common counter.
  [ $n -ge 3 ] && [ -n "$(field coefficient1 "$name")" ] && [ -n "$(field counter1 "$name")" ]
}
same_fields() {
  diff <(grep -v '^port=' "$tmp/wine.fields") <(grep -v '^port=' "$tmp/linux.fields") >&2
}
read_over_wire() {
  local nozzles
  nozzles=$(grep -c '^coefficient' "$tmp/wine.fields")
  [ "$(grep -c 'nozzle record' "$tmp/sim-wine.log")" -ge "$nozzles" ] &&
    grep -q 'common counter record' "$tmp/sim-wine.log" &&
    ! grep -q 'MALFORMED' "$tmp/sim-wine.log" "$tmp/sim-linux.log"
}
same_wire() {
  diff <(wire "$tmp/sim-wine.log") <(wire "$tmp/sim-linux.log") >&2
}
# The window's icon as wine hands it to X: 32 x 32 from the MAINICON resource, the drop's white over the
# maker's blue, the flame's orange and the transparent corner at known pixels of the picture.
icon_is_ours() {
  local values
  values=$(sed -n 's/^_NET_WM_ICON = //p' "$tmp/wine.icon" | tr -d ' ' | tr ',' '\n')
  [ -n "$values" ] || return 1
  local -a v
  mapfile -t v <<<"$values"
  local width=${v[0]} height=${v[1]}
  [ "$width" = 32 ] && [ "$height" = 32 ] || return 1
  pixel() { printf '%d' "${v[$((2 + $2 * 32 + $1))]}"; }
  [ "$(pixel 0 0)" = 0 ] && [ "$(pixel 4 4)" = "$((0xFF1565C0))" ] && [ "$(pixel 9 20)" = "$((0xFFFFFFFF))" ] &&
    [ "$(pixel 16 20)" = "$((0xFFFF9800))" ]
}
port_log_written() {
  [ -f "$tmp/wine/port.out" ] && [ "$(wc -c <"$tmp/wine/port.out")" -ge 20 ]
}

echo "Window under wine: $(tr '\n' ' ' <"$tmp/wine.fields")"
expect "dspcal.exe took COM7 from dspcal.ini" test "$(field port wine)" = COM7
expect "every coefficient and counter field shown is filled" filled wine
expect "the reads went over COM7 to the simulator, every frame well formed" read_over_wire
expect "the fields equal those of the Linux program after the same clicks" same_fields
expect "the same frames went over the wire as from the Linux program" same_wire
expect "the window carries the MAINICON picture" icon_is_ours
expect "port.out was written in the working directory" port_log_written
echo "Screenshots: $shots/dspcal-wine-read.png, $shots/dspcal-linux-read.png"

# --- dspctl.exe in the user's folder ----------------------------------------------------------------

# Laid out as the installer lays it out, the catalogue and logo beside the program, and started from a folder
# of its own, which must stay empty: everything it writes belongs in the window's %LOCALAPPDATA%\dspcal.
echo "Checking dspctl.exe --user-folder under wine"
program=$tmp/program
mkdir -p "$program/ru" "$tmp/started"
cp "$build/ctl/dspctl.exe" "$build/app/logo.bmp" "$program/"
cp "$build/app/ru/dspcal.mo" "$program/ru/"
appdata=$(timeout 60 wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
[ -n "$appdata" ] || fail "wine gives no %LOCALAPPDATA%"
user_folder=$(timeout 60 winepath -u "$appdata\\dspcal" 2>/dev/null)
[ ! -e "$user_folder" ] || fail "$user_folder is there before dspctl.exe makes it"

# NAME, then dspctl's arguments: its output in $tmp/NAME.out and .err, its exit code returned.
dspctl_run() {
  local name=$1; shift
  (cd "$tmp/started" && exec timeout 120 wine "$program/dspctl.exe" "$@") >"$tmp/$name.out" 2>"$tmp/$name.err"
}
made_with_shipped_files() {
  cmp -s "$program/ru/dspcal.mo" "$user_folder/ru/dspcal.mo" && cmp -s "$program/logo.bmp" "$user_folder/logo.bmp"
}
# The header and one line: COM7, address 1, kind 1, nozzle 1, confirmed.
journaled_there() {
  [ "$(tr -d '\r' <"$user_folder/dspcal-journal.csv" | wc -l)" = 2 ] &&
    tr -d '\r' <"$user_folder/dspcal-journal.csv" | tail -n 1 | grep -q '^[^,]*,COM7,1,1,,1,.*,confirmed$' &&
    [ "$(wc -c <"$user_folder/port.out")" -ge 20 ] && grep -q ' -> 60 01 4A 6C ' "$user_folder/trace.txt"
}
nothing_where_started() {
  [ -z "$(ls -A "$tmp/started")" ]
}
folder_refused() {
  [ "$1" = 2 ] && grep -q 'does not exist; nothing sent' "$tmp/dspctl-missing.err"
}
# The backup holds the controller as read, and compared with the controller it names no difference.
backed_up() {
  [ "$1" = 0 ] && [ "$2" = 0 ] && tr -d '\r' <"$user_folder/backup.json" | grep -q '"kind": 1,' &&
    tr -d '\r' <"$user_folder/backup.json" | grep -q '"nozzles": \['
}
# The page of the same journal and fillings from the Linux dspctl, byte for byte.
report_same() {
  mkdir -p "$tmp/linux-report/ru" && cp "$user_folder"/dspcal-*.csv "$tmp/linux-report/" &&
    cp "$user_folder/ru/dspcal.mo" "$tmp/linux-report/ru/" &&
    (cd "$tmp/linux-report" && "$linux_build/ctl/dspctl" report --out report.html >/dev/null 2>&1) &&
    cmp -s "$user_folder/report.html" "$tmp/linux-report/report.html"
}

dspctl_run dspctl-ports --user-folder ports || fail "dspctl.exe --user-folder ports: $(tail -n 5 "$tmp/dspctl-ports.err")"
expect "dspctl.exe --user-folder made %LOCALAPPDATA%\\dspcal with the catalogue and logo" made_with_shipped_files
# Section «Общие», key «Порт», as in drive_window.
printf '[\xc3\x8e\xc3\xa1\xc3\xb9\xc3\xa8\xc3\xa5]\r\n\xc3\x8f\xc3\xae\xc3\xb0\xc3\xb2=%s\r\n' COM7 >"$user_folder/dspcal.ini"
start_sim "$tmp/ttyWINE7" "$tmp/sim-dspctl.log" --baud 4800 --password 5173
written=0
dspctl_run dspctl-write --user-folder write --nozzle 1 --value 10.5 --trace trace.txt || written=$?
backup=0
dspctl_run dspctl-backup --user-folder backup --out backup.json || backup=$?
compared=0
dspctl_run dspctl-compare --user-folder compare backup.json --port COM7 || compared=$?
dspctl_run dspctl-fill --user-folder fill --nozzle 1 || true
dspctl_run dspctl-report --user-folder report --out report.html || true
stop_sim
expect "dspctl.exe --user-folder write exited 0" test "$written" = 0
[ "$written" = 0 ] || tr -d '\r' <"$tmp/dspctl-write.err" >&2
expect "its journal line (on COM7, the folder's saved port), port.out and trace are in that folder" journaled_there
expect "dspctl.exe backup wrote the controller, and compare with it found no difference" backed_up "$backup" "$compared"
expect "dspctl.exe report writes the page the Linux dspctl writes of the same files" report_same
expect "nothing was written where dspctl.exe was started" nothing_where_started
missing=0
dspctl_run dspctl-missing --folder 'C:\no such folder' read || missing=$?
expect "dspctl.exe --folder with a folder that is not there exits 2 and says so" folder_refused "$missing"

[ $window_ok -eq 1 ] || status=1
[ $status -eq 0 ] || fail "some Windows tests failed"
echo "Windows tests, the window check and the dspctl check passed"
