#!/usr/bin/env bash
# What ./run.sh and ./test.sh install on a machine that has none of the packages: run.sh what
# building and running the tools needs and no test tool, test.sh that and the test tools.
# Stand-ins: dpkg-query (nothing is installed), apt-get (notes what it is asked to install),
# sudo, and cmake, which fails and so ends each script right after its installation.
#   install_deps_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT

mkdir "$work/path"
stand_in() {
    printf '#!/bin/sh\n%s\n' "$2" >"$work/path/$1"
    chmod +x "$work/path/$1"
}
stand_in dpkg-query 'exit 1'
stand_in apt-get '[ "$1" = install ] || exit 0
for argument; do case $argument in install | -*) ;; *) echo "$argument" >>"$INSTALLED" ;; esac; done'
stand_in sudo 'exec "$@"'
stand_in cmake 'exit 1'
export PATH="$work/path:$PATH"

# installed SCRIPT: the packages the script had apt-get install, one a line, sorted.
installed() {
    INSTALLED="$work/$1.list" "$source_dir/$1" >"$work/$1.log" 2>&1 || true
    [ -s "$work/$1.list" ] || { cat "$work/$1.log" >&2; echo "FAIL: $1 installed nothing" >&2; exit 1; }
    sort -u "$work/$1.list"
}
run=$(installed run.sh)
all=$(installed test.sh)

failures=0
expect() {
    grep -qxF "$3" <<<"$2" && found=yes || found=no
    [ "$found" = "$1" ] || { echo "FAIL: $4 $3" >&2; failures=$((failures + 1)); }
}
for package in cmake g++ qt6-base-dev libplist-dev dpkg-dev xvfb tint2 xdotool imagemagick; do
    expect yes "$run" "$package" "run.sh does not install"
done
for package in clang libgtest-dev libbenchmark-dev qemu-user g++-aarch64-linux-gnu lintian \
    appstream-compose mandoc; do
    expect no "$run" "$package" "run.sh installs the test tool"
    expect yes "$all" "$package" "test.sh does not install"
done
while read -r package; do
    expect yes "$all" "$package" "test.sh does not install what run.sh does:"
done <<<"$run"
[ "$failures" -eq 0 ]
