#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) under a prefix and checks what lands there:
# the manager and its launcher scripts side by side in the package's folder, the commands users
# type in bin, the desktop entry and the AppStream metadata named after the program's id and
# naming the installed command (desktop-file-validate, appstreamcli validate), the icons in the
# hicolor theme, manual pages, completion, nothing outside the prefix.
#   install_test.sh BUILD_DIR APP_ID
set -euo pipefail

build=${1:?usage: install_test.sh BUILD_DIR APP_ID}
app_id=${2:?usage: install_test.sh BUILD_DIR APP_ID}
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

# The id is lower-case reverse-DNS, as software centres and D-Bus want it.
[[ "$app_id" =~ ^[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)+$ ]] || fail "the id $app_id is not lower-case reverse-DNS"

manager_dir="$root/libexec/tarvik-tools"
for program in TarvikServerManager tarvikserver_launcher tarvikserver_17.0_launcher \
    tarvikserver_16.0_launcher tarvikserver_15.0_launcher; do
    [ -x "$manager_dir/$program" ] || fail "libexec/tarvik-tools/$program is missing or not executable"
done
# bin holds the commands users type: quillrun, and a link to the manager in its folder.
commands=$(cd "$root/bin" && LC_ALL=C ls | tr '\n' ' ')
[ "$commands" = "TarvikServerManager quillrun " ] || fail "bin holds: $commands"
[ -x "$root/bin/quillrun" ] || fail "bin/quillrun is not executable"
[ "$(readlink "$root/bin/TarvikServerManager")" = ../libexec/tarvik-tools/TarvikServerManager ] ||
    fail "bin/TarvikServerManager is not a relative link to the manager: $(ls -l "$root/bin/TarvikServerManager")"

icons="$root/share/icons/hicolor"
for size in 22 48 64 128 256; do
    icon="$icons/${size}x$size/apps/$app_id.png"
    [ "$(identify -format '%wx%h' "$icon" 2>&1)" = "${size}x$size" ] || fail "no ${size}x$size icon: $icon"
done
# The scalable icon is the drawing the PNGs were rendered from; the symbolic one renders too.
rsvg-convert -w 256 -h 256 -o "$stage/scalable.png" "$icons/scalable/apps/$app_id.svg" ||
    fail "the scalable icon does not render"
difference=$(compare -metric RMSE "$stage/scalable.png" "$icons/256x256/apps/$app_id.png" null: 2>&1 || true)
awk -v d="$difference" 'BEGIN { split(d, f, /[()]/); exit !(f[2] != "" && f[2] < 0.02) }' ||
    fail "the scalable icon is not the drawing of the 256 pixel one (RMSE $difference)"
rsvg-convert -w 16 -h 16 -o "$stage/symbolic.png" "$icons/symbolic/apps/$app_id-symbolic.svg" ||
    fail "the symbolic icon does not render"

entry="$root/share/applications/$app_id.desktop"
[ -f "$entry" ] || fail "no desktop entry"
expect_line() { grep -qxF "$1" "$entry" || fail "the desktop entry lacks: $1"; }
expect_line "[Desktop Entry]"
expect_line "Type=Application"
expect_line "Name=TarvikServer Manager"
expect_line "Icon=$app_id"
expect_line "Categories=Development;"
expect_line "Exec=\"$prefix/bin/TarvikServerManager\""
desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
metainfo="$root/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate: $metainfo"
grep -qF "<id>$app_id</id>" "$metainfo" || fail "the metadata's component id is not $app_id"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch $app_id.desktop"
grep -qE '<release version="[^"]+" date="[0-9]{4}-[0-9]{2}-[0-9]{2}"/>' "$metainfo" ||
    fail "the metadata has no release entry"
for file in share/man/man1/quillrun.1.gz share/man/man1/TarvikServerManager.1.gz \
    share/bash-completion/completions/quillrun; do
    [ -s "$root/$file" ] || fail "no $file"
done
echo "passed"
