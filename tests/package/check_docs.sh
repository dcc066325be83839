#!/usr/bin/env bash
# Checks the desktop files and the manual pages that the package installs:
# the desktop entry and the AppStream metadata pass their validators, every
# manual page formats without a warning, and every option and command that a
# program's --help lists is described in its manual page.
#
# Usage: tests/package/check_docs.sh SOURCE_DIR BIN_DIR
set -euo pipefail
src=$1
bin=$2
status=0
problem() { echo "FAIL: $*" >&2; status=1; }

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$src/packaging/sorvel-search.desktop" || problem "desktop entry"
else
    echo "SKIP: desktop-file-validate not installed"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$src/packaging/io.github.sorvel.SorvelSearch.metainfo.xml" ||
        problem "AppStream metadata"
else
    echo "SKIP: appstreamcli not installed"
fi
if command -v xmllint >/dev/null; then
    xmllint --noout "$src/packaging/sorvel-search.svg" || problem "icon is not well-formed XML"
fi

# The text of a manual page with the man(7) escapes of '-' undone.
page_text() { sed -e 's/\\-/-/g' -e 's/\\e/\\/g' "$src/man/$1.1"; }

# Long options (--word) and subcommands listed by `PROGRAM ARGS... --help`.
help_words() {
    local out
    out=$("$@" --help 2>&1) || true
    grep -oE -- '--[a-z][a-z0-9-]*' <<<"$out" | sort -u
    # CLI11 lists subcommands under "Subcommands:", two spaces in.
    sed -n '/^Subcommands:/,/^$/p' <<<"$out" | sed -n 's/^  \([a-z][a-z-]*\) .*/sub \1/p'
}

# Checks PAGE against the help of COMMAND... and, for CLI11 programs, of each
# of its subcommands in turn.
check_page() {
    local page=$1; shift
    local text word sub
    text=$(page_text "$page")
    while read -r word sub; do
        [ -n "$word" ] || continue
        if [ "$word" = sub ]; then
            grep -qE "(^|[ .])$sub( |\$)" <<<"$(sed -e 's/^\.[A-Z]* //' -e 's/"//g' <<<"$text")" ||
                problem "$page.1 does not describe the command '$* $sub'"
            check_page "$page" "$@" "$sub"
        elif ! grep -qF -- "$word" <<<"$text"; then
            problem "$page.1 does not describe $word of '$*'"
        fi
    done < <(help_words "$@")
}

command -v groff >/dev/null || { echo "SKIP: groff not installed"; groff() { :; }; }
for page in sorvel sorvel-search sorvel-devsim sorvel-modeltable sorvel-frmtool; do
    groff -man -ww -z "$src/man/$page.1" 2>"${TMPDIR:-/tmp}/check_docs.$$" || true
    if [ -s "${TMPDIR:-/tmp}/check_docs.$$" ]; then
        cat "${TMPDIR:-/tmp}/check_docs.$$" >&2
        problem "groff warns about $page.1"
    fi
    rm -f "${TMPDIR:-/tmp}/check_docs.$$"
done

check_page sorvel "$bin/sorvel"
check_page sorvel-devsim "$bin/sorvel-devsim"
check_page sorvel-modeltable "$bin/sorvel-modeltable"
check_page sorvel-frmtool "$bin/sorvel-frmtool"

[ "$status" -eq 0 ] && echo "manual pages, desktop entry and AppStream metadata agree with the programs"
exit "$status"
