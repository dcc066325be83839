#!/usr/bin/env bash
# Plays simulated devices in a network namespace and opens the window on them.
#
#   sudo scripts/demo.sh [N] [-- COMMAND [ARG...]]
#
# Creates the network namespace "sorvel-demo" joined to this host by a veth
# pair (this host's end "sorvel-demo0" gets 192.0.2.1/24), gives each of the N
# demonstration devices of `sorvel-devsim --demo N` (default 12) its own
# macvlan link inside the namespace with the device's MAC and address
# (192.0.2.10 onwards), starts the simulator there and then the window
# sorvel-search (as the user who ran sudo, with that user's display), or
# COMMAND instead of the window. When the window (or COMMAND) ends, on Ctrl-C
# or on an error, it removes the namespace, the veth pair and the simulator
# again. Nothing else on the host is changed.
#
# Environment: SORVEL_BIN (folder of sorvel-devsim and sorvel-search; default
# the build tree beside this script, else the PATH), SORVEL_DEMO_NS (name of
# the namespace), SORVEL_DEMO_REPORT_PORT (where the devices send IP Address
# Reports; default 63100, the window's default), SORVEL_DEMO_LOG (a file that
# receives the simulator's output with one line for every request a device
# received).
set -euo pipefail

# The simulator calls "demo.sh --move NS INDEX OLD NEW" inside namespace NS
# when device INDEX saves an address change and restarts: its link and its
# routing rule follow it to the new address. Anywhere else it does nothing.
if [ "${1:-}" = "--move" ]; then
    [ $# -eq 5 ] && [ "$(ip netns identify $$)" = "$2" ] || exit 1
    case "$3" in '' | *[!0-9]*) exit 1 ;; esac
    # New before old: a link that loses its last address loses its routes.
    table=$((1000 + $3))
    ip addr add "$5/32" dev "dv$3"
    ip rule add from "$5" lookup "$table" pref "$table"
    ip addr del "$4/32" dev "dv$3"
    ip rule del from "$4" lookup "$table"
    ip route replace 192.0.2.0/24 dev "dv$3" table "$table"
    exit 0
fi

ns="${SORVEL_DEMO_NS:-sorvel-demo}"
host_link=sorvel-demo0
peer_link=vd0
host_addr=192.0.2.1
report_port="${SORVEL_DEMO_REPORT_PORT:-63100}"
count=12

die() {
    echo "demo.sh: $*" >&2
    exit 1
}

if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    count=$1
    shift
