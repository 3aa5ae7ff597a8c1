#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds and starts Velk. Without arguments it starts with the
# simulated instrument on every COM port; any arguments go to velk as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
if [ $# -eq 0 ]; then
    exec build/src/app/velk --demo
fi
exec build/src/app/velk "$@"
