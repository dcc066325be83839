#!/usr/bin/env bash
# Installs the Debian packages of sorvel-search (the programs, libvuve1,
# libvuve-dev and the Ansible collection sorvel-ansible), checks the installed programs and files, their hardening, and
# how they are split between the packages, and removes them again with their
# configuration.
#
# Usage (as root): tests/package/install_test.sh PACKAGE.deb...
#
# Only loopback addresses are used: a simulated device on 127.0.99.2 answers
# the installed `sorvel search`.
set -euo pipefail

pkg=sorvel-search
packages=(sorvel-search libvuve1 libvuve-dev sorvel-ansible)
helper=/usr/libexec/sorvel/sorvel-nethelper
group=sorvel
datadir=/usr/share/sorvel-search

fail() { echo "FAIL: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

[ $# -ge 1 ] || { echo "usage: $0 PACKAGE.deb..." >&2; exit 2; }
debs=()
for f in "$@"; do
    [ -f "$f" ] || fail "no package file $f"
    debs+=("$(realpath "$f")")
done
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q ' installed$'; }
for p in "${packages[@]}"; do
    if installed "$p"; then
        fail "$p is installed already; remove it first (apt-get remove --purge ${packages[*]})"
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    for p in "${packages[@]}"; do
        if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
            DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq "$p" >/dev/null 2>&1 || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Waits until FILE contains TEXT or process PID has ended; at most 100 rounds
# of 0.1 s. Returns 0 when the text appeared.
wait_for_text() {
    local file=$1 text=$2 pid=$3
    for _ in $(seq 100); do
        grep -qF -- "$text" "$file" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || { grep -qF -- "$text" "$file"; return; }
        sleep 0.1
    done
    return 1
}

# --- install ---------------------------------------------------------------
echo "== installing ${debs[*]}"
DEBIAN_FRONTEND=noninteractive apt-get install -y "${debs[@]}" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "apt-get install"; }
: >"$work/files"
for p in "${packages[@]}"; do
    installed "$p" || fail "$p not installed"
    dpkg -L "$p" >"$work/files.$p"
    cat "$work/files.$p" >>"$work/files"
    ok "installed $(dpkg-query -W -f='${Package} ${Version} ${Architecture}' "$p")"
done

# --- the split -------------------------------------------------------------
version=$(dpkg-query -W -f='${Version}' "$pkg")
owner() { dpkg -S "$1" 2>/dev/null | cut -d: -f1; }
soname=$(ldconfig -p | awk '$1 == "libvuve.so.1" { print $NF; exit }')
[ -n "$soname" ] || fail "libvuve.so.1 not known to the dynamic linker"
[ "$(owner "$(realpath "$soname")")" = libvuve1 ] || fail "the library is not in libvuve1"
grep -q '^libvuve 1 libvuve1 ' "/var/lib/dpkg/info/libvuve1.shlibs" 2>/dev/null ||
    fail "libvuve1 has no shlibs entry for libvuve.so.1"
[ "$(owner "$(dirname "$(realpath "$soname")")/libvuve.so")" = libvuve-dev ] ||
    fail "the link libvuve.so is not in libvuve-dev"
# Every public header of the tree, and nothing else, in libvuve-dev.
src=$(cd "$(dirname "$0")/../.." && pwd)
for h in "$src"/vuve/include/*.h; do
    grep -qx "/usr/include/$(basename "$h")" "$work/files.libvuve-dev" ||
        fail "$(basename "$h") is not in libvuve-dev"
done
if grep -E '\.so(\.[0-9]+)*$|^/usr/include/' "$work/files.$pkg"; then fail "$pkg holds library or header files"; fi
for p in "$pkg" libvuve-dev; do
    dpkg-query -W -f='${Depends}\n' "$p" | tr ',' '\n' | sed 's/^ *//' |
        grep -qx "libvuve1 (= $version)" || fail "$p does not depend on libvuve1 (= $version)"
done
for p in "${packages[@]}"; do
    [ -f "/usr/share/doc/$p/copyright" ] || fail "$p has no copyright file"
    head -1 "/usr/share/doc/$p/copyright" | grep -q '^Format: ' || fail "$p copyright is not machine-readable"
    [ -f "/usr/share/doc/$p/changelog.gz" ] || fail "$p has no changelog.gz"
done
# The symbols file names exactly what the library exports.
symbols=/var/lib/dpkg/info/libvuve1.symbols
[ -f "$symbols" ] || fail "libvuve1 has no symbols file"
exported=$(nm -D --defined-only "$(realpath "$soname")" | awk '{ s = $3; sub(/@@/, "@", s); if (s !~ /@/) s = s "@" s; print s }' | sort)
listed=$(awk '/^ / { print $1 }' "$symbols" | sort)
[ "$exported" = "$listed" ] || fail "the symbols file and the library's exports differ: $(diff <(echo "$listed") <(echo "$exported") | tr '\n' ' ')"
ok "split: libvuve1 holds libvuve.so.1 with shlibs and symbols, libvuve-dev the headers and libvuve.so," \
   "both $pkg and libvuve-dev depend on libvuve1 (= $version)"

