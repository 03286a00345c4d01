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
  package  the source package and the binary packages built from debian/
           by dpkg-buildpackage on a clean copy of the checkout (plain
           CMake, Unix Makefiles), checked by lintian (no error, no
           warning), DWARF in the debug symbols, the manual pages read
           by man; unpacked into a fresh root, or with
           MIROVANDEL_DPKG_INSTALL=1 installed with dpkg -i (CI, as root);
           the installed programs run the demo and the guides'
           walkthroughs as written (the README's Modbus line, the
           embedding example), the installed guides' links are followed,
           a loader-only host configures without the adapters'
           dependencies, a one-file pkg-config host is built and run,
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

# The installed packages' files as packed (dpkg -V exits 0 on a mismatch
# too: its output is the verdict), and no file in the packages' own folders
# (.../mirovandel) that no package owns, such as one a program wrote there.
installed_as_packed() {
    local changed owned stray
    changed=$(dpkg -V "$@" 2>&1)
    [ -z "$changed" ] || { echo "dpkg -V: the installed files changed:"; echo "$changed"; return 1; }
    owned=$(dpkg -L "$@" | sort -u) || return 1
    stray=$(echo "$owned" | grep -iE '/mirovandel$' | while read -r folder; do
        [ -d "$folder" ] && find "$folder" -mindepth 1
    done | sort -u | comm -23 - <(echo "$owned"))
    [ -z "$stray" ] || { echo "files in the packages' folders that no package owns:"; echo "$stray"; return 1; }
}

# The packages as a packager makes them: debian/ with dpkg-buildpackage,
# from a clean copy of the checkout (its tracked and new files, no build
# output), without the tests (the release stage ran them) and with plain
# CMake's default generator. Leaves the source and binary packages in $1.
debian_packages() {
    local dir=$1 version tree
    version=$(dpkg-parsechangelog -S Version) || return 1
    tree=$dir/src/mirovandel-$version
    mkdir -p "$tree" || return 1
    git ls-files -z -co --exclude-standard | tar -cf - --null -T - | tar -xf - -C "$tree" || return 1
    (cd "$dir/src" && dpkg-source -b "mirovandel-$version" >/dev/null) || return 1
    (cd "$tree" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
        dpkg-buildpackage -us -uc -b -Pnocheck) >"$dir/build.log" 2>&1 ||
        { tail -40 "$dir/build.log"; return 1; }
    grep -q "Unix Makefiles" "$tree/debian/build/CMakeCache.txt" ||
        { echo "the package was not built with CMake's default generator"; return 1; }
    mv "$dir/src"/*.deb "$dir/src"/*.dsc "$dir/src"/*.tar.* "$dir/src"/*.changes "$dir" || return 1
    rm -rf "$dir/src"
}

# Every ELF file of the debug symbols package holds DWARF (not only a
# symbol table), so gdb has lines and variables.
dbgsym_has_dwarf() {
    local root=$1/dbgsym file checked=0
    dpkg-deb -x "$1"/mirovandel-dbgsym_*.deb "$root" || return 1
    while IFS= read -r -d '' file; do
        checked=$((checked + 1))
        readelf -S --wide "$file" 2>/dev/null | grep -q ' \.debug_info ' ||
            { echo "no DWARF in ${file#"$root"}"; return 1; }
    done < <(find "$root/usr/lib/debug" -type f -name '*.debug' -print0)
    [ "$checked" -gt 0 ] || { echo "mirovandel-dbgsym holds no debug files"; return 1; }
    echo "mirovandel-dbgsym: DWARF in each of its $checked files"
    rm -rf "$root"
}

# ./run.sh on a configured build: no second configure (its ~190 lines and
# "Could NOT find"), and the tools are built too.
run_sh_again() {
    local log=$1/run.err tool
    MIROVANDEL_BUILD_DIR=build-release ./run.sh </dev/null >"$1/run.out" 2>"$log" ||
        { cat "$log"; return 1; }
    if grep -E '^-- |Could NOT find|^CMake (Warning|Error)' "$log"; then
        echo "./run.sh configured again"
        return 1
    fi
    grep -q "^Footer:" "$1/run.out" || { cat "$1/run.out"; return 1; }
    for tool in presets history import-mdb plcsim; do
        build-release/mirovandel-$tool --version >/dev/null || return 1
    done
    echo "./run.sh again: no configure, the tools built, the demo played"
}

package() {
    local dir=$PWD/build-release/package root prefix pkgconfig before="" plugin
    rm -rf "$dir" && mkdir -p "$dir" || return 1
    run_sh_again "$dir" || return 1
    debian_packages "$dir" || return 1
    ls "$dir"/*.deb "$dir"/*.dsc || return 1
    # Debian's own checks: no error and no warning on the source package
    # and on each binary package.
    lintian --fail-on error,warning "$dir"/*.dsc "$dir"/*.deb || return 1
    echo "lintian: no error and no warning"
    dbgsym_has_dwarf "$dir" || return 1
    # Each manual page reads without a complaint from man.
    local page
    for page in "$dir"/mirovandel_*.deb; do dpkg-deb -x "$page" "$dir/man-check" || return 1; done
    local section
    for page in "$dir"/man-check/usr/share/man/man1/*.1.gz; do
        LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null | grep . &&
            { echo "man -l $(basename "$page") complains"; return 1; }
        # The sections written by hand (man/<program>.h2m).
        for section in FILES ENVIRONMENT '"EXIT STATUS"' '"SEE ALSO"'; do
            zcat "$page" | grep -qFx ".SH $section" ||
                { echo "$(basename "$page") has no $section (man/*.h2m)"; return 1; }
        done
    done
    rm -rf "$dir/man-check"
    echo "man -l: every manual page reads cleanly and has FILES, ENVIRONMENT, EXIT STATUS, SEE ALSO"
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
    # The Modbus line on a copy of the installed line-plc, on a free port.
    bash tests/package/plc_line.sh "$prefix/bin" "$prefix/share/mirovandel/line-plc" || return 1
    # Every relative link of the installed guides resolves.
    bash tests/package/doc_links.sh "$prefix/share/doc/mirovandel" || return 1
    for command in "$prefix"/bin/mirovandel-*; do
        [ -f "$prefix/share/man/man1/$(basename "$command").1.gz" ] ||
            { echo "no manual page for $command"; return 1; }
    done
    # The guides' walkthroughs as they write them: the README's Modbus line
    # and docs/embedding.md's example host (which sets no C++ standard).
    bash tests/package/installed_walkthroughs.sh "$prefix" || return 1
    # A host that links only the loader needs none of the adapters'
    # development packages: configured with every pkg-config module and
    # spdlog's CMake package hidden.
    bash tests/package/loader_only_host.sh "$prefix" "$dir/loader-host" || return 1
    # One file built through pkg-config alone.
    pkgconfig=$(find "$prefix/lib" -name mirovandel.pc -printf '%h') || return 1
    local -x PKG_CONFIG_PATH=$pkgconfig
    plugin=$(pkg-config --variable=plugindir mirovandel)/Mirovandel.so
    g++ -o "$dir/pkgconfig-host" tests/package/pkgconfig_host.cpp \
        $(pkg-config --cflags --libs mirovandel) && "$dir/pkgconfig-host" "$plugin" || return 1
    # Nothing was written below the installation.
    if [ "${MIROVANDEL_DPKG_INSTALL:-0}" = 1 ]; then
        installed_as_packed mirovandel mirovandel-dev || return 1
        echo "dpkg -V: the installed files are as packed, and no other file is in their folders"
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
