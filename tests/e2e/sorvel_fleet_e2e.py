#!/usr/bin/env python3
"""`sorvel` over a dozen simulated devices at once (sorvel-devsim in shared
mode on 127.0.30.x, found by broadcast on the loopback of a network namespace
the test creates):

- an inventory written by `search --json` and by `search --csv` replayed by
  status and by login (with a per-device password file);
- --all of every command leaves a device of an unknown model out and names it;
- an upgrade of all devices is refused: they are of two models (exit 2,
  nothing sent);
- an upgrade of one model in one call where one device refuses the
  password: it alone is reported, the exit code is 1, the others finish;
- `--dry-run` sends nothing but the search (the simulator's log shows it);
- on a terminal each device's live line fits the terminal's width, and a
  terminal with fewer rows than devices gets a line per event instead;
- sequential addresses given to a selection by model and found there by the
  next search;
- SIGINT during a fleet upgrade: exit 130, the cut-off devices named, every
  session the run opened closed;
- SIGINT in the check of the restart after the firmware was written: those
  devices count as succeeded, with the note that the wait was cut short;
- the restart check of an upgrade under a model table with a short flash
  wait: a device back at once and one back after a slow restart are done
  with their new firmware, one that never comes back is reported as not
  answering (exit 1), as the simulator's log of status reads shows; the
  single-address form does the same;
- a device that refuses its netmask gets no save and no restart, and its
  session is ended; the others are done.

Usage: sorvel_fleet_e2e.py SORVEL SORVEL_DEVSIM SORVEL_MODELTABLE MODELS_CSV
"""
import fcntl
import json
import os
import pty
import re
import shutil
import signal
import subprocess
import struct
import sys
import tempfile
import termios
import time

SORVEL, DEVSIM, MODELTABLE, MODELS_CSV = (os.path.realpath(p) for p in sys.argv[1:5])

# The simulator's shared mode binds UDP 4800 on every address: the test runs
# in a network namespace of its own (a user namespace as well where it is not
# root), so that it meets no other test's devices or ports.
if os.environ.get("SORVEL_FLEET_NS") != "1":
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    probe = subprocess.run(unshare + ["true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no network namespace of its own:", probe.stderr.decode().strip())
        sys.exit(77)
    inner = "ip link set lo up && exec \"$0\" \"$@\""
    sys.exit(subprocess.run(unshare + ["sh", "-c", inner, sys.executable, os.path.abspath(__file__),
                                       SORVEL, DEVSIM, MODELTABLE, MODELS_CSV],
                            env=dict(os.environ, SORVEL_FLEET_NS="1")).returncode)
FAILURES = []
TIMING = ["--tries", "2", "--wait", "300"]
BAD = "127.0.30.3"                   # the device whose password differs (first model)
MODEL_A, MODEL_B = "Sorvel 7310", "Sorvel 6104"


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)


def devices():
    out = []
    for i in range(12):
        ip = f"127.0.30.{2 + i}"
        b = i % 3 == 2               # 4 devices of the second model
        out.append({"generation": "framed", "address": ip,
                    "id": "0x80005150" if b else "0x80005140",
                    "model": "0x0004" if b else "0x0001",
                    "mac1": f"02:5E:7A:1E:00:{2 + i:02X}", "reply_form": 40 if b else 24,
                    "password": "other" if ip == BAD else "admin"})
    return out


DEVICES = devices()
MAC = {d["address"]: d["mac1"] for d in DEVICES}


def run(args, password="admin", timeout=60, cwd=None, **kw):
    env = dict(os.environ)
    env.pop("SORVEL_PASSWORD", None)
    if password is not None:
        env["SORVEL_PASSWORD"] = password
    return subprocess.run([SORVEL] + args, env=env, capture_output=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, cwd=cwd or work, **kw)


def write_devices(faults=None, after=None):
    """devices.json with faults and a firmware given with a write per address."""
    devs = []
    for d in DEVICES:
        d = dict(d)
        if faults and d["address"] in faults:
            d["faults"] = faults[d["address"]]
        if after:
            d["firmware_after_write"] = after
        devs.append(d)
    with open(os.path.join(work, "devices.json"), "w") as f:
        json.dump({"mode": "shared", "devices": devs}, f)


