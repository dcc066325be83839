#!/usr/bin/env bash
# Time of a fleet upgrade in one `sorvel` call: N simulated framed devices
# (sorvel-devsim in shared mode on 127.0.40.x onwards) upgraded with one
# firmware file, next to one device alone (the single-address form) and one
# device through the fleet path. Prints the wall-clock seconds of each;
# asserts nothing.
#
#   bench/fleet_upgrade.sh [BIN_DIR] [N] [MIB] [PARALLEL]
#
# BIN_DIR holds sorvel and sorvel-devsim (default build/bin beside this
# script), N devices (default 32), MIB the file size (default 4), PARALLEL
# the fleet call's --parallel (default: sorvel's own, 64). As root the script
# runs itself in a network namespace of its own (the simulator binds UDP 4800
# and the searches UDP 1028); otherwise run it where nothing else uses them.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source-path=SCRIPTDIR source=fleet_lib.sh
. "$here/fleet_lib.sh"
fleet_netns "$@"

bin="${1:-$here/../build/bin}"
n="${2:-32}"
mib="${3:-4}"
parallel=()
[ -n "${4:-}" ] && parallel=(--parallel "$4")

fleet_start "$bin" "$n"
fleet_inventory 1 "$work/one.json"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/fw.rom"

single=$(seconds 2 "$sorvel" upgrade 127.0.40.10 "$work/fw.rom" --plain "${timing[@]}")
one=$(seconds 2 "$sorvel" upgrade --inventory "$work/one.json" "$work/fw.rom" --plain "${timing[@]}")
fleet=$(seconds 2 "$sorvel" upgrade --inventory "$work/all.json" "$work/fw.rom" --plain "${parallel[@]}" "${timing[@]}")

printf '%-44s %8s\n' "upgrade of $mib MiB" "wall s"
printf '%-44s %8s\n' "one device, single-address form" "$single"
printf '%-44s %8s\n' "one device, fleet path (inventory of one)" "$one"
printf '%-44s %8s\n' "$n devices in one call (inventory of $n${parallel[*]:+, ${parallel[*]}})" "$fleet"
printf '%-44s %8.2f\n' "ratio $n devices / one, fleet path" "$(echo "$fleet / $one" | bc -l)"
