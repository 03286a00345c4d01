#!/bin/sh
# Builds a preset database file from its SQL text:
#   scripts/build-example-db.sh SQL_FILE OUT_MDB
# The file is made fresh beside OUT_MDB and moved into place only when the SQL
# ran through and the result passes the integrity check, so a control reading
# OUT_MDB never sees a half-built file.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 SQL_FILE OUT_MDB" >&2
    exit 2
fi
sql=$1
out=$2
if [ ! -f "$sql" ]; then
    echo "$0: no SQL file '$sql'" >&2
    exit 1
fi
if ! command -v sqlite3 >/dev/null 2>&1; then
    echo "$0: the sqlite3 tool is missing (Debian package sqlite3)" >&2
    exit 1
fi
dir=$(dirname -- "$out")
if [ ! -d "$dir" ]; then
    echo "$0: no directory '$dir' for '$out'" >&2
    exit 1
fi

# An empty file is a new, empty database to sqlite3.
tmp=$(mktemp "$dir/.preset-db.XXXXXX")
trap 'rm -f -- "$tmp" "$tmp-journal"' EXIT INT TERM
if ! sqlite3 -bail "$tmp" <"$sql"; then
    echo "$0: the SQL in '$sql' failed; '$out' is unchanged" >&2
    exit 1
fi
check=$(sqlite3 "$tmp" "PRAGMA integrity_check;")
if [ "$check" != "ok" ]; then
    echo "$0: the built database fails its integrity check: $check" >&2
    exit 1
fi
chmod 0644 "$tmp"
mv -f -- "$tmp" "$out"
trap - EXIT INT TERM
echo "$out: $(sqlite3 "$out" "SELECT count(*) FROM PRESET_DEFS;") preset definitions"
