#!/usr/bin/env bash
# `sorvel report listen` against sorvel-devsim sending IP Address Reports:
# three framed and one legacy simulated device on 127.0.17.x report once
# each, and the listener prints four JSON lines with their MAC addresses and
# names; the legacy device's model id (its challenge) is not shown as one.
# Usage: sorvel_report_e2e.sh SORVEL SORVEL_DEVSIM
set -euo pipefail

sorvel=$(realpath "$1")
devsim=$(realpath "$2")
work=$(mktemp -d)
sim_pid=""
listen_pid=""

cleanup() {
    for pid in $sim_pid $listen_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/devices.json" <<'JSON'
{
  "devices": [
    { "generation": "framed", "address": "127.0.17.2", "id": "0x80005140", "model": "0x0001",
      "mac1": "02:5E:7A:0B:00:02" },
    { "generation": "framed", "address": "127.0.17.3", "id": "0x80005140", "model": "0x0001",
      "mac1": "02:5E:7A:0B:00:03" },
    { "generation": "framed", "address": "127.0.17.4", "id": "0x80005240", "model": "0x0001",
      "mac1": "02:5E:7A:0B:00:04" },
    { "generation": "legacy", "address": "127.0.17.5", "id": "0x1A2B3C4D", "model": "0x0101",
      "serial": 1337 }
  ]
}
JSON

# A free UDP port on loopback for the listener.
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

cd "$work"
timeout 20 "$sorvel" --json report listen "$port" --address 127.0.0.1 --count 4 > reports.json 2> listen.log &
listen_pid=$!
# The simulator sends each report once: start it only when the listener's
# socket is bound (a loaded machine can take longer than any fixed sleep).
for _ in $(seq 100); do
    ss -Hunl "sport = :$port" | grep -q . && break
    sleep 0.1
done
"$devsim" --config devices.json --report "127.0.0.1:$port" --report-rate 20 --report-count 1 > sim.log 2>&1 &
sim_pid=$!

if ! wait "$listen_pid"; then
    listen_pid=""
    echo "FAIL: the listener did not print four reports" >&2
    cat listen.log sim.log reports.json >&2
    exit 1
fi
listen_pid=""

python3 - reports.json <<'PY'
import json, sys
objects = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
# One event line per report, then the outcome.
lines = [o for o in objects if o.get("type") == "report"]
assert len(lines) == 4, objects
assert objects[-1] == {"ok": True, "reports": 4}, objects
framed = [r for r in lines if r["generation"] == "framed"]
macs = sorted(r["mac"] for r in framed)
assert macs == ["02:5E:7A:0B:00:02", "02:5E:7A:0B:00:03", "02:5E:7A:0B:00:04"], macs
assert sorted(r["lan_ip"] for r in framed) == ["127.0.17.2", "127.0.17.3", "127.0.17.4"], lines
assert all(r["model_id"] in ("0x80005140", "0x80005240") for r in framed), framed
assert all(r["name"].startswith("Sorvel ") for r in lines), lines
assert all(r["signal"] == 2 and r["rssi"] == 20 for r in lines), lines
# The legacy device: MAC from model code 0x0101 (line 4) and serial 1337.
legacy = [r for r in lines if r["generation"] == "legacy"]
assert len(legacy) == 1, lines
assert legacy[0]["mac"] == "02:5E:7A:04:05:39" and legacy[0]["lan_ip"] == "127.0.17.5", legacy
assert legacy[0]["model_id"] is None and legacy[0]["sub_id"] == "0x0101", legacy
assert legacy[0]["model"] == "Sorvel 1101", legacy   # the model table's row for the code
print("4 reports received:", ", ".join(str(r["model"]) for r in lines))
PY
