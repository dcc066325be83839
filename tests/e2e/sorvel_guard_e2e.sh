#!/usr/bin/env bash
# `sorvel` against sorvel-devsim (devices on 127.0.11.x, request log on): the
# checks made before a login refuse bad input without a session (no TCP
# request reaches the device), and what the commands write keeps what the
# user did not change.
#   - set: a legacy address change keeps the netmask; a netmask the device
#     refuses is named as its refusal; multicast, reserved,
#     network and broadcast addresses, non-contiguous netmasks and an address
#     where another device answers are refused (exit 2); --force goes on.
#   - a password file names a device without a password by its key alone.
#   - acl: get -> set -> get gives the same list (host mask, 0.0.0.0/0, a rule
#     kept but not applied, a legacy list of 20); set without --rule needs
#     --clear; a dry run and a fleet of a legacy and a framed device take
#     the rules each device takes.
#   - upgrade: an empty file, a directory, a FIFO and an image for another
#     firmware are refused before the login.
#   - the model's rules, on one device and on several: a model that takes no
#     configuration, one without an accessible-IP list, DHCP and a gateway on
#     a Sorvel 7310, an upgrade of a model the table does not know and one
#     over two models, locating a device server that cannot be located are
#     refused before the login (exit 2, the reason named).
#   - search: devices of models the table does not know are counted; a
#     damaged model table in the current directory does not hide the good one.
# Usage: sorvel_guard_e2e.sh SORVEL SORVEL_DEVSIM
set -euo pipefail

# shellcheck source=e2e_setup.sh
source "$(dirname "$0")/e2e_setup.sh"

fail() {
    echo "FAIL: $*" >&2
    echo "--- last sorvel output" >&2
    cat "$work/out" "$work/err" >&2 2>/dev/null || true
    echo "--- simulator log (tail)" >&2
    tail -n 30 "$work/sim.log" >&2 || true
    exit 1
}

