#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with, when any is missing.
set -euo pipefail

packages=(
    cmake g++ clang libclang-rt-14-dev pkg-config make
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev libplist-dev uuid-dev fonts-dejavu-core
    xvfb xauth tint2 xdotool imagemagick x11-utils dbus libxcb1-dev
    qemu-user g++-aarch64-linux-gnu
    dpkg-dev file lintian desktop-file-utils appstream groff-base man-db mandoc bash-completion
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
