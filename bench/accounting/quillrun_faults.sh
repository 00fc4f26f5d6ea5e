#!/usr/bin/env bash
# Scripted fault checks of quillrun's run scenario, each printed with its outcome:
#   an app that ignores SIGTERM during "stop" is ended by the SIGKILL after the stop's time-out;
#   an app that forks children: which of them outlive the session;
#   quillrun killed while its app runs: the app runs on (as after "exit"), and the next run of
#   the bundle stops it as its previous instance.
#   bench/accounting/quillrun_faults.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/quillrun_common.sh"
qr_setup "$1"
missed=0

outcome() {  # outcome met|missed TEXT
    printf '  %-7s %s\n' "$1" "$2"
    [ "$1" = met ] || missed=$((missed + 1))
}

end_run() {
    echo "stop ${1:-1}" >&"${QUILLRUN[1]}"
    wait "$quillrun_pid" 2>/dev/null || true
}

echo "quillrun faults:"

# An app that ignores SIGTERM.
export ACCOUNTING_APP_IGNORE_TERM=1
qr_start
unset ACCOUNTING_APP_IGNORE_TERM
begin=$(date +%s%N)
end_run 1
if ends_within 10 "$app"; then
    outcome met "app ignoring SIGTERM ended by stop 1 after $((($(date +%s%N) - begin) / 1000000)) ms"
else
    outcome missed "app ignoring SIGTERM still runs 10 s after stop 1"
    kill -KILL "$app"
fi

# An app that forks children.
export ACCOUNTING_APP_REPORT="$work/children"
export ACCOUNTING_APP_CHILDREN=3
qr_start
unset ACCOUNTING_APP_CHILDREN
for ((t = 0; t < 3000; t++)); do
    [ -s "$ACCOUNTING_APP_REPORT" ] && break
    sleep 0.01
done
end_run 1
ends_within 10 "$app" || kill -KILL "$app"
sleep 1
left=0
for child in $(cat "$ACCOUNTING_APP_REPORT"); do
    if running "$child"; then
        left=$((left + 1))
        kill -KILL "$child"
    fi
done
unset ACCOUNTING_APP_REPORT
if [ "$left" -eq 0 ]; then
    outcome met "children of a stopped app end with it"
else
    outcome missed "$left of 3 children of a stopped app still run 1 s after the session ended"
fi

# quillrun killed while its app runs.
for signal in TERM KILL; do
    qr_start
    kill -"$signal" "$quillrun_pid"
    wait "$quillrun_pid" 2>/dev/null || true
    orphan=$app
    sleep 0.5
    running "$orphan" && runs_on=yes || runs_on=no
    qr_start
    if ends_within 5 "$orphan"; then
        outcome met "quillrun ended by SIG$signal: app ran on ($runs_on), the next run stopped it"
    else
        outcome missed "quillrun ended by SIG$signal: the next run left the old app running"
        kill -KILL "$orphan"
    fi
    end_run 1
    ends_within 10 "$app" || kill -KILL "$app"
done
[ "$missed" -eq 0 ]
