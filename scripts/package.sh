#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the programs and packs them into velk_VERSION_ARCH.deb in the current folder:
# scripts/package.sh [BUILD_DIR] [extra cmake options...]
# Install it with: sudo apt install ./velk_VERSION_ARCH.deb
set -euo pipefail
out=$(pwd)
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=${1:-build}
shift || true
# The build folder of scripts/build.sh and test.sh, so a tested build is packed as it is: -O2
# with debug information, which the package strips, as Debian builds its own packages. A
# sanitizer build is never packed.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_SANITIZE=OFF "$@" >/dev/null
# Only what the package holds; the tests are built by scripts/build.sh.
cmake --build "$dir" -j "$(nproc)" --target velk_programs
rm -rf "$dir/package"
cpack -G DEB --config "$dir/CPackConfig.cmake" -B "$dir/package" >/dev/null
deb=$(ls "$dir"/package/velk_*.deb)
cp "$deb" "$out/"
echo "$out/$(basename "$deb")"
