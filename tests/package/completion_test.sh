#!/usr/bin/env bash
# quillrun's bash completion, driven as readline drives it: the completion function registered
# with `complete` is called with COMP_WORDS and COMP_CWORD set, and COMPREPLY is checked. For -u
# the built quillrun lists the sample bundle, installed into a private home.
#   completion_test.sh COMPLETION_FILE QUILLRUN SYSROOT SAMPLE_BUNDLE
set -euo pipefail

completion=${1:?usage: completion_test.sh COMPLETION_FILE QUILLRUN SYSROOT SAMPLE_BUNDLE}
quillrun=$2
export QUILLRUN_SYSROOT=$3
sample=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/completion_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
export CFFIXED_USER_HOME="$work/home"
mkdir -p "$CFFIXED_USER_HOME/Library/Application Support/iPhone Simulator/7.0/Applications"
"$quillrun" -q -s 7.0 -i "$sample" >/dev/null

# shellcheck source=/dev/null
source "$completion"
function=$(complete -p quillrun | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "FAILED: no completion function for quillrun" >&2; exit 1; }

failures=0
# expect WHAT WANTED WORD...: completing the last WORD offers WANTED (a line of COMPREPLY).
expect() {
    local what=$1 wanted=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || true
    if ! printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$wanted"; then
        echo "FAILED: $what: no '$wanted' among: ${COMPREPLY[*]}" >&2
        failures=$((failures + 1))
    fi
}
# expect_none WHAT WORD...: completing the last WORD offers nothing.
expect_none() {
    local what=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || true
    if [ ${#COMPREPLY[@]} -ne 0 ]; then
        echo "FAILED: $what: offered ${COMPREPLY[*]}" >&2
        failures=$((failures + 1))
    fi
}

expect "a long option" --install quillrun --ins
expect "a short option" -u quillrun -l -
expect "the installed identifier after -u" com.example.quillrun-sample "$quillrun" -u ""
expect "the installed identifier after --uninstall=" com.example.quillrun-sample \
    "$quillrun" --uninstall = com.
expect "a device family" 2 quillrun -f ""
expect "a retina size" 4 quillrun -r x.app -e ""
mkdir -p "$work/bundles/My App.app"
cd "$work/bundles"
expect "a bundle folder with a blank after -r" "My App.app" quillrun -r My
expect "a bundle folder after --install" "My App.app" quillrun --install ""
expect_none "a timeout" quillrun -t ""
expect_none "an identifier that is not installed" "$quillrun" -u org.
[ "$failures" -eq 0 ] && echo passed
