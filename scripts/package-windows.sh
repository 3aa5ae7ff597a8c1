#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the programs for Windows and packs them into velk-VERSION-setup.exe in the current
# folder with NSIS: scripts/package-windows.sh [WIN_BUILD_DIR [extra cmake options...]]
# The folder it installs holds the programs, the Qt and other DLLs they load, and the Qt
# plugins in their folders (platforms, sqldrivers, styles, imageformats).
# Install it silently with: velk-VERSION-setup.exe /S /D=C:\Lab\Velk
set -euo pipefail
out=$(pwd)
cd "$(dirname "$0")/.."
win=${1:-build-windows}
shift $(($# > 0 ? 1 : 0))
sdk=$(scripts/deps-windows.sh)
# Only the installer's name goes to standard output, for the scripts that call this one.
scripts/build-windows.sh "$win" "$sdk" "$@" >&2
cmake --build "$win" -j "$(nproc)" --target velk_programs >&2

stage=$win/installer/stage
rm -rf "$win/installer"
mkdir -p "$stage"
cmake --install "$win" --prefix "$win/installer/prefix" >/dev/null
strip=x86_64-w64-mingw32-strip
for exe in "$win"/installer/prefix/bin/*.exe; do
    "$strip" -o "$stage/$(basename "$exe")" "$exe"
done
cp "$sdk"/bin/{Qt6Core,Qt6Gui,Qt6Widgets,Qt6Sql,Qt6PrintSupport}.dll "$stage/"
# What Qt, the drivers and the programs load besides: the compiler's runtime, zlib, SQLite,
# libpq, libxlsxwriter, libsodium and libcsv.
cp "$sdk"/bin/{libstdc++-6,libgcc_s_seh-1,libwinpthread-1,zlib1,libsqlite3-0,libpq,libxlsxwriter}.dll \
    "$sdk"/bin/{libsodium-23,libcsv-3}.dll "$stage/"
# Qt 6 prints on Windows from Qt6PrintSupport.dll itself: no printsupport plugin.
for dir in platforms sqldrivers styles imageformats; do
    mkdir -p "$stage/$dir"
done
cp "$sdk"/plugins/platforms/{qwindows,qoffscreen}.dll "$stage/platforms/"
cp "$sdk"/plugins/sqldrivers/{qsqlite,qsqlpsql}.dll "$stage/sqldrivers/"
cp "$sdk"/plugins/styles/*.dll "$stage/styles/"
cp "$sdk"/plugins/imageformats/*.dll "$stage/imageformats/"
# Windows readers expect CR LF.
sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"

version=$(sed -n 's/^project(Velk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=velk-$version-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$PWD/$stage" -DOUTFILE="$out/$setup" \
    -DLICENSE="$PWD/$stage/LICENSE.txt" packaging/windows/velk.nsi >&2
echo "$out/$setup"
