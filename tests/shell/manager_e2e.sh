#!/usr/bin/env bash
# The manager end to end on a private X server with a tint2 tray, driven like a user with the
# keyboard: add "My Mac" through the dialog, start it, check its launch, look at its info, reset,
# stop, start it again, kill its server from outside (a notification, then Start runs a new one)
# and end the manager with SIGTERM right after that start. Screenshots of the menu and of each
# dialog go to SHOT_DIR.
#   manager_e2e.sh MANAGER SYSROOT SHOT_DIR [SESSION_INIT]
# SESSION_INIT (tests/shell/session_init) stands in for the session's init and reaps orphans;
# without it the manager runs directly and ended orphans of this machine's init are tolerated.
# Exit status: 0 passed, 1 failed, 77 when a tool is missing.
set -euo pipefail

manager=${1:?usage: manager_e2e.sh MANAGER SYSROOT SHOT_DIR [SESSION_INIT]}
sysroot=${2:?usage: manager_e2e.sh MANAGER SYSROOT SHOT_DIR [SESSION_INIT]}
shots=${3:?usage: manager_e2e.sh MANAGER SYSROOT SHOT_DIR [SESSION_INIT]}
session_init=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/xvfb_tray.sh
source "$here/../support/xvfb_tray.sh"
# shellcheck source=../support/manager_steps.sh
source "$here/../support/manager_steps.sh"
require_tools Xvfb tint2 xdotool xprop xwininfo import convert display

bin=$(cd "$(dirname "$manager")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/manager_e2e.XXXXXX")
mkdir -p "$shots" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
log=$work/manager.log
run_pid=0

