#!/usr/bin/env python3
"""`sorvel` with input and output that must not hurt it, against
sorvel-devsim on the documented addresses (a network namespace of the test's
own whose loopback carries 192.0.2.0/24):

- file arguments (an inventory, a firmware file) that are a directory, a FIFO
  without a writer, a device, empty or larger than their bound are refused
  with exit 2 and error "file" at once, before anything is sent;
- an interrupt while the output is blocked (a reader that does not read)
  ends as the interrupt (130) and leaves only whole lines;
- device texts are escaped once in every output (the fleet table included);
- unknown commands and missing arguments are named as such;
- absent addresses, unknown models and unknown serials are spelled one way
  in every command.

Usage: sorvel_input_e2e.py SORVEL SORVEL_DEVSIM
"""
import fcntl
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docnet  # noqa: E402

docnet.enter(__file__, sys.argv[1:])
SORVEL, DEVSIM = (os.path.realpath(p) for p in sys.argv[1:3])
FAILURES = []
FAST = ["--tries", "2", "--wait", "300"]
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)

# A firmware name with an escape sequence and a backslash in it.
HOSTILE_NAME = "fw\x1b[2J\\x"
HOSTILE_SAFE = "fw\\x1B[2J\\\\x"     # as every output must show it, once escaped

DEVICES = [
    docnet.framed("192.0.2.7", "0x80005112", "0x0001", "02:5E:7A:C0:02:07"),
    docnet.framed("192.0.2.8", "0x80005140", "0x0001", "02:5E:7A:C0:02:08"),
    # A model the table does not know, without a WAN address or a serial.
    docnet.framed("192.0.2.12", "0x80009999", "0x0001", "02:5E:7A:C0:02:0C"),
    docnet.framed("192.0.2.13", "0x80005112", "0x0001", "02:5E:7A:C0:02:0D",
                  firmware={"name": HOSTILE_NAME, "version": "1.0"}),
] + [docnet.framed(f"192.0.2.{20 + i}", "0x80005140", "0x0001", f"02:5E:7A:C0:02:{20 + i:02X}")
     for i in range(8)]


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(args, timeout=60, **kw):
    env = dict(os.environ, SORVEL_PASSWORD="secret")
    return subprocess.run([SORVEL] + args, env=env, capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, cwd=work, **kw)


def one_json(r):
    try:
        return json.loads(r.stdout)
    except ValueError:
        return {}


