# Shared by quillrun's accounting and fault scripts (sourced): a work folder with a home and a
# bundle of accounting_app, and quillrun runs of it as coprocesses.

# qr_setup BUILD_DIR: sets work, bundle, tools and quillrun's environment.
qr_setup() {
    build_dir=$1
    tools="$build_dir/accounting-bin"
    work=$(mktemp -d "${TMPDIR:-/tmp}/quillrun-accounting-XXXXXX")
    trap 'rm -rf "$work" 2>/dev/null || true' EXIT
    bundle="$work/src/Accounting.app"
    mkdir -p "$bundle" "$work/home"
    cp "$tools/accounting_app" "$bundle/AccountingApp"
    cat >"$bundle/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>AccountingApp</string>
<key>CFBundleIdentifier</key><string>com.example.accounting</string>
</dict></plist>
PLIST
    export CFFIXED_USER_HOME="$work/home" QUILLRUN_SYSROOT="$build_dir/sysroot"
}

# qr_start: starts "quillrun -q -r BUNDLE" as the coprocess QUILLRUN (with QR_PRELOAD, if set,
# preloaded) and waits for its pid= line; sets quillrun_pid and app (empty when no pid came
# within 30 s).
qr_start() {
    coproc QUILLRUN { LD_PRELOAD="${QR_PRELOAD:-}" exec "$build_dir/bin/quillrun" -q -r "$bundle"; }
    quillrun_pid=$QUILLRUN_PID
    app=
    local line
    while read -r -t 30 line <&"${QUILLRUN[0]}"; do
        case $line in pid=*) app=${line#pid=}; break ;; esac
    done
    [ -n "$app" ] && [ "$app" -gt 0 ]
}

# running PID: whether the process runs (a zombie does not count).
running() {
    local state
    state=$(awk '{ sub(/.*\) /, ""); print substr($0, 1, 1) }' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# ends_within SECONDS PID: whether the process ends within that time.
ends_within() {
    local ticks=$(($1 * 100))
    for ((t = 0; t < ticks; t++)); do
        running "$2" || return 0
        sleep 0.01
    done
    ! running "$2"
}
