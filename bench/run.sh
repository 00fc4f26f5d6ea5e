#!/usr/bin/env bash
# Builds a release configuration, runs every benchmark (or those named as arguments) and prints
# one table of their figures against the baselines measured in the same run, with their goals.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTOOLS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
build_dir=$(cd "$build_dir" && pwd)  # given absolute or relative to the source folder
export TOOLS_BIN_DIR="$build_dir/bin" TOOLS_SYSROOT_DIR="$build_dir/sysroot"
export TOOLS_TEST_BIN_DIR="$build_dir/tests-bin" TOOLS_SOURCE_DIR="$PWD"
# Every program in bench-bin and every bench/<component>/*_bench.sh adds its rows to one table
# (bench/README.md tells how a new benchmark joins it).
source bench/support/table.sh
export BENCH_TABLE="$build_dir/bench-table.tsv"
: >"$BENCH_TABLE"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    names=($(ls "$build_dir/bench-bin" 2>/dev/null || true)
        $(ls bench/*/*_bench.sh 2>/dev/null || true))
fi
failed=()
for name in "${names[@]}"; do
    echo "== $name"
    program="$build_dir/bench-bin/$name"
    [ -x "$program" ] || program=(bash "$name")
    "${program[@]}" || failed+=("$name")
done

echo
echo "Machine: $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), $(nproc) CPUs," \
    "$(awk '/MemTotal/ {printf "%.0f GB", $2 / 1048576}' /proc/meminfo) RAM, $(uname -sr), $(date -u '+%Y-%m-%d')"
echo
bench_table "$BENCH_TABLE"
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