cleanup() {
    stop_job "$run_pid" 65 # the session init waits 30 s for the manager, then 30 for the rest
    stop_tray_panel
    [ -n "${KEEP_MANAGER_E2E:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

fail_logs=("manager=$log")
step() { echo "-- $*"; }
shot() {
    sleep 0.3 # only for the picture: the window gets time to paint; no check depends on it
    timeout 30 import -window root "$shots/$1.png" || fail "no screenshot $1"
    echo "   screenshot: $shots/$1.png"
}

start_tray_panel "$work" 1024x768 || fail "no tray panel"

port=$(free_port)

# No session bus: with one, Qt would show the icon in that desktop's tray instead of in tint2.
step "start the manager"
env HOME="$work/home" TARVIK_SYSROOT="$sysroot" QT_QPA_PLATFORM=xcb \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" XDG_RUNTIME_DIR="$work/runtime" \
    LSAN_OPTIONS="suppressions=$here/../menulet/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
    ${session_init:+"$session_init" 30} "$manager" >"$log" 2>&1 &
run_pid=$!
manager_running() { job_running "$run_pid"; }

class=TarvikServerManager
wait_for 30 new_window "$class" || fail "the tray icon did not appear"
icon=$(new_window "$class")

# menu_window: a shown window of the program other than its icon: the open menu (or submenu).
menu_window() { new_window "$class" "$icon"; }
# open_menu: right-clicks the icon and waits for the menu; sets $menu. The pointer then rests
# away from the icon and the menu, so that no tool tip comes up and no item is hovered; the
# open menu has the keyboard.
open_menu() {
    xdotool mousemove --window "$icon" 11 11 click 3
    wait_for 30 menu_window || fail "the menu did not open"
    menu=$(menu_window)
    xdotool mousemove 1000 10
}
# Menus close after a choice; the next step starts from a closed menu.
menu_closed() { ! menu_window; }

# check_dialog_window WINDOW TITLE: what window managers read: the exact title in both title
# properties, a dialog (window switchers list it; a utility window they leave out) that is not
# kept off the task bar, and the program's icon in its 22 and 48 pixel drawings.
check_dialog_window() {
    local window=$1 title=$2 property value
    for property in _NET_WM_NAME WM_NAME; do
        value=$(xprop -id "$window" "$property")
        [ "${value#*= }" = "\"$title\"" ] || fail "$property of '$title' is: $value"
    done
    xprop -id "$window" _NET_WM_WINDOW_TYPE | grep -q '_NET_WM_WINDOW_TYPE_DIALOG' ||
        fail "'$title' is not a dialog: $(xprop -id "$window" _NET_WM_WINDOW_TYPE)"
    ! xprop -id "$window" _NET_WM_STATE | grep -q SKIP_TASKBAR ||
        fail "'$title' is kept off the task bar"
    value=$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sort | tr '\n' ' ')
    [ "$value" = "Icon (22 x 22) Icon (48 x 48) " ] || fail "the icons of '$title' are: $value"
}

step "the empty menu: Add Server..."
open_menu
shot menu-empty
# The pictures show a desktop: a background above, the panel below, neither black.
pixel() { convert "$shots/menu-empty.png" -format "%[hex:p{$1,$2}]" info:; }
above=$(pixel 512 5) below=$(pixel 512 760)
[ "$above" != 000000 ] && [ "$below" != 000000 ] && [ "$above" != "$below" ] ||
    fail "the screenshot shows no desktop: $above at its top, $below in the panel"
keys Down Return
wait_for 30 window_named "Add TarvikServer" || fail "the add dialog did not open"
dialog=$(window_named "Add TarvikServer")
check_dialog_window "$dialog" "Add TarvikServer"
focus "$dialog"
# Name, release (kept), port, scratch folder (the default in the home folder), Browse...,
# Verbose Mode, Cancel, Add.
xdotool type --delay 50 "My Mac"
keys Tab Tab ctrl+a
xdotool type --delay 50 "$port"
keys Tab Tab Tab space
shot add-dialog
keys Tab Tab space
wait_for 30 window_gone "Add TarvikServer" || fail "the add dialog did not close"
wait_for 30 menu_closed || fail "the menu stayed open"

scratch=$work/home/TarvikServer/scratch-dir

step "start My Mac"
open_menu
keys Down Right
sleep 0.3
shot menu-server
keys Return
wait_for 30 info_file || fail "the server did not report itself"
wait_for 30 test -n "$(info_value passkey)" || fail "the info file stayed incomplete"
pid=$(info_value pid)
launcher=$(info_value ppid)
id=$(basename "$(info_file)" .autolaunch)

step "the launch: six arguments after the script's interpreter, no environment, install folder"
mapfile -d '' -t argv <"/proc/$launcher/cmdline"
expected=("$bin/tarvikserver_launcher" "-port=$port" "-autolaunchid=$id"
    "-scratchdir=\"$scratch\"" "-verbose" "My Mac")
[ "${#argv[@]}" -eq 7 ] || fail "the launcher has ${#argv[@]} command-line entries: ${argv[*]}"
for i in "${!expected[@]}"; do
    [ "${argv[i + 1]}" = "${expected[i]}" ] ||
        fail "launch argument $i is '${argv[i + 1]}', not '${expected[i]}'"
done
[ ! -s "/proc/$launcher/environ" ] || fail "the launcher has an environment"
[ "$(readlink "/proc/$launcher/cwd")" = "$bin" ] || fail "the launcher runs in $(readlink "/proc/$launcher/cwd")"

step "Get Info: Start is disabled, so Stop is the first enabled item and Get Info the third"
open_menu
keys Down Right Down Down Return
wait_for 30 window_named "TarvikServer Info" || fail "the info window did not open"
info=$(window_named "TarvikServer Info")
check_dialog_window "$info" "TarvikServer Info"
shot info-window
focus "$info"
keys Escape
wait_for 30 window_gone "TarvikServer Info" || fail "the info window did not close"

step "Reset drops the server's connections"
exec 5<>"/dev/tcp/127.0.0.1/$port" || fail "cannot connect to the server"
printf '%s\n' "$(info_value passkey)" >&5
read -r -t 30 greeting <&5 || fail "the server did not greet"
[[ "$greeting" == "TarvikServer "* ]] || fail "the server answered '$greeting'"
open_menu
keys Down Right Down Return
if read -r -t 30 extra <&5; then fail "the connection stayed open ($extra)"; fi
exec 5<&-
wait_for 30 grep -q "reset: dropping 1 connection" "$log" || fail "the server saw no reset"

step "Stop ends the server and its launcher"
open_menu
keys Down Right Return
wait_for 30 gone "$pid" || fail "the server $pid still runs"
wait_for 30 gone "$launcher" || fail "the launcher $launcher was not ended and reaped"
! info_file >/dev/null || fail "the info file is still there"
grep -q "stopping on User defined signal 2" "$log" || fail "the server was not stopped by SIGUSR2"

step "start it again"
open_menu
keys Down Right Return
wait_for 30 info_file || fail "the server did not start again"
wait_for 30 test -n "$(info_value passkey)" || fail "the info file stayed incomplete"
pid=$(info_value pid)

step "kill -9 of the server: told once, shown stopped, and Start runs a new server"
kill -KILL "$pid"
wait_for 30 gone "$pid" || fail "the killed server $pid is still there"
# The notification: Qt's message balloon beside the icon on an XEmbed tray. A click closes it.
wait_for 30 menu_window || fail "no notification of the ended server"
balloon=$(menu_window)
shot notification
xdotool mousemove --window "$balloon" 5 5 click 1
wait_for 30 menu_closed || fail "the notification stayed"
xdotool mousemove 1000 10
open_menu
keys Down Right Return # Start is the first enabled item again
wait_for 30 eval '[ "$(info_value pid)" != "$pid" ] && [ -n "$(info_value passkey)" ]' ||
    fail "no new server started (the info file still names $pid)"
pid=$(info_value pid)
launcher=$(info_value ppid)
gone "$pid" && fail "the new server $pid does not run"

step "SIGTERM right after the start, no menu opened: the manager stops the server and ends"
kill -TERM "$run_pid"
wait_for 60 eval '! manager_running' || fail "the manager did not end"
status=0
wait "$run_pid" || status=$?
run_pid=0
[ "$status" -eq 0 ] || fail "the manager ended with status $status"
wait_for 30 gone "$pid" || fail "the server $pid still runs"
wait_for 30 gone "$launcher" || fail "the launcher $launcher is left"
# What the server writes once the manager has ended reaches no one: its standard error is a pipe
# that the manager read.
echo "passed; screenshots in $shots"
