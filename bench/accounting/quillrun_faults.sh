#!/usr/bin/env bash
# Scripted fault checks of quillrun's run scenario, each printed with its outcome:
#   an app that ignores SIGTERM during "stop" is ended by the SIGKILL after the stop's time-out;
#   an app that forks children that ignore SIGTERM: which of them outlive the session;
#   quillrun killed while its app runs: the app runs on (as after "exit"), and the next run of
#   the bundle stops it as its previous instance;
#   paths longer than 4096 bytes: a bundle path refused with an err= line, a bundle holding one
#   installed and uninstalled whole;
#   an applications folder that cannot be written: the install fails with its err= line.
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
    outcome met "children of a stopped app end with it, though they ignore SIGTERM"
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
# Runs quillrun to its end with the given arguments; sets status and out.
quillrun_once() {
    status=0
    out=$("$build_dir/bin/quillrun" "$@" </dev/null 2>&1) || status=$?
}

# A folder path longer than 4096 bytes, made one component at a time (relative to the last).
deep_folder() {
    local folder=$1 part
    part=$(printf 'd%.0s' {1..200})
    mkdir -p "$folder"
    (
        cd "$folder"
        for ((i = 0; i < 22; i++)); do
            mkdir "$part" && cd "$part"
        done
        echo deep >file
    )
    deep_path=$folder
    for ((i = 0; i < 22; i++)); do deep_path+="/$part"; done
}

deep_folder "$work/long-path"
quillrun_once -q -i "$deep_path"
if [ "$status" -ne 0 ] && [ "$status" -lt 128 ] && [[ $out == *err=* ]]; then
    outcome met "a bundle path of ${#deep_path} bytes is refused with status $status and an err= line"
else
    outcome missed "a bundle path of ${#deep_path} bytes gave status $status: $out"
fi
applications="$CFFIXED_USER_HOME/Library/Application Support/iPhone Simulator"
deep_folder "$bundle/Resources"
quillrun_once -q -i "$bundle"
installed=$(find "$applications" -name file -path '*Accounting.app*' 2>/dev/null | wc -l)
quillrun_once -q -u com.example.accounting
remaining=$(find "$applications" -path '*Accounting.app*' 2>/dev/null | wc -l)
if [ "$installed" -eq 1 ] && [ "$remaining" -eq 0 ]; then
    outcome met "a file at a depth of more than 4096 bytes is installed and uninstalled"
else
    outcome missed "deep file: $installed installed, $remaining entries left after uninstall"
fi
rm -rf "$bundle/Resources"

# An applications folder that cannot be written: a file in its place (root writes anywhere).
sdk_apps=$(find "$applications" -mindepth 2 -maxdepth 2 -name Applications -type d | head -1)
if [ -n "$sdk_apps" ]; then
    rm -rf "$sdk_apps" && : >"$sdk_apps"
    quillrun_once -q -i "$bundle"
    if [ "$status" -eq 2 ] && [[ $out == *"err=Application install failed"* ]]; then
        outcome met "an applications folder that is a file fails the install with status 2"
    else
        outcome missed "an applications folder that is a file gave status $status: $out"
    fi
    rm -f "$sdk_apps"
fi
[ "$missed" -eq 0 ]
