#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the tests and the program need, when any is missing.
set -euo pipefail
pkgs=(g++ cmake ninja-build ccache pkg-config qt6-base-dev qt6-svg-dev libgl-dev
      libx11-dev libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core fontconfig
      clang-format locales libeigen3-dev nlohmann-json3-dev
      dpkg-dev desktop-file-utils appstream groff-base
      g++-mingw-w64-x86-64-posix googletest wine wine64)
# The Windows build: the SDK that scripts/deps-windows.sh cross-builds from Debian's sources
# (tcl makes SQLite's amalgamation; zlib comes cross-built), the NSIS installer, and Xvfb for
# the installed program's window under wine (with a window manager); libsodium's source is released without its
# configure script, so autoreconf makes it.
pkgs+=(libz-mingw-w64-dev tcl nsis xvfb x11-utils openbox libsqlite3-0 autoconf automake libtool)
pkgs+=(libsodium-dev libcsv-dev)
# The run archive: Qt SQL's SQLite and PostgreSQL drivers; the tests start their own server.
pkgs+=(libqt6sql6-sqlite libqt6sql6-psql postgresql)
# libpq reads the server's connection string as it will connect by it.
pkgs+=(libpq-dev)
# Reports and exports: the XLSX writer; the tests read the PDF and the workbook back.
pkgs+=(libxlsxwriter-dev poppler-utils python3-openpyxl)
# QC methods: the tests check the method files against docs/method.schema.json.
pkgs+=(python3-jsonschema)
# Tables of other instruments: the CSV reader, and Qt's zip reader for XLSX (a private header).
pkgs+=(libcsv-dev qt6-base-private-dev)
# Optional, for bench/ only: QCustomPlot, the plotting library the chart is measured against.
if [ "${VELK_BENCH_PEERS:-0}" = 1 ]; then pkgs+=(libqcustomplot-dev); fi
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
