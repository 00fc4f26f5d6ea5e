#!/usr/bin/env bash
# run.sh and bench/run.sh hand the programs they start the build folder's paths, whether BUILD_DIR
# is absolute or relative to the source folder. A stand-in cmake makes the build folder with
# programs that print their environment, so nothing is built.
set -euo pipefail
source_dir=$1
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT

mkdir "$work/path"
cat >"$work/path/cmake" <<'SCRIPT'
#!/bin/sh
# Configuring (-B folder) makes the folder and its stand-in programs; building does nothing.
folder=
while [ $# -gt 0 ]; do
    [ "$1" = -B ] && folder=$2
    shift
done
[ -n "$folder" ] || exit 0
mkdir -p "$folder/bin" "$folder/bench-bin"
printf '#!/bin/sh\nenv\n' >"$folder/bin/quillrun"
cp "$folder/bin/quillrun" "$folder/bench-bin/env_bench"
chmod +x "$folder/bin/quillrun" "$folder/bench-bin/env_bench"
SCRIPT
chmod +x "$work/path/cmake"
export PATH="$work/path:$PATH"

failures=0
# expect_path OUTPUT VARIABLE PATH WHAT: the environment printed in OUTPUT names PATH in VARIABLE.
expect_path() {
    local value
    value=$(sed -n "s/^$2=//p" <<<"$1")
    if [ -z "$value" ] || [ "$(realpath -m -- "$value")" != "$3" ]; then
        echo "FAIL: $4 passed $2=$value, not $3" >&2
        failures=$((failures + 1))
    fi
}

for kind in absolute relative; do
    folder="$work/$kind/build"
    given=$folder
    if [ "$kind" = relative ]; then
        given=$(realpath -m --relative-to="$source_dir" "$folder")
    fi
    out=$(BUILD_DIR="$given" "$source_dir/bench/run.sh" env_bench 2>&1) || true
    expect_path "$out" TOOLS_SYSROOT_DIR "$folder/sysroot" "bench/run.sh ($kind BUILD_DIR)"
    expect_path "$out" TOOLS_BIN_DIR "$folder/bin" "bench/run.sh ($kind BUILD_DIR)"
    expect_path "$out" TOOLS_TEST_BIN_DIR "$folder/tests-bin" "bench/run.sh ($kind BUILD_DIR)"
    out=$(BUILD_DIR="$given" "$source_dir/run.sh" quillrun 2>&1) || true
    expect_path "$out" QUILLRUN_SYSROOT "$folder/sysroot" "run.sh ($kind BUILD_DIR)"
done
[ "$failures" -eq 0 ]
