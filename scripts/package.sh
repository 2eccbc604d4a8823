#!/usr/bin/env bash
# Builds the Debian package: installs what is missing (apt-get, as root or with sudo), makes a Release build of
# what the package holds in build-package (the programs, the catalogue, the logo and the icons; no tests),
# runs CPack and prints the path of build-package/dspcal_<version>_<arch>.deb.
# With the Windows build present (scripts/windows.sh made build-win/app/dspcal.exe), it also builds the
# Windows zip of the program folder and the installer (NSIS's makensis) in build-package/windows and prints
# their paths: dspcal-<version>-win64.zip and dspcal-<version>-win64-setup.exe.
# DSPCAL_PACKAGE_BUILD names another build folder; DSPCAL_WIN_BUILD another Windows build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/${DSPCAL_PACKAGE_BUILD:-build-package}

# The compiler and toolkit, msgfmt for the catalogue, dpkg-shlibdeps (dpkg-dev) and file for the
# package's library dependencies.
packages=(build-essential cmake gettext libfltk1.3-dev dpkg-dev file)
win_build=$PWD/${DSPCAL_WIN_BUILD:-build-win}
[ -f "$win_build/app/dspcal.exe" ] && packages+=(nsis)
bash scripts/apt-install.sh "${packages[@]}"

# The package is laid out under /usr. CPack installs the built parts without building "all" first
# (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY), so the tests are not built for it.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target dspcal_install_parts >/dev/null

rm -f "$build"/dspcal_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/dspcal_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: CPack made no package in $build" >&2
  exit 1
fi
echo "${debs[0]}"

[ -f "$win_build/app/dspcal.exe" ] || exit 0

# The program folder, as the zip holds it and the installer installs it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win_build/CMakeCache.txt")
[ -n "$version" ] || { echo "package.sh: no version in $win_build/CMakeCache.txt" >&2; exit 1; }
windows=$build/windows
name=dspcal-$version-win64
folder=$windows/$name
rm -rf "$windows"
mkdir -p "$folder/ru"
for file in app/dspcal.exe ctl/dspctl.exe app/logo.bmp app/ru/dspcal.mo app/dspcal.ico; do
  [ -s "$win_build/$file" ] || { echo "package.sh: $win_build/$file is missing: run scripts/windows.sh" >&2; exit 1; }
done
cp "$win_build/app/dspcal.exe" "$win_build/ctl/dspctl.exe" "$win_build/app/logo.bmp" "$folder/"
cp "$win_build/app/ru/dspcal.mo" "$folder/ru/"

(cd "$windows" && cmake -E tar cf "$name.zip" --format=zip "$name")
makensis -V2 -NOCD -DVERSION="$version" -DSOURCE="$folder" -DICON="$win_build/app/dspcal.ico" \
  -DOUTFILE="$windows/$name-setup.exe" packaging/windows/dspcal.nsi >"$windows/makensis.log" 2>&1 ||
  { echo "package.sh: makensis failed: $(tail -n 20 "$windows/makensis.log")" >&2; exit 1; }
echo "$windows/$name.zip"
echo "$windows/$name-setup.exe"
