#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds and runs every test: scripts/test.sh [BUILD_DIR] [extra cmake options...]
# Without arguments the Windows build's tests under wine run too; CI runs them once, itself.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
windows=$(($# == 0))
dir=${1:-build}
shift || true
scripts/build.sh "$dir" "$@"
(cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)")
if [ "$windows" = 1 ]; then
    scripts/test-windows.sh build-windows "$dir"
fi