# --- hardening and descriptions ----------------------------------------------
# Every installed ELF file (programs, helper, library) with full RELRO,
# fortified calls, PIE, stripped and without .comment (readelf).
installed_files=()
while read -r f; do
    if [ -f "$f" ] && [ ! -L "$f" ]; then installed_files+=("$f"); fi
done <"$work/files"
bash "$src/tests/package/check_elf_hardening.sh" "${installed_files[@]}" >"$work/hardening.log" 2>&1 ||
    { cat "$work/hardening.log" >&2; fail "installed ELF files miss hardening"; }
ok "$(tail -1 "$work/hardening.log")"
for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Description}\n' "$p" | grep ';'; then
        fail "the description of $p shows a ';'"
    fi
done
ok "descriptions without ';'"

# --- files -----------------------------------------------------------------
# Slim container images tell dpkg to leave out /usr/share/man.
man_excluded=no
if grep -rqs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d; then
    man_excluded=yes
fi
for prog in sorvel sorvel-search sorvel-devsim sorvel-modeltable sorvel-frmtool; do
    [ -x "/usr/bin/$prog" ] || fail "/usr/bin/$prog missing"
    [ "$(command -v "$prog")" = "/usr/bin/$prog" ] || fail "$prog is not the one in PATH"
    page=/usr/share/man/man1/$prog.1.gz
    if [ "$man_excluded" = yes ]; then continue; fi
    [ -f "$page" ] || fail "$page missing"
    if command -v man >/dev/null; then
        [ "$(man -w "$prog")" = "$page" ] || fail "man -w $prog gives $(man -w "$prog")"
    fi
    zcat "$page" | groff -man -ww -z 2>"$work/groff.err" || true
    [ ! -s "$work/groff.err" ] || { cat "$work/groff.err" >&2; fail "groff warns about $page"; }
done
if [ "$man_excluded" = yes ]; then
    ok "programs in /usr/bin (dpkg is set to leave out manual pages: not checked)"
else
    ok "programs in /usr/bin with their manual pages"
fi

for f in /usr/include/vuve.h \
         "$datadir/SorvelID.dat" "$datadir/help/ZOZivUVE.html" \
         "$datadir/translations/sorvel-search_de.qm" \
         /usr/share/applications/sorvel-search.desktop \
         /usr/share/icons/hicolor/scalable/apps/sorvel-search.svg \
         /usr/share/metainfo/io.github.sorvel.SorvelSearch.metainfo.xml \
         /usr/share/bash-completion/completions/sorvel /usr/share/zsh/vendor-completions/_sorvel; do
    [ -f "$f" ] || fail "$f missing"
done
# A program of someone else's compiles against the header and links the library.
cat >"$work/use_vuve.c" <<'EOF'
#include <vuve.h>
int main(void) { int rc = vuve_init(); vuve_cleanup(); return rc == VUVE_OK ? 0 : 1; }
EOF
if command -v cc >/dev/null; then
    cc -o "$work/use_vuve" "$work/use_vuve.c" -lvuve || fail "cannot build against vuve.h and -lvuve"
    "$work/use_vuve" || fail "a program linked with libvuve cannot start the library"
    if command -v pkg-config >/dev/null; then
        # shellcheck disable=SC2046 # the flags are separate words
        cc -o "$work/use_vuve_pc" "$work/use_vuve.c" $(pkg-config --cflags --libs vuve) ||
            fail "cannot build with the flags of pkg-config vuve"
        [ "$(pkg-config --modversion vuve)" = "$version" ] || fail "pkg-config vuve has the wrong version"
    fi
    ok "header and library: a C program builds, links -lvuve (and by pkg-config) and starts the library"
else
    ok "header and library installed (no C compiler to try them)"
fi

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate /usr/share/applications/sorvel-search.desktop ||
        fail "desktop-file-validate"
    ok "desktop entry valid"
else
    echo "SKIP: desktop-file-validate not installed"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net /usr/share/metainfo/io.github.sorvel.SorvelSearch.metainfo.xml ||
        fail "appstreamcli validate"
    ok "AppStream metadata valid"
else
    echo "SKIP: appstreamcli not installed"
fi

conf=/etc/sorvel/reach.conf
[ "$(stat -c '%U:%G %a' "$conf" 2>/dev/null)" = "root:root 644" ] ||
    fail "$conf is missing or not root:root 644"
