#!/usr/bin/env bash
# find_package(Mirovandel COMPONENTS loader) on a machine without the
# adapters' development files: every pkg-config module (SQLite, libmdb,
# inih, libmodbus, libpq, libsodium) and spdlog's CMake package are hidden. The loader
# host must configure, build and load the installed control; asking for the
# host kit in the same place must fail, or nothing was hidden.
# Usage: loader_only_host.sh PREFIX WORKDIR
set -euo pipefail
prefix=$(realpath "$1") work=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "loader_only_host: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work/no-pkgconfig"
hidden=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_DISABLE_FIND_PACKAGE_spdlog=ON)
export PKG_CONFIG_LIBDIR=$work/no-pkgconfig PKG_CONFIG_PATH=

cmake -S "$here/loader_host" -B "$work/loader" "${hidden[@]}" >"$work/loader.log" 2>&1 ||
    { cat "$work/loader.log"; fail "a loader-only host needs more than the loader"; }
cmake --build "$work/loader" >>"$work/loader.log" 2>&1 ||
    { cat "$work/loader.log"; fail "the loader-only host does not build"; }
plugin=$(find "$prefix/lib" -path '*/mirovandel/Mirovandel.so' -print -quit)
"$work/loader/loader-host" "$plugin" || fail "the loader-only host did not load $plugin"

if cmake -S "$here/loader_host" -B "$work/kit" -DCOMPONENT=hostkit "${hidden[@]}" \
    >"$work/kit.log" 2>&1; then
    fail "the host kit configured with its dependencies hidden: the check proves nothing"
fi
echo "loader_only_host: COMPONENTS loader configures without the adapters' dependencies"
