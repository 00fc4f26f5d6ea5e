# Shared by the scripts that drive TarvikServer Manager end to end: keys, windows by title, a free
# port, the server's info file and ended processes. Source it after xvfb_tray.sh.
#   uses: $scratch (the server's scratch folder), $session_init (empty when none is used)

# keys KEY...: one key at a time, to whatever has the keyboard (an open menu grabs it).
keys() {
    local key
    for key in "$@"; do
        xdotool key "$key"
        sleep 0.1
    done
}
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 | grep .; }
window_gone() { ! window_named "$1"; }

# free_port: a port nobody listens on (the default 64211 might be another test's).
port_in_use() { grep -qi ":$(printf '%04X' "$1") " /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
free_port() {
    local port=$((20000 + RANDOM % 20000))
    while port_in_use "$port"; do port=$((port + 1)); done
    echo "$port"
}

# info_file: the one info file of the scratch folder; info_value KEY: a value from it.
info_file() { ls "$scratch"/tarvikservice*.autolaunch 2>/dev/null | head -n1 | grep .; }
info_value() { sed -n "s/^$1=//p" "$(info_file)"; }

# gone PID: no such process, or (without a session init) ended and handed to this machine's init.
gone() {
    [ -e "/proc/$1" ] || return 0
    [ -z "$session_init" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ] &&
        [ "$(awk '{ print $4 }' "/proc/$1/stat" 2>/dev/null)" = 1 ]
}
