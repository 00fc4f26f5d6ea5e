#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing.
#   install-deps.sh run   what building the tools and running them needs (./run.sh)
#   install-deps.sh       that and what the tests, benchmarks and packaging need (./test.sh)
set -euo pipefail

# Building: the compiler, Qt, the libraries the tools link, dpkg-buildflags for the hardening
# flags; running: a font for Qt, and the walk-through on a private X server with a tint2 tray.
run_packages=(
    cmake g++ pkg-config make dpkg-dev
    qt6-base-dev libplist-dev uuid-dev libpng-dev libxcb1-dev fonts-dejavu-core
    xvfb xauth tint2 xdotool imagemagick x11-utils
)
# Tests and benchmarks: the second compiler with its fuzzing runtime, the test frameworks, a
# private D-Bus, the AArch64 cross build under qemu; the package's checks: lintian, the
# desktop-entry and AppStream tools, the icon renderer, the manual pages and completion.
test_packages=(
    clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev dbus
    qemu-user g++-aarch64-linux-gnu
    file lintian desktop-file-utils appstream appstream-compose librsvg2-bin
    groff-base man-db mandoc bash-completion
)

case ${1:-all} in
run) packages=("${run_packages[@]}") ;;
all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
*)
    echo "usage: install-deps.sh [run]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
