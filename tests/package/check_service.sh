#!/usr/bin/env bash
# Checks the report exporter's systemd unit as shipped: systemd-analyze
# verifies it (with ExecStart pointed at the program of the build tree, which
# is not installed here), its exposure stays at or below 2.0 ("OK") in
# systemd-analyze security, and the command line the unit runs, with the
# default settings file read as systemd reads it, is one that sorvel takes.
# Skipped (77) where systemd-analyze is missing.
# Usage: check_service.sh SOURCE_DIR SORVEL
set -euo pipefail
src=$(realpath "$1")
sorvel=$(realpath "$2")
command -v systemd-analyze >/dev/null || { echo "skipped: no systemd-analyze"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unit="$src/packaging/sorvel-report-exporter.service"
defaults="$src/packaging/sorvel-report-exporter.default"

sed -e "s|^ExecStart=/usr/bin/sorvel |ExecStart=$sorvel |" \
    -e "s|^EnvironmentFile=.*|EnvironmentFile=$defaults|" \
    -e "/^Documentation=/d" "$unit" > "$work/sorvel-report-exporter.service"
grep -q "^ExecStart=$sorvel " "$work/sorvel-report-exporter.service" || { echo "FAIL: no ExecStart of sorvel"; exit 1; }
out=$(systemd-analyze verify "$work/sorvel-report-exporter.service" 2>&1) || true
if [ -n "$out" ]; then
    echo "FAIL: systemd-analyze verify:" >&2
    echo "$out" >&2
    exit 1
fi
systemd-analyze security --offline=true --threshold=20 --no-pager "$work/sorvel-report-exporter.service" |
    tail -1
for key in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
           "RestrictAddressFamilies=AF_INET AF_UNIX" CapabilityBoundingSet= ; do
    grep -qx "$key" "$unit" || { echo "FAIL: the unit lacks $key" >&2; exit 1; }
done
if grep -q '^\[Install\]' "$unit" && [ -e "$src/packaging/postinst.in" ] &&
   grep -q 'systemctl' "$src/packaging/postinst.in"; then
    echo "FAIL: the package's postinst calls systemctl; the service is to be installed, not enabled" >&2
    exit 1
fi

# The unit's command line with the defaults, expanded as systemd does
# (${VAR} within a word, $VAR alone split on white space), must start the
# listener and its metrics server. As root it runs in a network namespace of
# its own (the default ports are fixed); otherwise --help after it makes
# sorvel check the option values and stop.
set -a
# shellcheck disable=SC1090
. "$defaults"
set +a
exec_line=$(sed -n 's/^ExecStart=\/usr\/bin\/sorvel //p' "$unit")
args=()
for word in $exec_line; do
    if [ "$word" = '$EXTRA_OPTIONS' ]; then
        for w in $EXTRA_OPTIONS; do args+=("$w"); done
        continue
    fi
    while [[ $word =~ \$\{([A-Z_]+)\} ]]; do
        name=${BASH_REMATCH[1]}
        word=${word/"${BASH_REMATCH[0]}"/${!name}}
    done
    args+=("$word")
done
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$sorvel" "${args[@]}" 2>"$work/run.log" &
    pid=$!
    for _ in $(seq 100); do
        grep -q "Listening for IP Address Reports" "$work/run.log" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    grep -q "Serving metrics at http://$METRICS_ADDRESS:$METRICS_PORT/metrics" "$work/run.log" &&
        grep -q "Listening for IP Address Reports on UDP port $REPORT_PORT" "$work/run.log" ||
        { echo "FAIL: sorvel ${args[*]}:" >&2; cat "$work/run.log" >&2; exit 1; }
else
    "$sorvel" "${args[@]}" --help >/dev/null || { echo "FAIL: sorvel refuses: ${args[*]}" >&2; exit 1; }
fi
echo "unit verified; sorvel ${args[*]}"
