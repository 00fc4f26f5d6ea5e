#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) under a prefix and checks what lands there:
# the programs and the launcher scripts side by side, the desktop entry naming the installed
# program (desktop-file-validate), the AppStream metadata (appstreamcli validate), the icons in
# the hicolor theme, manual pages, completion, nothing outside the prefix.
#   install_test.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: install_test.sh BUILD_DIR}
stage=$(mktemp -d "${TMPDIR:-/tmp}/install_test.XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

prefix="/opt/tarvik tools"
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$stage.log" 2>&1 ||
    { cat "$stage.log" >&2; rm -f "$stage.log"; fail "cmake --install failed"; }
rm -f "$stage.log"
root="$stage$prefix"

outside=$(find "$stage" -mindepth 1 \( -path "$root" -prune \) -o -type f -print)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

for program in TarvikServerManager quillrun tarvikserver_launcher tarvikserver_17.0_launcher \
    tarvikserver_16.0_launcher tarvikserver_15.0_launcher; do
    [ -x "$root/bin/$program" ] || fail "bin/$program is missing or not executable"
done
for size in 22x22 48x48; do
    icon="$root/share/icons/hicolor/$size/apps/tarvikserver-manager.png"
    [ -s "$icon" ] || fail "no $size icon"
done

entry="$root/share/applications/TarvikServerManager.desktop"
[ -f "$entry" ] || fail "no desktop entry"
expect_line() { grep -qxF "$1" "$entry" || fail "the desktop entry lacks: $1"; }
expect_line "[Desktop Entry]"
expect_line "Type=Application"
expect_line "Name=TarvikServer Manager"
expect_line "Icon=tarvikserver-manager"
expect_line "Categories=Development;"
expect_line "Exec=\"$prefix/bin/TarvikServerManager\""
desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
metainfo="$root/share/metainfo/TarvikServerManager.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate: $metainfo"
for file in share/man/man1/quillrun.1.gz share/man/man1/TarvikServerManager.1.gz \
    share/bash-completion/completions/quillrun; do
    [ -s "$root/$file" ] || fail "no $file"
done
echo "passed"
