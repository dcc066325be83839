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

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=fleet_lib.sh
. "$here/fleet_lib.sh"
fleet_netns "$@"

bin="${1:-$here/../build/bin}"
parallel=()
[ -n "${2:-}" ] && parallel=(--parallel "$2")
counts=(1 8 32 128 256)

fleet_start "$bin" 256
for n in "${counts[@]}"; do
    fleet_inventory "$n" "$work/inv$n.json"
done

single=$(seconds 3 "$sorvel" status 127.0.40.10 "${timing[@]}")
printf '%-44s %8s %8s\n' "sorvel status" "wall s" "x one"
printf '%-44s %8s\n' "one device, single-address form" "$single"
one=""
for n in "${counts[@]}"; do
    t=$(seconds 3 "$sorvel" status --inventory "$work/inv$n.json" "${parallel[@]}" "${timing[@]}")
    [ -z "$one" ] && one=$t
    printf '%-44s %8s %8.2f\n' "$n device(s), inventory of $n" "$t" "$(echo "$t / $one" | bc -l)"
done
