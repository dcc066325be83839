#!/usr/bin/env bash
# The window driven through AT-SPI (atspi_window_lab.py) against simulated
# devices: a network namespace of this test's own, with scripts/demo.sh's
# devices inside it, an X server (Xvfb) and a session bus with the
# accessibility bus of at-spi2-core.
#   atspi_window_lab.sh BIN_DIR DEMO_SCRIPT [SHOT_FOLDER]
# Needs root for the network namespaces; exits 77 (skipped) otherwise.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BIN_DIR DEMO_SCRIPT [SHOT_FOLDER]" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ]; then
    echo "atspi-lab: skipped, needs root for its network namespace"
    exit 77
fi
bin=$1 demo=$2 shots=${3:-}
here="$(cd "$(dirname "$0")" && pwd)"
# Debian's python3, which has pyatspi.
export PATH="/usr/bin:/bin:/usr/sbin:/sbin:$PATH"
# The demonstration devices in namespace sorvel-atspi-PID, reached from a
# namespace of this test's own that stands in for the host.
exec unshare -n -- bash -c '
    ip link set lo up
    SORVEL_DEMO_NS="sorvel-atspi-$$" SORVEL_BIN="$1" bash "$2" 3 -- \
        dbus-run-session -- xvfb-run -a -s "-screen 0 1600x900x24" \
        python3 "$3" "$1/sorvel-search" "Sorvel 5101" "$4"
' atspi-lab "$bin" "$demo" "$here/atspi_window_lab.py" "$shots"
