#!/usr/bin/env bash
# Builds the fuzz targets of bench/fuzz/CMakeLists.txt with clang as libFuzzer binaries (ASan and
# UBSan) and runs each for a bounded time, then prints executions and findings per target.
#   bench/fuzz.sh [-t SECONDS] [-r RUNS] [TARGET ...]
# Default: every target for 60 seconds. With -r alone, each runs for that many inputs instead.
# New inputs go to <build>/fuzz-out/<target>/corpus, this run's findings (crash-, leak-,
# timeout-, oom- files) to <build>/fuzz-out/<target>/findings. Exit status 1 on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=
runs=-1
while getopts "t:r:" option; do
    case $option in
        t) seconds=$OPTARG ;;
        r) runs=$OPTARG ;;
        *) echo "usage: $0 [-t SECONDS] [-r RUNS] [TARGET ...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ -z "$seconds" ]; then
    seconds=60
    [ "$runs" -lt 0 ] || seconds=0  # libFuzzer: no time limit
fi

scripts/install-deps.sh
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
launcher=()
! command -v ccache >/dev/null || launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Everything the targets link is built with coverage for libFuzzer.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DTOOLS_SANITIZE=ON -DTOOLS_FUZZ=ON -DTOOLS_BUILD_TESTS=OFF >/dev/null
bin_dir="$build_dir/fuzz-bin"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for corpus_file in "$bin_dir"/*.corpus; do
        targets+=("$(basename "$corpus_file" .corpus)")
    done
fi
cmake --build "$build_dir" -j "${JOBS:-2}" --target "${targets[@]}" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
total_findings=0
rows=()
for target in "${targets[@]}"; do
    out="$build_dir/fuzz-out/$target"
    rm -rf "$out/findings"  # only this run's findings count
    mkdir -p "$out/corpus" "$out/findings"
    seeds=$(cat "$bin_dir/$target.corpus")
    # The targets' own output is closed; libFuzzer keeps its status lines and reports.
    "$bin_dir/$target" -max_total_time="$seconds" -runs="$runs" -timeout=10 -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix="$out/findings/" "$out/corpus" "$seeds" \
        >"$out/log" 2>&1 || true
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log")
    [ -n "$executions" ] || executions=$({ grep -o '^#[0-9]*' "$out/log" || true; } | tail -1 | tr -d '#')
    elapsed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$out/log")
    findings=$(find "$out/findings" -type f | wc -l)
    total_findings=$((total_findings + findings))
    rows+=("$(printf '%-28s %12s %8s %9s' "$target" "${executions:-0}" "${elapsed:--}" "$findings")")
done

printf '%-28s %12s %8s %9s\n' target executions seconds findings
printf '%s\n' "${rows[@]}"
if [ "$total_findings" -gt 0 ]; then
    echo "findings are in $build_dir/fuzz-out/<target>/findings; logs beside them" >&2
    exit 1
fi
