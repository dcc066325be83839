# shellcheck shell=bash
# The common part of the fleet benchmarks (fleet_status.sh, fleet_upgrade.sh),
# sourced by them: a network namespace of their own when run as root, N
# simulated framed devices (sorvel-devsim in shared mode on 127.0.40.x,
# 127.0.41.x, ..., 200 addresses each), the inventory of them all from
# directed searches, inventories of the first N, and a wall-clock timer.

# fleet_netns "$@": as root, runs the calling script again in a network
# namespace of its own (the simulator binds UDP 4800 and the searches UDP
# 1028); otherwise the caller must run where nothing else uses them.
fleet_netns() {
    if [ "$(id -u)" = 0 ] && [ -z "${SORVEL_BENCH_NETNS:-}" ]; then
        exec env SORVEL_BENCH_NETNS=1 unshare -n bash "$0" "$@"
    fi
    if [ -n "${SORVEL_BENCH_NETNS:-}" ]; then
        ip link set lo up
    fi
}

# fleet_start BIN_DIR N: sets sorvel, devsim and work (a temporary folder
# removed at exit), starts the simulator with N devices and writes
# $work/all.json, the inventory of every device, found by directed searches
# as an administrator's saved list finds them (no broadcast wait is timed).
fleet_start() {
    local bin="$1" n="$2" found
    sorvel="$bin/sorvel"
    devsim="$bin/sorvel-devsim"
    if [ ! -x "$sorvel" ] || [ ! -x "$devsim" ]; then
        echo "build sorvel and sorvel-devsim first" >&2
        exit 2
    fi
    work=$(mktemp -d)
    sim_pid=""
    trap fleet_cleanup EXIT
    python3 - "$n" > "$work/devices.json" <<'PY'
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
    "$sorvel" --json search "${timing[@]}" > "$work/all.json"
    found=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["devices"]))' "$work/all.json")
    [ "$found" -eq "$n" ] || { echo "search found $found of $n devices" >&2; exit 1; }
}

fleet_cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}

# fleet_inventory N FILE: the inventory of the first N devices by address.
fleet_inventory() {
    python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
d["devices"] = sorted(d["devices"], key=lambda x: tuple(int(p) for p in x["lan_ip"].split(".")))[:int(sys.argv[2])]
json.dump(d, open(sys.argv[3], "w"))' "$work/all.json" "$1" "$2"
}

# seconds DIGITS COMMAND...: the command's wall-clock seconds with DIGITS
# decimals; the command must succeed.
seconds() {
    local digits="$1" t0 t1
    shift
    t0=$(date +%s.%N)
    "$@" > "$work/out.txt" 2>&1 || { cat "$work/out.txt" >&2; echo "failed: $*" >&2; exit 1; }
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l | xargs printf "%.${digits}f"
}

# The search and exchange timing of every call.
timing=(--tries 2 --wait 300)
