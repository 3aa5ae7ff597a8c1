#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Packs a build folder's programs into the Debian package (no second build), unpacks it with
# dpkg -x into a temporary root and checks what a lab's machine would get from it.
# test_package.sh BUILD_DIR VERSION PROGRAM...
set -euo pipefail
build=$1
version=$2
shift 2
programs=("$@")

for tool in cpack dpkg-deb readelf groff desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/deps.sh" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    exit 1
fi
deb=$work/out/velk_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
    echo "FAIL: no $(basename "$deb"); cpack wrote: $(ls "$work/out")" >&2
    exit 1
fi

# Control fields: Depends comes from dpkg-shlibdeps; an empty one installs a program that
# cannot start.
[ "$(dpkg-deb -f "$deb" Package)" = velk ] || fail "Package is not velk"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "Depends is empty"
# The package names alone, without versions and alternatives.
names=$(sed 's/([^)]*)//g; s/|[^,]*//g' <<<"$depends" | tr ',' '\n' | tr -d ' ')
# The SQLite driver and libxlsxwriter are loaded at run time, where dpkg-shlibdeps cannot see
# them: without them no archive opens and no workbook is written.
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libqt6sql6-sqlite \
    libxlsxwriter4; do
    grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = libqt6sql6-psql ] ||
    fail "Recommends is not the PostgreSQL driver: $(dpkg-deb -f "$deb" Recommends)"
# Files owned by a build user would end up owned by whoever has that uid on the lab's machine.
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root: $owners"

root=$work/root
dpkg -x "$deb" "$root"

# Exactly the programs of the build, each with a manual page that renders without warnings.
installed=$(ls "$root/usr/bin" 2>/dev/null | sort | tr '\n' ' ')
expected=$(printf '%s\n' "${programs[@]}" | sort | tr '\n' ' ')
[ "$installed" = "$expected" ] || fail "usr/bin holds [$installed], expected [$expected]"
for program in "${programs[@]}"; do
    bin=$root/usr/bin/$program
    [ -x "$bin" ] || continue
    # A library path into the build folder would load stale or missing libraries on the lab's machine.
    # (Read whole before grep: with pipefail, grep -q ending early could fail the pipe.)
    dynamic=$(readelf -d "$bin")
    if grep -qE 'R(UN)?PATH' <<<"$dynamic"; then
        fail "$program carries a library search path: $(grep -E 'R(UN)?PATH' <<<"$dynamic")"
    fi
    # Debug information would make the package many times larger.
    grep -q '\.debug_' <<<"$(readelf -S "$bin")" && fail "$program is not stripped"
    page=$root/usr/share/man/man1/$program.1.gz
    if [ ! -f "$page" ]; then
        fail "no manual page for $program"
    elif ! warnings=$(gzip -dc "$page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) ||
        [ -n "$warnings" ]; then
        fail "manual page of $program: $warnings"
    fi
    # The unpacked programs run against the system's libraries only, without a display.
    if ! env -u LD_LIBRARY_PATH -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \
        "$bin" --help >"$work/help.txt" 2>&1 || [ ! -s "$work/help.txt" ]; then
        fail "$program --help: $(cat "$work/help.txt")"
    fi
done
out=$(env -u LD_LIBRARY_PATH -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \
    "$root/usr/bin/velk" --version 2>"$work/version.err") ||
    fail "velk --version failed: $out $(cat "$work/version.err")"
# The program says 1.0 where the package says 1.0.0; a new major or minor version must show.
if [[ ! $out =~ ^velk\ ([0-9][0-9.]*)$ ]] || [[ $version != "${BASH_REMATCH[1]}"* ]]; then
    fail "velk --version printed \"$out\" for package version $version"
fi

# The menu entry, its icon and the software-centre description.
desktop=$root/usr/share/applications/velk.desktop
if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "velk.desktop does not validate"
    exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -x "$root/usr/bin/$exec_program" ] || fail "Exec=$exec_program is not an installed program"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon.*" >/dev/null ||
        fail "Icon=$icon is not in the hicolor theme"
else
    fail "no velk.desktop"
fi
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
if [ ${#metainfo[@]} -eq 1 ] && [ -f "${metainfo[0]}" ]; then
    appstreamcli validate --no-net "${metainfo[0]}" || fail "metainfo does not validate"
    # Checks the metainfo against the desktop entry and icons beside it.
    appstreamcli validate-tree --no-net "$root" || fail "the unpacked tree does not validate"
else
    fail "expected one metainfo file, found: ${metainfo[*]}"
fi
[ -f "$root/usr/share/doc/velk/copyright" ] || fail "no copyright file"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; package contents:" >&2
    dpkg-deb -c "$deb" >&2
    exit 1
fi
echo "$(basename "$deb") checked: ${programs[*]}"