fi
if [ $# -gt 0 ]; then
    [ "$1" = "--" ] || die "usage: demo.sh [N] [-- COMMAND [ARG...]]"
    shift
    [ $# -gt 0 ] || die "usage: demo.sh [N] [-- COMMAND [ARG...]]"
fi
case "$count" in
'' | *[!0-9]*) die "N must be a number of devices from 1 to 200, not \"$count\"" ;;
esac
if [ "$count" -lt 1 ] || [ "$count" -gt 200 ]; then
    die "N must be from 1 to 200, not $count"
fi

[ "$(id -u)" -eq 0 ] || die "needs root to create a network namespace; run: sudo $0 $count"
command -v ip >/dev/null 2>&1 || die "the ip command (iproute2) is missing"

here="$(cd "$(dirname "$0")" && pwd)"
bin="${SORVEL_BIN:-}"
if [ -z "$bin" ] && [ -x "$here/../build/bin/sorvel-devsim" ]; then
    bin="$here/../build/bin"
fi
find_program() {
    if [ -n "$bin" ]; then
        [ -x "$bin/$1" ] || die "$bin/$1 is missing; build it first"
        echo "$bin/$1"
    else
        command -v "$1" || die "$1 is not installed and no build tree was found"
    fi
}
devsim="$(find_program sorvel-devsim)"
if [ $# -eq 0 ]; then
    window="$(find_program sorvel-search)"
    set -- "$window"
fi

# Refuse before creating anything: every name must be free, and the host must
# not already use the demonstration subnet.
if ip netns list | awk '{print $1}' | grep -qxF -- "$ns"; then
    die "a network namespace \"$ns\" already exists (another demo running? remove it with: ip netns del $ns)"
fi
if ip link show dev "$host_link" >/dev/null 2>&1; then
    die "an interface \"$host_link\" already exists (another demo running? remove it with: ip link del $host_link)"
fi
taken="$(ip -4 addr show to 192.0.2.0/24)$(ip -4 route show to match 192.0.2.1 | grep -v '^default' || true)"
if [ -n "$taken" ]; then
    die "this host already has an address or route in 192.0.2.0/24; the demo needs that subnet for itself"
fi

links="$("$devsim" --demo "$count" --links)" || die "$devsim --demo $count --links failed"

work="$(mktemp -d /tmp/sorvel-demo.XXXXXX)"
devsim_pid=""
made_ns=0
made_link=0

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    if [ -n "$devsim_pid" ]; then
        kill "$devsim_pid" 2>/dev/null || true
        wait "$devsim_pid" 2>/dev/null || true
    fi
    # Deleting the namespace removes the macvlans and the veth pair with it.
    if [ "$made_ns" -eq 1 ]; then
        ip netns del "$ns" 2>/dev/null || true
    fi
    if [ "$made_link" -eq 1 ] && ip link show dev "$host_link" >/dev/null 2>&1; then
        ip link del "$host_link" 2>/dev/null || true
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ip netns add "$ns"
made_ns=1
ip link add "$host_link" type veth peer name "$peer_link" netns "$ns"
made_link=1
ip addr add "$host_addr/24" dev "$host_link"
ip link set "$host_link" up

# Inside the namespace each device has its own link (macvlan on the veth's
# end) with its MAC and its address, so that the host reaches it at that MAC,
# and its own routing table, so that its replies leave from that link too.
# Only ARP requests for its own address are answered on a link (arp_ignore),
# and strict reverse-path filtering admits a broadcast from the host only
# where the main table routes back, the veth's end: every device sees each
# search once, not once per link.
for key in all default; do
    for setting in arp_ignore=1 arp_announce=2 rp_filter=1; do
        ip netns exec "$ns" sh -c "echo ${setting#*=} >/proc/sys/net/ipv4/conf/$key/${setting%=*}"
    done
done
{
    echo "link set lo up"
    echo "link set $peer_link up"
    echo "route add 192.0.2.0/24 dev $peer_link"
    i=0
    while read -r addr mac; do
        table=$((1000 + i))
        echo "link add link $peer_link name dv$i address $mac type macvlan mode bridge"
        echo "addr add $addr/32 dev dv$i"
        echo "link set dv$i up"
        echo "route add 192.0.2.0/24 dev dv$i table $table"
        echo "rule add from $addr lookup $table pref $table"
        i=$((i + 1))
    done <<<"$links"
} >"$work/links.batch"
ip -n "$ns" -batch "$work/links.batch"

log="$work/devsim.log"
verbose=()
if [ -n "${SORVEL_DEMO_LOG:-}" ]; then
    log="$SORVEL_DEMO_LOG"
    verbose=(--verbose)
fi
ip netns exec "$ns" "$devsim" --demo "$count" --report "$host_addr:$report_port" \
    --on-move "bash $(printf %q "$here/demo.sh") --move $(printf %q "$ns")" "${verbose[@]}" >"$log" 2>&1 &
devsim_pid=$!
for _ in $(seq 50); do
    grep -q "device(s) running" "$log" && break
    kill -0 "$devsim_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q "device(s) running" "$log"; then
    cat "$log" >&2
    die "the simulator did not start"
fi
echo "Simulated devices in namespace $ns (this host is $host_addr on $host_link):"
sed -n "/^#  /,+${count}p" "$log"
echo "Locked devices open with the password shown. Close the window or press Ctrl-C to end the demo."

# The window runs as the user who called sudo, with that user's display.
if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    keep=()
    for var in DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR QT_QPA_PLATFORM LANG; do
        if [ -n "${!var:-}" ]; then
            keep+=("$var=${!var}")
        fi
    done
    runuser -u "$SUDO_USER" -- env "${keep[@]}" "$@"
else
    "$@"
fi
