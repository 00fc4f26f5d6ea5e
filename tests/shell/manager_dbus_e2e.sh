#!/usr/bin/env bash
# The manager end to end on a D-Bus tray, as on KDE Plasma, GNOME with the AppIndicator extension
# or waybar: a private session bus with the test tray host, which reads the program's
# StatusNotifierItem and its menu and clicks menu items the way such a tray does. The dialogs are
# real windows on a private X server, driven with the keyboard. Walk-through: the tray host starts
# after the program, add "My Mac", start it, look at its info, stop it, the tray host restarts,
# quit.
#   manager_dbus_e2e.sh MANAGER TRAY_HOST SYSROOT [SESSION_INIT]
# SESSION_INIT (tests/shell/session_init) stands in for the session's init and reaps orphans.
# Exit status: 0 passed, 1 failed, 77 when a tool is missing.
set -euo pipefail

usage="usage: manager_dbus_e2e.sh MANAGER TRAY_HOST SYSROOT [SESSION_INIT]"
manager=${1:?$usage}
tray_host=${2:?$usage}
sysroot=${3:?$usage}
session_init=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/xvfb_tray.sh
source "$here/../support/xvfb_tray.sh"
# shellcheck source=../support/manager_steps.sh
source "$here/../support/manager_steps.sh"
require_tools Xvfb dbus-daemon xdotool
# QtDBus keeps a few allocations until exit, in the program and in the tray host alike.
export LSAN_OPTIONS="suppressions=$here/../menulet/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d "${TMPDIR:-/tmp}/manager_dbus_e2e.XXXXXX")
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
log=$work/manager.log
run_pid=0 bus_pid=0 watcher_pid=0

cleanup() {
    stop_job "$run_pid" 65 # the session init waits 30 s for the manager, then 30 for the rest
    stop_job "$watcher_pid"
    stop_job "$bus_pid"
    stop_tray_panel
    [ -n "${KEEP_MANAGER_E2E:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail_logs=("manager=$log" "tray host=$work/host.log")
step() { echo "-- $*"; }
host() { "$tray_host" "$@" 2>>"$work/host.log"; }
# shows TEXT: the tray host sees the menu as TEXT (after asking the program to update it).
shows() { [ "$(host layout)" = "$1" ]; }

start_display "$work" 1024x768 || fail "no display"
dbus-daemon --session --nofork --nopidfile --print-address=1 --address="unix:path=$work/bus" \
    >"$work/bus.address" 2>"$work/bus.log" &
bus_pid=$!
wait_for 20 test -s "$work/bus.address" || fail "dbus-daemon did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS
start_watcher() {
    "$tray_host" watch >"$work/watcher.log" 2>&1 &
    watcher_pid=$!
    wait_for 20 grep -q ready "$work/watcher.log" || fail "the tray host did not start"
}

# As an autostart entry that runs before the panel: the tray host comes after the program.
step "start the manager while no tray runs"
port=$(free_port)
env HOME="$work/home" TARVIK_SYSROOT="$sysroot" QT_QPA_PLATFORM=xcb \
    XDG_RUNTIME_DIR="$work/runtime" ${session_init:+"$session_init" 30} "$manager" >"$log" 2>&1 &
run_pid=$!
wait_for 30 grep -q "no system tray is running" "$log" || fail "the manager did not say it has no tray"

step "the tray host starts: the icon registers with it"
start_watcher
wait_for 30 host property Id || fail "the icon did not register with the tray host"
shows $'Add Server...\n-\nQuit TarvikServer Manager' || fail "the empty menu is $(host layout)"

step "Add Server..."
host click "Add Server..." || fail "cannot click Add Server..."
wait_for 30 window_named "Add TarvikServer" || fail "the add dialog did not open"
focus "$(window_named "Add TarvikServer")"
# Name, release (kept), port; Enter adds.
xdotool type --delay 50 "My Mac"
keys Tab Tab ctrl+a
xdotool type --delay 50 "$port"
keys Return
wait_for 30 window_gone "Add TarvikServer" || fail "the add dialog did not close"
# menu_with START STOP_RESET_INFO: the menu with My Mac, its items' states as the tray shows them.
menu_with() {
    printf '%s\n' "My Mac" "  Start$1" "  Stop$2" "  Reset$2" "  -" "  Get Info$2" "  Edit..." \
        "  Remove Server" "-" "Add Server..." "-" "Quit TarvikServer Manager"
}
wait_for 30 shows "$(menu_with "" " [disabled]")" || fail "the menu with My Mac is $(host layout)"

step "start My Mac"
scratch=$work/home/TarvikServer/scratch-dir
host click "My Mac/Start" || fail "cannot click Start"
wait_for 30 info_file || fail "the server did not report itself"
wait_for 30 test -n "$(info_value passkey)" || fail "the info file stayed incomplete"
pid=$(info_value pid)
launcher=$(info_value ppid)
grep -q -- "-port=$port" "/proc/$launcher/cmdline" || fail "the launcher did not get the port"
wait_for 30 shows "$(menu_with " [disabled]" "")" || fail "the menu of a started server is $(host layout)"

step "Get Info"
host click "My Mac/Get Info" || fail "cannot click Get Info"
wait_for 30 window_named "TarvikServer Info" || fail "the info window did not open"
focus "$(window_named "TarvikServer Info")"
keys Escape
wait_for 30 window_gone "TarvikServer Info" || fail "the info window did not close"

step "Stop ends the server and its launcher"
host click "My Mac/Stop" || fail "cannot click Stop"
wait_for 30 gone "$pid" || fail "the server $pid still runs"
wait_for 30 gone "$launcher" || fail "the launcher $launcher was not ended and reaped"
! info_file >/dev/null || fail "the info file is still there"

step "the tray host restarts: the icon registers again"
stop_job "$watcher_pid"
watcher_pid=0
start_watcher
wait_for 30 host property Id || fail "the icon did not register with the new tray host"

step "Quit"
host click "Quit TarvikServer Manager" || fail "cannot click Quit"
manager_running() { job_running "$run_pid"; }
wait_for 60 eval '! manager_running' || fail "the manager did not end"
status=0
wait "$run_pid" || status=$?
run_pid=0
[ "$status" -eq 0 ] || fail "the manager ended with status $status"
echo "passed"
