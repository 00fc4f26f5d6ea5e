#!/usr/bin/env bash
# quillrun's half of the process accounting: RUNS runs of a small app, each ended by "stop" on
# standard input, then what was left behind: app processes still running, zombies, kill() calls
# with a process id <= 0 (recorded by a preloaded library in every quillrun process), and
# installation folders beyond the one installed copy.
#   bench/accounting/quillrun_accounting.sh BUILD_DIR [RUNS]
set -euo pipefail
source "$(dirname "$0")/quillrun_common.sh"
qr_setup "$1"
runs=${2:-200}
export KILL_COUNT_FILE="$work/kills"
QR_PRELOAD="$tools/count_kills.so"
: >"$KILL_COUNT_FILE"

# Ended processes not yet reaped: children of this script, or copies of the app (whose parent,
# quillrun or the process that inherits orphans, should have reaped them).
zombies() {
    local stat line count=0
    for stat in /proc/[0-9]*/stat; do
        read -r line 2>/dev/null <"$stat" || continue
        case $line in
            *"(AccountingApp) Z "*) count=$((count + 1)) ;;
            *") Z $$ "*) count=$((count + 1)) ;;
        esac
    done
    echo "$count"
}

failed=0 leaked=0 zombies=0
begin=$(date +%s.%N)
for ((i = 0; i < runs; i++)); do
    if ! qr_start; then
        failed=$((failed + 1))
        kill "$quillrun_pid" 2>/dev/null || true
        wait "$quillrun_pid" 2>/dev/null || true
        continue
    fi
    echo "stop 1" >&"${QUILLRUN[1]}"
    wait "$quillrun_pid" 2>/dev/null || true
    if ! ends_within 10 "$app"; then
        leaked=$((leaked + 1))
        kill -KILL "$app"
    fi
    sleep 0.05  # the process that inherits an orphan reaps it
    zombies=$((zombies + $(zombies)))
done
seconds=$(awk -v begin="$begin" -v end="$(date +%s.%N)" 'BEGIN { printf "%.1f", end - begin }')

applications=$(find "$CFFIXED_USER_HOME/Library/Application Support/iPhone Simulator" \
    -mindepth 3 -maxdepth 3 -path '*/Applications/*' -type d 2>/dev/null | wc -l)
left=$((applications > 0 ? applications - 1 : 0))
to_zero_or_below=$(awk '$1 <= 0' "$KILL_COUNT_FILE" | wc -l)
printf 'quillrun: %d runs ended by "stop" in %s s, %d kill() calls\n' "$runs" "$seconds" \
    "$(wc -l <"$KILL_COUNT_FILE")"
printf '  %-34s %d\n' "failed runs" "$failed" "app processes leaked" "$leaked" \
    "zombies seen" "$zombies" "signals to a process id <= 0" "$to_zero_or_below" \
    "installation folders left behind" "$left"
[ $((failed + leaked + zombies + to_zero_or_below + left)) -eq 0 ]