work = tempfile.mkdtemp()
sim = docnet.Simulator(DEVSIM, SORVEL, work, DEVICES)
try:
    # --- file arguments ------------------------------------------------------
    os.mkdir(os.path.join(work, "folder"))
    os.mkfifo(os.path.join(work, "fifo"))
    open(os.path.join(work, "empty"), "w").close()
    with open(os.path.join(work, "huge"), "wb") as f:   # sparse: no space taken
        f.truncate(2 << 30)
    with open(os.path.join(work, "inventory-too-big.json"), "wb") as f:
        f.truncate((4 << 20) + 1)
    bad = [("folder", "directory"), ("fifo", "FIFO"), ("/dev/zero", "character device"),
           ("empty", "empty"), ("huge", "larger than")]
    uses = [("inventory", lambda f: ["status", "--inventory", f] + FAST),
            ("firmware file", lambda f: ["upgrade", "192.0.2.7", f, "--plain"] + FAST)]
    mark = sim.mark()
    for what, args in uses:
        for path, why in bad + [("inventory-too-big.json", "larger than 4 MiB")] * (what == "inventory"):
            # A refusal that blocked or read the whole file would run into
            # the timeout (and fail the test) rather than answer.
            r = run(["--json"] + args(path), timeout=20)
            out = one_json(r)
            check(r.returncode == 2 and out.get("error") == "file" and why in out.get("message", "")
                  and path in out.get("message", ""),
                  f"{what} {path}: {r.returncode} {r.stdout!r} {r.stderr!r}")
            r = run(args(path), timeout=20)
            check(r.returncode == 2 and why.encode() in r.stderr and not r.stdout,
                  f"{what} {path} (text): {r.returncode} {r.stderr!r}")
    check(sim.since(mark) == [], f"a refused file still sent requests: {sim.since(mark)[:3]}")

    # --- command words and missing arguments -------------------------------------
    cases = [
        (["bogus"], "unknown command 'bogus'"),
        (["--json", "bogus", "192.0.2.7"], "unknown command 'bogus'"),
        (["--password-fd", "0", "bogus"], "unknown command 'bogus'"),
        ([], "no command given"),
        (["acl"], "no command given after 'acl'"),
        (["acl", "bogus", "192.0.2.7"], "unknown command 'acl bogus'"),
        (["report", "talk"], "unknown command 'report talk'"),
        (["locate", "192.0.2.7"], "give on or off after the device addresses"),
        (["locate", "--all"], "give on or off after the device addresses"),
        (["upgrade", "192.0.2.7"], "give the firmware file after the device addresses"),
        (["locate", "on"], "give the device's address"),
        (["status"], "give the device's address"),
    ]
    for args, want in cases:
        r = run(args)
        text = (one_json(r).get("message", "") if "--json" in args else r.stderr.decode())
        check(r.returncode == 2 and want in text and "subcommand" not in text.lower(),
              f"sorvel {' '.join(args)}: {r.returncode} {text!r}")

    # --- one spelling per value ---------------------------------------------------
    # This computer's loopback is no address for a device elsewhere: refused
    # for one device and for several, as the address and as the gateway.
    for args in (["set", "192.0.2.7", "--address", "127.0.0.5"],
                 ["set", "192.0.2.7", "--gateway", "127.0.0.1"],
                 ["set", "192.0.2.20", "192.0.2.21", "--address-from", "127.0.0.5"],
                 ["set", "192.0.2.7", "192.0.2.13", "--gateway", "127.0.0.1"]):
        r = run(["--json"] + args + FAST)
        out = one_json(r)
        refused = out.get("refused") or [out]
        check(r.returncode == 2 and out.get("error") in ("bad_address", "refused_here") and
              all(d.get("reason") == "loopback" for d in refused) and
              "loopback" in out.get("message", ""), f"{' '.join(args)}: {r.returncode} {out}")

    r = run(["--json", "search", "--ip", "192.0.2.12", "--all"] + FAST)
    dev = (one_json(r).get("devices") or [{}])[0]
    r = run(["--json", "status", "192.0.2.12"] + FAST)
    st = one_json(r)
    for name, obj in (("search", dev), ("status", st)):
        check(obj.get("model", "x") is None and obj.get("model_id") == "0x80009999" and
              obj.get("sub_id") == "0x0001" and obj.get("wan_ip", "x") is None and
              obj.get("serial", "x") is None,
              f"{name} --json of an unknown model without WAN address and serial: {obj}")
    r = run(["search", "--ip", "192.0.2.12", "--all"] + FAST)
    row = [line for line in r.stdout.decode().splitlines() if "02:5E:7A:C0:02:0C" in line]
    check(len(row) == 1 and row[0].split()[0] == "0x80009999,0x0001" and row[0].split()[3] == "---",
          f"search row of the unknown model: {row}")
    r = run(["status", "192.0.2.12"] + FAST)
    text = r.stdout.decode()
    for line in ("Model:      0x80009999,0x0001", "WAN IP:     ---", "Serial:     ---"):
        check(line in text.splitlines(), f"status text lacks {line!r}: {text!r}")
    r = run(["status", "192.0.2.12", "192.0.2.7"] + FAST)
    text = r.stdout.decode()
    check(r.returncode == 0 and "0x80009999,0x0001" in text and "serial ---," in text and
          "none" not in text, f"fleet status text: {text!r}")
    r = run(["--json", "status", "192.0.2.12", "192.0.2.7"] + FAST)
    events = [json.loads(x) for x in r.stdout.decode().splitlines()]
    last = [e for e in events if e.get("type") == "device" and e.get("state") == "ok"
            and e.get("mac") == "02:5E:7A:C0:02:0C"]
    check(last and last[-1].get("serial", "x") is None and last[-1].get("model", "x") is None,
          f"fleet status JSON of the unknown model: {last}")

    # --- device texts escaped once -------------------------------------------------
    r = run(["--json", "status", "192.0.2.13"] + FAST)
    check(one_json(r).get("firmware_name") == HOSTILE_SAFE, f"status JSON: {r.stdout!r}")
    r = run(["status", "192.0.2.13"] + FAST)
    check(f"Firmware:   {HOSTILE_SAFE} 1.0" in r.stdout.decode().splitlines(),
          f"status text: {r.stdout!r}")
    for args in (["status", "192.0.2.13", "192.0.2.7"], ["status", "192.0.2.13", "192.0.2.7", "--json"]):
        r = run(args + FAST)
        out = r.stdout.decode()
        if "--json" in args:
            names = {json.loads(x).get("firmware_name") for x in out.splitlines()}
            check(HOSTILE_SAFE in names, f"fleet JSON firmware names: {names}")
        else:
            check(f"firmware {HOSTILE_SAFE} 1.0" in out and "\\\\x1B" not in out and "\x1b[2J" not in out,
                  f"fleet text escapes the device text once: {out!r}")

    # A refusal that quotes the device's firmware name: escaped once too.
    part_a = b"OTHER-FW".ljust(32, b"\0") + b"9.9".ljust(12, b"\0") + bytes(200)
    head = bytearray(96)
    head[0:4] = b"*FRM"
    head[64:80] = struct.pack("<HHIII", 1, 0, 96, len(part_a), 0)
    head[80:96] = struct.pack("<HHIII", 3, 0, 96 + len(part_a), 100, 0)
    with open(os.path.join(work, "other.frm"), "wb") as f:
        f.write(bytes(head) + part_a + bytes(100))
    r = run(["upgrade", "192.0.2.13", "other.frm", "--image"] + FAST)
    check(r.returncode == 2 and f"the device runs '{HOSTILE_SAFE}'".encode() in r.stderr,
          f"upgrade refusal naming the device's firmware: {r.returncode} {r.stderr!r}")
    r = run(["--json", "upgrade", "192.0.2.13", "other.frm", "--image"] + FAST)
    check(f"the device runs '{HOSTILE_SAFE}'" in one_json(r).get("message", ""),
          f"upgrade refusal in JSON: {r.stdout!r}")

    # --- an interrupt while the output is blocked -----------------------------------
    def blocked_run(args, room, wait_for):
        """Runs sorvel with stdout into a pipe of one page that nobody reads,
        filled but for `room` bytes; once wait_for() says the run is under
        way, interrupts it. Returns (exit code, stderr, what sorvel wrote)."""
        rfd, wfd = os.pipe()
        fcntl.fcntl(wfd, F_SETPIPE_SZ, 4096)
        fill = b"#" * (4096 - room - 1) + b"\n" if room < 4096 else b""
        os.write(wfd, fill)
        env = dict(os.environ, SORVEL_PASSWORD="secret")
        p = subprocess.Popen([SORVEL] + args, stdout=wfd, stderr=subprocess.PIPE, env=env,
                             stdin=subprocess.DEVNULL, cwd=work)
        os.close(wfd)
        deadline = time.monotonic() + 30
        while not wait_for() and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        p.send_signal(signal.SIGINT)
        try:
            _, err = p.communicate(timeout=30)   # it must end without a reader
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
            err += b" [did not end after the interrupt]"
        data = b""
        while True:
            chunk = os.read(rfd, 65536)
            if not chunk:
                break
            data += chunk
        os.close(rfd)
        return p.returncode, err, data[len(fill):]

    # One device: the search is answered, then the outcome meets a full pipe.
    mark = sim.mark()
    rc, err, data = blocked_run(["--json", "search", "--ip", "192.0.2.7"] + FAST, 0,
                                lambda: any("udp cmd 1 " in l for l in sim.since(mark)))
    # Nothing of the outcome fit: it is dropped whole, and the run ends.
    check(rc == 130 and b"Interrupted system call" not in err and data == b"" and
          b"not written" in err, f"blocked single-device output: {rc} {err!r} {data[:200]!r}")

    # Many devices: events fill the pipe while the run goes on.
    mark = sim.mark()
    rc, err, data = blocked_run(["--json", "status", "--all"] + FAST, 1500,
                                lambda: sum(" tcp " in l for l in sim.since(mark)) >= 3)
    lines = data.split(b"\n")
    check(rc == 130 and b"Interrupted system call" not in err and lines[-1] == b"",
          f"blocked fleet output: {rc} {err!r} ends with {data[-80:]!r}")
    for raw in lines[:-1]:
        try:
            json.loads(raw)
        except ValueError:
            check(False, f"blocked fleet output holds a cut line: {raw[:120]!r}")
finally:
    sim.stop()

if FAILURES:
    print(f"{len(FAILURES)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
