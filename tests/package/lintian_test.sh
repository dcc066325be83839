#!/usr/bin/env bash
# Builds the four Debian packages from a configured and built tree into a
# scratch folder and runs lintian over them: any error fails, and so does
# any warning. The packages are made for /usr whatever prefix the tree was
# configured with (a tree configured for /usr/local still passes; its
# programs keep that prefix's data paths, so such packages are for this
# check only: scripts/test.sh builds the real ones for /usr). Their
# descriptions must have no line of ";" (a CMake list joined by mistake),
# and every ELF file in them must be hardened and stripped
# (check_elf_hardening.sh). Needs no network and no root.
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

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" -D CPACK_PACKAGING_INSTALL_PREFIX=/usr \
    >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
debs=()
for name in sorvel-search libvuve1 libvuve-dev sorvel-ansible; do
    f=$(find "$work" -maxdepth 1 -name "${name}_*.deb")
    [ -n "$f" ] || { echo "FAIL: cpack made no package $name" >&2; exit 1; }
    debs+=("$f")
done

here=$(cd "$(dirname "$0")" && pwd)
for deb in "${debs[@]}"; do
    if dpkg-deb -f "$deb" Description | grep -n ';'; then
        echo "FAIL: the description of ${deb##*/} has a ';'" >&2
        exit 1
    fi
    dpkg-deb -x "$deb" "$work/files"
done
bash "$here/check_elf_hardening.sh" "$work/files"

lintian --no-cfg --fail-on error,warning --display-info "${debs[@]}" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; echo "FAIL: lintian reports errors or warnings" >&2; exit 1; }
cat "$work/lintian.log"
echo "lintian: no errors or warnings in ${debs[*]##*/}"
