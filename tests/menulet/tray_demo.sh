#!/usr/bin/env bash
# Starts menulet_demo on a private Xvfb display before there is a tray (it must say so), then a
# tint2 panel, in whose tray the icon must appear. Right-clicks the icon, checks that the menu
# opened (a new override-redirect window of the demo and a changed screen), opens the first
# server's submenu and saves a screenshot; left-clicks the icon, checks that the menu sits on the
# icon, chooses "Quit TarvikServer Manager" there and checks the demo ended cleanly.
#   tray_demo.sh DEMO_BINARY [SCREENSHOT.png]
# Exit status: 0 passed, 1 failed, 77 when Xvfb, tint2, xdotool, xprop or imagemagick is missing.
set -euo pipefail

demo=${1:?usage: tray_demo.sh DEMO_BINARY [SCREENSHOT.png]}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/xvfb_tray.sh
source "$here/../support/xvfb_tray.sh"
require_tools Xvfb tint2 xdotool xprop xwininfo import compare

work=$(mktemp -d "${TMPDIR:-/tmp}/tray_demo.XXXXXX")
shot=${2:-$work/menu.png}
demo_pid=0

cleanup() {
    stop_job "$demo_pid"
    stop_tray_panel
    [ -n "${KEEP_TRAY_DEMO:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail_logs=("demo=$work/demo.log")

start_display "$work" || fail "no display"

# No session bus: with one, Qt would show the icon in that desktop's tray instead of in tint2.
# A private runtime folder keeps Qt from creating a shared one in /tmp alongside other tests.
mkdir -m 700 "$work/runtime"
# The demo ends by itself only long after every wait below would have failed the run.
LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" QT_QPA_PLATFORM=xcb \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" XDG_RUNTIME_DIR="$work/runtime" \
    "$demo" --quit-after-ms 150000 >"$work/demo.log" 2>&1 &
demo_pid=$!

wait_for 20 grep -q "no system tray is running" "$work/demo.log" || fail "no word about the missing tray"
start_panel "$work" || fail "no tray panel"
wait_for 20 new_window menulet_demo || fail "the tray icon did not appear"
icon=$(new_window menulet_demo)
timeout 30 import -window root "$work/before.png" || fail "no screenshot before the click"

xdotool mousemove --window "$icon" 11 11 click 3
wait_for 20 new_window menulet_demo "$icon" || fail "no menu window appeared after the right-click"
menu=$(new_window menulet_demo "$icon")
xwininfo -id "$menu" | grep -q "Override Redirect State: yes" || fail "the new window is not a popup"
eval "$(xdotool getwindowgeometry --shell "$menu")"
menu_x=$X menu_y=$Y menu_height=$HEIGHT

# Hovering the first server opens its submenu, with the flags its OnEnter handler set.
xdotool mousemove $((menu_x + 40)) $((menu_y + 10))
wait_for 20 new_window menulet_demo "$icon" "$menu" || fail "the server submenu did not open"
sleep 0.3  # only for the picture: the submenu gets time to paint; no check depends on it
timeout 30 import -window root "$shot" || fail "no screenshot of the open menu"
changed=$(compare -metric AE "$work/before.png" "$shot" null: 2>&1 || true)
[ "${changed%% *}" != "0" ] || fail "the screen did not change"
echo "menu window $menu opened; $changed pixels changed; screenshot: $shot"

xdotool key Escape Escape
menu_closed() { ! new_window menulet_demo "$icon"; }
wait_for 20 menu_closed || fail "the menu did not close"

# A left click opens the menu on the icon: the panel is at the bottom, so right above it.
xdotool mousemove --window "$icon" 11 11 click 1
wait_for 20 new_window menulet_demo "$icon" || fail "no menu window appeared after the left click"
menu=$(new_window menulet_demo "$icon")
eval "$(xdotool getwindowgeometry --shell "$icon")"
icon_x=$X icon_y=$Y
eval "$(xdotool getwindowgeometry --shell "$menu")"
menu_x=$X menu_y=$Y menu_height=$HEIGHT
[ "$menu_x" -eq "$icon_x" ] && [ $((menu_y + menu_height)) -eq "$icon_y" ] ||
    fail "the menu at $menu_x,$menu_y (height $menu_height) is not on the icon at $icon_x,$icon_y"

# The last item is "Quit TarvikServer Manager".
xdotool mousemove $((menu_x + 40)) $((menu_y + menu_height - 10)) click 1
wait_for 20 grep -q "clicked: Quit TarvikServer Manager" "$work/demo.log" ||
    fail "Quit did not reach its handler"
demo_ended() { ! job_running "$demo_pid"; }
wait_for 20 demo_ended || fail "the demo did not quit"
status=0
wait "$demo_pid" || status=$?
demo_pid=0
[ "$status" -eq 0 ] || fail "the demo ended with status $status"
echo "passed"
