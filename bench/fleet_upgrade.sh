#!/usr/bin/env bash
# Time of a fleet upgrade in one `sorvel` call: N simulated framed devices
# (sorvel-devsim in shared mode on 127.0.40.x) upgraded with one firmware
# file, next to one device alone (the single-address form) and one device
# through the fleet path. Prints the wall-clock seconds of each; asserts
# nothing.
#
#   bench/fleet_upgrade.sh [BIN_DIR] [N] [MIB] [PARALLEL]
#
# BIN_DIR holds sorvel and sorvel-devsim (default build/bin beside this
# script), N devices (default 32, at most 200), MIB the file size (default 4),
# PARALLEL the fleet call's --parallel (default: sorvel's own, 64).
# The simulator binds UDP 4800 on every address and the searches bind UDP
# 1028: run it where nothing else uses them, e.g. in a network namespace of
# its own (`unshare -n` with `ip link set lo up`, as root).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../build/bin}"
n="${2:-32}"
mib="${3:-4}"
parallel=()
[ -n "${4:-}" ] && parallel=(--parallel "$4")
sorvel="$bin/sorvel"
devsim="$bin/sorvel-devsim"
[ -x "$sorvel" ] && [ -x "$devsim" ] || { echo "build sorvel and sorvel-devsim first" >&2; exit 2; }

work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

python3 - "$n" > "$work/devices.json" <<'PY'
import json, sys
n = int(sys.argv[1])
print(json.dumps({"mode": "shared", "devices": [
    {"generation": "framed", "address": f"127.0.40.{10 + i}", "id": "0x80005140",
     "model": "0x0001", "mac1": f"02:5E:7A:28:00:{10 + i:02X}", "reply_form": 24,
     "password": "admin"} for i in range(n)]}))
PY
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/fw.rom"

"$devsim" --config "$work/devices.json" > "$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 50); do
    "$sorvel" search --ip 127.0.40.10 --tries 1 --wait 200 >/dev/null 2>&1 && break
    sleep 0.1
done

export SORVEL_PASSWORD=admin
timing=(--tries 2 --wait 300)
# Inventories: the devices are found by directed searches, as an
# administrator's saved list finds them, so no broadcast wait is timed.
"$sorvel" --json search "${timing[@]}" > "$work/all.json"
found=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["devices"]))' "$work/all.json")
[ "$found" -eq "$n" ] || { echo "search found $found of $n devices" >&2; exit 1; }
python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
d["devices"] = [x for x in d["devices"] if x["lan_ip"] == "127.0.40.10"]
json.dump(d, open(sys.argv[2], "w"))' "$work/all.json" "$work/one.json"

seconds() {   # seconds COMMAND... -> wall-clock seconds; the command must succeed
    local t0 t1
    t0=$(date +%s.%N)
    "$@" > "$work/out.txt" 2>&1 || { cat "$work/out.txt" >&2; echo "failed: $*" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l | xargs printf '%.2f'
}

single=$(seconds "$sorvel" upgrade 127.0.40.10 "$work/fw.rom" --plain "${timing[@]}")
one=$(seconds "$sorvel" upgrade --inventory "$work/one.json" "$work/fw.rom" --plain "${timing[@]}")
fleet=$(seconds "$sorvel" upgrade --inventory "$work/all.json" "$work/fw.rom" --plain "${parallel[@]}" "${timing[@]}")

printf '%-44s %8s\n' "upgrade of $mib MiB" "wall s"
printf '%-44s %8s\n' "one device, single-address form" "$single"
printf '%-44s %8s\n' "one device, fleet path (inventory of one)" "$one"
printf '%-44s %8s\n' "$n devices in one call (inventory of $n${parallel[*]:+, ${parallel[*]}})" "$fleet"
printf '%-44s %8.2f\n' "ratio $n devices / one, fleet path" "$(echo "$fleet / $one" | bc -l)"
