#!/usr/bin/env bash
# Builds the three Debian packages from a configured and built tree into a
# scratch folder and runs lintian over them: any error fails, and so does
# any warning. Needs no network and no root.
#
# Usage: tests/package/lintian_test.sh BUILD_DIR WORK_DIR
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR WORK_DIR" >&2; exit 2; }
build=$(realpath "$1")
work=$2
if ! command -v lintian >/dev/null; then
    echo "SKIP: lintian is not installed (scripts/deps.sh installs it)"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
debs=()
for name in sorvel-search libvuve1 libvuve-dev; do
    f=$(find "$work" -maxdepth 1 -name "${name}_*.deb")
    [ -n "$f" ] || { echo "FAIL: cpack made no package $name" >&2; exit 1; }
    debs+=("$f")
done

lintian --no-cfg --fail-on error,warning --display-info "${debs[@]}" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; echo "FAIL: lintian reports errors or warnings" >&2; exit 1; }
cat "$work/lintian.log"
echo "lintian: no errors or warnings in ${debs[*]##*/}"
