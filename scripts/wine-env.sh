# shellcheck shell=bash
# Sourced (not run) by the scripts that run the Windows build under wine: a temporary folder holding a wine
# prefix and an X display of their own, and the Linux controller simulator dspsim serving a pseudo-terminal
# that wine maps to a COM port.
#
# The sourcing script defines fail (report and exit) and sets dspsim (the simulator's path) before
# start_sim; it calls wine_env_begin NAME before anything else here, and wine_env_end from its exit trap.
# The display, waiting and the window's checks are scripts/window-check.sh's, sourced here too.

source "$(dirname "${BASH_SOURCE[0]}")/window-check.sh"

# The folder ($tmp) and the prefix in it; nothing started yet.
wine_env_begin() {
  tmp=$(mktemp -d "/tmp/$1.XXXXXX")
  export WINEPREFIX=$tmp/prefix WINEDEBUG=-all
  # Wine would copy the prefix's Start-menu shortcuts into this machine's own menus.
  export WINEDLLOVERRIDES=winemenubuilder.exe=d
  sim_pid=""
  xvfb_pid=""
}

# Stops the prefix's wine server, the simulator and the display, and removes the folder. For exit traps:
# every step runs whatever the one before did.
wine_env_end() {
  set +e
  [ -d "${WINEPREFIX:-}" ] && timeout 30 wineserver -k 2>/dev/null
  [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "${tmp:-}" ] && rm -rf "$tmp"
}

# dspsim on a pseudo-terminal linked at $1, every exchange in the log $2; further arguments are its options.
start_sim() {
  local link=$1 log=$2; shift 2
  # shellcheck disable=SC2154 # dspsim is the sourcing script's
  "$dspsim" --link "$link" --verbose "$@" >"$log" 2>&1 &
  sim_pid=$!
  wait_for 100 test -L "$link" || fail "dspsim did not come up (log: $(cat "$log"))"
}

stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" || true
  sim_pid=""
}

make_prefix() {
  echo "Making a wine prefix in $WINEPREFIX"
  timeout 300 wineboot -i >"$tmp/wineboot.log" 2>&1 || fail "wineboot failed: $(tail -n 20 "$tmp/wineboot.log")"
}

# Names COM port $1 (COM7) for the path $2; wine puts it in the device map when its server next starts.
map_com_port() {
  timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null
  timeout 60 wineserver -k || true
  timeout 60 wineserver -w || true
}