grep -qx '10.0.0.0/8' "$conf" || fail "$conf does not list the default ranges"
grep -qx "$conf" "/var/lib/dpkg/info/$pkg.conffiles" 2>/dev/null || fail "$conf is not a conffile"
ok "allowed device ranges in $conf, root-owned conffile"

# The report exporter: its unit and settings installed, the unit not enabled.
unit=/lib/systemd/system/sorvel-report-exporter.service
defaults=/etc/default/sorvel-report-exporter
[ "$(owner "$unit")" = "$pkg" ] || fail "$unit is not in $pkg"
grep -qx "$defaults" "/var/lib/dpkg/info/$pkg.conffiles" 2>/dev/null || fail "$defaults is not a conffile"
grep -qx 'METRICS_PORT=9731' "$defaults" || fail "$defaults does not hold the default metrics port"
if find /etc/systemd/system -name 'sorvel-report-exporter.service' 2>/dev/null | grep -q .; then
    fail "installing enabled sorvel-report-exporter.service"
fi
if command -v systemd-analyze >/dev/null; then
    # Without its Documentation= line: slim images leave out the manual pages.
    sed '/^Documentation=/d' "$unit" > "$work/sorvel-report-exporter.service"
    out=$(systemd-analyze verify "$work/sorvel-report-exporter.service" 2>&1) || true
    [ -z "$out" ] || fail "systemd-analyze verify $unit: $out"
fi
ok "report exporter unit installed, verified and not enabled; $defaults a conffile"

# --- group and network helper ---------------------------------------------
getent group "$group" >/dev/null || fail "group $group not created"
ok "group $group exists"
if [ -f "$helper" ]; then
    [ "$(stat -c '%U:%G %a' "$helper")" = "root:$group 750" ] ||
        fail "$helper is $(stat -c '%U:%G %a' "$helper"), wanted root:$group 750"
    caps=$(getcap "$helper" 2>/dev/null || true)
    if echo "$caps" | grep -q 'cap_net_admin[=+]ep'; then
        ok "$helper: root:$group 750, $caps"
    elif grep -q "could not give $helper the capability" "$work/install.log"; then
        echo "SKIP: this file system cannot carry capabilities (postinst warned)"
    else
        fail "$helper has no cap_net_admin+ep (getcap: '$caps') and postinst did not warn"
    fi
    # Configuring again, on a file system that cannot carry capabilities
    # (setcap fails): the group is kept, postinst warns and succeeds.
    mkdir -p "$work/nocaps"
    printf '#!/bin/sh\necho "Failed to set capabilities on file: Operation not supported" >&2\nexit 1\n' \
        >"$work/nocaps/setcap"
    chmod +x "$work/nocaps/setcap"
    PATH="$work/nocaps:$PATH" sh "/var/lib/dpkg/info/$pkg.postinst" configure 1.0.0 \
        2>"$work/postinst.err" || { cat "$work/postinst.err" >&2; fail "postinst failed without setcap"; }
    grep -q "warning: could not give $helper the capability" "$work/postinst.err" ||
        fail "postinst did not warn when setcap failed"
    [ "$(stat -c '%U:%G %a' "$helper")" = "root:$group 750" ] || fail "second postinst changed $helper"
    ok "postinst run again where setcap fails: warns, exits 0"
    # A request the reach policy refuses ends with 2 and one reason; nothing
    # is written (it only reads the tables).
    code=0
    "$helper" add 203.0.113.7 02:00:5e:10:00:07 192.0.2.1 2>"$work/helper.err" || code=$?
    [ "$code" -eq 2 ] || fail "$helper accepted a device outside the allowed ranges (exit $code)"
    [ "$(wc -l <"$work/helper.err")" -eq 1 ] || fail "$helper gave no single-line reason"
    ok "$helper refuses what the reach policy does not allow: $(cat "$work/helper.err")"
else
    echo "SKIP: this build has no network helper ($helper)"
fi

# --- the programs ------------------------------------------------------------
cd "$work"   # no SorvelID.dat here: the library must find the installed one
sorvel --help >"$work/help.out" || fail "sorvel --help exited with $?"
grep -q '^Usage: sorvel' "$work/help.out" || fail "sorvel --help printed no usage"
ok "sorvel --help"

# One framed device of a model the shipped table knows; `sorvel search` lists
# only devices whose model the model table knows.
cat >"$work/devices.json" <<'EOF'
{ "devices": [ { "generation": "framed", "address": "127.0.99.2", "id": "0x80005101",
                 "model": "0x0001", "mac1": "02:5E:7A:00:99:02", "reply_form": 24 } ] }
EOF
sorvel-devsim --config "$work/devices.json" >"$work/devsim.out" 2>&1 &
pids+=($!)
wait_for_text "$work/devsim.out" "device(s) running" "${pids[-1]}" ||
    { cat "$work/devsim.out" >&2; fail "sorvel-devsim did not start"; }
