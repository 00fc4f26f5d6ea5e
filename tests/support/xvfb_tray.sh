# Shared by the scripts that drive a tray program on a private X server: Xvfb, a desktop
# background and a tint2 panel with a system tray, waits, and windows by class. Source it, then call start_tray_panel.
#   needs: Xvfb tint2 xdotool xprop xwininfo (checked by require_tools)
# Sets DISPLAY; the caller's EXIT trap calls stop_tray_panel.

# require_tools TOOL...: exits 77 (skipped) when one is missing.
require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
    done
}

# fail MESSAGE: ends the script as failed, after the logs in fail_logs ("label=file" each).
fail_logs=()
fail() {
    echo "FAILED: $*" >&2
    local entry
    for entry in "${fail_logs[@]}"; do
        if [ -f "${entry#*=}" ]; then sed "s/^/${entry%%=*}: /" "${entry#*=}" >&2; fi
    done
    exit 1
}

# Asks this shell's job table, not the pid: once a job is reaped its pid may name another process.
job_running() { [[ " $(jobs -rp | tr '\n' ' ') " == *" $1 "* ]]; }

# stop_job PID [SECONDS]: ends a job of this shell that still runs and reaps it; one that has
# not ended SECONDS (default 10) after SIGTERM is killed.
stop_job() {
    local pid=$1 limit=${2:-10}
    [ "$pid" -gt 0 ] || return 0
    if job_running "$pid"; then
        kill "$pid" 2>/dev/null || true
        if ! wait_for "$limit" eval "! job_running $pid"; then
            echo "job $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) did not end on SIGTERM; killed" >&2
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    wait "$pid" 2>/dev/null || true
}

# focus WINDOW: gives the window the keyboard and waits until it has it.
focus() {
    timeout 30 xdotool windowfocus --sync "$1" || fail "window $1 did not take the keyboard"
}

# wait_for SECONDS COMMAND...: polls every 0.1 s until COMMAND succeeds. The limits are generous:
# they only end a run that has failed, and a loaded machine under sanitizers is slow.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    while ! "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

tray_xvfb_pid=0
tray_tint2_pid=0

# start_display WORKDIR [WIDTHxHEIGHT]: a free display, without a tray.
start_display() {
    local work=$1 size=${2:-800x600}
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$work/display" \
        2>"$work/xvfb.log" &
    tray_xvfb_pid=$!
    wait_for 20 test -s "$work/display" || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -n1 "$work/display")"
}

# start_tray_panel WORKDIR [WIDTHxHEIGHT]: a free display with a tint2 panel at its bottom.
start_tray_panel() {
    start_display "$@" && start_panel "$1"
}

# start_panel WORKDIR: a desktop background and a tint2 panel with a tray at the bottom of the
# display, in colours of their own, so that screenshots show the program on a desktop.
start_panel() {
    local work=$1
    # tint2 waits for a window manager; the root window names itself as one (-noreset keeps that).
    local root
    root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
    xprop -root -f _NET_SUPPORTING_WM_CHECK 32x -set _NET_SUPPORTING_WM_CHECK "$root"
    xprop -root -f _NET_WM_NAME 8u -set _NET_WM_NAME "none"
    xprop -root -f _NET_NUMBER_OF_DESKTOPS 32c -set _NET_NUMBER_OF_DESKTOPS 1
    xprop -root -f _NET_CURRENT_DESKTOP 32c -set _NET_CURRENT_DESKTOP 0
    paint_background "$work"

    # The panel: dark with a light line along its top, so that it stands out from the background.
    cat >"$work/tint2rc" <<'RC'
rounded = 0
border_width = 1
border_sides = T
background_color = #20272b 100
border_color = #9fb8cc 100
panel_items = SC
panel_background_id = 1
time1_format = 12:00
clock_font_color = #e8eef2 100
panel_size = 100% 30
panel_position = bottom center horizontal
systray_padding = 4 2 4
systray_icon_size = 22
RC
    tint2 -c "$work/tint2rc" >"$work/tint2.log" 2>&1 &
    tray_tint2_pid=$!
    # A fixed clock text keeps the panel visible and the screen still.
    wait_for 20 xdotool search --class Tint2 || { echo "tint2 did not show its panel" >&2; return 1; }
}

# paint_background WORKDIR: a blue gradient as the root window's background (ImageMagick's
# display sets it and ends). Only for the pictures: without ImageMagick the desktop stays black.
paint_background() {
    command -v convert >/dev/null && command -v display >/dev/null || return 0
    local size
    size=$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    convert -size "$size" gradient:'#5b8db8'-'#1f3b57' "$work/background.png" &&
        display -window root "$work/background.png" || true
}

stop_tray_panel() {
    stop_job "$tray_tint2_pid"
    stop_job "$tray_xvfb_pid"
}

# shown_windows CLASS: the mapped windows of that class, sorted. A tray icon's window exists,
# unmapped at 0,0, until the tray has embedded it, and a menu's window may exist before it is
# placed and shown.
shown_windows() { xdotool search --onlyvisible --class "$1" 2>/dev/null | sort; }

# new_window CLASS [KNOWN...]: the first shown window of CLASS other than those named.
new_window() {
    local class=$1
    shift
    comm -13 <(printf '%s\n' "$@" | sort) <(shown_windows "$class") | head -n1 | grep .
}
