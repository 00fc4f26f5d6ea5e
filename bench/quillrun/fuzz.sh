#!/usr/bin/env bash
# Runs the signature fuzzer for a bounded number of inputs: ./bench/quillrun/fuzz.sh [runs]
# bench/fuzz.sh builds and runs it with the project's other fuzz targets.
set -euo pipefail
exec "$(dirname "$0")/../fuzz.sh" -r "${1:-200000}" quillrun_signature_fuzzer
