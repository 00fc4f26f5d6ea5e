#!/usr/bin/env bash
# Process accounting: 1,000 start/stop cycles of a substitute server through the manager's core
# and 200 quillrun runs ended by "stop", then what was left behind (processes, zombies, signals
# to a process id <= 0, info files and installation folders, the manager's descriptors).
# Then the scripted fault checks of quillrun's run scenario. Exit status 1 when anything leaked
# or a check missed.
#   bench/accounting.sh [CYCLES [RUNS]]
set -euo pipefail
cd "$(dirname "$0")/.."
cycles=${1:-1000}
runs=${2:-200}
scripts/install-deps.sh
build_dir=${BUILD_DIR:-build-bench}
case $build_dir in /*) ;; *) build_dir="$PWD/$build_dir" ;; esac
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTOOLS_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" \
    --target accounting tarvikserver_releases quillrun iPhoneSimulatorRemoteClient >/dev/null

status=0
"$build_dir/accounting-bin/manager_accounting" "$build_dir/bin" "$build_dir/sysroot" "$cycles" ||
    status=1
bench/accounting/quillrun_accounting.sh "$build_dir" "$runs" || status=1
bench/accounting/quillrun_faults.sh "$build_dir" || status=1
exit $status
