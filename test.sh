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
  package  the Debian packages (CPack), unpacked into a fresh root, or with
           MIROVANDEL_DPKG_INSTALL=1 installed with dpkg -i (CI, as root);
           the installed headless host runs the installed example line, and
           examples/embed is built against the installed package and run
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

package() {
    local dir=build-release/package root prefix
    rm -rf "$dir" && mkdir -p "$dir" || return 1
    (cd build-release && cpack -G DEB -B "$PWD/package" >/dev/null) || return 1
    ls "$dir"/*.deb || return 1
    if [ "${MIROVANDEL_DPKG_INSTALL:-0}" = 1 ]; then
        dpkg -i "$dir"/*.deb || return 1
        prefix=/usr
    else
        root=$dir/root
        for deb in "$dir"/*.deb; do dpkg-deb -x "$deb" "$root" || return 1; done
        prefix=$PWD/$root/usr
    fi
    dpkg-deb -f "$dir"/mirovandel_*.deb Depends
    cp -r "$prefix/share/mirovandel/line" "$dir/line" || return 1
    # The installed host finds the installed control and line by itself.
    "$prefix/bin/mirovandel-sim" --version || return 1
    "$prefix/bin/mirovandel-sim" --script scripts/demo.sim >"$dir/demo.out" || return 1
    grep -q "^Footer:" "$dir/demo.out" || { cat "$dir/demo.out"; return 1; }
    echo "installed mirovandel-sim ran the installed example line"
    # A host of one's own against the installed package, on a copy of the line.
    cmake -S examples/embed -B "$dir/embed" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null &&
        ninja -C "$dir/embed" &&
        "$dir/embed/embed-host" "$dir/line"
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
