#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds and runs every test: scripts/test.sh [BUILD_DIR] [extra cmake options...]
# Without arguments the Windows build's tests and its installer's run under wine too; CI runs
# them once, itself.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
windows=$(($# == 0))
dir=${1:-build}
shift || true
scripts/build.sh "$dir" "$@"
(cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)")
if [ "$windows" = 1 ] && [ "${VELK_WINDOWS:-1}" = 1 ]; then
    # The whole Windows program under wine, then its installer end to end. The first run builds
    # the Qt SDK of scripts/deps-windows.sh (about an hour and a half of CPU), later runs reuse
    # it. VELK_WINDOWS=0 leaves Windows out; VELK_WIN_QT=0 tests only the Qt-free libraries,
    # which need no SDK (and so no installer).
    scripts/test-windows.sh build-windows "$dir"
    [ "${VELK_WIN_QT:-1}" = 0 ] || scripts/test-installer-windows.sh build-windows "$dir"
fi