sorvel search --ip 127.0.99.2 --tries 2 --wait 500 >"$work/search.out" 2>"$work/search.err" ||
    { cat "$work/search.out" "$work/search.err" >&2; fail "sorvel search --ip 127.0.99.2"; }
grep -q 'no model table' "$work/search.err" && fail "sorvel found no model table"
grep -q 'Sorvel 5101.*02:5E:7A:00:99:02' "$work/search.out" ||
    { cat "$work/search.out" "$work/search.err" >&2; fail "the simulated device was not listed"; }
ok "sorvel search finds the simulated device by its model name from $datadir"

# The Ansible collection: architecture all, on ansible-core and the programs,
# where ansible-core finds it without any setting; a playbook's device_info
# runs the installed sorvel and finds the same device.
collection=/usr/share/ansible/collections/ansible_collections/sorvel/devices
[ "$(dpkg-query -W -f='${Architecture}' sorvel-ansible)" = all ] || fail "sorvel-ansible is not architecture all"
deps=$(dpkg-query -W -f='${Depends}' sorvel-ansible | tr ',' '\n' | sed 's/^ *//')
grep -qx 'ansible-core' <<<"$deps" || fail "sorvel-ansible does not depend on ansible-core"
grep -q '^sorvel-search ' <<<"$deps" || fail "sorvel-ansible does not depend on sorvel-search"
for m in device_info settings firmware locate backup; do
    [ "$(owner "$collection/plugins/modules/$m.py")" = sorvel-ansible ] || fail "module $m is not in sorvel-ansible"
done
if grep -E '/tests/|__pycache__' "$work/files.sorvel-ansible"; then fail "sorvel-ansible holds tests or caches"; fi
mkdir -p "$work/ansible-home"
HOME="$work/ansible-home" ansible-doc sorvel.devices.settings >"$work/ansible-doc.out" 2>&1 ||
    { cat "$work/ansible-doc.out" >&2; fail "ansible-doc sorvel.devices.settings"; }
grep -q "$collection/plugins/modules/settings.py" "$work/ansible-doc.out" ||
    fail "ansible-doc did not take the installed collection"
cat >"$work/found.yml" <<'EOF'
- hosts: localhost
  gather_facts: false
  tasks:
    - sorvel.devices.device_info:
        addresses: [127.0.99.2]
        broadcast: false
      register: found
    - ansible.builtin.assert:
        that: found.devices | map(attribute='mac') | list == ['02:5E:7A:00:99:02']
EOF
HOME="$work/ansible-home" ansible-playbook -i localhost, -c local \
    -e ansible_python_interpreter=/usr/bin/python3 "$work/found.yml" >"$work/playbook.out" 2>&1 ||
    { cat "$work/playbook.out" >&2; fail "a playbook with sorvel.devices.device_info"; }
ok "sorvel-ansible: architecture all on ansible-core and sorvel-search; ansible-doc and a playbook use the installed collection"
kill "${pids[-1]}"; wait "${pids[-1]}" || true

# The window, offscreen: it is up when it runs with the offscreen platform
# and the widgets loaded, and still runs after the event loop started.
mkdir -p "$work/config"
XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen sorvel-search >"$work/window.out" 2>&1 &
win=$!
pids+=("$win")
up=no
for _ in $(seq 100); do
    kill -0 "$win" 2>/dev/null || break
    if grep -q 'libqoffscreen' "/proc/$win/maps" 2>/dev/null &&
       grep -q 'libQt6Widgets' "/proc/$win/maps" 2>/dev/null; then
        up=yes
        break
    fi
    sleep 0.1
done
sleep 1
kill -0 "$win" 2>/dev/null || { cat "$work/window.out" >&2; fail "sorvel-search ended on its own"; }
[ "$up" = yes ] || { cat "$work/window.out" >&2; fail "sorvel-search did not load its offscreen platform"; }
kill "$win"; wait "$win" || true
ok "sorvel-search runs offscreen"

# --- removal -----------------------------------------------------------------
echo "== removing ${packages[*]}"
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y "${packages[@]}" >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log" >&2; fail "apt-get remove --purge"; }
for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
        fail "$p still installed"
    fi
done
left=0
while read -r f; do
    # Folders the packages share with the system stay, /lib among them,
    # which a merged /usr makes a link to usr/lib.
    [ -d "$f" ] && continue
    if [ -f "$f" ] || [ -L "$f" ]; then echo "left behind: $f" >&2; left=1; fi
done <"$work/files"
[ "$left" -eq 0 ] || fail "files left behind"
getent group "$group" >/dev/null && fail "group $group still exists after purge"
ok "removed: no file of the packages and no group $group left"

echo "package install test passed"
