#!/usr/bin/env bash
# Every check of the project, in stages; see --help.
set -uo pipefail
cd "$(dirname "$0")"

usage() {
    cat <<'TEXT'
Usage: ./test.sh [--help]

Installs the missing Debian packages (scripts/debian-packages.txt), then runs
every check in stages. Each stage runs even when an earlier one failed; the
run fails (status 1) if any stage did, and a summary names them.

  format   clang-format --dry-run -Werror on every tracked C++ file (and
           nothing else); no mangled "$ {" in a CMake file
  release  Release build with -Werror (build-release/), every test (ctest)
  package  the Debian packages (CPack) checked by lintian (no error, no
           warning), unpacked into a fresh root, or with
           MIROVANDEL_DPKG_INSTALL=1 installed with dpkg -i (CI, as root);
           the installed programs run the demo and the Modbus walkthrough,
           the installed guides' links are followed, the installed
           examples/embed and a one-file pkg-config host are built and run,
           and then the installed files must be unchanged (dpkg -V, or a
           checksum of the unpacked tree)
  asan     Debug build under AddressSanitizer and UndefinedBehaviorSanitizer
           (build-asan/), every test
  fuzz     each fuzzer for a bounded time on its seed corpus (build-fuzz/)
  tidy     clang-tidy (.clang-tidy) over the project's code: advice only,
           its findings never fail the run

MIROVANDEL_JOBS sets the build and test parallelism (default: all cores).
TEXT
}
case "${1:-}" in
    -h | --help) usage; exit 0 ;;
    "") ;;
    *) echo "test.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
esac

scripts/install-deps.sh || exit 1
jobs="${MIROVANDEL_JOBS:-$(nproc)}"
failed=()

stage() {
    local name=$1
    shift
    echo "== $name"
    local start=$SECONDS
    if "$@"; then
        echo "== $name: passed ($((SECONDS - start)) s)"
    else
        echo "== $name: FAILED ($((SECONDS - start)) s)"
        failed+=("$name")
    fi
}

# ctest's summary lines always; its whole log when a test failed.
run_ctest() {
    local dir=$1 log=$1/ctest.log rc=0
    shift
    env "$@" ctest --test-dir "$dir" --output-on-failure -j "$jobs" >"$log" 2>&1 || rc=$?
    [ "$rc" -ne 0 ] && cat "$log"
    grep -E '^[0-9]+% tests passed|^Total Test time|^The following tests FAILED|^[[:space:]]+[0-9]+ - ' "$log"
    return "$rc"
}

check_format() {
    local rc=0
    # The C++ files only: a formatter run over a CMake file once turned
    # ${CONF} into $ { CONF }, which CMake takes as plain text.
    git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c' | xargs -0 clang-format-14 --dry-run -Werror || rc=1
    if git ls-files -z 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake' '*.cmake.in' '*.pc.in' |
        xargs -0 grep -n -F '$ {'; then
        echo "a CMake file holds '\$ {' (a mangled variable reference)" >&2
        rc=1
    fi
    return "$rc"
}

release() {
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIROVANDEL_WERROR=ON \
        -DCMAKE_INSTALL_PREFIX=/usr >/dev/null &&
        ninja -C build-release -j "$jobs" &&
        run_ctest build-release
}

# Every file and folder below a tree, with the checksum of each file.
tree_sums() {
    (cd "$1" && find . -print0 | sort -z | xargs -0 -I{} sh -c \
        'if [ -f "$1" ] && [ ! -L "$1" ]; then sha256sum "$1"; else echo "- $1"; fi' - {})
}

