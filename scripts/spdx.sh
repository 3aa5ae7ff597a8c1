#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the licence identifier on the first line of every source, CMake file and script that
# lacks it (after a script's #! line). Running it again changes nothing. With --check it only
# lists the files that lack it and fails if there are any (CI).
set -euo pipefail
cd "$(dirname "$0")/.."
id="SPDX-License-Identifier: GPL-3.0-or-later"
check=0
[ "${1:-}" = --check ] && check=1

# tag FILE COMMENT_MARK
tag() {
    local file=$1 line="$2 $id" tmp
    head -n 2 "$file" | grep -q "SPDX-License-Identifier" && return 0
    if [ $check = 1 ]; then
        echo "$file: no SPDX-License-Identifier line" >&2
        return 1
    fi
    tmp=$(mktemp "$file.XXXXXX")
    if [ "$(head -c 2 "$file")" = "#!" ]; then
        { head -n 1 "$file"; printf '%s\n' "$line"; tail -n +2 "$file"; } >"$tmp"
    else
        { printf '%s\n' "$line"; cat "$file"; } >"$tmp"
    fi
    # A new file renamed over the old one: bash goes on reading this script from the old one.
    chmod --reference="$file" "$tmp"
    mv "$tmp" "$file"
    echo "$file"
}

# Tracked files and new ones not yet committed, never the build folders.
status=0
while read -r f; do tag "$f" "//" || status=1; done < <(
    git ls-files --cached --others --exclude-standard -- src tools tests bench |
        grep -E '\.(h|cpp)$')
while read -r f; do
    [ -f "$f" ] || continue
    tag "$f" "#" || status=1
done < <(git ls-files --cached --others --exclude-standard |
    grep -E '(^|/)CMakeLists\.txt$|\.cmake$|\.sh$|^\.ci/run$')
exit $status
