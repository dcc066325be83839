#!/usr/bin/env bash
# The completions of sorvel: the bash file completes command words, options
# (every option `sorvel CMD --help` lists, for every command), on/off and file
# names; the zsh file parses and names the same options.
# Usage: completion_test.sh SORVEL COMPLETIONS_DIR
set -u
sorvel=$(realpath "$1")
dir=$(realpath "$2")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# shellcheck source=/dev/null
source "$dir/sorvel.bash" || { echo "FAIL: the bash completion does not load" >&2; exit 1; }
[ "$(complete -p sorvel 2>/dev/null)" = "complete -F _sorvel sorvel" ] || fail "sorvel is not bound to _sorvel"

# complete LINE: COMPREPLY for the line as typed (the cursor at its end; a
# trailing space starts a new, empty word).
complete_line() {
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$1
    COMP_POINT=${#1}
    COMPREPLY=()
    _sorvel
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {   # LINE EXPECTED...: the completions are exactly these
    local line=$1
    shift
    local got want
    got=$(complete_line "$line" | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [ "$got" = "$want" ] || fail "'$line' completes to [$got], expected [$want]"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch fw.rom site-a.json site-b.csv

expect "sorvel se" search set
expect "sorvel acl " get set
expect "sorvel report " listen
expect "sorvel --json l" locate login
expect "sorvel --password-fd 3 up" upgrade
expect "sorvel --password-file site-a.json st" status
expect "sorvel locate 192.0.2.7 o" on off
expect "sorvel acl set 192.0.2.7 --r" --rule
expect "sorvel search --c" --csv
expect "sorvel upgrade 192.0.2.7 f" fw.rom
expect "sorvel status --inventory site-" site-a.json site-b.csv
expect "sorvel set 192.0.2.7 --netmask " 
expect "sorvel upgrade --model " 

# Every command of `sorvel --help` is offered first, and nothing else.
commands=$("$sorvel" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "no commands in sorvel --help"
# shellcheck disable=SC2086
expect "sorvel " $commands

# Every option a command's --help lists is completed after that command.
options_of() {   # CMD...: the long options of its --help
    "$sorvel" "$@" --help | grep -oE '^  (-h,)?--[a-z][a-z-]*' | sed 's/^  -h,//; s/^  //' | sort -u
}
check_options() {   # LINE CMD...
    local line=$1 opt got
    shift
    got=$(complete_line "$line")
    for opt in $(options_of "$@"); do
        grep -qx -- "$opt" <<<"$got" || fail "'$line' does not offer $opt (sorvel $* --help lists it)"
        grep -qF -e "$opt[" -e "$opt=[" -e "$opt}" -- "$dir/_sorvel" ||
            fail "the zsh completion lacks $opt of sorvel $*"
    done
}
check_options "sorvel --" 
for cmd in search status locate login set upgrade; do
    check_options "sorvel $cmd --" "$cmd"
done
check_options "sorvel acl get --" acl get
check_options "sorvel acl set --" acl set
check_options "sorvel report listen --" report listen

if command -v zsh >/dev/null; then
    zsh -n "$dir/_sorvel" || fail "the zsh completion does not parse"
else
    echo "note: zsh is not installed; its completion was not parsed"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo ok
