#!/usr/bin/env bash
# Checks every ELF file given (or found under a given folder) as Debian
# checks a package's programs and libraries, with readelf:
#   - full RELRO: a GNU_RELRO segment and BIND_NOW (FLAGS BIND_NOW or FLAGS_1 NOW);
#   - fortified libc calls: a file that calls any libc function with a
#     checked variant calls at least one checked variant (__*_chk);
#   - programs are position-independent (PIE);
#   - stripped: no .symtab, no .comment section.
# Prints one line per file and fails when any file misses anything.
#
# Usage: tests/package/check_elf_hardening.sh FILE_OR_FOLDER...
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 FILE_OR_FOLDER..." >&2; exit 2; }

# libc functions that have a checked (__NAME_chk) variant under
# _FORTIFY_SOURCE=2.
fortifiable='memcpy|memmove|memset|mempcpy|stpcpy|stpncpy|strcpy|strcat|strncpy|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|read|pread|pread64|recv|recvfrom|readlink|getcwd|fgets|fread|realpath|poll|ppoll|wcscpy|mbstowcs|wcstombs|ttyname_r|gethostname|getlogin_r|fdelt|longjmp'

files=()
for arg in "$@"; do
    if [ -d "$arg" ]; then
        while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$arg" -type f -print0 | sort -z)
    else
        files+=("$arg")
    fi
done

checked=0
bad=0
for f in "${files[@]}"; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
    checked=$((checked + 1))
    problems=()
    header=$(readelf -hW "$f")
    dynamic=$(readelf -dW "$f")
    segments=$(readelf -lW "$f")
    sections=$(readelf -SW "$f")
    imports=$(readelf --dyn-syms -W "$f" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

    grep -q 'GNU_RELRO' <<<"$segments" || problems+=("no RELRO segment")
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || problems+=("no BIND_NOW")
    if grep -Eqx "($fortifiable)" <<<"$imports" && ! grep -Eq '^__.*_chk$' <<<"$imports"; then
        problems+=("no fortified calls (calls $(grep -Ex "($fortifiable)" <<<"$imports" | head -3 | paste -sd, -))")
    fi
    if grep -q 'Type:.*EXEC' <<<"$header"; then
        problems+=("not position-independent")
    elif grep -q 'Type:.*DYN' <<<"$header" && grep -q 'INTERP' <<<"$segments" &&
         ! grep -Eq '\(FLAGS_1\).*PIE' <<<"$dynamic"; then
        problems+=("program without the PIE flag")
    fi
    grep -q ' \.symtab ' <<<"$sections" && problems+=("not stripped (.symtab)")
    grep -q ' \.comment ' <<<"$sections" && problems+=("carries a .comment section")

    if [ ${#problems[@]} -eq 0 ]; then
        echo "ok: $f"
    else
        bad=$((bad + 1))
        echo "FAIL: $f: $(IFS=';'; echo "${problems[*]}" | sed 's/;/; /g')"
    fi
done
[ "$checked" -gt 0 ] || { echo "FAIL: no ELF file in $*" >&2; exit 1; }
[ "$bad" -eq 0 ] || { echo "FAIL: $bad of $checked ELF files miss hardening" >&2; exit 1; }
echo "hardening: all $checked ELF files pass"
