#!/usr/bin/env bash
# The walkthroughs of the installed guides, with the commands as the guides
# write them (each is first looked up in the guide, so a guide that changes
# its words fails here until this follows):
#   README.md, the Modbus line: mirovandel-plcsim and mirovandel-sim without
#     a build tree, on the user's own copy of line-plc; the OK must reach
#     the controller.
#   docs/embedding.md, the shortest correct host: configured, built and run
#     with plain CMake.
# Usage: installed_walkthroughs.sh PREFIX (/usr, or an unpacked package's usr)
# The user is a fresh home folder. The README names the controller's port
# 1502, so the Modbus part runs in a network namespace of its own: runs side
# by side never meet, and nothing else on the machine is in the way.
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

modbus_line() {
    local work=$1 plc_pid=
    trap '[ -n "$plc_pid" ] && kill "$plc_pid" 2>/dev/null; wait 2>/dev/null' RETURN
    ip link set lo up || fail "no loopback in the network namespace"
    cd "$work"
    # As the README says, in a shell whose PATH holds the installed programs.
    mirovandel-plcsim --flip 0:0:2 >plc.out 2>plc.err &
    plc_pid=$!
    for _ in $(seq 100); do
        grep -q '^listening on 127\.0\.0\.1:1502$' plc.out && break
        kill -0 "$plc_pid" 2>/dev/null || fail "mirovandel-plcsim ended: $(cat plc.err)"
        sleep 0.1
    done
    grep -q '^listening on 127\.0\.0\.1:1502$' plc.out || fail "mirovandel-plcsim is not on 1502"
    grep -q "^copied the example line .*/line-plc to $HOME/.local/state/mirovandel/line-plc " plc.err ||
        fail "mirovandel-plcsim made no copy of line-plc: $(cat plc.err)"
    # On a terminal, as a person types (script gives it one), so it starts on the page.
    printf 'tick\ndump\npress 2\nkey 10\nquit\n' |
        timeout 60 script -qefc 'mirovandel-sim --base ~/.local/state/mirovandel/line-plc' \
            /dev/null >sim.out 2>&1 || fail "mirovandel-sim failed: $(cat sim.out)"
    for _ in $(seq 50); do
        grep -q '^took the words of Ch1\.A1_T_vorein<\.mA1: .*; change flag cleared$' plc.out && break
        sleep 0.1
    done
    grep -q '^write Ch1\.A1_T_vorein<\.mA1_vorein_1> = ' plc.out ||
        { cat plc.out sim.out; fail "the page word did not reach the controller"; }
    grep -q '^took the words of Ch1\.A1_T_vorein<\.mA1: .*; change flag cleared$' plc.out ||
        { cat plc.out sim.out; fail "the change flag did not reach the controller"; }
}

if [ "${2:-}" = --modbus-in-namespace ]; then
    modbus_line "$3"
    exit
fi

work=$(mktemp -d)
trap '[ -n "${MIROVANDEL_KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir "$work/home"
export HOME=$work/home PATH=$prefix/bin:$PATH
unset XDG_STATE_HOME

in_guide "$docdir/README.md" 'mirovandel-plcsim --flip 0:0:2' \
    'mirovandel-sim --base ~/.local/state/mirovandel/line-plc'
# -r maps the caller to root in a user namespace, so no privilege is needed.
unshare -rn bash "$0" "$prefix" --modbus-in-namespace "$work" ||
    fail "the README's Modbus walkthrough on the installed line-plc failed"
echo "installed_walkthroughs: README: the press and OK reached mirovandel-plcsim on port 1502"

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
