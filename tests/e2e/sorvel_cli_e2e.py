#!/usr/bin/env python3
"""`sorvel` as scripts and people meet it, against sorvel-devsim on 127.0.12.x.

- Hostile texts from devices (firmware names) and from datagrams (report
  names) pass every output mode as valid JSON or escaped text, exit 0.
- Every --json outcome matches the schema of its command; failures have
  their stable error code and exit status (usage 2, auth 3, timeout 4).
- A full stdout fails with one line on stderr; a closed pipe stays quiet.
- Passwords: --password-fd, --password-file (refused when others may read
  it), none at all without a terminal, SORVEL_PASSWORD gone from the
  environment, and the prompt on a pty: no echo, echo back after Ctrl-C.
- Ctrl-C in the middle of an upgrade: "cancelled at N%", exit 130; during a
  search's wait for replies: the search ends at once, exit 130.
- Port errors name their cause.

Usage: sorvel_cli_e2e.py SORVEL SORVEL_DEVSIM
"""
import errno
import fcntl
import json
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time

SORVEL, DEVSIM = (os.path.realpath(p) for p in sys.argv[1:3])
FAILURES = []
TIMING = ["--tries", "2", "--wait", "300", "--timeout", "500"]


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)


# --- schemas: member -> allowed types; every member present, no others -----
S, I, B, N, L = str, int, bool, type(None), list
FAILURE = {"ok": (B,), "error": (S,), "code": (I, N), "message": (S,)}
CANCELLED = dict(FAILURE, step=(S,), percent=(I, N))
# How a device ended, on every outcome that names a device.
OUTCOMES = ("done", "refused_here", "refused_by_device", "not_sent", "interrupted", "no_answer")
OUTCOME = {"outcome": (S,)}
INTERRUPTED = {"outcome": (S,), "last_step": (S, N)}
DEVICE = {"model": (S, N), "model_id": (S, N), "sub_id": (S,), "mac": (S,), "lan_ip": (S, N),
          "wan_ip": (S, N), "local_ip": (S, N), "generation": (S,), "directed": (B,),
          "serial": (I, N)}
SCHEMAS = {
    "search": {"ok": (B,), "devices": (L,), "unknown_models": (I,)},
    "status": {"ok": (B,), "outcome": (S,), "model": (S, N), "model_id": (S, N), "sub_id": (S,), "mac": (S,),
               "lan_ip": (S, N), "wan_ip": (S, N), "generation": (S,), "serial": (I, N),
               "password_set": (B,), "password_accepted": (B, N), "netmask": (S, N),
               "gateway": (S, N), "firmware_name": (S, N), "firmware_version": (S, N)},
    "login": {"ok": (B,), "outcome": (S,)},
    "locate": {"ok": (B,), "locate": (S,), "outcome": (S,)},
    "set": {"ok": (B,), "saved": (B,), "outcome": (S,)},
    "acl get": {"ok": (B,), "enabled": (B,), "rules": (L,), "outcome": (S,)},
    "upgrade": {"ok": (B,), "image": (B,), "firmware_name": (S, N), "firmware_version": (S, N),
                "outcome": (S,)},
    "report listen": {"ok": (B,), "reports": (I,)},
}
EVENTS = {
    "progress": {"type": (S,), "phase": (S,), "percent": (I,)},
    "report": {"type": (S,), "time": (S,), "model": (S, N), "model_id": (S, N), "sub_id": (S,),
               "generation": (S,), "mac": (S,), "lan_ip": (S, N), "wan_ip": (S, N), "name": (S, N), "signal": (I,),
               "rssi": (I,)},
}


def schema_errors(obj, schema, where):
    if not isinstance(obj, dict):
        return [f"{where}: not an object: {obj!r}"]
    errs = [f"{where}: missing {k}" for k in schema if k not in obj]
    errs += [f"{where}: unexpected {k}" for k in obj if k not in schema]
    for k, types in schema.items():
        if k in obj and not any(type(obj[k]) is t for t in types):
            errs.append(f"{where}: {k}={obj[k]!r} is not {[t.__name__ for t in types]}")
        if k in obj and obj[k] == "":
            errs.append(f"{where}: {k} is an empty text instead of null")
    return errs


