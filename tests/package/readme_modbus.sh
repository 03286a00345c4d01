#!/usr/bin/env bash
# The README's Modbus walkthrough with its commands as the README writes
# them (each is first looked up there, so a README that changes its words
# fails here until this follows): the simulated controller and the headless
# host side by side, and a press and OK typed into the host on a terminal
# must reach the controller.
# Usage: readme_modbus.sh installed PREFIX
#          the installed programs on PATH, a fresh home folder, the user's
#          own copy of line-plc (made by whichever program starts first)
#        readme_modbus.sh build BUILDDIR README
#          the build tree's programs as build/..., on a copy of its line-plc
# The README names the controller's port 1502, so the walkthrough runs in a
# network namespace of its own where it can: runs side by side never meet,
# and nothing else on the machine is in the way.
set -euo pipefail
fail() { echo "readme_modbus: $*" >&2; exit 1; }

walkthrough() {
    local plc_command=$1 sim_command=$2
    plc_pid=
    trap '[ -n "$plc_pid" ] && kill "$plc_pid" 2>/dev/null; wait 2>/dev/null' EXIT
    bash -c "exec $plc_command" >plc.out 2>plc.err &
    plc_pid=$!
    for _ in $(seq 100); do
        grep -q '^listening on 127\.0\.0\.1:1502$' plc.out && break
        kill -0 "$plc_pid" 2>/dev/null || fail "'$plc_command' ended: $(cat plc.err)"
        sleep 0.1
    done
    grep -q '^listening on 127\.0\.0\.1:1502$' plc.out || fail "'$plc_command' is not on 1502"
    # On a terminal, as a person types (script gives it one), so it starts on the page.
    printf 'tick\ndump\npress 2\nkey 10\nquit\n' |
        timeout 60 script -qefc "$sim_command" /dev/null >sim.out 2>&1 ||
        fail "'$sim_command' failed: $(cat sim.out)"
    for _ in $(seq 50); do
        grep -q '^took the words of Ch1\.A1_T_vorein<\.mA1: .*; change flag cleared$' plc.out && break
        sleep 0.1
    done
    grep -q '^write Ch1\.A1_T_vorein<\.mA1_vorein_1> = ' plc.out ||
        { cat plc.out sim.out; fail "the page word did not reach the controller"; }
    grep -q '^took the words of Ch1\.A1_T_vorein<\.mA1: .*; change flag cleared$' plc.out ||
        { cat plc.out sim.out; fail "the change flag did not reach the controller"; }
}

if [ "${1:-}" = --in-namespace ]; then
    ip link set lo up || fail "no loopback in the network namespace"
    cd "$2"
    walkthrough "$3" "$4"
    exit
fi

work=$(mktemp -d)
trap '[ -n "${MIROVANDEL_KEEP:-}" ] || rm -rf "$work"' EXIT
case "${1:-}" in
    installed)
        prefix=$(realpath "$2")
        readme=$prefix/share/doc/mirovandel/README.md
        plc='mirovandel-plcsim --flip 0:0:2'
        sim='mirovandel-sim --base ~/.local/state/mirovandel/line-plc'
        mkdir "$work/home"
        export HOME=$work/home PATH=$prefix/bin:$PATH
        unset XDG_STATE_HOME
        ;;
    build)
        built=$(realpath "$2") readme=$3
        plc='build/mirovandel-plcsim --flip 0:0:2'
        sim='build/mirovandel-sim --base build/line-plc'
        # The programs find their files beside their real place; the line
        # the host writes is a copy, so the build tree's stays as it was.
        mkdir "$work/build"
        for program in mirovandel-plcsim mirovandel-sim; do
            ln -s "$built/$program" "$work/build/$program"
        done
        cp -r "$built/line-plc" "$work/build/line-plc"
        ;;
    *) fail "usage: readme_modbus.sh installed PREFIX | build BUILDDIR README" ;;
esac
for line in "$plc" "$sim"; do
    grep -qFx -- "$line" "$readme" || fail "$readme no longer says: $line"
done
# -r maps the caller to root in a user namespace, so no privilege is needed.
# Where namespaces are not allowed (some containers), the machine's own
# loopback does, as long as nothing else holds the port.
if unshare -rn true 2>/dev/null; then
    unshare -rn bash "$0" --in-namespace "$work" "$plc" "$sim" ||
        fail "the README's Modbus walkthrough ($1) failed"
else
    if (exec 3<>/dev/tcp/127.0.0.1/1502) 2>/dev/null; then
        fail "port 1502 is taken and no network namespace can be made for the walkthrough"
    fi
    (cd "$work" && walkthrough "$plc" "$sim") || fail "the README's Modbus walkthrough ($1) failed"
fi
if [ "$1" = installed ]; then
    grep -q "^copied the example line .*/line-plc to $HOME/.local/state/mirovandel/line-plc " \
        "$work/plc.err" || fail "mirovandel-plcsim made no copy of line-plc: $(cat "$work/plc.err")"
fi
echo "readme_modbus: $1: the press and OK typed into the host reached the controller on port 1502"
