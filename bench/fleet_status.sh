#!/usr/bin/env bash
# Time of `sorvel status` over many devices in one call: 1, 8, 32, 128 and
# 256 simulated framed devices (sorvel-devsim in shared mode on 127.0.40.x and
# 127.0.41.x) read from an inventory, next to one device through the same
# path (an inventory of one) and one device in the single-address form.
# Prints the wall-clock seconds of each and the ratio to one device through
# the same path; asserts nothing.
#
#   bench/fleet_status.sh [BIN_DIR] [PARALLEL]
#
# BIN_DIR holds sorvel and sorvel-devsim (default build/bin beside this
# script); PARALLEL is passed as --parallel (default: sorvel's own, 64). As
# root the script runs itself in a network namespace of its own (the
# simulator binds UDP 4800 and the searches UDP 1028); otherwise run it where
# nothing else uses them.
set -euo pipefail

if [ "$(id -u)" = 0 ] && [ -z "${SORVEL_BENCH_NETNS:-}" ]; then
    exec env SORVEL_BENCH_NETNS=1 unshare -n bash "$0" "$@"
fi
[ -n "${SORVEL_BENCH_NETNS:-}" ] && ip link set lo up

here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/bin}"
parallel=()
[ -n "${2:-}" ] && parallel=(--parallel "$2")
sorvel="$bin/sorvel"
devsim="$bin/sorvel-devsim"
[ -x "$sorvel" ] && [ -x "$devsim" ] || { echo "build sorvel and sorvel-devsim first" >&2; exit 2; }
max=256

work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

python3 - "$max" > "$work/devices.json" <<'PY'
import json, sys
n = int(sys.argv[1])
def addr(i): return f"127.0.{40 + i // 200}.{10 + i % 200}"
print(json.dumps({"mode": "shared", "devices": [
    {"generation": "framed", "address": addr(i), "id": "0x80005140",
     "model": "0x0001", "mac1": f"02:5E:7A:29:{i // 256:02X}:{i % 256:02X}", "reply_form": 24,
     "password": "admin"} for i in range(n)]}))
PY

"$devsim" --config "$work/devices.json" > "$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 50); do
    "$sorvel" search --ip 127.0.40.10 --tries 1 --wait 200 >/dev/null 2>&1 && break
    sleep 0.1
done

export SORVEL_PASSWORD=admin
timing=(--tries 2 --wait 300)
"$sorvel" --json search "${timing[@]}" > "$work/all.json"
found=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["devices"]))' "$work/all.json")
[ "$found" -eq "$max" ] || { echo "search found $found of $max devices" >&2; exit 1; }
for n in 1 8 32 128 256; do
    python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
d["devices"] = sorted(d["devices"], key=lambda x: tuple(int(p) for p in x["lan_ip"].split(".")))[:int(sys.argv[2])]
json.dump(d, open(sys.argv[3], "w"))' "$work/all.json" "$n" "$work/inv$n.json"
done

seconds() {   # seconds COMMAND... -> wall-clock seconds; the command must succeed
    local t0 t1
    t0=$(date +%s.%N)
    "$@" > "$work/out.txt" 2>&1 || { cat "$work/out.txt" >&2; echo "failed: $*" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l | xargs printf '%.3f'
}

single=$(seconds "$sorvel" status 127.0.40.10 "${timing[@]}")
printf '%-44s %8s %8s\n' "sorvel status" "wall s" "x one"
printf '%-44s %8s\n' "one device, single-address form" "$single"
one=""
for n in 1 8 32 128 256; do
    t=$(seconds "$sorvel" status --inventory "$work/inv$n.json" "${parallel[@]}" "${timing[@]}")
    [ -z "$one" ] && one=$t
    printf '%-44s %8s %8.2f\n' "$n device(s), inventory of $n" "$t" "$(echo "$t / $one" | bc -l)"
done