def parse_json_lines(out, where):
    """Every line of stdout: strictly valid UTF-8 JSON objects."""
    try:
        text = out.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        check(False, f"{where}: stdout is not UTF-8: {e}")
        return []
    objs = []
    for line in text.splitlines():
        try:
            objs.append(json.loads(line))
        except ValueError:
            check(False, f"{where}: not a JSON line: {line!r}")
    check(objs, f"{where}: no JSON on stdout")
    return objs


def check_outcome(objs, command, where, ok=True, error=None):
    """Events first (each with its schema), then one outcome object."""
    if not objs:
        return None
    *events, outcome = objs
    for e in events:
        for msg in schema_errors(e, EVENTS.get(e.get("type"), {}), where + " event"):
            check(False, msg)
    if ok:
        schema = SCHEMAS[command]
    else:
        schema = CANCELLED if error == "cancelled" else FAILURE
        # A failure that reached a device names how the device ended.
        if "outcome" in outcome:
            schema = dict(schema, **(INTERRUPTED if outcome["outcome"] == "interrupted" else OUTCOME))
    if "outcome" in outcome:
        check(outcome["outcome"] in OUTCOMES, f"{where}: outcome {outcome['outcome']!r}")
        check(ok is (outcome["outcome"] == "done"), f"{where}: ok {ok} with outcome {outcome}")
    for msg in schema_errors(outcome, schema, where):
        check(False, msg)
    check(outcome.get("ok") is ok, f"{where}: ok is not {ok}: {outcome}")
    if error:
        check(outcome.get("error") == error, f"{where}: error {outcome.get('error')} != {error}")
    if command == "search" and ok:
        for d in outcome.get("devices", []):
            for msg in schema_errors(d, DEVICE, where + " device"):
                check(False, msg)
    return outcome


def run(args, env_extra=None, stdin=subprocess.DEVNULL, timeout=30, **kw):
    env = dict(os.environ)
    env.pop("SORVEL_PASSWORD", None)
    env.update(env_extra or {})
    if "stdout" not in kw:
        kw["capture_output"] = True
    return subprocess.run([SORVEL] + args, stdin=stdin, env=env, timeout=timeout,
                          start_new_session=True, **kw)


def control_bytes(data):
    """Control bytes other than line ends, and raw bytes that are not UTF-8."""
    bad = [c for c in data if (c < 0x20 and c not in (0x0A,)) or c == 0x7F]
    try:
        data.decode("utf-8", errors="strict")
    except UnicodeDecodeError:
        bad.append(-1)
    return bad


# Texts a device or a forged datagram may carry.
# Texts a device or a forged datagram may carry, and how they are shown.
HOSTILE = [
    ("0xFF", b"\xff\xfeAB", "\\xFF\\xFEAB"),
    ("ESC [2J", b"\x1b[2Jclear", "\\x1B[2Jclear"),
    ("OSC 52", b"\x1b]52;c;SGVsbG8=\x07", "\\x1B]52;c;SGVsbG8=\\x07"),
    ("newline", b"first\nsecond", "first\\x0Asecond"),
    ("40 bytes", bytes(range(0x41, 0x41 + 26)) + b"\x9b" + b"z" * 13, "XYZ\\x9Bzzz"),
]

