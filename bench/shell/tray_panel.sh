#!/usr/bin/env bash
# A private X server with a tint2 tray for the benchmarks: prints the display (":N") once the
# panel is up, then keeps it until this script gets SIGTERM.
#   tray_panel.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../tests/support/xvfb_tray.sh
source "$here/../../tests/support/xvfb_tray.sh"
require_tools Xvfb tint2 xdotool xprop xwininfo

work=$(mktemp -d "${TMPDIR:-/tmp}/tray_panel.XXXXXX")
finish() {
    stop_tray_panel
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 0' TERM INT
start_tray_panel "$work" >&2
echo "$DISPLAY"
while :; do
    sleep 1 &
    wait $! || true
done
