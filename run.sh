#!/usr/bin/env bash
# Builds a release configuration and runs the tools.
#   ./run.sh                 start TarvikServer Manager on the current display; without one, run
#                            its scripted walk-through on a private X server with a tint2 tray
#   ./run.sh quillrun ARGS   run quillrun against the bundled substitute simulator
#   ./run.sh server          start one substitute server in the foreground (demo)
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh run

build_dir=${BUILD_DIR:-build-release}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTOOLS_BUILD_TESTS=OFF -DTOOLS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

build_dir=$(cd "$build_dir" && pwd)  # given absolute or relative to the source folder
bin="$build_dir/bin"
sysroot="$build_dir/sysroot"
what=${1:-manager}
[ $# -gt 0 ] && shift

case "$what" in
manager)
    if [ -n "${DISPLAY:-}" ]; then
        TARVIK_SYSROOT="$sysroot" exec "$bin/TarvikServerManager" "$@"
    fi
    shots="$build_dir/screenshots"
    echo "No display: the scripted walk-through of the manager on a private X server with a tint2 tray."
    tests/shell/manager_e2e.sh "$bin/TarvikServerManager" "$sysroot" "$shots"
    echo "Screenshots of the walk-through are in $shots"
    ;;
quillrun)
    QUILLRUN_SYSROOT="$sysroot" exec "$bin/quillrun" "$@"
    ;;
server)
    port=${PORT:-5450}
    scratch=${SCRATCH:-/tmp/tarvikserver-demo}
    echo "Starting a substitute server on port $port; its info file: $scratch/tarvikservice1.autolaunch"
    exec env -i "$bin/tarvikserver_launcher" "-port=$port" -autolaunchid=tarvikservice1 \
        "-scratchdir=\"$scratch\"" -verbose 'Demo Server'
    ;;
*)
    echo "usage: ./run.sh [manager|quillrun ARGS|server]" >&2
    exit 2
    ;;
esac
