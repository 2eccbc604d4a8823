#!/usr/bin/env bash
# Cross-builds dspcal for 64-bit Windows: installs what is missing, builds FLTK 1.3.8 and GoogleTest for
# Windows once into build-win-deps/prefix, then the project into build-win (build-win/app holds dspcal.exe,
# ru/dspcal.mo and logo.bmp), linked statically, and checks that the program imports only Windows' own DLLs.
#
# Another Windows build folder uses the same FLTK and GoogleTest through the toolchain file, which looks in
# build-win-deps/prefix of the project (or in the prefix $DSPCAL_WIN_DEPS names, here and in the toolchain):
#   cmake -S . -B build-win-b -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake && cmake --build build-win-b -j2
# Its tests run under wine: ctest --test-dir build-win-b (scripts/wine-tests.sh sets up a prefix and a COM port).
#
# FLTK's source: third_party/fltk-1.3.8-source.tar.gz in this repository (its SHA-256 checked), or
# FLTK_SOURCE=dir-or-tarball.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The toolchain file finds the prefix through DSPCAL_WIN_DEPS too; FLTK's and GoogleTest's builds sit beside it.
prefix=${DSPCAL_WIN_DEPS:-$root/build-win-deps/prefix}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
export DSPCAL_WIN_DEPS=$prefix
deps=$(dirname "$prefix")
toolchain=$root/cmake/mingw-w64-x86_64.cmake
build=$root/${DSPCAL_WIN_BUILD:-build-win}
jobs=$(nproc)
triple=x86_64-w64-mingw32
fltk_sha256=135b5e713676126fc569aebd4e073c02146e00ef1eafc01aac2ab599641c877b

# Runs a step with its output in a log file (FLTK's own build is long and full of warnings of its own);
# shows the end of the log when the step fails.
logged() {
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "failed: $* (whole log: $log)" >&2
    exit 1
  fi
}

install_packages() {
  local packages=(g++ make cmake g++-mingw-w64-x86-64 mingw-w64-tools wine64 wine googletest gettext
                  xvfb xauth xdotool imagemagick x11-utils)
  bash "$root/scripts/apt-install.sh" "${packages[@]}"
}

# FLTK's own CMake, libraries only, with its bundled image and compression libraries (none for mingw here).
build_fltk() {
  local stamp=$prefix/.fltk-built
  if [ -f "$stamp" ] && [ -f "$prefix/lib/libfltk.a" ]; then
    return 0
  fi
  local source=${FLTK_SOURCE:-$root/third_party/fltk-1.3.8-source.tar.gz}
  if [ -z "${FLTK_SOURCE:-}" ]; then
    # The release tarball kept in the repository: a damaged or replaced copy must not be built into the program.
    echo "$fltk_sha256  $source" | sha256sum --check --quiet - ||
      { echo "$source is not FLTK 1.3.8's release tarball (SHA-256 differs)" >&2; exit 1; }
  fi
  if [ -f "$source" ]; then
    echo "Unpacking $source"
    rm -rf "$deps/fltk-src"
    mkdir -p "$deps/fltk-src"
    tar -xzf "$source" -C "$deps/fltk-src" --strip-components=1
    source=$deps/fltk-src
  elif [ ! -f "$source/CMakeLists.txt" ]; then
    echo "FLTK source not found: $source (set FLTK_SOURCE to FLTK 1.3.8's source folder or tarball)" >&2
    exit 1
  fi
  echo "Building FLTK for Windows from $source"
  rm -rf "$deps/fltk-build"
  logged "$deps/fltk-configure.log" cmake -S "$source" -B "$deps/fltk-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DOPTION_USE_SYSTEM_LIBPNG=OFF -DOPTION_USE_SYSTEM_LIBJPEG=OFF -DOPTION_USE_SYSTEM_ZLIB=OFF \
    -DOPTION_USE_GL=OFF -DFLTK_BUILD_TEST=OFF -DFLTK_BUILD_EXAMPLES=OFF \
    -DOPTION_BUILD_HTML_DOCUMENTATION=OFF -DOPTION_BUILD_PDF_DOCUMENTATION=OFF
  logged "$deps/fltk-build.log" cmake --build "$deps/fltk-build" -j"$jobs" --target install
  touch "$stamp"
}

# GoogleTest from the sources Debian's googletest package installs.
build_gtest() {
  local stamp=$prefix/.gtest-built
  if [ -f "$stamp" ] && [ -f "$prefix/lib/libgtest.a" ]; then
    return 0
  fi
  echo "Building GoogleTest for Windows"
  rm -rf "$deps/gtest-build"
  logged "$deps/gtest-configure.log" cmake -S /usr/src/googletest -B "$deps/gtest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  logged "$deps/gtest-build.log" cmake --build "$deps/gtest-build" -j"$jobs" --target install
  touch "$stamp"
}

install_packages
build_fltk
build_gtest

# Windows' own DLLs; anything else imported would have to be shipped beside the program.
windows_dlls=(advapi32.dll bcrypt.dll cfgmgr32.dll comctl32.dll comdlg32.dll crypt32.dll dwmapi.dll gdi32.dll
              imm32.dll iphlpapi.dll kernel32.dll msvcrt.dll mswsock.dll ntdll.dll ole32.dll oleaut32.dll
              rpcrt4.dll setupapi.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll winmm.dll
              winspool.drv ws2_32.dll)

imported_dlls() {
  "$triple-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

check_imports() {
  local file=$1 dll known bad=0
  for dll in $(imported_dlls "$file"); do
    for known in "${windows_dlls[@]}"; do
      [ "${dll,,}" = "$known" ] && continue 2
    done
    echo "$file imports $dll, which is not part of Windows" >&2
    bad=1
  done
  return $bad
}

cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
cmake --build "$build" -j"$jobs"

app=$build/app
for f in dspcal.exe ru/dspcal.mo logo.bmp; do
  [ -s "$app/$f" ] || { echo "missing: $app/$f" >&2; exit 1; }
done
"$triple-windres" -i "$app/dspcal.exe" -O rc 2>/dev/null | grep -q '"MAINICON" 14' ||
  { echo "dspcal.exe holds no MAINICON icon resource" >&2; exit 1; }
echo "dspcal.exe imports: $(imported_dlls "$app/dspcal.exe" | tr '\n' ' ')"
failed=0
while IFS= read -r -d '' f; do
  check_imports "$f" || failed=1
done < <(find "$build" \( -name '*.exe' -o -name '*.dll' \) -print0)
[ $failed -eq 0 ] || exit 1
echo "Built $app: dspcal.exe, ru/dspcal.mo, logo.bmp"
