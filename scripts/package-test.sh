#!/usr/bin/env bash
# Tests the Debian package that scripts/package.sh builds, on this machine (as root, or with sudo):
# apt-get installs it (its dependencies already here: no download), the menu entry and its icon, the udev
# rule and the version are checked, the menu entry's command starts the program on a display of our own with HOME and XDG_DATA_HOME in a scratch folder (dspcal --user-folder makes its
# working folder there, from the installed catalogue and logo), the window must come up with the Russian
# title and the logo, and after Escape has closed it port.out must be in the working folder; a screenshot
# goes to build-package/screenshots/. apt-get then purges the package, and none of its files may remain; the
# user's working folder does. (How the working folder is made and kept: tests/user_folder_test.cpp.)
# Everything started is stopped on the way out, and a package this script installed is purged even when a
# check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/${DSPCAL_PACKAGE_BUILD:-build-package}
shots=$build/screenshots

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

packages=(xvfb xauth xdotool x11-utils imagemagick desktop-file-utils libusb-0.1-4)
bash scripts/apt-install.sh "${packages[@]}"

deb=$(bash scripts/package.sh | grep "\.deb$")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

tmp=$(mktemp -d /tmp/dspcal-package.XXXXXX)
app_pid=""
xvfb_pid=""
installed=0

cleanup() {
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if [ "$installed" = 1 ]; then
    timeout 300 $SUDO env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=120 dspcal \
      >/dev/null 2>&1
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "package-test: $*" >&2
  exit 1
}

source scripts/window-check.sh

case $(basename "$deb") in
  dspcal_"$version"_*.deb) ;;
  *) fail "the package's name $(basename "$deb") does not carry the version $version" ;;
esac

# ---------------------------------------------------------------------------------------------------------
echo "Installing $deb"
# apt-get with its output in $tmp/apt.log.
apt_get() {
  timeout 300 $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -y -o DPkg::Lock::Timeout=120 "$@" \
    >"$tmp/apt.log" 2>&1 || fail "apt-get $* failed: $(tail -n 20 "$tmp/apt.log")"
}
if dpkg-query -W -f='${Status}' dspcal 2>/dev/null | grep -q "ok installed"; then
  echo "(purging the dspcal package left by an earlier run first)"
  apt_get purge dspcal
fi
# apt takes a local package by a path with a slash. Its dependencies are installed here already, so apt is to
# install it alone and needs no network.
apt_get install --simulate "$deb"
inst=$(sed -n 's/^Inst \([^ ]*\).*/\1/p' "$tmp/apt.log" | tr '\n' ' ')
[ "$inst" = "dspcal " ] || fail "apt would install more than the package: $inst"
installed=1
apt_get install "$deb"
dpkg-query -W -f='${Status} ${Version}\n' dspcal | grep -q "install ok installed $version\$" ||
  fail "the package is not installed at version $version: $(dpkg-query -W -f='${Status} ${Version}' dspcal)"
dpkg-query -L dspcal >"$tmp/files"

for program in dspcal dspsim; do
  [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program was not installed"
done
[ "$(/usr/bin/dspsim --version)" = "dspsim $version" ] || fail "dspsim --version: $(/usr/bin/dspsim --version)"
if [ -e /usr/bin/dspctl ]; then
  [ "$(/usr/bin/dspctl --version)" = "dspctl $version" ] || fail "dspctl --version: $(/usr/bin/dspctl --version)"
fi

entry=/usr/share/applications/dspcal.desktop
desktop-file-validate "$entry" || fail "$entry is not a valid desktop entry"
icon=$(sed -n 's/^Icon=//p' "$entry")
for file in "16x16/apps/$icon.png" "32x32/apps/$icon.png" "scalable/apps/$icon.svg"; do
  [ -s "/usr/share/icons/hicolor/$file" ] || fail "the menu's icon /usr/share/icons/hicolor/$file is missing"
done

# The rule's manufacturer string must be the one discovery looks for.
maker=$(sed -n 's/.*kMakerManufacturer\[\] = "\([^"]*\)".*/\1/p' ports/discovery.cpp)
rule=/usr/lib/udev/rules.d/60-dspcal.rules
[ -n "$maker" ] || fail "the maker's manufacturer string was not found in ports/discovery.cpp"
grep -qF "ATTRS{idVendor}==\"16c0\", ATTRS{manufacturer}==\"$maker\", GROUP=\"dialout\", MODE=\"0660\"" "$rule" ||
  fail "$rule does not give the maker's devices (16c0, \"$maker\") to dialout: $(grep -v '^#' "$rule")"

# ---------------------------------------------------------------------------------------------------------
echo "Starting the installed program from its menu entry"
start_display

home=$tmp/home
mkdir -p "$home"
work=$home/data/dspcal
# (The entry's command has no quoting and no field codes: split at blanks.)
read -r -a command <<<"$(sed -n 's/^Exec=//p' "$entry")"
[ ${#command[@]} -gt 0 ] || fail "$entry has no Exec line"
# The menu entry's command, as a desktop starts it: by name, from PATH, in the user's home.
(cd "$home" && exec env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$home" XDG_DATA_HOME="$home/data" \
  LANG=C.UTF-8 timeout 300 "${command[@]}" >"$tmp/app.out" 2>&1) &
app_pid=$!

window=$(find_window 60 "$(tail -n 5 "$tmp/app.out")")
check_russian_title "$window"
# The desktop matches the window to its menu entry by its class.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
xprop -id "$window" -notype WM_CLASS | grep -q "\"$wm_class\"\$" ||
  fail "the window's class ($(xprop -id "$window" -notype WM_CLASS)) is not the menu entry's $wm_class"

check_logo "$window" /usr/share/dspcal/logo.bmp "$shots/dspcal-installed.png"

press_escape "$window"
wait_for 300 bash -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after Escape"
wait "$app_pid" || fail "the program failed: $(tail -n 5 "$tmp/app.out")"
app_pid=""

# One 20-byte start header of this one run.
[ -f "$work/port.out" ] || fail "no port.out in the working folder $work: $(ls -la "$work")"
[ "$(stat -c %s "$work/port.out")" = 20 ] || fail "port.out holds $(stat -c %s "$work/port.out") bytes, not 20"
cmp -s /usr/share/dspcal/ru/dspcal.mo "$work/ru/dspcal.mo" || fail "the working folder has no catalogue"
cmp -s /usr/share/dspcal/logo.bmp "$work/logo.bmp" || fail "the working folder has no logo"

# ---------------------------------------------------------------------------------------------------------
echo "Removing the package"
apt_get purge dspcal
installed=0
if dpkg-query -W -f='${Status}' dspcal 2>/dev/null | grep -qv "not-installed"; then
  fail "dpkg still knows the package: $(dpkg-query -W -f='${Status}' dspcal)"
fi
# Every file is gone; a folder may stay only while another package owns it too.
left=()
while IFS= read -r path; do
  [ "$path" = /. ] && continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    dpkg-query -S "$path" >/dev/null 2>&1 || left+=("$path")
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left+=("$path")
  fi
done <"$tmp/files"
[ ${#left[@]} -eq 0 ] || fail "left behind after removal: ${left[*]}"
[ -f "$work/port.out" ] || fail "the removal took the user's working folder"

echo "package-test: $(basename "$deb") installs, starts from its menu entry in Russian with its logo, writes" \
  "port.out in the working folder and removes cleanly (screenshot: $shots/dspcal-installed.png)"
