#!/bin/sh
# Removes the lab namespaces of test processes that no longer run (a test
# killed by its timeout cannot clean up after itself).
command -v ip >/dev/null 2>&1 || exit 0
[ "$(id -u)" = 0 ] || exit 0
ip netns list 2>/dev/null | awk '{print $1}' | while read -r ns; do
    case "$ns" in
    sorvel-iph-*)
        pid=${ns#sorvel-iph-}
        pid=${pid%%-*}
        [ -d "/proc/$pid" ] || ip netns del "$ns"
        ;;
    esac
done
exit 0
