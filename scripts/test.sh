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
    # The whole Windows program needs the Qt SDK of scripts/deps-windows.sh; only on request
    # until that build has run green on a fresh machine.
    VELK_WIN_QT=${VELK_WIN_QT:-0} scripts/test-windows.sh build-windows "$dir"
fi
