#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the whole tree for 64-bit Windows with mingw-w64 against the SDK that
# scripts/deps-windows.sh builds: velk.exe, every velk-*.exe tool and the tests.
#   scripts/build-windows.sh [WIN_BUILD_DIR [SDK [extra cmake options...]]]
set -euo pipefail
cd "$(dirname "$0")/.."
win=${1:-build-windows}
sdk=${2:-}
shift $(($# > 2 ? 2 : $#))
[ -n "$sdk" ] || sdk=$(scripts/deps-windows.sh)
# pkg-config answers for the SDK's libraries (libxlsxwriter), never the host's.
export PKG_CONFIG_LIBDIR=$sdk/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig PKG_CONFIG_PATH=
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# -O1: quick to build, and without the false -Wrestrict warnings GCC 12 gives at -O2; the
# host's Qt supplies moc, uic and rcc.
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DVELK_WIN_SDK="$sdk" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O1 -DVELK_BENCH=OFF "${launcher[@]}" \
    -DVELK_GTEST_SOURCE=/usr/src/googletest "$@" >/dev/null
cmake --build "$win" -j "$(nproc)"
