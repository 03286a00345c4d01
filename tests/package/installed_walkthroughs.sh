#!/usr/bin/env bash
# The walkthroughs of the installed guides, with the commands as the guides
# write them (each is first looked up in the guide, so a guide that changes
# its words fails here until this follows):
#   README.md, the Modbus line (readme_modbus.sh).
#   docs/embedding.md, the shortest correct host: configured, built and run
#     with plain CMake.
# Usage: installed_walkthroughs.sh PREFIX (/usr, or an unpacked package's usr)
set -euo pipefail
prefix=$(realpath "$1")
docdir=$prefix/share/doc/mirovandel
fail() { echo "installed_walkthroughs: $*" >&2; exit 1; }

# The lines of a guide's walkthrough, each as the guide writes it.
in_guide() {
    local guide=$1
    shift
    for line in "$@"; do
        grep -qFx -- "$line" "$guide" || fail "${guide#"$prefix"/} no longer says: $line"
    done
}

bash "$(dirname "$0")/readme_modbus.sh" installed "$prefix" || exit 1

work=$(mktemp -d)
trap '[ -n "${MIROVANDEL_KEEP:-}" ] || rm -rf "$work"' EXIT

# The host started first, on the copy the README names: it makes the copy
# (else it would run on a folder that is not there).
mkdir "$work/home"
echo quit >"$work/quit.sim"
HOME=$work/home XDG_STATE_HOME='' "$prefix/bin/mirovandel-sim" \
    --base "$work/home/.local/state/mirovandel/line-plc" --script "$work/quit.sim" \
    >"$work/first.out" 2>"$work/first.err" || fail "mirovandel-sim: $(cat "$work/first.err")"
grep -q "^copied the example line .*/line-plc to $work/home/.local/state/mirovandel/line-plc " \
    "$work/first.err" || fail "mirovandel-sim made no copy of line-plc: $(cat "$work/first.err")"
grep -q '^tag_map = modbus-tags.txt$' "$work/home/.local/state/mirovandel/line-plc/mirovandel-host.conf" ||
    fail "the copy made by mirovandel-sim is not line-plc"
echo "installed_walkthroughs: mirovandel-sim started first makes the copy of line-plc it is named"

# The installed guide names /usr; an unpacked package lies elsewhere.
embed_commands=(
    'cmake -S /usr/share/doc/mirovandel-dev/examples/embed -B embed && cmake --build embed'
    'cp -r /usr/share/mirovandel/line line     # the installed line is read-only'
    'embed/embed-host line'
)
in_guide "$docdir/docs/embedding.md" "${embed_commands[@]}"
(
    cd "$work"
    export CMAKE_PREFIX_PATH=$prefix
    for command in "${embed_commands[@]}"; do
        bash -euo pipefail -c "${command//\/usr\//$prefix/}" >>embed.log 2>&1 ||
            { cat embed.log; fail "docs/embedding.md: '$command' failed"; }
    done
)
echo "installed_walkthroughs: docs/embedding.md: the example host built with plain CMake and ran"