def lines(out):
    objs = []
    for raw in out.decode().splitlines():
        try:
            objs.append(json.loads(raw))
        except ValueError:
            check(False, f"not a JSON line: {raw!r}")
    return objs


def summary(objs):
    s = [o for o in objs if o.get("type") == "summary"]
    check(len(s) == 1 and objs and objs[-1] is s[-1], f"one summary object at the end: {objs[-3:]}")
    return s[-1] if s else {}


def final_states(objs):
    """The last event of each device: MAC -> object."""
    out = {}
    for o in objs:
        if o.get("type") == "device":
            out[o["mac"]] = o
    return out


class Sim:
    def __init__(self, extra=()):
        self.log = open(os.path.join(work, "sim.log"), "a+")
        self.proc = subprocess.Popen([DEVSIM, "--config", "devices.json", "--verbose", *extra],
                                     cwd=work, stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(50):
            r = run(["--json", "search", "--ip", "127.0.30.2", "--tries", "1", "--wait", "200"])
            if r.returncode == 0:
                break
            time.sleep(0.1)

    def mark(self):
        self.log.flush()
        return os.path.getsize(self.log.name)

    def since(self, mark):
        with open(self.log.name) as f:
            f.seek(mark)
            return f.read().splitlines()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.log.close()


def on_terminal(args, rows, columns):
    """Runs sorvel with its standard output on a pseudo-terminal of this size;
    returns the exit code and all it printed there."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    env = dict(os.environ, SORVEL_PASSWORD="admin")
    p = subprocess.Popen([SORVEL] + args, stdout=slave, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL, env=env, cwd=work)
    os.close(slave)
    out = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:         # EIO: the program has ended
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    return p.wait(timeout=60), out.decode(errors="replace")


def search():
    r = run(["--json", "search"] + TIMING)
    check(r.returncode == 0, f"search: {r.returncode} {r.stderr!r}")
    return json.loads(r.stdout)["devices"] if r.returncode == 0 else []


work = tempfile.mkdtemp()
write_devices()
rom = os.path.join(work, "fw.rom")
with open(rom, "wb") as f:
    f.write(os.urandom(96 * 1024))

sim = Sim()
try:
    # --- inventories written by search and replayed -------------------------
    r = run(["--json", "search"] + TIMING)
    with open(os.path.join(work, "inv.json"), "wb") as f:
        f.write(r.stdout)
    found = json.loads(r.stdout)["devices"]
    check(sorted(d["mac"] for d in found) == sorted(MAC.values()),
          f"search finds the twelve devices: {[d['mac'] for d in found]}")
    r = run(["--json", "status", "--inventory", "inv.json"] + TIMING, password=None)
    objs = lines(r.stdout)
    s = summary(objs)
    states = final_states(objs)
    check(r.returncode == 0 and s.get("ok") is True and s.get("succeeded") == 12,
          f"status of the JSON inventory: {r.returncode} {s}")
    check(sorted(states) == sorted(MAC.values()) and
          all(o["state"] == "ok" and o["password_set"] is True for o in states.values()),
          f"status of every device: {states}")

    r = run(["search", "--csv"] + TIMING)
    with open(os.path.join(work, "inv.csv"), "wb") as f:
        f.write(r.stdout)
    book = os.path.join(work, "passwords")
    with open(book, "w") as f:
        f.write(f"# per device\n{MAC[BAD].lower()} other\n* admin\n")
    os.chmod(book, 0o644)
    mark = sim.mark()
    r = run(["--password-file", book, "login", "--inventory", "inv.csv"] + TIMING, password=None)
    check(r.returncode == 2 and b"chmod 600" in r.stderr,
          f"a password file others may read: {r.returncode} {r.stderr!r}")
    check(not [l for l in sim.since(mark) if " tcp cmd " in l],
          "a refused password file still opened sessions")
    os.chmod(book, 0o600)
    r = run(["--password-file", book, "login", "--inventory", "inv.csv"] + TIMING, password=None)
    text = r.stdout.decode()
    check(r.returncode == 0 and "12 device(s) succeeded" in text,
          f"login of the CSV inventory with per-device passwords: {r.returncode} {text!r} "
          f"{r.stderr!r}")

    # The single-address form takes its device's line of a keyed file.
    with open(book, "w") as f:
        f.write(f"{BAD} other\n")
    r = run(["--password-file", book, "login", BAD] + TIMING, password=None)
    check(r.returncode == 0, f"keyed file, single device: {r.returncode} {r.stderr!r}")
    r = run(["--json", "--password-file", book, "login", "127.0.30.2"] + TIMING, password=None)
    out = json.loads(r.stdout) if r.stdout else {}
    check(r.returncode == 2 and out.get("error") == "file" and "127.0.30.2" in out.get("message", ""),
          f"keyed file without the device: {r.returncode} {out}")

    # --- the live view on a terminal ------------------------------------------
    # One row per device, redrawn by moving the cursor up a row per device:
    # every line fits the terminal's width (a wider one wraps and the redraw
    # lands on the wrong rows), and a terminal with fewer rows than devices
    # gets a line per event instead.
    rc, out = on_terminal(["status", "--all"] + TIMING, rows=40, columns=60)
    live = [seg.split("\r\n")[0] for seg in out.split("\r\x1b[2K")[1:]]
    ups = [int(n) for n in re.findall(r"\x1b\[(\d+)A", out)]
    check(rc == 0 and live and ups and max(ups) == 12 and "12 device(s) succeeded" in out,
          f"live view of 12 devices: {rc} {ups} {out[-300:]!r}")
    check(all(len(line) < 60 for line in live),
          f"live lines wider than the terminal's 60 columns: {[l for l in live if len(l) >= 60][:2]}")
    rc, out = on_terminal(["status", "--all"] + TIMING, rows=10, columns=200)
    check(rc == 0 and "\x1b[" not in out and "12 device(s) succeeded" in out and
          out.count(": load configuration") == 12,
          f"12 devices on a terminal of 10 rows: a line per event: {rc} {out[:300]!r}")

    # --- an upgrade of all of them: two models, refused ------------------------
    mark = sim.mark()
    for extra in ([], ["--dry-run"]):
        r = run(["--json", "upgrade", "--all", rom, "--plain"] + extra + TIMING, timeout=60)
        out = json.loads(r.stdout) if r.stdout else {}
        check(r.returncode == 2 and out.get("error") == "refused_here" and
              out.get("reason") == "mixed_models" and "one model" in out.get("message", ""),
              f"upgrade --all over two models {extra}: {r.returncode} {out}")
    check(not [l for l in sim.since(mark) if " tcp " in l],
          "the refused upgrade over two models opened sessions")

    # --- an upgrade of one model, one device refusing the password -----------
    a_macs = sorted(d["mac1"] for d in DEVICES if d["model"] == "0x0001")
    r = run(["--json", "upgrade", "--model", MODEL_A, rom, "--plain"] + TIMING, timeout=120)
    objs = lines(r.stdout)
    s = summary(objs)
    states = final_states(objs)
    failed = [d["mac"] for d in s.get("failed", [])]
    check(r.returncode == 1 and s.get("ok") is False and failed == [MAC[BAD]] and
          s["failed"][0]["error"] == "auth" and s.get("succeeded") == len(a_macs) - 1,
          f"fleet upgrade with one bad password: {r.returncode} {s}")
    check(all(o["state"] == ("failed" if m == MAC[BAD] else "ok") for m, o in states.items()) and
          sorted(states) == a_macs, f"fleet upgrade states: {states}")
    # The refused password is the device's refusal; the others are done, and
    # the summary counts them so.
    check(all(o.get("outcome") == ("refused_by_device" if m == MAC[BAD] else "done")
              for m, o in states.items()), f"fleet upgrade outcomes: {states}")
    check(s.get("outcomes", {}).get("done") == len(a_macs) - 1 and
          s["outcomes"].get("refused_by_device") == 1 and
          sum(s["outcomes"].values()) == len(a_macs) and
          s["failed"][0].get("outcome") == "refused_by_device",
          f"fleet upgrade outcome counts: {s.get('outcomes')}")

    # --- dry runs send nothing but the search --------------------------------
    mark = sim.mark()
    r = run(["--json", "set", "--model", MODEL_B, "--address-from", "127.0.31.10", "--dry-run"] +
            TIMING)
    plan = json.loads(r.stdout) if r.returncode == 0 else {}
    want = [f"127.0.31.{10 + i}" for i in range(4)]
    got = [next((s for s in d["steps"] if s.startswith("set IP address ")), "")[15:]
           for d in plan.get("devices", [])]
    check(got == want, f"dry run of sequential addresses: {r.returncode} {plan} {r.stderr!r}")
    r = run(["upgrade", "--model", MODEL_A, rom, "--plain", "--dry-run"] + TIMING)
    check(r.returncode == 0 and
          r.stdout.decode().count("login, firmware transfer, logout") == len(a_macs),
          f"dry run of an upgrade: {r.returncode} {r.stdout!r}")
    # Requests only: a session of the run before may still be logged as closed.
    sent = [l for l in sim.since(mark) if " cmd " in l]
    check(sent and all(" udp cmd 1 " in l for l in sent),
          f"a dry run sent more than the search: {[l for l in sent if ' udp cmd 1 ' not in l]}")

    # --- a selection that matches nothing ------------------------------------
    r = run(["--json", "status", "--model", "Sorvel 9999"] + TIMING)
    out = json.loads(r.stdout) if r.stdout else {}
    check(r.returncode == 1 and out.get("ok") is False and "Sorvel 9999" in out.get("message", "")
          and "broadcast" in out.get("message", ""),
          f"no device matched: {r.returncode} {out}")

    # --- sequential addresses by model, found there next ---------------------
    b_devices = sorted((d for d in DEVICES if d["model"] == "0x0004"),
                       key=lambda d: int(d["address"].rsplit(".", 1)[1]))
    r = run(["--json", "set", "--model", MODEL_B, "--address-from", "127.0.31.10"] + TIMING,
            timeout=120)
    s = summary(lines(r.stdout))
    check(r.returncode == 0 and s.get("succeeded") == 4, f"set --address-from: {r.returncode} {s}")
    at = {d["mac"]: d["lan_ip"] for d in search()}
    for i, d in enumerate(b_devices):
        check(at.get(d["mac1"]) == f"127.0.31.{10 + i}",
              f"{d['mac1']} (was {d['address']}) found at {at.get(d['mac1'])}")
    check(sum(1 for ip in at.values() if ip.startswith("127.0.30.")) == 8,
          f"the other devices stayed: {at}")
finally:
    sim.stop()

# --- SIGINT in the middle of a fleet upgrade ---------------------------------
# Devices that take long to write their flash: the interrupt finds every
# transfer under way.
sim = Sim(["--processing-ms", "30000"])
try:
    mark = sim.mark()
    env = dict(os.environ, SORVEL_PASSWORD="admin")
    p = subprocess.Popen([SORVEL, "--json", "upgrade", "--model", MODEL_A, rom, "--plain"] + TIMING,
                         env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL)
    out = b""
    flashing = set()
    deadline = time.time() + 60
    while time.time() < deadline:
        line = p.stdout.readline()
        if not line:
            break
        out += line
        o = json.loads(line)
        if o.get("step") == "write flash":
            flashing.add(o["mac"])
        if len(flashing) >= 5:          # the sixth still transmits or waits
            break
    p.send_signal(signal.SIGINT)
    rest, err = p.communicate(timeout=30)
    objs = lines(out + rest)
    s = summary(objs)
    cut = sorted(d["mac"] for d in s.get("cancelled", []))
    check(p.returncode == 130 and s.get("error") == "cancelled",
          f"interrupted fleet upgrade: exit {p.returncode} {s} {err!r}")
    check(len(cut) >= 5 and set(flashing) <= set(cut),
          f"the cut-off devices are named: {cut}, flashing {sorted(flashing)}")
    # A device cut in its transfer had taken the login: interrupted after it.
    check(all(d.get("outcome") == "interrupted" and d.get("last_step") == "login"
              for d in s.get("cancelled", []) if d["mac"] in flashing),
          f"the cut-off devices' outcomes: {s.get('cancelled')}")
    check(s.get("outcomes", {}).get("interrupted", 0) >= len(flashing),
          f"interrupted devices counted: {s.get('outcomes')}")
    # Every session the run logged in is closed again (the simulator logs
    # the close once its loop has seen it).
    for _ in range(50):
        log = sim.since(mark)
        logins = {l.split()[4] for l in log if " tcp cmd 1 " in l and l.endswith("answered")}
        closed = {l.split()[4] for l in log if " tcp closed " in l}
        if logins <= closed:
            break
        time.sleep(0.1)
    check(logins and logins <= closed, f"sessions left open: {sorted(logins - closed)}")
finally:
    sim.stop()

# --- SIGINT in the restart check after the firmware was written ----------------
# The write is answered at once; the two devices then stay silent, so each
# device's job checks for its restart for the model's whole flash wait (30 s):
# the interrupt comes once both show their flash write at 100%. Both are of
# the first model: one upgrade takes one model.
write_devices({"127.0.30.2": {"never_back": True}, "127.0.30.5": {"never_back": True}})
sim = Sim()
try:
    pair = ["127.0.30.2", "127.0.30.5"]
    mark = sim.mark()
    env = dict(os.environ, SORVEL_PASSWORD="admin")
    p = subprocess.Popen([SORVEL, "--json", "upgrade"] + pair + [rom, "--plain"] + TIMING,
                         env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL)
    out = b""
    written = set()
    deadline = time.time() + 60
    while time.time() < deadline and len(written) < 2:
        line = p.stdout.readline()
        if not line:
            break
        out += line
        o = json.loads(line)
        if o.get("step") == "write flash" and o.get("percent") == 100:
            written.add(o["mac"])
    p.send_signal(signal.SIGINT)
    rest, err = p.communicate(timeout=30)
    objs = lines(out + rest)
    s = summary(objs)
    states = final_states(objs)
    want = sorted(MAC[a] for a in pair)
    check(sorted(written) == want, f"both flash writes seen before the interrupt: {sorted(written)}")
    check(p.returncode == 130 and s.get("error") == "cancelled" and s.get("succeeded") == 2 and
          s.get("cancelled") == [] and "2 of 2 device(s) finished" in s.get("message", ""),
          f"interrupted restart wait: exit {p.returncode} {s} {err!r}")
    note = "firmware written; restart wait cut short"
    check(sorted(n["mac"] for n in s.get("notes", []) if n.get("note") == note) == want,
          f"the summary notes the cut wait: {s.get('notes')}")
    check(all(states.get(m, {}).get("state") == "ok" and states[m].get("note") == note
              for m in want), f"the devices' last events: {states}")
    # Written and only the wait cut short: done, with that note.
    check(all(states.get(m, {}).get("outcome") == "done" for m in want) and
          s.get("outcomes", {}).get("done") == 2 and s["outcomes"].get("interrupted") == 0,
          f"the cut wait counts as done: {states} {s.get('outcomes')}")
    # Both firmware files went whole, each answered by its device.
    done = [l for l in sim.since(mark) if " tcp cmd 5 " in l and l.endswith("answered")]
    check(len(done) == 2, f"two firmware writes answered: {done}")
    # Both sessions are closed again.
    for _ in range(50):
        log = sim.since(mark)
        logins = {l.split()[4] for l in log if " tcp cmd 1 " in l and l.endswith("answered")}
        closed = {l.split()[4] for l in log if " tcp closed " in l}
        if len(logins) == 2 and logins <= closed:
            break
        time.sleep(0.1)
    check(len(logins) == 2 and logins <= closed, f"sessions left open: {sorted(logins - closed)}")
finally:
    sim.stop()

# The same for one address: the firmware went in, the wait is cut, the device
# is done with that note (a fresh simulator: the silent device answers again).
sim = Sim()
try:
    p = subprocess.Popen([SORVEL, "--json", "upgrade", "127.0.30.2", rom, "--plain"] + TIMING,
                         env=dict(os.environ, SORVEL_PASSWORD="admin"), cwd=work,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    out = b""
    deadline = time.time() + 60
    while time.time() < deadline:
        line = p.stdout.readline()
        if not line:
            break
        out += line
        o = json.loads(line)
        if o.get("phase") == "write_flash" and o.get("percent") == 100:
            break
    time.sleep(0.5)   # into the restart check
    p.send_signal(signal.SIGINT)
    rest, err = p.communicate(timeout=30)
    end = (lines(out + rest) or [{}])[-1]
    check(p.returncode == 0 and end.get("ok") is True and end.get("outcome") == "done" and
          end.get("note") == "firmware written; restart wait cut short",
          f"one device, its restart wait cut: exit {p.returncode} {end} {err!r}")
finally:
    sim.stop()

# --- the restart check with a short flash wait ----------------------------------
# Sorvel 7310 devices here wait 2 s for the flash: one is back at once, one
# after 800 ms, one never; every write gives the firmware R2 2.0.
table_dir = os.path.join(work, "short-flash")
os.makedirs(table_dir)
with open(MODELS_CSV) as f:
    rows = f.read().splitlines()
short = [",".join(r.split(",")[:6] + ["2000"]) if ",Sorvel 7310," in r else r for r in rows]
with open(os.path.join(table_dir, "models.csv"), "w") as f:
    f.write("\n".join(short) + "\n")
b = subprocess.run([MODELTABLE, "build", "models.csv", "SorvelID.dat"], cwd=table_dir,
                   capture_output=True)
check(b.returncode == 0, f"model table with a short flash wait: {b.returncode} {b.stderr!r}")
FAST, SLOW, GONE = "127.0.30.2", "127.0.30.5", "127.0.30.8"
write_devices({SLOW: {"restart_ms": 800}, GONE: {"never_back": True}},
              after={"name": "R2", "version": "2.0"})
sim = Sim()
try:
    mark = sim.mark()
    r = run(["--json", "upgrade", FAST, SLOW, GONE, rom, "--plain"] + TIMING, timeout=120,
            cwd=table_dir)
    objs = lines(r.stdout)
    s = summary(objs)
    states = final_states(objs)
    note = "firmware written; not answering yet"
    check(r.returncode == 1 and s.get("error") == "devices_not_answering" and
          s.get("succeeded") == 2 and s.get("failed") == [] and
          [d["mac"] for d in s.get("not_answering", [])] == [MAC[GONE]] and
          s["not_answering"][0].get("note") == note,
          f"upgrade with a device that does not come back: {r.returncode} {s} {r.stderr!r}")
    for a in (FAST, SLOW):
        o = states.get(MAC[a], {})
        check(o.get("state") == "ok" and o.get("firmware_name") == "R2" and
              o.get("firmware_version") == "2.0", f"{a} done with its new firmware: {o}")
    o = states.get(MAC[GONE], {})
    check(o.get("state") == "not_answering" and o.get("note") == note and
          "firmware_name" not in o, f"{GONE} not answering: {o}")
    check(o.get("outcome") == "no_answer" and states.get(MAC[FAST], {}).get("outcome") == "done" and
          s.get("outcomes", {}).get("no_answer") == 1 and s["outcomes"].get("done") == 2,
          f"outcomes of the restart check: {o} {s.get('outcomes')}")
    # The status reads after the writes (UDP command 22): the device back at
    # once answers its first; the slow one drops some, then answers; the
    # silent one answers none. Only an answered one is followed by the
    # firmware read (command 17).
    log = sim.since(mark)
    def udp(addr, cmd):
        return [l.split()[-1] for l in log
                if f" {addr}:4800 " in l and f" udp cmd {cmd} " in l]
    check(udp(FAST, 22)[-1:] == ["answered"] and "dropped" not in udp(FAST, 22) and
          udp(FAST, 17)[-1:] == ["answered"], f"{FAST} status reads: {udp(FAST, 22)}")
    slow = udp(SLOW, 22)
    check("dropped" in slow and slow[-1] == "answered" and udp(SLOW, 17)[-1:] == ["answered"],
          f"{SLOW} status reads: {slow}")
    gone = udp(GONE, 22)
    check("dropped" in gone and "answered" not in gone[gone.index("dropped"):] and
          udp(GONE, 17) == [],
          f"{GONE} status reads: {gone} firmware reads: {udp(GONE, 17)}")
finally:
    sim.stop()

# The single-address form checks the restart the same way (a fresh simulator:
# the silent device is found again).
sim = Sim()
try:
    r = run(["--json", "upgrade", SLOW, rom, "--plain"] + TIMING, timeout=60, cwd=table_dir)
    out = lines(r.stdout)[-1:] or [{}]
    check(r.returncode == 0 and out[0].get("ok") is True and
          out[0].get("firmware_name") == "R2" and out[0].get("firmware_version") == "2.0",
          f"one slow device: {r.returncode} {out} {r.stderr!r}")
    r = run(["upgrade", GONE, rom, "--plain"] + TIMING, timeout=60, cwd=table_dir)
    check(r.returncode == 1 and b"firmware written; not answering yet" in r.stderr,
          f"one device that does not come back: {r.returncode} {r.stdout!r} {r.stderr!r}")
finally:
    sim.stop()
# The same in JSON: a device whose firmware went in and that stays silent
# has no answer as its outcome (a fresh simulator again).
sim = Sim()
try:
    r = run(["--json", "upgrade", GONE, rom, "--plain"] + TIMING, timeout=60, cwd=table_dir)
    out = lines(r.stdout)[-1:] or [{}]
    check(r.returncode == 1 and out[0].get("error") == "not_answering" and
          out[0].get("outcome") == "no_answer", f"one device not back, in JSON: {out}")
finally:
    sim.stop()

# --- a device that refuses its netmask ------------------------------------------
# It takes nothing after the refused step: no save, no restart; its session
# is still ended. The other devices of the run are done.
REFUSER = "127.0.30.4"                # of the second model
write_devices({REFUSER: {"refuse_netmask": "255.255.252.0"}})
sim = Sim()
try:
    mark = sim.mark()
    r = run(["--json", "set", "--model", MODEL_B, "--netmask", "255.255.252.0"] + TIMING,
            timeout=120)
    s = summary(lines(r.stdout))
    failed = s.get("failed", [])
    check(r.returncode == 1 and [d["mac"] for d in failed] == [MAC[REFUSER]] and
          "set netmask" in failed[0].get("message", "") and s.get("succeeded") == 3,
          f"set with a device that refuses its netmask: {r.returncode} {s} {r.stderr!r}")
    index = next(i for i, d in enumerate(DEVICES) if d["address"] == REFUSER)
    for _ in range(50):
        log = [l for l in sim.since(mark) if l.startswith(f"device {index} ")]
        if any(" tcp closed " in l for l in log):
            break
        time.sleep(0.1)
    check(any(" tcp cmd 34 " in l and l.endswith("refused") for l in log),
          f"the netmask was refused: {log}")
    check(not any(" tcp cmd 2 " in l for l in log), f"the refusing device was saved: {log}")
    check(any(" tcp closed " in l for l in log), f"the refusing device's session stayed open: {log}")
    saved = [l for l in sim.since(mark) if " tcp cmd 2 " in l and l.endswith("answered")]
    check(len(saved) == 3, f"the other three devices saved: {saved}")
finally:
    sim.stop()

# --- --all takes the devices search lists, for every command ------------------
# A device of a model the model table does not know answers the broadcast:
# every command's --all leaves it out and names it, as an upgrade always did.
KNOWN, UNKNOWN = "127.0.30.2", "127.0.30.5"
with open(os.path.join(work, "devices.json"), "w") as f:
    json.dump({"mode": "shared", "devices": [
        dict(DEVICES[0]),
        {"generation": "framed", "address": UNKNOWN, "id": "0x80009999", "model": "0x7777",
         "mac1": "02:5E:7A:1E:00:99", "reply_form": 24, "password": "admin"}]}, f)
sim = Sim()
try:
    search()
    for args in (["set", "--all", "--gateway", "127.0.30.1"], ["locate", "--all", "on"],
                 ["upgrade", "--all", rom, "--plain"]):
        r = run(["--json"] + args + ["--dry-run"] + TIMING)
        out = json.loads(r.stdout) if r.returncode == 0 else {}
        check([d["lan_ip"] for d in out.get("devices", [])] == [KNOWN] and
              [l.split(" ")[0] for l in out.get("left_out", [])] == [UNKNOWN],
              f"{args[0]} --all and the unknown model: {r.returncode} {out} {r.stderr!r}")
    mark = sim.mark()
    r = run(["--json", "locate", "--all", "on"] + TIMING)
    s = summary(lines(r.stdout))
    check(r.returncode == 0 and s.get("succeeded") == 1 and
          [l.split(" ")[0] for l in s.get("left_out", [])] == [UNKNOWN],
          f"locate --all with an unknown model: {r.returncode} {s} {r.stderr!r}")
    check(not [l for l in sim.since(mark) if l.startswith("device 1 ") and " cmd 1 " not in l],
          f"the unknown model got more than the search: {sim.since(mark)}")
finally:
    sim.stop()

if FAILURES:
    with open(os.path.join(work, "sim.log")) as f:
        sys.stderr.write("--- simulator log (tail)\n" + "".join(f.readlines()[-60:]))
shutil.rmtree(work, ignore_errors=True)
if FAILURES:
    sys.exit(1)
print("ok")
