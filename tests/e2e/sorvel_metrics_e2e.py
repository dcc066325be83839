#!/usr/bin/python3
"""`sorvel report listen --metrics` and `--textfile` against sorvel-devsim.

Simulated devices on 127.0.13.x send IP Address Reports, some with hostile
names (quotes, backslashes, line feeds, bytes that are not UTF-8), one of the
legacy generation and one with out-of-range values. The page on /metrics is
parsed with prometheus_client's parser (and checked by promtool when it is
there): every device appears once with the values it sent, the names come
back as sent (invalid bytes as U+FFFD), and the malformed datagrams sent
beside them are counted. Then --stale drops a silent device and --textfile
writes the same page into a file that is replaced whole.

Usage: sorvel_metrics_e2e.py SORVEL SORVEL_DEVSIM  (run with Debian's python3)
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

SORVEL, DEVSIM = (os.path.realpath(a) for a in sys.argv[1:3])
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# name bytes as the device sends them, and what the page must give back
DEVICES = [
    dict(mac="02:5E:7A:0D:00:02", name=b"Depot 7", signal=3, rssi=27, wan="203.0.113.2"),
    dict(mac="02:5E:7A:0D:00:03", name=b'quote " and back \\ slash', signal=1, rssi=9),
    dict(mac="02:5E:7A:0D:00:04", name=b"line one\nline two\\n\"} 1", signal=2, rssi=31),
    dict(mac="02:5E:7A:0D:00:05", name=b"caf\xe9 \xff\xfe gw \xe2\x82", signal=0, rssi=0),
    # out of range on the wire: the report gives 0
    dict(mac="02:5E:7A:0D:00:06", name="\u00fcber\u2603".encode(), signal=7, rssi=45, want=(0, 0)),
]


# Legacy devices, and their model as every command spells it: the model
# table's name, or for a code the table does not know "legacy" and the code
# (as `sorvel search --all` shows the device).
LEGACY = [
    dict(code="0x0101", serial=1337, name="old unit", model="Sorvel 1101"),
    dict(code="0x0103", serial=4711, name="older unit", model="legacy,0x0103"),
]


def device_file(work):
    devices = []
    for i, d in enumerate(DEVICES):
        report = {"name_hex": d["name"].hex(), "signal": d["signal"], "rssi": d["rssi"]}
        if "wan" in d:
            report["wan_ip"] = d["wan"]
        devices.append({"generation": "framed", "address": f"127.0.13.{i + 2}", "id": "0x80005140",
                        "model": "0x0001", "mac1": d["mac"], "report": report})
    # Legacy devices: the MAC comes from the model code and serial number.
    for i, d in enumerate(LEGACY):
        devices.append({"generation": "legacy", "address": f"127.0.13.{20 + i}", "id": "0x1A2B3C4D",
                        "model": d["code"], "serial": d["serial"], "reply_form": "0x81",
                        "report": {"name": d["name"]}})
    path = os.path.join(work, "devices.json")
    with open(path, "w") as f:
        json.dump({"devices": devices}, f)
    return path


class Listener:
    """sorvel report listen with the given options; knows its metrics URL."""

    def __init__(self, work, udp_port, *options):
        self.log = open(os.path.join(work, f"listen-{udp_port}.log"), "w+")
        self.p = subprocess.Popen([SORVEL, "report", "listen", str(udp_port), "--address", "127.0.0.1",
                                   *options], stdout=subprocess.DEVNULL, stderr=self.log,
                                  start_new_session=True)
        self.url = None
        self.udp_port = udp_port

    def wait_ready(self, want_url):
        deadline = time.time() + 15
        while time.time() < deadline and self.p.poll() is None:
            self.log.seek(0)
            text = self.log.read()
            m = re.search(r"Serving metrics at (http://\S+)", text)
            if m:
                self.url = m.group(1)
            if "Listening for IP Address Reports" in text and (self.url or not want_url):
                return True
            time.sleep(0.05)
        return False

    def page(self):
        with urllib.request.urlopen(self.url, timeout=10) as r:
            check(r.headers.get("Content-Type", "").startswith("text/plain; version=0.0.4"),
                  f"content type {r.headers.get('Content-Type')}")
            return r.read().decode("utf-8")

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
        try:
            self.p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        self.log.seek(0)
        return self.p.returncode, self.log.read()


def parse(page):
    """{family: [(labels, value)]} through the real parser."""
    out = {}
    for fam in text_string_to_metric_families(page):
        for s in fam.samples:
            out.setdefault(s.name, []).append((s.labels, s.value))
    return out


def by_mac(samples, name):
    return {labels["mac"]: (labels, value) for labels, value in samples.get(name, [])}


def wait_for(get, done, seconds=20):
    """Polls get() until done(result) or the time is up; the last result."""
    deadline = time.time() + seconds
    result = get()
    while not done(result) and time.time() < deadline:
        time.sleep(0.1)
        result = get()
    return result


def promtool_check(page):
    promtool = shutil.which("promtool")
    if not promtool:
        print("promtool not found: the page is checked by the Python parser only")
        return
    r = subprocess.run([promtool, "check", "metrics"], input=page.encode(), capture_output=True)
    check(r.returncode == 0, f"promtool check metrics: {r.returncode} {r.stdout!r} {r.stderr!r}")


def main():
    work = tempfile.mkdtemp(prefix="sorvel-metrics-")
    sim = None
    listeners = []
    try:
        # --- the served page -------------------------------------------------
        port = free_udp_port()
        started = time.time()
        listener = Listener(work, port, "--metrics", "127.0.0.1:0", "--quiet")
        listeners.append(listener)
        if not listener.wait_ready(True):
            check(False, "listener did not start: " + listener.stop()[1])
            return
        sim = subprocess.Popen([DEVSIM, "--config", device_file(work), "--report", f"127.0.0.1:{port}",
                                "--report-rate", "60"], stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(work, "sim.log"), "w"))
        # Datagrams that are not reports: no signature, empty, over-long.
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for junk in (b"XELK\x01\x03abc", b"", b"VELK" + b"\x01\x28" + b"x" * 200):
            tx.sendto(junk, ("127.0.0.1", port))
        tx.close()

        want = len(DEVICES) + len(LEGACY)
        page = wait_for(listener.page,
                        lambda p: len(by_mac(parse(p), "sorvel_reports_total")) == want and
                        all(v >= 2 for _, v in by_mac(parse(p), "sorvel_reports_total").values()))
        samples = parse(page)
        info = by_mac(samples, "sorvel_device_info")
        signal = by_mac(samples, "sorvel_report_signal_level")
        rssi = by_mac(samples, "sorvel_report_rssi")
        last = by_mac(samples, "sorvel_report_last_timestamp_seconds")
        counts = by_mac(samples, "sorvel_reports_total")
        wan = by_mac(samples, "sorvel_report_wan_info")
        check(len(info) == want, f"{len(info)} devices on the page, not {want}: {sorted(info)}")
        for i, d in enumerate(DEVICES):
            mac = d["mac"]
            if mac not in info:
                check(False, f"{mac} missing from the page")
                continue
            labels = info[mac][0]
            check(labels["name"] == d["name"].decode("utf-8", errors="replace"),
                  f"{mac}: name {labels['name']!r} for {d['name']!r}")
            check(labels["lan_ip"] == f"127.0.13.{i + 2}", f"{mac}: lan_ip {labels}")
            check(labels["model"] != "", f"{mac}: no model {labels}")
            want_signal, want_rssi = d.get("want", (d["signal"], d["rssi"]))
            check(signal[mac][1] == want_signal, f"{mac}: signal {signal[mac]}")
            check(rssi[mac][1] == want_rssi, f"{mac}: rssi {rssi[mac]}")
            check(started - 1 <= last[mac][1] <= time.time() + 1, f"{mac}: last report at {last[mac]}")
            check(counts[mac][1] >= 2, f"{mac}: {counts[mac]} reports")
            if "wan" in d:
                check(wan.get(mac, ({}, 0))[0].get("wan_ip") == d["wan"], f"{mac}: wan {wan.get(mac)}")
        for d in LEGACY:
            legacy = [labels for mac, (labels, _) in info.items() if labels["name"] == d["name"]]
            check(len(legacy) == 1 and legacy[0]["model"] == d["model"],
                  f"legacy device of code {d['code']}: {legacy}")

        datagrams = {labels["result"]: v for labels, v in samples["sorvel_report_datagrams_total"]}
        check(datagrams.get("malformed") == 3, f"datagrams {datagrams}")
        check(datagrams.get("ok", 0) >= sum(v for _, v in counts.values()), f"datagrams {datagrams}")
        start_time = samples["sorvel_report_listener_start_time_seconds"][0][1]
        check(started - 1 <= start_time <= time.time(), f"start time {start_time}")
        # The raw page: one line per sample, no raw line feed in a name.
        check("line one\\nline two\\\\n\\\"} 1" in page, "the line-feed name is not escaped on the page")
        promtool_check(page)
        sim.terminate()
        sim.wait(timeout=10)
        sim = None
        rc, log = listener.stop()
        check(rc == 0, f"listener exit {rc}: {log}")

        # --- a silent device leaves the page (--stale) -----------------------
        port = free_udp_port()
        listener = Listener(work, port, "--metrics", "127.0.0.1:0", "--quiet", "--stale", "1")
        listeners.append(listener)
        check(listener.wait_ready(True), "stale listener did not start")
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        report = b"VELK" + bytes([3, 6]) + bytes.fromhex("025E7A0D0077") + bytes([1, 5]) + b"brief"
        tx.sendto(report, ("127.0.0.1", port))
        tx.close()
        seen = wait_for(listener.page, lambda p: "02:5E:7A:0D:00:77" in p)
        check("02:5E:7A:0D:00:77" in seen, "reported device never appeared")
        gone = wait_for(listener.page, lambda p: "02:5E:7A:0D:00:77" not in p, 15)
        check("02:5E:7A:0D:00:77" not in gone, "silent device still on the page after --stale 1")
        dropped = {labels["reason"]: v for labels, v in parse(gone)["sorvel_report_devices_dropped_total"]}
        check(dropped == {"bound": 0, "stale": 1}, f"dropped {dropped}")
        listener.stop()

        # --- the text file ----------------------------------------------------
        folder = os.path.join(work, "textfile")
        os.mkdir(folder)
        path = os.path.join(folder, "sorvel.prom")
        port = free_udp_port()
        listener = Listener(work, port, "--textfile", path, "--interval", "0.2", "--quiet")
        listeners.append(listener)
        check(listener.wait_ready(False), "textfile listener did not start")
        check(os.path.exists(path), "no text file at start")
        tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        name = b'file "gw"\n\xff'
        report = b"VELK" + bytes([3, 6]) + bytes.fromhex("025E7A0D0088") + bytes([1, len(name)]) + name

        def read_file():
            tx.sendto(report, ("127.0.0.1", port))
            with open(path, encoding="utf-8") as f:
                return f.read()
        text = wait_for(read_file, lambda t: "02:5E:7A:0D:00:88" in t)
        tx.close()
        info = by_mac(parse(text), "sorvel_device_info")
        check(info.get("02:5E:7A:0D:00:88", ({}, 0))[0].get("name") == name.decode("utf-8", "replace"),
              f"text file: {info}")
        promtool_check(text)
        rc, log = listener.stop()
        check(rc == 0, f"textfile listener exit {rc}: {log}")
        check(os.listdir(folder) == ["sorvel.prom"], f"left in the folder: {os.listdir(folder)}")

        # --- refusals ----------------------------------------------------------
        for args, message in ((["--metrics", "localhost:80"], "--metrics wants"),
                              (["--metrics", "127.0.0.1:70000"], "--metrics wants"),
                              (["--interval", "5"], "--interval"),
                              (["--stale", "5"], "go with --metrics or --textfile")):
            r = subprocess.run([SORVEL, "report", "listen", str(free_udp_port()), "--address", "127.0.0.1",
                                *args], capture_output=True, timeout=10)
            check(r.returncode == 2 and message in r.stderr.decode(),
                  f"{args}: exit {r.returncode} {r.stderr!r}")
        # The metrics port held by another socket.
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        r = subprocess.run([SORVEL, "report", "listen", str(free_udp_port()), "--address", "127.0.0.1",
                            "--metrics", f"127.0.0.1:{holder.getsockname()[1]}"], capture_output=True,
                           timeout=10)
        holder.close()
        check(r.returncode != 0 and b"cannot serve metrics" in r.stderr, f"held port: {r.returncode} {r.stderr!r}")
        # The metrics port held by another listener of the same user: the
        # second must not share it (scrapes would go to either at random).
        first = Listener(work, free_udp_port(), "--metrics", "127.0.0.1:0", "--quiet")
        listeners.append(first)
        if first.wait_ready(True):
            taken = first.url.split("//")[1].split("/")[0]
            try:
                r = subprocess.run([SORVEL, "--json", "report", "listen", str(free_udp_port()), "--address",
                                    "127.0.0.1", "--metrics", taken, "--quiet"], capture_output=True, timeout=5)
                out = r.stdout.decode().strip().splitlines()
                answer = json.loads(out[-1]) if out else {}
                check(r.returncode == 1 and answer.get("error") == "port_busy",
                      f"port of another listener: exit {r.returncode} {r.stdout!r} {r.stderr!r}")
            except subprocess.TimeoutExpired as e:
                check(False, f"a second listener served the port {taken} of the first: {e.stderr!r}")
        else:
            check(False, "first listener did not start: " + first.stop()[1])
    finally:
        if sim is not None:
            sim.kill()
            sim.wait()
        for l in listeners:
            l.stop()
        shutil.rmtree(work, ignore_errors=True)


main()
if failures:
    print(f"{len(failures)} check(s) failed", file=sys.stderr)
    sys.exit(1)
print("metrics page, stale time and text file as expected")