package() {
    local dir=$PWD/build-release/package root prefix pkgconfig before="" plugin
    rm -rf "$dir" && mkdir -p "$dir" || return 1
    (cd build-release && cpack -G DEB -B "$dir" >/dev/null) || return 1
    ls "$dir"/*.deb "$dir"/*.ddeb || return 1
    # Debian's own checks: no error and no warning on either package.
    lintian --fail-on error,warning "$dir"/*.deb || return 1
    echo "lintian: no error and no warning"
    if [ "${MIROVANDEL_DPKG_INSTALL:-0}" = 1 ]; then
        dpkg -i "$dir"/*.deb || return 1
        prefix=/usr
    else
        root=$dir/root
        for deb in "$dir"/*.deb; do dpkg-deb -x "$deb" "$root" || return 1; done
        prefix=$root/usr
        before=$(tree_sums "$root") || return 1
    fi
    dpkg-deb -f "$dir"/mirovandel_*.deb Depends
    # The installed programs, as their user runs them: with the default base
    # they work on the user's own copy of the example line.
    local -x XDG_STATE_HOME=$dir/state
    "$prefix/bin/mirovandel-sim" --version || return 1
    "$prefix/bin/mirovandel-sim" --script scripts/demo.sim >"$dir/demo.out" 2>"$dir/demo.err" ||
        { cat "$dir/demo.err"; return 1; }
    grep -q "^Footer:" "$dir/demo.out" || { cat "$dir/demo.out"; return 1; }
    grep -q "^copied the example line .* to $XDG_STATE_HOME/mirovandel/line " "$dir/demo.err" ||
        { cat "$dir/demo.err"; return 1; }
    [ -f "$XDG_STATE_HOME/mirovandel/line/variables.txt" ] || return 1
    echo "installed mirovandel-sim ran the demo on its own copy of the installed line"
    # A line on a PostgreSQL server: the installed host loads the installed
    # engine module and gets as far as the server (none listens on port 1).
    cp -r "$prefix/share/mirovandel/line" "$dir/line-pg" || return 1
    printf 'preset_database = postgresql://127.0.0.1:1/plant\ndb_busy_timeout_ms = 500\n' \
        >>"$dir/line-pg/mirovandel-host.conf"
    "$prefix/bin/mirovandel-sim" --base "$dir/line-pg" --script scripts/demo.sim \
        >"$dir/pg.out" 2>"$dir/pg.err" || { cat "$dir/pg.err"; return 1; }
    grep -q "Cannot connect (PostgreSQL server host '127.0.0.1' port 1" "$dir/pg.out" ||
        { cat "$dir/pg.out" "$dir/pg.err"; return 1; }
    echo "installed mirovandel-sim loaded the installed PostgreSQL engine for a line on a server"
    # The installed panel loads the installed metafile module: a line whose
    # first key shows a metafile gets it drawn, not refused.
    cp -r "$prefix/share/mirovandel/line" "$dir/line-wmf" || return 1
    sed -i 's/^F1=Standard\\F_Home\.gif/F1=Standard\\OK.wmf/' "$dir/line-wmf/Mirovandel/Mirovandel.ini"
    grep -q '^F1=Standard\\OK.wmf' "$dir/line-wmf/Mirovandel/Mirovandel.ini" || return 1
    QT_QPA_PLATFORM=offscreen "$prefix/bin/mirovandel-panel" --base "$dir/line-wmf" \
        --screenshot "$dir/wmf.png" 2>"$dir/wmf.err" || { cat "$dir/wmf.err"; return 1; }
    if grep "cannot be shown" "$dir/wmf.err"; then return 1; fi
    echo "installed mirovandel-panel drew a metafile with the installed metafile module"
    # The README's Modbus walkthrough on the installed line-plc.
    bash tests/package/plc_line.sh "$prefix/bin" "$prefix/share/mirovandel/line-plc" || return 1
    # Every relative link of the installed guides resolves.
    bash tests/package/doc_links.sh "$prefix/share/doc/mirovandel" || return 1
    for command in "$prefix"/bin/mirovandel-*; do
        [ -f "$prefix/share/man/man1/$(basename "$command").1.gz" ] ||
            { echo "no manual page for $command"; return 1; }
    done
    # Hosts of one's own against the installed package, on a copy of the
    # line: the example as installed (it sets no C++ standard of its own),
    # and one file built through pkg-config alone.
    cp -r "$prefix/share/mirovandel/line" "$dir/line" || return 1
    cmake -S "$prefix/share/doc/mirovandel-dev/examples/embed" -B "$dir/embed" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        ninja -C "$dir/embed" >/dev/null &&
        "$dir/embed/embed-host" "$dir/line" || return 1
    pkgconfig=$(find "$prefix/lib" -name mirovandel.pc -printf '%h') || return 1
    local -x PKG_CONFIG_PATH=$pkgconfig
    plugin=$(pkg-config --variable=plugindir mirovandel)/Mirovandel.so
    g++ -o "$dir/pkgconfig-host" tests/package/pkgconfig_host.cpp \
        $(pkg-config --cflags --libs mirovandel) && "$dir/pkgconfig-host" "$plugin" || return 1
    # Nothing was written below the installation.
    if [ "${MIROVANDEL_DPKG_INSTALL:-0}" = 1 ]; then
        dpkg -V mirovandel mirovandel-dev || { echo "dpkg -V: the installed files changed"; return 1; }
        echo "dpkg -V: the installed files are as packed"
    else
        diff <(echo "$before") <(tree_sums "$root") ||
            { echo "the unpacked tree changed while its programs ran"; return 1; }
        echo "the unpacked tree is as packed"
    fi
}

asan() {
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIROVANDEL_SANITIZE=ON \
        -DMIROVANDEL_WERROR=ON -DMIROVANDEL_BENCH=OFF >/dev/null &&
        ninja -C build-asan -j "$jobs" &&
        run_ctest build-asan ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
}

tidy() {
    [ -f build-release/compile_commands.json ] || return 0
    git ls-files 'src/*.cpp' 'adapters/*.cpp' 'hostkit/*.cpp' 'apps/*.cpp' |
        xargs -P "$jobs" -n 4 clang-tidy-14 -p build-release --quiet \
            --extra-arg=-Wno-unknown-warning-option 2>/dev/null |
        grep -E -A3 'warning:|error:' || echo "clang-tidy: no findings"
    return 0
}

stage format check_format
stage release release
stage package package
stage asan asan
stage fuzz scripts/run-fuzzers.sh build-fuzz
stage tidy tidy

if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED stages: ${failed[*]}"
    exit 1
fi
echo "All tests passed."
