#!/usr/bin/env bash
# Shows menulet_demo's tray icon in a tint2 panel on a private Xvfb display, right-clicks it,
# checks that the menu opened (a new override-redirect window of the demo and a changed screen),
# opens the first server's submenu and saves a screenshot, then chooses "Quit TarvikServer Manager" and checks the demo ended cleanly.
#   tray_demo.sh DEMO_BINARY [SCREENSHOT.png]
# Exit status: 0 passed, 1 failed, 77 when Xvfb, tint2, xdotool, xprop or imagemagick is missing.
set -euo pipefail

demo=${1:?usage: tray_demo.sh DEMO_BINARY [SCREENSHOT.png]}
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb tint2 xdotool xprop xwininfo import compare; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tray_demo.XXXXXX")
shot=${2:-$work/menu.png}
xvfb_pid=0 tint2_pid=0 demo_pid=0

# Asks this shell's job table, not the pid: once a job is reaped its pid may name another process.
job_running() { [[ " $(jobs -rp | tr '\n' ' ') " == *" $1 "* ]]; }

stop() {
    local pid=$1
    [ "$pid" -gt 0 ] || return 0
    if job_running "$pid"; then
        kill "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$demo_pid"
    stop "$tint2_pid"
    stop "$xvfb_pid"
    [ -n "${KEEP_TRAY_DEMO:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    [ -f "$work/demo.log" ] && sed 's/^/demo: /' "$work/demo.log" >&2
    exit 1
}

# wait_for SECONDS COMMAND...: polls every 0.1 s until COMMAND succeeds. The limits are generous:
# they only end a run that has failed, and a loaded machine under sanitizers is slow.
wait_for() {
    local tries=$(($1 * 10))
    shift
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

# A free display: Xvfb picks it and reports the number.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

# tint2 waits for a window manager; the root window names itself as one (-noreset keeps that).
root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
xprop -root -f _NET_SUPPORTING_WM_CHECK 32x -set _NET_SUPPORTING_WM_CHECK "$root"
xprop -root -f _NET_WM_NAME 8u -set _NET_WM_NAME "none"
xprop -root -f _NET_NUMBER_OF_DESKTOPS 32c -set _NET_NUMBER_OF_DESKTOPS 1
xprop -root -f _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 0

cat >"$work/tint2rc" <<'RC'
panel_items = SC
time1_format = tray demo
panel_size = 100% 30
panel_position = bottom center horizontal
systray_padding = 4 2 4
systray_icon_size = 22
RC
tint2 -c "$work/tint2rc" >"$work/tint2.log" 2>&1 &
tint2_pid=$!
# A fixed clock text keeps the panel visible and the screen still.
wait_for 20 xdotool search --class Tint2 || fail "tint2 did not show its panel"

# No session bus: with one, Qt would show the icon in that desktop's tray instead of in tint2.
# A private runtime folder keeps Qt from creating a shared one in /tmp alongside other tests.
mkdir -m 700 "$work/runtime"
# The demo ends by itself only long after every wait below would have failed the run.
LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" QT_QPA_PLATFORM=xcb \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" XDG_RUNTIME_DIR="$work/runtime" \
    "$demo" --quit-after-ms 150000 >"$work/demo.log" 2>&1 &
demo_pid=$!

# Mapped windows only: the icon's window exists, unmapped at 0,0, until the tray has embedded
# it, and a menu's window may exist before it is placed and shown.
demo_windows() { xdotool search --onlyvisible --class menulet_demo 2>/dev/null | sort; }
# The first shown window of the demo other than those named.
new_window() { comm -13 <(printf '%s\n' "$@" | sort) <(demo_windows) | head -n1 | grep .; }
wait_for 20 new_window || fail "the tray icon did not appear"
icon=$(new_window)
import -window root "$work/before.png"

xdotool mousemove --window "$icon" 11 11 click 3
wait_for 20 new_window "$icon" || fail "no menu window appeared after the right-click"
menu=$(new_window "$icon")
xwininfo -id "$menu" | grep -q "Override Redirect State: yes" || fail "the new window is not a popup"
eval "$(xdotool getwindowgeometry --shell "$menu")"
menu_x=$X menu_y=$Y menu_height=$HEIGHT

# Hovering the first server opens its submenu, with the flags its OnEnter handler set.
xdotool mousemove $((menu_x + 40)) $((menu_y + 10))
wait_for 20 new_window "$icon" "$menu" || fail "the server submenu did not open"
sleep 0.3  # only for the picture: the submenu gets time to paint; no check depends on it
import -window root "$shot"
changed=$(compare -metric AE "$work/before.png" "$shot" null: 2>&1 || true)
[ "${changed%% *}" != "0" ] || fail "the screen did not change"
echo "menu window $menu opened; $changed pixels changed; screenshot: $shot"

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