work = tempfile.mkdtemp()
devices = [
    {"generation": "framed", "address": "127.0.12.2", "id": "0x80005140", "model": "0x0001",
     "mac1": "02:5E:7A:0C:00:02", "reply_form": 40, "ip2": "198.51.100.7", "password": "admin",
     "netmask": "255.255.255.0", "gateway": "127.0.12.1",
     "status": {"value0": 3, "value1": 0, "serial": 20480, "flags": 1, "value2": 0}},
    {"generation": "legacy", "address": "127.0.12.4", "id": "0x1A2B3C4D", "model": "0x0101",
     "serial": 1337, "reply_form": "0x81", "password": "legacy",
     "netmask": "255.255.255.0", "gateway": "127.0.12.1", "status": {"value0": 1}},
]
for i, (_, text, _) in enumerate(HOSTILE):
    name = text[:32].ljust(32, b"\0")          # the whole field used: no NUL
    info = b"\x01\0\0\0" + name + text[:12].ljust(12, b"\0")
    devices.append({"generation": "framed", "address": f"127.0.12.{10 + i}",
                    "id": "0x80005140", "model": "0x0001", "mac1": f"02:5E:7A:0C:00:{10 + i:02X}",
                    "firmware_info": info.hex()})
with open(os.path.join(work, "devices.json"), "w") as f:
    json.dump({"mode": "per_address", "devices": devices}, f)

