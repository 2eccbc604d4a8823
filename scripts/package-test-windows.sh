#!/usr/bin/env bash
# Tests the Windows zip and installer that scripts/package.sh builds when the Windows build is present
# (scripts/windows.sh), under wine, in a prefix and on a display of its own, both thrown away at the end:
#  1. the zip: unpacked, it holds the program folder and nothing else; dspcal.exe started in that folder
#     (as Explorer starts it) comes up with the Russian title and the logo and leaves port.out there;
#  2. the installer, run silently (/S), twice as an upgrade does: the files under Program Files, the uninstaller and its entry among
#     the installed programs, the Start-menu shortcut; the shortcut is then opened as the Start menu opens
#     it (wine's start), and the program must make the user's working folder %LOCALAPPDATA%\dspcal with the
#     catalogue and logo, come up in Russian with its logo, and write port.out there;
#  3. the uninstaller, run silently: nothing installed may remain, the user's working folder does.
# Screenshots go to build-package/screenshots/. DSPCAL_PACKAGE_BUILD and DSPCAL_WIN_BUILD as for package.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/${DSPCAL_PACKAGE_BUILD:-build-package}
win_build=$root/${DSPCAL_WIN_BUILD:-build-win}
shots=$build/screenshots

if [ ! -f "$win_build/app/dspcal.exe" ]; then
  echo "no Windows build in $win_build: run scripts/windows.sh first" >&2
  exit 1
fi

fail() {
  echo "package-test-windows: $*" >&2
  exit 1
}

source scripts/wine-env.sh
wine_env_begin dspcal-package-win

cleanup() {
  set +e
  wine_env_end
}
trap cleanup EXIT
trap 'exit 130' INT TERM

outputs=$(bash scripts/package.sh)
zip=$(grep '\.zip$' <<<"$outputs") || fail "package.sh made no zip: $outputs"
setup=$(grep -- '-setup\.exe$' <<<"$outputs") || fail "package.sh made no installer: $outputs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win_build/CMakeCache.txt")
for file in "$zip" "$setup"; do
  case $(basename "$file") in
    dspcal-"$version"-win64*) ;;
    *) fail "$(basename "$file") does not carry the version $version" ;;
  esac
done

start_display
make_prefix
drive_c=$WINEPREFIX/drive_c

# The Unix path of a Windows one.
unix_path() {
  timeout 60 winepath -u "$1" 2>/dev/null
}

# A started program's window: the Russian title, the logo of the folder it works in, then Escape. The
# program is wine's, not our child: it has ended when wine's server has nothing left to run.
check_window() {
  local name=$1 logo=$2 err=$3
  local window
  window=$(find_window 120 "$name: $(tail -n 5 "$err" 2>/dev/null)")
  check_russian_title "$window"
  check_logo "$window" "$logo" "$shots/dspcal-wine-$name.png"
  press_escape "$window"
  wait_for 300 bash -c "! xdotool search --onlyvisible --name '^dspcal' >/dev/null 2>&1" ||
    fail "$name: the window did not close after Escape"
  timeout 120 wineserver -w || fail "$name: the program did not end after Escape"
}

# One 20-byte start header of one run, in folder $1.
check_port_out() {
  [ -f "$1/port.out" ] || fail "no port.out in $1: $(ls -la "$1")"
  [ "$(stat -c %s "$1/port.out")" = 20 ] || fail "$1/port.out holds $(stat -c %s "$1/port.out") bytes, not 20"
}

# ---------------------------------------------------------------------------------------------------------
echo "Checking the zip $zip"
unpacked=$tmp/unpacked
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
name=$(basename "$zip" .zip)
listing=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
expected="./$name/dspcal.exe ./$name/dspctl.exe ./$name/logo.bmp ./$name/ru/dspcal.mo "
[ "$listing" = "$expected" ] || fail "the zip holds $listing, not $expected"
folder=$unpacked/$name
(cd "$folder" && exec timeout 300 wine ./dspcal.exe >"$tmp/zip.out" 2>&1) &
check_window zip "$folder/logo.bmp" "$tmp/zip.out"
check_port_out "$folder"
[ "$(timeout 60 wine "$folder/dspctl.exe" --version | tr -d '\r')" = "dspctl $version" ] ||
  fail "dspctl.exe --version does not give $version"

