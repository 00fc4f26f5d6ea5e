#!/usr/bin/env bash
# Builds a release configuration and runs every benchmark binary (or those named as arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTOOLS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
export TOOLS_BIN_DIR="$PWD/$build_dir/bin" TOOLS_SYSROOT_DIR="$PWD/$build_dir/sysroot"
export TOOLS_TEST_BIN_DIR="$PWD/$build_dir/tests-bin" TOOLS_SOURCE_DIR="$PWD"
names=("$@")
[ ${#names[@]} -gt 0 ] || names=($(ls "$build_dir/bench-bin" 2>/dev/null))
for name in "${names[@]}"; do
    echo "== $name"
    "$build_dir/bench-bin/$name"
done
