#!/usr/bin/env bash
# End to end through the programs: simulated devices of both generations on
# 127.0.10.x (sorvel-devsim with a JSON file), then `sorvel` searches them,
# refuses a wrong password, logs in, changes a device's address (saving and
# restarting it), and a new search finds the device at its new address and no
# longer at the old one.
# Usage: sorvel_e2e.sh SORVEL SORVEL_DEVSIM
set -euo pipefail

# shellcheck source=e2e_setup.sh
source "$(dirname "$0")/e2e_setup.sh"

fail() {
    echo "FAIL: $*" >&2
    echo "--- simulator log" >&2
    cat "$work/sim.log" >&2 || true
    exit 1
}

cat > "$work/devices.json" <<'JSON'
{
  "mode": "per_address",
  "devices": [
    { "generation": "framed", "address": "127.0.10.2", "id": "0x80005140", "model": "0x0001",
      "mac1": "02:5E:7A:0A:00:02", "reply_form": 24, "password": "admin",
      "netmask": "255.255.255.0", "gateway": "127.0.10.1",
      "status": { "value0": 3, "value1": 0, "serial": 20480, "flags": 1, "value2": 0 } },
    { "generation": "framed", "address": "127.0.10.3", "id": "0x80005150", "model": "0x0004",
      "mac1": "02:5E:7A:0A:00:03", "reply_form": 40 },
    { "generation": "legacy", "address": "127.0.10.4", "id": "0x1A2B3C4D", "model": "0x0101",
      "serial": 1337, "reply_form": "0x81", "password": "legacy",
      "netmask": "255.255.255.0", "gateway": "127.0.10.1", "status": { "value0": 1 } }
  ]
}
JSON

cd "$work"
"$devsim" --config devices.json > sim.log 2>&1 &
sim_pid=$!

search() {   # search ADDRESS -> JSON outcome on stdout
    "$sorvel" --json search --ip "$1" --tries 2 --wait 300 2>>"$work/sorvel.log" || true
}

# MAC addresses found at ADDRESS, one a line.
macs_at() {
    search "$1" | python3 -c '
import json, sys
text = sys.stdin.read().strip()
for d in (json.loads(text).get("devices", []) if text else []):
    if d["lan_ip"] == sys.argv[1]:
        print(d["mac"], d["model"])
' "$1"
}

# The simulator binds its devices before it prints them; wait for the first.
for _ in $(seq 1 50); do
    [ -n "$(macs_at 127.0.10.2)" ] && break
    sleep 0.1
done

[ "$(macs_at 127.0.10.2)" = "02:5E:7A:0A:00:02 Sorvel 7310" ] || fail "framed device not found"
[ "$(macs_at 127.0.10.3)" = "02:5E:7A:0A:00:03 Sorvel 6104" ] || fail "second framed device not found"
legacy_mac=$(macs_at 127.0.10.4)
[ -n "$legacy_mac" ] || fail "legacy device not found"

# A wrong password is refused, the right one accepted.
if SORVEL_PASSWORD=wrong "$sorvel" login 127.0.10.2 --tries 2 --wait 300 >/dev/null 2>&1; then
    fail "wrong password accepted"
fi
SORVEL_PASSWORD=admin "$sorvel" login 127.0.10.2 --tries 2 --wait 300 >/dev/null ||
    fail "password refused"

# New addresses, saved; the devices restart there.
SORVEL_PASSWORD=admin "$sorvel" set 127.0.10.2 --address 127.0.10.12 --tries 2 --wait 300 \
    >/dev/null || fail "framed address change"
SORVEL_PASSWORD=legacy "$sorvel" set 127.0.10.4 --address 127.0.10.14 --tries 2 --wait 300 \
    >/dev/null || fail "legacy address change"

[ "$(macs_at 127.0.10.12)" = "02:5E:7A:0A:00:02 Sorvel 7310" ] ||
    fail "framed device not at its new address"
[ -z "$(macs_at 127.0.10.2)" ] || fail "framed device still at its old address"
[ "$(macs_at 127.0.10.14)" = "$legacy_mac" ] || fail "legacy device not at its new address"
[ -z "$(macs_at 127.0.10.4)" ] || fail "legacy device still at its old address"
# The device that was left alone is where it was.
[ "$(macs_at 127.0.10.3)" = "02:5E:7A:0A:00:03 Sorvel 6104" ] || fail "untouched device moved"

echo "sorvel end-to-end: ok"