# ---------------------------------------------------------------------------------------------------------
echo "Installing $setup silently"
cp "$setup" "$tmp/setup.exe"
# Twice: the second run is an upgrade over an installed copy, which must replace it in place.
for run in first second; do
  timeout 300 wine "$tmp/setup.exe" /S >"$tmp/setup.log" 2>&1 ||
    fail "the installer failed ($run run): $(tail -n 5 "$tmp/setup.log")"
  timeout 120 wineserver -w || true
done
installed=$(unix_path 'C:\Program Files\dspcal')
for file in dspcal.exe dspctl.exe logo.bmp ru/dspcal.mo uninstall.exe; do
  [ -s "$installed/$file" ] || fail "the installer did not put $file in $installed: $(ls -R "$installed" 2>&1)"
done
cmp -s "$installed/dspcal.exe" "$win_build/app/dspcal.exe" || fail "the installed dspcal.exe is not the built one"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\dspcal'
timeout 60 wine reg query "$key" >"$tmp/key.txt" 2>&1 || fail "no uninstall entry $key"
grep -q "DisplayVersion.*$version" "$tmp/key.txt" || fail "the uninstall entry has no version $version: $(cat "$tmp/key.txt")"
grep -qi 'UninstallString.*C:\\Program Files\\dspcal\\uninstall.exe' "$tmp/key.txt" ||
  fail "the uninstall entry names no uninstaller: $(cat "$tmp/key.txt")"
shortcut_win='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\dspcal.lnk'
shortcut=$(unix_path "$shortcut_win")
[ -s "$shortcut" ] || fail "no Start-menu shortcut $shortcut_win"

echo "Starting the installed program from its Start-menu shortcut"
local_app_data=$(timeout 60 wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
work=$(unix_path "$local_app_data\\dspcal")
[ -n "$work" ] || fail "no Unix path for $local_app_data\\dspcal"
[ ! -e "$work" ] || fail "$work exists before the first start"
# start opens the shortcut as the Start menu does: its target, arguments and working folder.
(exec timeout 300 wine start "$shortcut_win" >"$tmp/shortcut.out" 2>&1) &
check_window installed "$installed/logo.bmp" "$tmp/shortcut.out"
check_port_out "$work"
cmp -s "$installed/ru/dspcal.mo" "$work/ru/dspcal.mo" || fail "the working folder $work has no catalogue"
cmp -s "$installed/logo.bmp" "$work/logo.bmp" || fail "the working folder $work has no logo"
[ ! -e "$installed/port.out" ] || fail "the program wrote port.out in its installed folder"

# ---------------------------------------------------------------------------------------------------------
echo "Uninstalling silently"
# The uninstaller copies itself out of the folder it removes and runs from there: wait for wine to finish.
timeout 300 wine "$installed/uninstall.exe" /S >"$tmp/uninstall.log" 2>&1 ||
  fail "the uninstaller failed: $(tail -n 5 "$tmp/uninstall.log")"
timeout 120 wineserver -w || true
[ ! -e "$installed" ] || fail "left behind after uninstalling: $(find "$installed")"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left behind"
if timeout 60 wine reg query "$key" >/dev/null 2>&1; then
  fail "the uninstall entry $key is left behind"
fi
[ -f "$work/port.out" ] || fail "uninstalling took the user's working folder $work"

echo "package-test-windows: $(basename "$zip") runs from its folder; $(basename "$setup") installs silently," \
  "starts from its Start-menu shortcut in Russian with its logo in the user's working folder, and" \
  "uninstalls cleanly (screenshots: $shots)"
