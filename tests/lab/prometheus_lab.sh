#!/usr/bin/env bash
# A real Prometheus server scrapes `sorvel report listen --metrics`, all in a
# network namespace of the test's own: three simulated devices on
# 192.0.2.10-12 report to the listener on 192.0.2.1, Prometheus (Debian's
# package, its storage in a scratch folder, a 1 s scrape interval) scrapes
# http://192.0.2.1:9731/metrics, and its HTTP API answers a query with each
# device's series and the values it sent, its name label as sent.
# Needs root and Debian's prometheus; exits 77 (skipped) without them.
# Usage: prometheus_lab.sh SORVEL SORVEL_DEVSIM
set -euo pipefail

if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null 2>&1; then
    echo "skipped: needs root and ip netns"
    exit 77
fi
prometheus=$(command -v prometheus || true)
if [ -z "$prometheus" ]; then
    echo "skipped: Debian's prometheus is not installed"
    exit 77
fi

sorvel=$(realpath "$1")
devsim=$(realpath "$2")
ns="sorvel-iph-$$-prom"   # sweep_netns.sh removes it should this script be killed
work=$(mktemp -d)
pids=()

cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # Nothing the test started may outlive it.
    local left
    left=$(ip netns pids "$ns" 2>/dev/null || true)
    if [ -n "$left" ]; then
        echo "FAIL: still running in $ns after the cleanup:" >&2
        ps -o pid=,args= -p $left >&2 || true
        kill $left 2>/dev/null || true
    fi
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
    [ -z "$left" ] || exit 1
}
trap cleanup EXIT

ip netns add "$ns"
ip -n "$ns" link set lo up
ip -n "$ns" addr add 192.0.2.1/24 dev lo
in_ns() { ip netns exec "$ns" "$@"; }

cat > "$work/devices.json" <<'JSON'
{
  "devices": [
    { "generation": "framed", "address": "192.0.2.10", "id": "0x80005140", "model": "0x0001",
      "mac1": "02:5E:7A:0F:00:10", "report": { "name": "north \"mast\"", "signal": 3, "rssi": 28 } },
    { "generation": "framed", "address": "192.0.2.11", "id": "0x80005140", "model": "0x0001",
      "mac1": "02:5E:7A:0F:00:11", "report": { "name": "south\\yard", "signal": 1, "rssi": 6 } },
    { "generation": "framed", "address": "192.0.2.12", "id": "0x80005240", "model": "0x0001",
      "mac1": "02:5E:7A:0F:00:12", "report": { "name_hex": "7761726568ff757365", "signal": 2, "rssi": 17 } }
  ]
}
JSON

cat > "$work/prometheus.yml" <<'YAML'
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: sorvel_reports
    static_configs:
      - targets: ["192.0.2.1:9731"]
YAML

# Started by ip itself, which becomes the program, so that $! is the program
# the cleanup stops (a backgrounded shell function would leave it running).
ip netns exec "$ns" "$sorvel" report listen 63100 --address 192.0.2.1 --metrics 192.0.2.1:9731 --quiet \
    > "$work/listen.out" 2> "$work/listen.log" &
pids+=($!)
ip netns exec "$ns" "$devsim" --config "$work/devices.json" --report 192.0.2.1:63100 --report-rate 6 \
    > "$work/sim.log" 2>&1 &
pids+=($!)
ip netns exec "$ns" "$prometheus" --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address=127.0.0.1:9090 > "$work/prometheus.log" 2>&1 &
pids+=($!)

# Prometheus's answer for the devices' series, once all three are there.
in_ns /usr/bin/python3 - <<'PY' || { tail -20 "$work/prometheus.log" "$work/listen.log" >&2; exit 1; }
import json, time, urllib.parse, urllib.request

API = "http://127.0.0.1:9090/api/v1/query?query="


def query(q):
    try:
        with urllib.request.urlopen(API + urllib.parse.quote(q), timeout=5) as r:
            body = json.load(r)
    except OSError:
        return []
    assert body["status"] == "success", body
    return body["data"]["result"]


def wait_for(q, n):
    deadline = time.time() + 40
    result = query(q)
    while len(result) < n and time.time() < deadline:
        time.sleep(0.5)
        result = query(q)
    return result


want = {
    "02:5E:7A:0F:00:10": ('north "mast"', 3, 28),
    "02:5E:7A:0F:00:11": ("south\\yard", 1, 6),
    "02:5E:7A:0F:00:12": (b"wareh\xffuse".decode("utf-8", "replace"), 2, 17),
}
info = wait_for('sorvel_device_info{job="sorvel_reports"}', 3)
names = {r["metric"]["mac"]: r["metric"]["name"] for r in info}
assert names == {mac: w[0] for mac, w in want.items()}, names
for metric, index in (("sorvel_report_signal_level", 1), ("sorvel_report_rssi", 2)):
    got = {r["metric"]["mac"]: float(r["value"][1]) for r in wait_for(metric, 3)}
    assert got == {mac: w[index] for mac, w in want.items()}, (metric, got)
reports = {r["metric"]["mac"]: float(r["value"][1]) for r in wait_for("sorvel_reports_total", 3)}
assert set(reports) == set(want) and all(v >= 1 for v in reports.values()), reports
up = query('up{job="sorvel_reports"}')
assert [r["value"][1] for r in up] == ["1"], up
print("Prometheus holds the series of", ", ".join(sorted(names)))
PY
