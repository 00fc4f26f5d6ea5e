#!/usr/bin/env bash
# A tree with a part missing must not configure: every folder is added plainly and every target
# is used without a guard, so a lost folder stops cmake instead of silently dropping what it built.
# The whole copy configures first, so a failure below is the missing part's doing.
#   missing_part_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT

tree="$work/tree"
mkdir "$tree"
# The sources without build folders or version control.
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -

# configure NAME: configures the copy, again into the same build folder (which spares finding the
# compilers and packages each time); the output lands in NAME.log.
configure() {
    cmake -S "$tree" -B "$work/build" -DCMAKE_BUILD_TYPE=Debug >"$work/$1.log" 2>&1
}

if ! configure whole; then
    cat "$work/whole.log" >&2
    echo "FAIL: the whole tree does not configure" >&2
    exit 1
fi

# One part of each layer: a component's library, the runtime the framework links, a program's
# data, a test folder and a benchmark folder.
parts=(simulator/framework simulator/runtime manager/ui quillrun/sample tests/ui bench/fuzz)
failures=0
for part in "${parts[@]}"; do
    mv "$tree/$part" "$work/moved"
    if configure without; then
        echo "FAIL: the tree without $part configures" >&2
        failures=$((failures + 1))
    elif ! grep -q -- "$(dirname "$part")/CMakeLists.txt" "$work/without.log" ||
        ! grep -q -- "given source \"$(basename "$part")\"" "$work/without.log"; then
        cat "$work/without.log" >&2
        echo "FAIL: the configure without $part fails without naming it" >&2
        failures=$((failures + 1))
    fi
    mv "$work/moved" "$tree/$part"
done
[ "$failures" -eq 0 ]
