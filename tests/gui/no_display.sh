#!/bin/sh
# sorvel-search without a display says so and runs `sorvel search` instead.
# It runs here inside a network namespace of its own with only loopback up,
# so the search's broadcast stays inside it. Needs root (unshare -n).
prog="$1"
if ! unshare -n true 2>/dev/null; then
    echo "skipped: unshare -n is not permitted here"
    exit 77
fi
out=$(unshare -n sh -c 'ip link set lo up && exec env -u DISPLAY -u WAYLAND_DISPLAY \
      -u QT_QPA_PLATFORM "$0" --tries 1 --wait 100' "$prog" 2>&1)
rc=$?
echo "$out"
echo "$out" | grep -q "no display found" || { echo "FAIL: no notice"; exit 1; }
echo "$out" | grep -q "No Sorvel device found." || { echo "FAIL: sorvel search did not run"; exit 1; }
exit $rc
