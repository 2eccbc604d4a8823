# shellcheck shell=bash
# Sourced (not run) by the scripts that start the real program on a display of their own and look at its
# window: the package tests (the .deb, and the Windows zip and installer under wine) and the wine tests.
# The sourcing script defines fail (report and exit) and $tmp, a scratch folder of its own.

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1; shift
  local i
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# A display of our own (exported as DISPLAY, its server's process in xvfb_pid): windows draw there, and
# nothing finds another.
start_display() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_for 100 test -s "$tmp/display" || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
  DISPLAY=:$(head -n1 "$tmp/display")
  export DISPLAY
}

# The program's window, once it is shown (at most $1 seconds): its id on stdout, or fail with $2 (what the
# program said).
find_window() {
  local window
  window=$(timeout "$1" xdotool search --sync --onlyvisible --name '^dspcal' 2>/dev/null | head -n1) ||
    fail "no window appeared ($2)"
  [ -n "$window" ] || fail "no window appeared ($2)"
  echo "$window"
}

# Fails unless window $1's title is the Russian catalogue's translation of "dspcal".
check_russian_title() {
  local title_ru title
  title_ru=$(sed -n '/^msgid "dspcal"$/{n;s/^msgstr "\(.*\)"$/\1/p}' ru/dspcal.po)
  if [ -z "$title_ru" ] || [ "$title_ru" = dspcal ]; then
    fail "no Russian title in ru/dspcal.po"
  fi
  title=$(LC_ALL=C.UTF-8 xprop -id "$1" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p')
  [ "$title" = "$title_ru" ] || fail "the window's title is \"$title\", not \"$title_ru\": no Russian catalogue"
}

# How many pixels of the logo field's blue the picture (convert's arguments) holds.
count_blue() {
  convert "$@" txt:- | grep -ci '#1565C0' || true
}

# check_logo WINDOW LOGO SHOT: the logo file LOGO is drawn in WINDOW at its box pixel for pixel (as many
# pixels of its blue there as in the file), within 15 s, as a loaded machine may take a while to draw. A
# screenshot of the display goes to SHOT either way.
check_logo() {
  local window=$1 logo=$2 shot=$3
  local box='s/.*constexpr Box kLogoBox{\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\)}.*/\1 \2 \3 \4/p'
  local lx ly lw lh in_logo
  read -r lx ly lw lh <<<"$(sed -n "$box" app/layout.h)"
  [ -n "$lh" ] || fail "the logo's box was not found in app/layout.h"
  in_logo=$(count_blue "$logo")
  [ "$in_logo" -gt 0 ] || fail "no blue in the logo $logo"
  on_screen=0
  logo_drawn() {
    import -window "$window" "$tmp/window.png" 2>/dev/null || return 1
    on_screen=$(count_blue "$tmp/window.png" -crop "${lw}x${lh}+${lx}+${ly}" +repage)
    [ "$on_screen" = "$in_logo" ]
  }
  mkdir -p "$(dirname "$shot")"
  if ! wait_for 150 logo_drawn; then
    import -window root "$shot"
    fail "the logo is not in the window ($on_screen of its $in_logo blue pixels in the box; see $shot)"
  fi
  import -window root "$shot"
}

# Escape closes the window and the program ends. The window may be gone before the key's release is sent,
# which xdotool reports as an error.
press_escape() {
  xdotool key --window "$1" Escape >/dev/null 2>&1 || true
}
