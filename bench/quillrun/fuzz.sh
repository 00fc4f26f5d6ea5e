#!/usr/bin/env bash
# Builds the signature fuzzer with clang (libFuzzer, ASan, UBSan) and runs it for a bounded
# number of inputs: ./bench/quillrun/fuzz.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs=${1:-200000}
out_dir="$root/${BUILD_DIR:-build}/fuzz/quillrun"
mkdir -p "$out_dir/corpus"

clang++ -std=c++20 -g -O1 -Wall -Wextra -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$root/quillrun/src" \
    "$here/signature_fuzzer.cpp" "$root/quillrun/src/objc.cpp" "$root/quillrun/src/check.cpp" \
    -ldl -o "$out_dir/signature_fuzzer"

cp -n "$here"/corpus/* "$out_dir/corpus/" 2>/dev/null || true
# Check diagnostics of rejected patterns go to standard error; close it to keep the log short.
"$out_dir/signature_fuzzer" -runs="$runs" -close_fd_mask=2 -max_len=512 \
    "$out_dir/corpus" "$here/corpus"