sim = subprocess.Popen([DEVSIM, "--config", "devices.json", "--processing-ms", "6000"], cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    for _ in range(50):
        if run(["--json", "search", "--ip", "127.0.12.2", "--tries", "1", "--wait", "200"]).returncode == 0:
            break
        time.sleep(0.1)

    # --- hostile device texts: status in both modes ------------------------
    for i, (label, text, shown) in enumerate(HOSTILE):
        ip = f"127.0.12.{10 + i}"
        r = run(["status", ip] + TIMING)
        check(r.returncode == 0, f"status {label}: exit {r.returncode} {r.stderr!r}")
        check(not control_bytes(r.stdout), f"status {label}: raw control bytes in {r.stdout!r}")
        check(b"Firmware:" in r.stdout, f"status {label}: no firmware line")
        r = run(["--json", "status", ip] + TIMING)
        check(r.returncode == 0, f"status --json {label}: exit {r.returncode}")
        out = check_outcome(parse_json_lines(r.stdout, f"status --json {label}"), "status",
                            f"status --json {label}")
        if out:
            name = out.get("firmware_name") or ""
            check(name and not control_bytes(name.encode()) and shown in name,
                  f"status --json {label}: firmware_name {name!r}")

    # --- hostile datagram texts: report listen in both modes ---------------
    def report_datagram(name):
        items = [(1, name), (9, bytes.fromhex("40510080")), (2, b"\x01\x00"),
                 (3, bytes.fromhex("025E7A0C0063")), (5, socket.inet_aton("127.0.12.99"))]
        return b"VELK" + b"".join(bytes([t, len(v)]) + v for t, v in items)

    for label, text, shown in HOSTILE:
        name = (text * 8)[:40]                     # 40 bytes, no NUL
        for mode in ([], ["--json"]):
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
            probe.close()
            p = subprocess.Popen([SORVEL] + mode + ["report", "listen", str(port), "--address",
                                 "127.0.0.1", "--count", "1"], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True)
            tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            out = b""
            try:
                deadline = time.time() + 10
                while p.poll() is None and time.time() < deadline:
                    tx.sendto(report_datagram(name), ("127.0.0.1", port))
                    time.sleep(0.2)
                out, err = p.communicate(timeout=5)
            finally:
                tx.close()
                if p.poll() is None:
                    p.kill()
            where = f"report listen {' '.join(mode)} {label}"
            check(p.returncode == 0, f"{where}: exit {p.returncode}")
            if mode:
                objs = parse_json_lines(out, where)
                check_outcome(objs, "report listen", where)
                reports = [o for o in objs if o.get("type") == "report"]
                check(len(reports) == 1 and reports[0]["name"] and shown in reports[0]["name"] and
                      not control_bytes(reports[0]["name"].encode()), f"{where}: {reports}")
            else:
                check(out and not control_bytes(out) and shown.encode() in out,
                      f"{where}: raw control bytes in {out!r}")

    # --- schemas of the other commands and their failures ------------------
    pw = {"SORVEL_PASSWORD": "admin"}
    cases = [
        # args, env, command, exit, error
        (["search", "--ip", "127.0.12.2", "--tries", "2", "--wait", "300"], None, "search", 0, None),
        (["search", "--ip", "127.0.12.4", "--all", "--tries", "2", "--wait", "300"], None, "search", 0, None),
        (["login", "127.0.12.2"] + TIMING, pw, "login", 0, None),
        (["status", "127.0.12.2"] + TIMING, pw, "status", 0, None),
        (["locate", "127.0.12.2", "on"] + TIMING, None, "locate", 0, None),
        (["set", "127.0.12.2", "--netmask", "255.255.255.0", "--no-save"] + TIMING, pw, "set", 0, None),
        (["acl", "get", "127.0.12.2"] + TIMING, pw, "acl get", 0, None),
        (["login", "127.0.12.2"] + TIMING, {"SORVEL_PASSWORD": "wrong"}, None, 3, "auth"),
        (["login", "127.0.12.4"] + TIMING, {"SORVEL_PASSWORD": "wrong"}, None, 3, "auth"),
        (["status", "127.0.12.98"] + TIMING, None, None, 4, "timeout"),
        (["search", "--ip", "127.0.12.98", "--tries", "1", "--wait", "200"], None, None, 4, "timeout"),
        (["status"], None, None, 2, "usage"),
        (["frobnicate"], None, None, 2, "usage"),
        (["set", "127.0.12.2", "--address", "not-an-address"], pw, None, 2, "bad_address"),
        (["upgrade", "127.0.12.2", os.path.join(work, "missing.rom")], pw, None, 2, "file"),
        (["report", "listen", "1", "--address", "192.0.2.1"], None, None, 1, "port_address"),
    ]
    for args, env, command, code, error in cases:
        where = " ".join(args)
        r = run(["--json"] + args, env)
        check(r.returncode == code, f"{where}: exit {r.returncode}, expected {code}: {r.stdout!r}")
        out = check_outcome(parse_json_lines(r.stdout, where), command, where, ok=error is None,
                            error=error)
        # A refused password is the device's refusal; a device that was never
        # found, or input refused here, names no device outcome.
        if out is not None and error == "auth":
            check(out.get("outcome") == "refused_by_device", f"{where}: outcome of auth: {out}")
        if out is not None and error in ("timeout", "usage", "bad_address", "file"):
            check("outcome" not in out, f"{where}: an outcome without a device: {out}")
    # The terminal names a device's outcome in the same words as JSON; a
    # device never found has none.
    r = run(["login", "127.0.12.4"] + TIMING, {"SORVEL_PASSWORD": "wrong"})
    check(r.returncode == 3 and r.stderr.rstrip().endswith(b"[refused_by_device]"),
          f"refused password on the terminal: {r.stderr!r}")
    r = run(["status", "127.0.12.98"] + TIMING)
    check(r.returncode == 4 and b"[" not in r.stderr, f"no device, no outcome: {r.stderr!r}")

    # Addresses no device can have are refused at once, with the reason, before
    # any wait: a multicast search and a broadcast form as a device address.
    for args, reason in ((["search", "--ip", "224.0.0.1", "--tries", "5", "--wait", "2000"],
                          "multicast"),
                         (["status", "198.51.100.255", "--tries", "5", "--wait", "2000"],
                          "bad_address"),
                         (["status", "127.0.12.2", "239.1.2.3", "--tries", "5", "--wait", "2000"],
                          "multicast"),
                         (["search", "--ip", "240.0.0.9"], "reserved")):
        start = time.time()
        r = run(["--json"] + args, pw)
        out = json.loads((r.stdout.splitlines() or [b"{}"])[-1])
        check(r.returncode == 2 and out.get("error") == "bad_address" and
              out.get("reason") == reason and time.time() - start < 2,
              f"{' '.join(args)}: {r.returncode} {r.stdout!r} after {time.time() - start:.1f} s")

    # One set of status keys for one device and for many: each device's last
    # line of a fleet status has every member of the one-device status, with
    # the same values.
    one = json.loads(run(["--json", "status", "127.0.12.2"] + TIMING).stdout or b"{}")
    r = run(["--json", "status", "127.0.12.2", "127.0.12.10"] + TIMING)
    objs = parse_json_lines(r.stdout, "fleet status")
    last = {o["mac"]: o for o in objs if o.get("type") == "device"}
    line = last.get(one.get("mac"), {})
    missing = sorted(k for k in SCHEMAS["status"] if k not in ("ok",) and k not in line)
    check(r.returncode == 0 and not missing, f"fleet status lacks {missing}: {line}")
    differ = sorted(k for k in SCHEMAS["status"] if k != "ok" and line.get(k) != one.get(k))
    check(not differ, f"fleet and one-device status differ in {differ}: {line} {one}")

    # The status says whether the password was accepted in this call.
    r = run(["--json", "status", "127.0.12.2"] + TIMING, {"SORVEL_PASSWORD": "wrong"})
    out = json.loads(r.stdout)
    check(r.returncode == 0 and out["password_accepted"] is False, f"status, wrong password: {out}")
    check(out["wan_ip"] == "198.51.100.7", f"status WAN address: {out}")

    # search --csv: a header and one row per device, fields as in JSON.
    r = run(["search", "--csv", "--ip", "127.0.12.2", "--tries", "2", "--wait", "300"])
    rows = r.stdout.decode().splitlines()
    check(r.returncode == 0 and len(rows) == 2 and rows[0].startswith("model,model_id,") and
          "0x80005140" in rows[1] and "198.51.100.7" in rows[1], f"search --csv: {rows}")

    # A port another program holds is named as such.
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("127.0.0.1", 0))
    r = run(["--json", "report", "listen", str(holder.getsockname()[1]), "--address", "127.0.0.1"])
    check(r.returncode == 1 and json.loads(r.stdout)["error"] == "port_busy", f"busy port: {r.stdout}")
    holder.close()
    # A legacy device answers only at UDP 1028: holding it is named, not a timeout.
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", 1028))
    r = run(["--json", "status", "127.0.12.4"] + TIMING)
    holder.close()
    check(json.loads(r.stdout or b"{}").get("error") == "port_busy", f"1028 held: {r.stdout}")

    # --- output errors ------------------------------------------------------
    with open("/dev/full", "wb") as full:
        r = run(["status", "127.0.12.2"] + TIMING, stdout=full, stderr=subprocess.PIPE)
    lines = r.stderr.decode().splitlines()
    check(r.returncode == 1 and len(lines) == 1 and "cannot write" in lines[0],
          f"/dev/full: exit {r.returncode}, stderr {lines}")
    rd, wr = os.pipe()
    p = subprocess.Popen([SORVEL, "status", "127.0.12.2"] + TIMING, stdout=wr,
                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    os.close(wr)
    os.close(rd)   # the reader went away, as `head` does
    _, err = p.communicate(timeout=30)
    check(p.returncode == -signal.SIGPIPE and err == b"", f"closed pipe: {p.returncode} {err!r}")

    # --- passwords ----------------------------------------------------------
    pwfile = os.path.join(work, "password")
    with open(pwfile, "w") as f:
        f.write("admin\n")
    os.chmod(pwfile, 0o644)
    r = run(["--json", "login", "127.0.12.2", "--password-file", pwfile] + TIMING)
    check(r.returncode == 2 and json.loads(r.stdout)["error"] == "file" and b"chmod 600" in r.stdout,
          f"password file readable by others: {r.returncode} {r.stdout!r}")
    os.chmod(pwfile, 0o600)
    r = run(["--json", "login", "127.0.12.2", "--password-file", pwfile] + TIMING)
    check(r.returncode == 0, f"password file 0600: {r.returncode} {r.stdout!r}")
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo, 0o600)
    r = run(["--json", "login", "127.0.12.2", "--password-file", fifo] + TIMING, timeout=10)
    check(r.returncode == 2 and b"not a regular file" in r.stdout, f"password FIFO: {r.stdout!r}")
    rd, wr = os.pipe()
    os.write(wr, b"admin\n")
    os.close(wr)
    r = run(["--json", "--password-fd", str(rd), "login", "127.0.12.2"] + TIMING, pass_fds=(rd,))
    os.close(rd)
    check(r.returncode == 0, f"--password-fd: {r.returncode} {r.stdout!r}")
    r = run(["--json", "login", "127.0.12.2"] + TIMING)   # no tty (new session), nothing given
    check(r.returncode == 2 and json.loads(r.stdout)["error"] == "no_password",
          f"no password, no terminal: {r.returncode} {r.stdout!r}")
    # The message names every way to give one, for set as for login.
    r = run(["--json", "set", "127.0.12.2", "--netmask", "255.255.255.0"] + TIMING)
    out = json.loads(r.stdout or b"{}")
    check(r.returncode == 2 and out.get("error") == "no_password" and
          all(w in out.get("message", "")
              for w in ("--password-fd N", "SORVEL_PASSWORD", "on a terminal")),
          f"set without a password: {r.returncode} {r.stdout!r}")
    # A link in place of the password file is named as such, not by the
    # system's text for the refused open.
    link = os.path.join(work, "password-link")
    os.symlink(pwfile, link)
    r = run(["--json", "login", "127.0.12.2", "--password-file", link] + TIMING)
    out = json.loads(r.stdout or b"{}")
    check(r.returncode == 2 and out.get("error") == "file" and
          "symbolic link" in out.get("message", "") and
          "levels" not in out.get("message", ""), f"password file as a link: {r.stdout!r}")

    # SORVEL_PASSWORD leaves the environment (also the original block).
    env = dict(os.environ, SORVEL_PASSWORD="Zq7secretXy")
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    p = subprocess.Popen([SORVEL, "report", "listen", str(port), "--address", "127.0.0.1"], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    with open(f"/proc/{p.pid}/environ", "rb") as f:
        environ = f.read()
    p.send_signal(signal.SIGINT)
    p.wait(timeout=10)
    check(b"Zq7secretXy" not in environ, "SORVEL_PASSWORD still in /proc/PID/environ")

    # The prompt on a pty: no echo while asking, echo back after Ctrl-C.
    def prompt_run(keys):
        master, slave = pty.openpty()
        env = dict(os.environ)
        env.pop("SORVEL_PASSWORD", None)
        p = subprocess.Popen([SORVEL, "login", "127.0.12.2"] + TIMING, stdin=slave, stdout=slave,
                             stderr=slave, env=env, start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        seen = b""
        deadline = time.time() + 10
        while b"Password:" not in seen and time.time() < deadline:
            if select.select([master], [], [], 0.2)[0]:
                seen += os.read(master, 1024)
        echo_at_prompt = termios.tcgetattr(slave)[3] & termios.ECHO
        os.write(master, keys)
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        while select.select([master], [], [], 0.2)[0]:
            try:
                seen += os.read(master, 1024)
            except OSError:
                break
        echo_after = termios.tcgetattr(slave)[3] & termios.ECHO
        os.close(master)
        os.close(slave)
        return p.returncode, echo_at_prompt, echo_after, seen

    rc, at, after, seen = prompt_run(b"\x03")
    check(b"Password:" in seen and at == 0, f"prompt on the pty without echo: {seen!r}")
    check(rc == 130 and after != 0, f"Ctrl-C at the prompt: exit {rc}, echo {'on' if after else 'off'}")
    rc, at, after, seen = prompt_run(b"admin\n")
    check(rc == 0 and after != 0 and b"admin" not in seen, f"password typed: exit {rc} {seen!r}")

    # --- Ctrl-C in the middle of an upgrade ---------------------------------
    rom = os.path.join(work, "fw.rom")
    with open(rom, "wb") as f:
        f.write(os.urandom(256 * 1024))
    start = time.time()
    p = subprocess.Popen([SORVEL, "--json", "upgrade", "127.0.12.2", rom, "--plain"] + TIMING,
                         env=dict(os.environ, SORVEL_PASSWORD="admin"), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, start_new_session=True)
    out = b""
    while time.time() - start < 20:
        line = p.stdout.readline()
        out += line
        if not line or b'"write_flash"' in line:
            break
    p.send_signal(signal.SIGINT)
    rest, err = p.communicate(timeout=20)
    elapsed = time.time() - start
    objs = parse_json_lines(out + rest, "upgrade interrupted")
    outcome = check_outcome(objs, "upgrade", "upgrade interrupted", ok=False, error="cancelled")
    check(p.returncode == 130, f"interrupted upgrade: exit {p.returncode} {err!r}")
    check(outcome is not None and outcome["message"].startswith("cancelled at ") and
          outcome["message"].endswith("%"), f"interrupted upgrade: {outcome}")
    # Cut in the transfer: the device took the login, not the firmware.
    check(outcome is not None and outcome.get("outcome") == "interrupted" and
          outcome.get("last_step") == "login", f"interrupted upgrade outcome: {outcome}")
    check(elapsed < 6, f"interrupted upgrade waited for the device ({elapsed:.1f} s)")
    r = run(["upgrade", "127.0.12.2", rom, "--plain"] + TIMING, pw, timeout=30)
    check(r.returncode == 0, f"upgrade after the interrupted one: {r.returncode} {r.stderr!r}")

    # Ctrl-C while a command looks for its device: the search stops at the
    # end of its pass (not after all tries) and the command reports the step.
    start = time.time()
    p = subprocess.Popen([SORVEL, "--json", "set", "127.0.12.97", "--gateway", "127.0.12.1",
                          "--tries", "5", "--wait", "2000"],
                         env=dict(os.environ, SORVEL_PASSWORD="admin"), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, start_new_session=True)
    time.sleep(0.5)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=20)
    elapsed = time.time() - start
    outcome = check_outcome(parse_json_lines(out, "set interrupted"), "set", "set interrupted",
                            ok=False, error="cancelled")
    check(p.returncode == 130 and elapsed < 5, f"interrupted set: exit {p.returncode} after "
                                                f"{elapsed:.1f} s")
    check(outcome is not None and outcome["message"].startswith("cancelled during: find the device"),
          f"interrupted set: {outcome}")

    # Ctrl-C during a search's wait for replies (a minute, at an address where
    # no device answers): the search ends at once, not when its wait is over;
    # the harness's limit is half that wait.
    p = subprocess.Popen([SORVEL, "--json", "search", "--ip", "127.0.12.98", "--tries", "1",
                          "--wait", "60000"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         start_new_session=True)
    time.sleep(0.5)
    p.send_signal(signal.SIGINT)
    try:
        out, err = p.communicate(timeout=30)
        outcome = check_outcome(parse_json_lines(out, "search interrupted"), "search",
                                "search interrupted", ok=False, error="cancelled")
        check(p.returncode == 130, f"interrupted search: exit {p.returncode} {err!r}")
        check(outcome is not None and outcome["message"] == "cancelled during: search",
              f"interrupted search: {outcome}")
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        check(False, "Ctrl-C did not end the search's wait for replies")

    # --- --version and defaults in --help -----------------------------------
    r = run(["--version"])
    check(r.returncode == 0 and r.stdout.startswith(b"sorvel "), f"--version: {r.stdout!r}")
    r = run(["status", "--help"])
    check(b"=1000" in r.stdout and b"--timeout" in r.stdout, f"status --help: {r.stdout!r}")
finally:
    sim.send_signal(signal.SIGTERM)
    sim.wait(timeout=10)

if FAILURES:
    print(f"{len(FAILURES)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("sorvel command line: ok")
