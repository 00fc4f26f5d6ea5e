#!/usr/bin/env bash
# Cross-builds the runtime with the AArch64 objc_msgSend plus msgsend_check.cpp, statically, and
# runs the result under qemu-aarch64. Exits 77 (skipped) when either tool is missing.
# Usage: msgsend_test.sh RUNTIME_DIR OUTPUT_DIR
set -euo pipefail

runtime=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
cxx=${AARCH64_CXX:-aarch64-linux-gnu-g++}
qemu=${QEMU_AARCH64:-qemu-aarch64}

for tool in "$cxx" "$qemu"; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool not found (scripts/install-deps.sh installs it)"
        exit 77
    fi
done

mkdir -p "$out"
flags=(-std=c++20 -O2 -Wall -Wextra -Werror -I"$runtime/include" -I"$runtime/src")
sources=("$runtime"/src/*.cpp "$runtime/src/msgsend-aarch64.S" "$here/msgsend_check.cpp")

# Two compilers at a time keeps the test short without crowding the machine.
objects=()
running=()
for src in "${sources[@]}"; do
    obj="$out/$(basename "$src").o"
    objects+=("$obj")
    "$cxx" "${flags[@]}" -c "$src" -o "$obj" &
    running+=($!)
    if [ ${#running[@]} -eq 2 ]; then
        wait "${running[0]}"
        running=("${running[@]:1}")
    fi
done
for pid in "${running[@]}"; do
    wait "$pid"
done

# --wrap lets the check count the trampoline's calls into the lookup.
"$cxx" -static -pthread -Wl,--wrap=objcrt_msgsend_lookup "${objects[@]}" -o "$out/msgsend-check"
exec "$qemu" "$out/msgsend-check"