# 20 legacy rules 198.51.100.1/32 .. 198.51.100.20/32.
legacy_rules=$(python3 -c '
import json
print(json.dumps([{"ip": "198.51.100.%d" % i, "netmask": "255.255.255.255", "active": 1}
                  for i in range(1, 21)]))')

cat > "$work/devices.json" <<JSON
{
  "mode": "per_address",
  "devices": [
    { "generation": "framed", "address": "127.0.11.2", "id": "0x80005140", "model": "0x0001",
      "mac1": "02:5E:7A:0B:00:02", "reply_form": 24, "password": "admin",
      "netmask": "255.255.255.0", "gateway": "127.0.11.1",
      "ip_settings": [ { "index": 1, "ip": "198.51.100.2", "netmask": "255.255.255.0" },
                       { "index": 2, "ip": "127.0.11.2", "netmask": "255.255.255.0",
                         "gateway": "127.0.11.1" } ],
      "firmware": { "name": "GW-4G", "version": "1.0.7" },
      "acl": { "enabled": true, "items": [
        { "active": 1, "ip": "192.0.2.0", "netmask": "255.255.255.0" },
        { "active": 1, "ip": "203.0.113.7", "netmask": "255.255.255.255" },
        { "active": 1, "ip": "0.0.0.0", "netmask": "0.0.0.0" },
        { "active": 0, "ip": "198.51.100.9", "netmask": "255.255.255.255" } ] } },
    { "generation": "framed", "address": "127.0.11.3", "id": "0x80005150", "model": "0x0004",
      "mac1": "02:5E:7A:0B:00:03", "reply_form": 40 },
    { "generation": "legacy", "address": "127.0.11.4", "id": "0x1A2B3C4D", "model": "0x0101",
      "serial": 1337, "reply_form": "0x81", "password": "legacy",
      "netmask": "255.255.255.0", "gateway": "127.0.11.1", "status": { "value0": 1 },
      "ip_settings": [ { "index": 1, "ip": "127.0.11.4", "netmask": "255.255.255.0",
                         "gateway": "127.0.11.1" } ],
      "legacy_acl": $legacy_rules },
    { "generation": "framed", "address": "127.0.11.5", "id": "0x80009999", "model": "0x7777",
      "mac1": "02:5E:7A:0B:00:05", "reply_form": 24 },
    { "generation": "framed", "address": "127.0.11.6", "id": "0x80005110", "model": "0x0001",
      "mac1": "02:5E:7A:0B:00:06", "reply_form": 24, "password": "admin" },
    { "generation": "framed", "address": "127.0.11.7", "id": "0x80005111", "model": "0x0001",
      "mac1": "02:5E:7A:0B:00:07", "reply_form": 24, "password": "admin" },
    { "generation": "legacy", "address": "127.0.11.8", "id": "0x0A0B0C0D", "model": "0x0503",
      "serial": 2579 },
    { "generation": "framed", "address": "127.0.11.9", "id": "0x80005101", "model": "0x0001",
      "mac1": "02:5E:7A:0B:00:09", "reply_form": 24, "password": "admin",
      "faults": { "refuse_netmask": "255.255.0.0" } }
  ]
}
JSON

cd "$work"
"$devsim" --config devices.json --verbose > sim.log 2>&1 &
sim_pid=$!

fast=(--tries 2 --wait 300)

# run EXPECTED_EXIT ARGS...: runs sorvel, output in $work/out and $work/err.
run() {
    local want=$1
    shift
    local rc=0
    timeout 30 "$sorvel" "$@" >"$work/out" 2>"$work/err" || rc=$?
    [ "$rc" = "$want" ] || fail "sorvel $* exited $rc, expected $want"
}

# Lines of TCP requests (sessions) the simulator logged so far.
tcp_lines() { grep -c ' tcp cmd ' "$work/sim.log" || true; }

# run_refused ARGS...: exit 2 with a reason, and no TCP request reached a device.
run_refused() {
    local before
    before=$(tcp_lines)
    run 2 "$@"
    [ -s "$work/err" ] || [ -s "$work/out" ] || fail "sorvel $* gave no reason"
    [ "$(tcp_lines)" = "$before" ] || fail "sorvel $* opened a session before refusing"
}

json_field() {   # json_field EXPR < JSON
    python3 -c 'import json, sys; d = json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"
}

for _ in $(seq 1 50); do
    "$sorvel" search --ip 127.0.11.2 "${fast[@]}" >/dev/null 2>&1 && break
    sleep 0.1
done

# ---- set: checks before the login -------------------------------------------------
export SORVEL_PASSWORD=admin
run_refused set 127.0.11.2 --address 224.0.0.5 "${fast[@]}"
grep -q multicast "$work/err" || fail "multicast not named"
run_refused set 127.0.11.2 --address 240.0.0.9 "${fast[@]}"
grep -q reserved "$work/err" || fail "reserved range not named"
run_refused set 127.0.11.2 --netmask 255.0.255.0 "${fast[@]}"
grep -q contiguous "$work/err" || fail "non-contiguous netmask not named"
run_refused set 127.0.11.2 --address 127.0.10.0 --netmask 255.255.254.0 "${fast[@]}"
grep -q "network address" "$work/err" || fail "network address not named"
run_refused set 127.0.11.2 --address 127.0.11.127 --netmask 255.255.255.128 "${fast[@]}"
grep -q "broadcast address" "$work/err" || fail "broadcast address not named"
# Under the device's own netmask (255.255.255.0, read first).
run_refused set 127.0.11.2 --address 127.0.12.0 "${fast[@]}"
grep -q "network address" "$work/err" || fail "network address under the device's netmask"
run_refused set 127.0.11.2 --address 127.0.11.3 "${fast[@]}"
grep -q "already answers" "$work/err" || fail "address in use not named"
run_refused --json set 127.0.11.2 --address 224.0.0.5 "${fast[@]}"
[ "$(json_field 'd["ok"], d["error"]' < "$work/out")" = "(False, 'bad_address')" ] ||
    fail "JSON refusal"

# ---- set: a legacy address change keeps the netmask -------------------------------
SORVEL_PASSWORD=legacy run 0 set 127.0.11.4 --address 127.0.11.14 "${fast[@]}"
run 0 --json status 127.0.11.14 "${fast[@]}"
[ "$(json_field 'd["netmask"]' < "$work/out")" = "255.255.255.0" ] ||
    fail "legacy address change lost the netmask"

# ---- set: a netmask the device refuses is its refusal, not this program's fault -----
run 1 set 127.0.11.9 --netmask 255.255.0.0 "${fast[@]}"
grep -qF "set netmask failed: the device refused the value (code -5) [refused_by_device]" \
    "$work/err" || fail "the refused netmask is not named as the device's refusal"
run 1 --json set 127.0.11.9 --netmask 255.255.0.0 "${fast[@]}"
[ "$(json_field 'd["outcome"], "the device refused the value" in d["message"]' < "$work/out")" = \
  "('refused_by_device', True)" ] || fail "JSON of the refused netmask"

# ---- a password file names an open device by its key alone ----------------------
printf '# per device\n127.0.11.9 admin\n127.0.11.3\n' > passwords
chmod 600 passwords
(
    unset SORVEL_PASSWORD
    run 0 --password-file passwords login 127.0.11.3 "${fast[@]}"
    run 0 --json --password-file passwords login 127.0.11.3 127.0.11.9 "${fast[@]}"
    [ "$(json_field 'd["succeeded"]' < <(tail -n 1 "$work/out"))" = 2 ] ||
        fail "a password file with an open device's key alone"
)

# ---- acl -------------------------------------------------------------------------
run_refused acl set 127.0.11.2 "${fast[@]}"
grep -q -- --clear "$work/err" || fail "acl set without rules does not point to --clear"

acl_rules() {   # acl_rules IP: the rules as `acl get --json` gives them, one a line
    run 0 --json acl get "$1" "${fast[@]}"
    json_field '"\n".join(r["rule"] for r in d["rules"])' < "$work/out"
}
round_trip() {   # round_trip IP EXPECTED_COUNT
    local first second args=()
    first=$(acl_rules "$1")
    [ "$(printf '%s\n' "$first" | grep -c .)" = "$2" ] ||
        fail "acl get $1 shows $(printf '%s\n' "$first" | grep -c .) rules, expected $2"
    while read -r rule; do args+=(--rule "$rule"); done <<<"$first"
    run 0 acl set "$1" "${args[@]}" "${fast[@]}"
    second=$(acl_rules "$1")
    [ "$first" = "$second" ] || fail "acl round trip on $1 changed the list:
$first
---
$second"
}
round_trip 127.0.11.2 4
rules=$(acl_rules 127.0.11.2)
grep -qx '203.0.113.7/32' <<<"$rules" || fail "host mask not shown as /32"
grep -qx '0.0.0.0/0.0.0.0' <<<"$rules" || fail "0.0.0.0/0.0.0.0 not readable"
grep -qx '198.51.100.9/32@0' <<<"$rules" || fail "rule kept but not applied lost"
SORVEL_PASSWORD=legacy round_trip 127.0.11.14 20
# The legacy list reads only with the password.
SORVEL_PASSWORD=wrong run 3 acl get 127.0.11.14 "${fast[@]}"
# A legacy table holds no address 0: refused, the list stays.
SORVEL_PASSWORD=legacy run 2 acl set 127.0.11.14 --rule 0.0.0.0/0 "${fast[@]}"
rules=$(SORVEL_PASSWORD=legacy acl_rules 127.0.11.14)
[ "$(grep -c . <<<"$rules")" = 20 ] ||
    fail "a refused legacy list changed the device"
# The table's 40 rules, the most it holds, go out in one write and read back
# whole; more, and a list switched off, are refused before anything is sent.
legacy_writes() { grep -c ' udp cmd [0-9]* len 432 ' "$work/sim.log" || true; }
forty=()
for i in $(seq 1 40); do forty+=(--rule "203.0.113.$i/32"); done
writes=$(legacy_writes)
SORVEL_PASSWORD=legacy run 0 --json acl set 127.0.11.14 "${forty[@]}" "${fast[@]}"
[ "$(json_field 'd["ok"], d["rules"], d["outcome"]' < "$work/out")" = "(True, 40, 'done')" ] ||
    fail "JSON of a legacy list of 40"
[ "$(legacy_writes)" = $((writes + 1)) ] || fail "a legacy list of 40 took other than one write"
rules=$(SORVEL_PASSWORD=legacy acl_rules 127.0.11.14)
[ "$(grep -c . <<<"$rules")" = 40 ] && [ "$(tail -n 1 <<<"$rules")" = 203.0.113.40/32 ] ||
    fail "a legacy list of 40 did not read back whole: $rules"
writes=$(legacy_writes)
SORVEL_PASSWORD=legacy run 2 acl set 127.0.11.14 "${forty[@]}" --rule 198.51.100.1/32 "${fast[@]}"
SORVEL_PASSWORD=legacy run 2 --json acl set 127.0.11.14 --disable --rule 203.0.113.1/32 "${fast[@]}"
[ "$(json_field 'd["error"], d["reason"]' < "$work/out")" = "('usage', 'acl_always_on')" ] ||
    fail "JSON of a legacy list switched off"
[ "$(legacy_writes)" = "$writes" ] || fail "a refused legacy list was written"
run 0 acl set 127.0.11.2 --clear "${fast[@]}"
[ -z "$(acl_rules 127.0.11.2)" ] || fail "--clear did not empty the list"
# A dry run takes the rules the real run takes: 40 on the legacy device.
SORVEL_PASSWORD=legacy run 0 --json acl set 127.0.11.14 "${forty[@]}" --dry-run "${fast[@]}"
[ "$(json_field '[s for x in d["devices"] for s in x["steps"]]' < "$work/out")" = \
  "['login', 'write legacy accessible IP list', 'save and restart', 'logout']" ] ||
    fail "the dry run of a legacy list of 40"
[ "$(legacy_writes)" = "$writes" ] || fail "a dry run wrote the legacy list"

# Over several devices a legacy device reads and writes its table with the
# framed ones, each in a login with its own password; a framed device still
# takes 16 rules, and one refused device refuses the run.
printf '127.0.11.14 legacy\n127.0.11.2 admin\n' > acl_passwords
chmod 600 acl_passwords
fleet_lists() {   # the rules per device of a fleet's `acl get --json`
    run 0 --json --password-file acl_passwords acl get 127.0.11.14 127.0.11.2 "${fast[@]}"
    python3 -c '
import json, sys
ends = {}
for line in open(sys.argv[1]):
    j = json.loads(line)
    if j.get("type") == "device" and j.get("outcome") is not None:
        ends[j["lan_ip"]] = (j["outcome"], len(j.get("rules", [])))
print(sorted(ends.items()))' "$work/out"
}
[ "$(fleet_lists)" = "[('127.0.11.14', ('done', 40)), ('127.0.11.2', ('done', 0))]" ] ||
    fail "a fleet's acl get over a legacy and a framed device: $(fleet_lists)"
run 0 --password-file acl_passwords acl set 127.0.11.14 127.0.11.2 --rule 203.0.113.60/32 \
    --rule 198.51.100.0/24 "${fast[@]}"
[ "$(legacy_writes)" = $((writes + 1)) ] || fail "the fleet did not write the legacy list once"
[ "$(fleet_lists)" = "[('127.0.11.14', ('done', 2)), ('127.0.11.2', ('done', 2))]" ] ||
    fail "the fleet's lists did not read back: $(fleet_lists)"
seventeen=()
for i in $(seq 1 17); do seventeen+=(--rule "203.0.113.$i/32"); done
run_refused --json --password-file acl_passwords acl set 127.0.11.14 127.0.11.2 "${seventeen[@]}" "${fast[@]}"
[ "$(json_field 'd["error"], d["reason"], [r["mac"] for r in d["refused"]]' < "$work/out")" = \
  "('refused_here', 'too_many_rules', ['02:5E:7A:0B:00:02'])" ] ||
    fail "17 rules over a legacy and a framed device"
[ "$(legacy_writes)" = $((writes + 1)) ] || fail "a refused fleet wrote the legacy list"
run 0 acl set 127.0.11.2 --clear "${fast[@]}"

# ---- upgrade: the file is checked before the login ---------------------------------
: > empty.rom
mkdir fw.d
mkfifo fw.fifo
for f in empty.rom fw.d fw.fifo; do
    run_refused upgrade 127.0.11.2 "$f" "${fast[@]}"
    grep -q "$f" "$work/err" || fail "refusal of $f does not name it"
done
python3 - <<'PY'
import struct
part_a = b"OTHER-FW".ljust(32, b"\0") + b"9.9".ljust(12, b"\0") + bytes(200)
part_b = bytes(100)
head = bytearray(96)
head[0:4] = b"*FRM"
head[64:80] = struct.pack("<HHIII", 1, 0, 96, len(part_a), 0)
head[80:96] = struct.pack("<HHIII", 3, 0, 96 + len(part_a), len(part_b), 0)
open("other.frm", "wb").write(bytes(head) + part_a + part_b)
open("plain.bin", "wb").write(bytes(range(256)) * 4)
PY
run_refused upgrade 127.0.11.2 other.frm "${fast[@]}"
grep -q "does not fit" "$work/err" || fail "image for another firmware not named"
run_refused upgrade 127.0.11.2 plain.bin "${fast[@]}"
grep -q "not a two-part image" "$work/err" || fail "plain file sent as image not named"

# ---- the model's rules: refused before the login ----------------------------------
run_refused set 127.0.11.2 --dhcp "${fast[@]}"
grep -q "static addresses only" "$work/err" || fail "DHCP on a Sorvel 7310 not named"
run_refused set 127.0.11.2 --address 127.0.11.20 --gateway 127.0.11.1 "${fast[@]}"
grep -q "takes no gateway" "$work/err" || fail "a gateway on a Sorvel 7310 not named"
run_refused --json set 127.0.11.2 --dhcp "${fast[@]}"
[ "$(json_field 'd["ok"], d["error"], d["reason"]' < "$work/out")" = \
  "(False, 'refused_here', 'static_only')" ] || fail "JSON of the DHCP refusal"
for cmd in "set 127.0.11.6 --address 127.0.11.16" "acl set 127.0.11.6 --clear" \
           "upgrade 127.0.11.6 plain.bin --plain"; do
    # shellcheck disable=SC2086
    run_refused $cmd "${fast[@]}"
    grep -q "takes no configuration" "$work/err" || fail "$cmd: no-configuration model not named"
done
for cmd in "acl set 127.0.11.7 --clear" "acl get 127.0.11.7"; do
    # shellcheck disable=SC2086
    run_refused $cmd "${fast[@]}"
    grep -q "no accessible-IP list" "$work/err" || fail "$cmd: model without a list not named"
done
# A device server that cannot be located (Sorvel 1504).
run 2 locate 127.0.11.8 on "${fast[@]}"
grep -q "cannot be located" "$work/err" || fail "locate of a model that cannot be located"
# A rule whose netmask is not contiguous, as the window's rule editor refuses it.
run_refused acl set 127.0.11.2 --rule 192.0.2.0/255.255.0.255 "${fast[@]}"
grep -q "not contiguous" "$work/err" || fail "a rule's non-contiguous netmask not named"
# A network rule names its network form; a multicast address is no rule.
run_refused acl set 127.0.11.2 --rule 203.0.113.4/24 "${fast[@]}"
grep -q "network form 203.0.113.0/24" "$work/err" || fail "a rule with host bits set not refused"
run_refused acl set 127.0.11.2 --rule 224.0.0.1/32 "${fast[@]}"
grep -q "multicast" "$work/err" || fail "a multicast rule not refused"
run_refused upgrade 127.0.11.5 plain.bin --plain "${fast[@]}"
grep -q "does not know" "$work/err" || fail "upgrade of an unknown model not named"
# Several devices: one refused device refuses the run, nothing is sent.
run_refused set 127.0.11.2 127.0.11.3 --dhcp "${fast[@]}"
grep -q "02:5E:7A:0B:00:02.*static addresses only" "$work/err" ||
    fail "the fleet's DHCP refusal does not name the device"
run_refused --json acl set 127.0.11.3 127.0.11.7 --clear "${fast[@]}"
[ "$(json_field 'd["error"], d["reason"], [r["mac"] for r in d["refused"]]' < "$work/out")" = \
  "('refused_here', 'no_acl', ['02:5E:7A:0B:00:07'])" ] || fail "JSON of the fleet's list refusal"
run_refused upgrade 127.0.11.2 127.0.11.3 plain.bin --plain "${fast[@]}"
grep -q "one model" "$work/err" || fail "an upgrade over two models not refused"
# An unknown model is left out of an upgrade; the plan names it.
run 0 --json upgrade 127.0.11.2 127.0.11.5 plain.bin --plain --dry-run "${fast[@]}"
[ "$(json_field '[x["lan_ip"] for x in d["devices"]], len(d["left_out"])' < "$work/out")" = \
  "(['127.0.11.2'], 1)" ] || fail "the unknown model is not left out of the upgrade"

# ---- search: unknown models, damaged model table ------------------------------------
run 1 search --ip 127.0.11.5 "${fast[@]}"
grep -q "1 device(s) answered, none of a model" "$work/err" || fail "unknown model not counted"
run 1 --json search --ip 127.0.11.5 "${fast[@]}"
[ "$(json_field 'd["ok"], d["unknown_models"], len(d["devices"])' < "$work/out")" = "(False, 1, 0)" ] ||
    fail "JSON of a search that found only an unknown model"
run 0 search --ip 127.0.11.5 --all "${fast[@]}"
head -c 100 /dev/urandom > SorvelID.dat   # damaged copy in the current directory
run 0 --json search --ip 127.0.11.3 "${fast[@]}"
[ "$(json_field 'd["devices"][0]["model"]' < "$work/out")" = "Sorvel 6104" ] ||
    fail "a damaged table in the current directory hid the installed one"

# --force goes on where another device answers (not saved: no restart moves it).
run 0 set 127.0.11.2 --address 127.0.11.3 --force --no-save "${fast[@]}"

echo "sorvel guard end-to-end: ok"
