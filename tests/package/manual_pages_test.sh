#!/usr/bin/env bash
# Each manual page renders without a single remark: groff with all warnings, man -l as a user
# reads it, and mandoc's linter (style remarks included).
#   manual_pages_test.sh PAGE...
set -uo pipefail
export LC_ALL=C.UTF-8 MANWIDTH=80

# check TOOL PAGE: what TOOL says about PAGE; a failing status is reported too.
check() {
    case $1 in
    groff) groff -ww -man -Tutf8 -z "$2" 2>&1 ;;
    man) man --warnings -l "$2" 2>&1 >/dev/null ;;
    mandoc) mandoc -T lint "$2" 2>&1 ;;
    esac || echo "status $?"
}

failures=0
for page in "$@"; do
    for tool in groff man mandoc; do
        out=$(check "$tool" "$page")
        if [ -n "$out" ]; then
            printf 'FAILED: %s on %s:\n%s\n' "$tool" "$page" "$out" >&2
            failures=$((failures + 1))
        fi
    done
done
[ "$failures" -eq 0 ] && echo passed
