#!/usr/bin/python3
"""`sorvel report listen --metrics` under a flood of IP Address Reports.

A sender process sends 10,000 reports a second for a few seconds, from
20,000 different MACs (five times the listener's device bound) plus one
malformed datagram in a hundred, while this process scrapes /metrics over
and over and three slow scrapers ask for the page and never read it. Every scrape must answer with a page that parses; the figures
(scrapes, their times, what the listener counted, kernel drops) are printed,
not asserted on.

Usage: report_metrics_flood.py SORVEL [SECONDS]  (run with Debian's python3)
"""
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

SORVEL = os.path.realpath(sys.argv[1])
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 4.0
RATE = 10000
MACS = 20000
BOUND = 4096

SENDER = r'''
import socket, struct, sys, time
port, rate, seconds, macs = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
def report(i):
    mac = bytes([0x02, 0x5E, 0x7A, 0x0E]) + struct.pack(">H", i % macs)
    name = b"flood %d" % (i % macs)
    return (b"VELK" + bytes([3, 6]) + mac + bytes([1, len(name)]) + name +
            bytes([5, 4]) + socket.inet_aton("198.51.100.7") + bytes([11, 1, i % 4, 12, 1, i % 32]))
sent = malformed = 0
batch = rate // 100
start = time.monotonic()
while time.monotonic() - start < seconds:
    for _ in range(batch):
        if sent % 100 == 99:
            tx.sendto(b"XELK junk", ("127.0.0.1", port))
            malformed += 1
        else:
            tx.sendto(report(sent), ("127.0.0.1", port))
        sent += 1
    # keep to the rate: the next batch leaves at its time
    due = start + sent / rate
    delay = due - time.monotonic()
    if delay > 0:
        time.sleep(delay)
print(sent, malformed, time.monotonic() - start)
'''


def udp_drops(port):
    """Kernel drops of the listener's socket (/proc/net/udp, last column)."""
    with open("/proc/net/udp") as f:
        for line in f.readlines()[1:]:
            cols = line.split()
            if cols[1].endswith(":%04X" % port):
                return int(cols[-1])
    return None


def main():
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    log = tempfile.TemporaryFile("w+")
    listener = subprocess.Popen([SORVEL, "report", "listen", str(port), "--address", "127.0.0.1",
                                 "--metrics", "127.0.0.1:0", "--quiet", "--max-devices", str(BOUND)],
                                stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
    url = None
    try:
        deadline = time.time() + 15
        while url is None and time.time() < deadline and listener.poll() is None:
            log.seek(0)
            m = re.search(r"Serving metrics at (http://\S+)", log.read())
            url = m.group(1) if m else None
            time.sleep(0.05)
        if url is None:
            log.seek(0)
            print("FAIL: the listener did not start:", log.read(), file=sys.stderr)
            return 1

        # Scrapers that ask for a large page and never read it: the page waits
        # in their connections' buffers (and, once those are full, the
        # server's writes wait, up to its write timeout).
        host, http_port = url.split("//")[1].split("/")[0].split(":")
        stalled = []

        def stall_three():
            for _ in range(3):
                c = socket.socket()
                c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                c.connect((host, int(http_port)))
                c.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
                stalled.append(c)

        cpu0 = os.times()
        sender = subprocess.Popen([sys.executable, "-c", SENDER, str(port), str(RATE), str(SECONDS), str(MACS)],
                                  stdout=subprocess.PIPE, text=True)
        times, sizes, failures = [], [], []
        while sender.poll() is None:
            t0 = time.monotonic()
            try:
                with urllib.request.urlopen(url, timeout=10) as r:
                    page = r.read().decode("utf-8")
                families = list(text_string_to_metric_families(page))
                if not any(f.name == "sorvel_device_info" for f in families):
                    failures.append("a page without sorvel_device_info")
            except Exception as e:   # noqa: BLE001 - every failure is a finding
                failures.append(repr(e))
                continue
            times.append(time.monotonic() - t0)
            sizes.append(len(page))
            if not stalled and len(page) > 512 * 1024:
                stall_three()
                stalled_at = len(times)
        out, _ = sender.communicate(timeout=30)
        for c in stalled:
            c.close()
        sent, malformed, took = out.split()
        sent, malformed, took = int(sent), int(malformed), float(took)

        # Every datagram sent is counted by the listener or dropped by the
        # kernel, once the socket's queue has drained.
        deadline = time.time() + 10
        while True:
            with urllib.request.urlopen(url, timeout=10) as r:
                final, devices = {}, 0
                for fam in text_string_to_metric_families(r.read().decode("utf-8")):
                    for s in fam.samples:
                        if s.name == "sorvel_device_info":
                            devices += 1
                        elif "mac" not in s.labels:
                            final[s.name + "".join(f",{k}={v}" for k, v in sorted(s.labels.items()))] = s.value
            drops = udp_drops(port) or 0
            ok = final.get("sorvel_report_datagrams_total,result=ok", 0)
            bad = final.get("sorvel_report_datagrams_total,result=malformed", 0)
            if ok + bad + drops >= sent or time.time() > deadline:
                break
            time.sleep(0.1)
        cpu = os.times()
        print(f"sent {sent} datagrams ({malformed} malformed) in {took:.2f} s: {sent / took:.0f}/s")
        print(f"listener counted ok {ok:.0f}, malformed {bad:.0f}; kernel drops {drops}; "
              f"devices on the page {devices} (bound {BOUND}), dropped for the bound "
              f"{final.get('sorvel_report_devices_dropped_total,reason=bound', 0):.0f}")
        if times:
            print(f"scrapes answered {len(times)}: median {statistics.median(times) * 1000:.1f} ms, "
                  f"max {max(times) * 1000:.1f} ms, page {statistics.median(sizes) / 1024:.0f} KiB; "
                  f"scraper CPU {cpu.user - cpu0.user + cpu.system - cpu0.system:.2f} s")
        if stalled:
            print(f"3 stalled scrapers from scrape {stalled_at} on; "
                  f"{len(times) - stalled_at} scrapes answered after")
        problems = []
        if failures:
            problems.append(f"{len(failures)} scrapes failed: {failures[:3]}")
        if not times:
            problems.append("no scrape answered during the flood")
        if not stalled or len(times) <= stalled_at:
            problems.append("no scrape answered beside the stalled scrapers")
        if devices > BOUND:
            problems.append(f"{devices} devices kept, bound {BOUND}")
        if ok + bad + drops != sent:
            problems.append(f"{sent} sent, but {ok + bad} counted and {drops} dropped by the kernel")
        reports = ok   # MACs in turn: beyond the bound each report is a new device
        if devices != min(BOUND, MACS, reports):
            problems.append(f"{devices} devices on the page, not {min(BOUND, MACS, reports)}")
        dropped = final.get("sorvel_report_devices_dropped_total,reason=bound", 0)
        if MACS > BOUND and dropped != max(reports - BOUND, 0):
            problems.append(f"{dropped:.0f} devices dropped for the bound, not {reports - BOUND:.0f}")
        for p in problems:
            print("FAIL:", p, file=sys.stderr)
        return 1 if problems else 0
    finally:
        listener.terminate()
        try:
            listener.wait(timeout=10)
        except subprocess.TimeoutExpired:
            listener.kill()


sys.exit(main())
