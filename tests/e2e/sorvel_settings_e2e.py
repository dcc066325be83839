#!/usr/bin/env python3
"""`sorvel backup`, `plan`, `apply` and `restore` against sorvel-devsim, in a
network namespace whose loopback carries 192.0.2.0/24:

- a backup of the site holds no password and is the same for the same
  devices (but for the time it was taken); a device that reports no IP
  settings has netmask and gateway null; applied unchanged it plans
  nothing (exit 0) and sends no configuring request;
- a changed gateway plans exactly that field (exit 10) and sends nothing;
  apply changes it with one save, reads it back (exit 0), keeps an
  automatic backup, and the next plan is empty; restore of that backup
  brings the old value back;
- a device cut off by its address change is found again by its MAC and
  rolled back; a netmask the device refuses leaves it as it was, unsaved;
- a legacy device is backed up with its list (read in a login), its gateway
  and list are applied and read back, and the backup puts them back;
- Ctrl-C while the first of two devices restarts slowly: the first is
  applied and verified, the second untouched (exit 130, error cancelled);
- files that are no settings document are refused before any search.

Usage: sorvel_settings_e2e.py SORVEL SORVEL_DEVSIM
"""
import json
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docnet  # noqa: E402

SORVEL, DEVSIM = (os.path.realpath(p) for p in sys.argv[1:3])
docnet.enter(__file__, sys.argv[1:])

FAILURES = []
PW = "Pw7-settings"
TIMING = ["--tries", "1", "--wait", "300"]
# Requests that change a device: save and restart, address, netmask,
# gateway, addressing mode, accessible-IP list.
CONFIGURING = re.compile(r"^device \d+ (\S+):\d+ <- \S+ tcp cmd (2|33|34|35|36|81) ")


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)


def mac(n):
    return f"02:5E:7A:5C:00:{n:02X}"


def device(address, model_id, sub_id, mac_address, **faults):
    d = docnet.framed(address, model_id, sub_id, mac_address, password=PW,
                      ip_settings=[{"index": 1, "flags": 0, "ip": address,
                                    "netmask": "255.255.255.0", "gateway": "192.0.2.1"}],
                      acl={"enabled": True,
                           "items": [{"active": 1, "ip": "192.0.2.0", "netmask": "255.255.255.0"},
                                     {"active": 0, "ip": "198.51.100.9",
                                      "netmask": "255.255.255.255"}]})
    if faults:
        d["faults"] = faults
    return d


SLOW, PLAIN, OTHER, CUT, PICKY = "192.0.2.34", "192.0.2.30", "192.0.2.31", "192.0.2.32", "192.0.2.33"
LAN_ONLY = "192.0.2.35"
BARE = "192.0.2.37"
MAC = {SLOW: mac(0x10), PLAIN: mac(0x30), OTHER: mac(0x31), CUT: mac(0x32), PICKY: mac(0x33),
       LAN_ONLY: mac(0x35), BARE: mac(0x37)}
DEVICES = [
    device(PLAIN, "0x80005112", "0x0001", MAC[PLAIN]),
    device(OTHER, "0x80005150", "0x0004", MAC[OTHER]),
    device(CUT, "0x80005150", "0x0004", MAC[CUT], cut_off_after_move=True),
    device(PICKY, "0x80005112", "0x0001", MAC[PICKY], refuse_netmask="255.255.0.0"),
    device(SLOW, "0x80005150", "0x0004", MAC[SLOW], save_restart_ms=8000),
    device(LAN_ONLY, "0x80005140", "0x0001", MAC[LAN_ONLY]),   # a Sorvel 7310: no gateway
]
# The 7310 reports its address in its second entry.
DEVICES[-1]["ip_settings"].append(dict(DEVICES[-1]["ip_settings"][0], index=2))
# A device that reports no IP settings.
DEVICES.append(docnet.framed(BARE, "0x80005112", "0x0001", MAC[BARE], password=PW))
# A legacy device: its list is read in a login, its MAC comes from its model
# code and serial number (found by a search below).
LEGACY = "192.0.2.36"
DEVICES.append({"generation": "legacy", "address": LEGACY, "id": "0x1A2B3C4D", "model": "0x0101",
                "serial": 1338, "reply_form": "0x81", "password": PW, "netmask": "255.255.255.0",
                "gateway": "192.0.2.1", "status": {"value0": 1},
                "ip_settings": [{"index": 1, "flags": 0, "ip": LEGACY, "netmask": "255.255.255.0",
                                 "gateway": "192.0.2.1"}],
                "legacy_acl": [{"ip": "192.0.2.0", "netmask": "255.255.255.0", "active": 1},
                               {"ip": "198.51.100.9", "netmask": "255.255.255.255", "active": 1}]})

work = tempfile.mkdtemp()
ENV = dict(os.environ, SORVEL_PASSWORD=PW, XDG_STATE_HOME=os.path.join(work, "state"))


def run(args, **kw):
    r = subprocess.run([SORVEL] + args, env=ENV, capture_output=True, timeout=120,
                       stdin=subprocess.DEVNULL, cwd=work, **kw)
    check(PW.encode() not in r.stdout + r.stderr, f"the password in the output of {args}")
    return r


def lines(out):
    objs = []
    for raw in out.decode().splitlines():
        try:
            objs.append(json.loads(raw))
        except ValueError:
            check(False, f"not a JSON line: {raw!r}")
    return objs


def by_mac(objs):
    return {o["mac"]: o for o in objs if o.get("type") == "device"}


def summary(objs):
    s = [o for o in objs if o.get("type") == "summary"]
    check(len(s) == 1 and objs[-1] is s[0], f"one summary at the end: {objs[-2:]}")
    return s[-1] if s else {}


def write(name, doc):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        json.dump(doc, f)
    return path


def edit(devices):
    """A document with only the given settings of the given devices."""
    return {"format": "sorvel-settings", "version": 1,
            "devices": [{"mac": m, "settings": s} for m, s in devices]}


def configuring(sim, mark):
    """Address -> configuring commands sent there since mark."""
    out = {}
    for line in sim.since(mark):
        m = CONFIGURING.match(line)
        if m:
            out.setdefault(m.group(1), []).append(int(m.group(2)))
    return out


def without_taken(text):
    return re.sub(r'"taken": "[^"]*"', '"taken": ""', text)


sim = docnet.Simulator(DEVSIM, SORVEL, work, DEVICES)
try:
    r = run(["--json", "search", "--ip", LEGACY] + TIMING)
    found = json.loads(r.stdout).get("devices", []) if r.returncode == 0 else []
    check(len(found) == 1, f"the legacy device answers: {r.returncode} {r.stdout!r}")
    MAC[LEGACY] = found[0]["mac"] if found else "00:00:00:00:00:00"

    # --- backup ----------------------------------------------------------------
    mark = sim.mark()
    r = run(["--json", "backup", "--all", "-o", "site.json"] + TIMING)
    check(r.returncode == 0, f"backup: {r.returncode} {r.stdout!r} {r.stderr!r}")
    s = summary(lines(r.stdout))
    check(s.get("ok") is True and s.get("devices") == len(MAC) and s.get("file") == "site.json",
          f"backup summary: {s}")
    site = os.path.join(work, "site.json")
    check(stat.S_IMODE(os.stat(site).st_mode) == 0o600, "the backup is readable by its owner only")
    with open(site, "rb") as f:
        raw = f.read()
    check(PW.encode() not in raw, "the backup holds the run's password")
    doc = json.loads(raw)
    check([d["mac"] for d in doc["devices"]] == sorted(MAC.values()),
          f"devices by MAC: {[d['mac'] for d in doc['devices']]}")
    plain = next(d for d in doc["devices"] if d["mac"] == MAC[PLAIN])
    check(plain["settings"] == {"address": PLAIN, "netmask": "255.255.255.0",
                                "gateway": "192.0.2.1", "ip_mode": None,
                                "acl": {"enabled": True,
                                        "rules": ["192.0.2.0/255.255.255.0", "198.51.100.9/32@0"]}},
          f"the settings of a device: {plain['settings']}")
    bare = next(d for d in doc["devices"] if d["mac"] == MAC[BARE])
    check(bare["settings"]["netmask"] is None and bare["settings"]["gateway"] is None,
          f"a device without IP settings is backed up with netmask and gateway null: {bare['settings']}")
    check(list(plain) == ["mac", "model", "model_id", "sub_id", "serial", "firmware_name",
                          "firmware_version", "lan_ip", "settings"], f"identity keys: {list(plain)}")
    check(configuring(sim, mark) == {}, "a backup sent a configuring request")
    r2 = run(["backup", "--all"] + TIMING)
    check(r2.returncode == 0 and without_taken(r2.stdout.decode()) == without_taken(raw.decode()),
          "a second backup of the same devices differs beyond its time")

    # --- plan --------------------------------------------------------------------
    mark = sim.mark()
    r = run(["--json", "plan", "site.json"] + TIMING)
    objs = lines(r.stdout)
    s = summary(objs)
    check(r.returncode == 0 and s.get("ok") is True and s.get("pending") == [] and
          sorted(s.get("unchanged", [])) == sorted(MAC.values()),
          f"the backup planned unchanged: {r.returncode} {s}")
    check(all(o["changes"] == [] and o["outcome"] == "done" for o in by_mac(objs).values()),
          f"no device has changes: {objs}")
    check(configuring(sim, mark) == {}, "plan sent a configuring request")

    changed = json.loads(raw)
    for d in changed["devices"]:
        if d["mac"] == MAC[PLAIN]:
            d["settings"]["gateway"] = "192.0.2.254"
    write("changed.json", changed)
    mark = sim.mark()
    r = run(["--json", "plan", "changed.json"] + TIMING)
    objs = lines(r.stdout)
    s = summary(objs)
    devs = by_mac(objs)
    check(r.returncode == 10 and s.get("pending") == [MAC[PLAIN]], f"plan of a changed gateway: {r.returncode} {s}")
    check(devs.get(MAC[PLAIN], {}).get("changes") ==
          [{"field": "gateway", "from": "192.0.2.1", "to": "192.0.2.254"}],
          f"exactly the gateway is planned: {devs.get(MAC[PLAIN])}")
    check(configuring(sim, mark) == {}, "plan of a change sent a configuring request")
    lan_only = next(d for d in doc["devices"] if d["mac"] == MAC[LAN_ONLY])
    check(lan_only["settings"]["gateway"] is None and
          lan_only["settings"]["netmask"] == "255.255.255.0",
          f"a model without a gateway is backed up with gateway null: {lan_only['settings']}")
    # What apply would refuse is refused by the plan already, and sent nowhere.
    refused = edit([(MAC[PLAIN], {"address": OTHER}),
                    (MAC[LAN_ONLY], {"gateway": "192.0.2.1"}),
                    (MAC[OTHER], {"netmask": "255.0.255.0"}),
                    (MAC[CUT], {"gateway": "192.0.2.254"})])
    refused["devices"][3].update(model="Sorvel 5112", model_id="0x80005112")   # not what it is
    write("refused.json", refused)
    REFUSED = sorted([MAC[PLAIN], MAC[LAN_ONLY], MAC[OTHER], MAC[CUT]])
    r = run(["--json", "plan", "refused.json"] + TIMING)
    objs = lines(r.stdout)
    devs = by_mac(objs)
    s = summary(objs)
    check(r.returncode == 1 and sorted(s.get("refused", [])) == REFUSED,
          f"plan of values the rules refuse: {r.returncode} {s}")
    check(devs.get(MAC[PLAIN], {}).get("outcome") == "refused_here" and
          OTHER in devs[MAC[PLAIN]].get("reason", ""), f"an address another device holds: {devs.get(MAC[PLAIN])}")
    check(devs.get(MAC[LAN_ONLY], {}).get("unsupported") == ["gateway"],
          f"a gateway for a model without one: {devs.get(MAC[LAN_ONLY])}")
    check("netmask" in devs.get(MAC[OTHER], {}).get("reason", ""),
          f"a netmask that is not contiguous: {devs.get(MAC[OTHER])}")
    check("another device has this MAC" in devs.get(MAC[CUT], {}).get("reason", "") and
          devs[MAC[CUT]].get("outcome") == "refused_here",
          f"a device of another model under the file's MAC: {devs.get(MAC[CUT])}")
    mark = sim.mark()
    r = run(["--json", "apply", "refused.json"] + TIMING)
    s = summary(lines(r.stdout))
    check(r.returncode == 1 and s.get("backup") is None and
          sorted(s.get("failed", [])) == REFUSED,
          f"apply of refused values: {r.returncode} {s}")
    check(configuring(sim, mark) == {}, "apply of refused values sent a configuring request")

    r = run(["plan", "changed.json"] + TIMING)
    check(r.returncode == 10 and f"{MAC[PLAIN]} ({PLAIN}):\n  gateway: 192.0.2.1 -> 192.0.2.254\n"
          in r.stdout.decode(), f"the plan as text: {r.stdout!r}")

    # --- apply -------------------------------------------------------------------
    mark = sim.mark()
    r = run(["--json", "apply", "changed.json", "--confirm-timeout", "10"] + TIMING)
    objs = lines(r.stdout)
    s = summary(objs)
    devs = by_mac(objs)
    check(r.returncode == 0 and s.get("ok") is True and s.get("applied") == [MAC[PLAIN]] and
          len(s.get("unchanged", [])) == len(MAC) - 1, f"apply of the gateway: {r.returncode} {s} {r.stderr!r}")
    check(devs.get(MAC[PLAIN], {}).get("result") == "applied" and
          devs[MAC[PLAIN]].get("outcome") == "done", f"the device applied: {devs.get(MAC[PLAIN])}")
    sent = configuring(sim, mark)
    check(sent == {PLAIN: [35, 2]}, f"only the gateway and one save went out: {sent}")
    backup = s.get("backup") or ""
    check(backup.startswith(os.path.join(work, "state", "sorvel", "backups") + "/") and
          os.path.isfile(backup), f"the automatic backup: {backup!r}")
    if os.path.isfile(backup):
        check(stat.S_IMODE(os.stat(backup).st_mode) == 0o600, "the automatic backup's mode")
        check(stat.S_IMODE(os.stat(os.path.dirname(backup)).st_mode) == 0o700,
              "the folder of the backups is the owner's alone")
        with open(backup, "rb") as f:
            check(PW.encode() not in f.read(), "the automatic backup holds the password")
        with open(backup) as f:
            kept = json.load(f)
        check([d["mac"] for d in kept["devices"]] == [MAC[PLAIN]] and
              kept["devices"][0]["settings"]["gateway"] == "192.0.2.1",
              f"the automatic backup holds the device before the change: {kept}")
    r = run(["plan", "changed.json"] + TIMING)
    check(r.returncode == 0, f"the plan after apply: {r.returncode} {r.stdout!r}")
    if os.path.isfile(backup):
        r = run(["--json", "restore", backup, "--confirm-timeout", "10"] + TIMING)
        objs = lines(r.stdout)
        s = summary(objs)
        check(r.returncode == 0 and s.get("command") == "restore" and
              s.get("applied") == [MAC[PLAIN]], f"restore of the automatic backup: {r.returncode} {s}")
        r = run(["plan", "site.json"] + TIMING)
        check(r.returncode == 0, f"after restore the site is as backed up: {r.returncode} {r.stdout!r}")

    # --- a legacy device: its list read in a login, its gateway and list changed ------
    legacy = next((d for d in doc["devices"] if d["mac"] == MAC[LEGACY]), {})
    check(legacy.get("settings") == {"address": LEGACY, "netmask": "255.255.255.0",
                                     "gateway": "192.0.2.1", "ip_mode": None,
                                     "acl": {"enabled": True,
                                             "rules": ["192.0.2.0/255.255.255.0",
                                                       "198.51.100.9/32"]}},
          f"the legacy device's settings in the backup: {legacy}")
    new_rules = ["192.0.2.0/255.255.255.0", "203.0.113.0/255.255.255.0"]
    write("legacy.json", edit([(MAC[LEGACY], {"gateway": "192.0.2.254",
                                               "acl": {"rules": new_rules}})]))
    r = run(["--json", "plan", "legacy.json"] + TIMING)
    objs = lines(r.stdout)
    d = by_mac(objs).get(MAC[LEGACY], {})
    check(r.returncode == 10 and [c["field"] for c in d.get("changes", [])] == ["gateway", "acl.rules"],
          f"the legacy device's plan: {r.returncode} {objs}")
    r = run(["--json", "apply", "legacy.json", "--confirm-timeout", "10"] + TIMING)
    objs = lines(r.stdout)
    s = summary(objs)
    d = by_mac(objs).get(MAC[LEGACY], {})
    check(r.returncode == 0 and s.get("applied") == [MAC[LEGACY]] and d.get("outcome") == "done",
          f"the legacy device applied: {r.returncode} {objs} {r.stderr!r}")
    r = run(["--json", "plan", "legacy.json"] + TIMING)
    check(r.returncode == 0, f"the legacy device reads back what it was given: {r.returncode} {r.stdout!r}")
    r = run(["--json", "plan", "site.json", LEGACY] + TIMING)
    check(r.returncode == 10, f"the legacy device differs from the site's backup: {r.returncode} {r.stdout!r}")
    r = run(["--json", "apply", "site.json", LEGACY, "--confirm-timeout", "10"] + TIMING)
    check(r.returncode == 0 and summary(lines(r.stdout)).get("applied") == [MAC[LEGACY]],
          f"the legacy device back as backed up: {r.returncode} {r.stdout!r}")

    # --- a device cut off by its new address is rolled back ------------------------
    mark = sim.mark()
    write("move.json", edit([(MAC[CUT], {"address": "192.0.2.132"})]))
    r = run(["--json", "apply", "move.json", "--confirm-timeout", "3"] + TIMING)
    objs = lines(r.stdout)
    s = summary(objs)
    d = by_mac(objs).get(MAC[CUT], {})
    check(r.returncode == 1 and s.get("rolled_back") == [MAC[CUT]] and s.get("ok") is False,
          f"the cut-off device: {r.returncode} {s}")
    check(d.get("result") == "rolled_back" and "did not come back" in d.get("reason", ""),
          f"the cut-off device is reported rolled back: {d}")
    log = sim.since(mark)
    check(any(l.startswith("device 2 192.0.2.132:4800") and l.endswith(" dropped") for l in log),
          "the device did not drop requests at its new address")
    sent = configuring(sim, mark)
    check(sent.get(CUT) == [33, 2] and sent.get("192.0.2.132") == [33, 2],
          f"moved and moved back, each with its save: {sent}")
    r = run(["--json", "search", "--ip", CUT] + TIMING)
    check(r.returncode == 0 and [x["mac"] for x in json.loads(r.stdout).get("devices", [])] == [MAC[CUT]],
          f"the device answers at its old address again: {r.stdout!r}")

    # --- a netmask the device refuses ------------------------------------------------
    mark = sim.mark()
    write("mask.json", edit([(MAC[PICKY], {"netmask": "255.255.0.0"})]))
    r = run(["--json", "apply", "mask.json", "--confirm-timeout", "3"] + TIMING)
    objs = lines(r.stdout)
    d = by_mac(objs).get(MAC[PICKY], {})
    check(r.returncode == 1 and d.get("result") == "failed" and d.get("outcome") == "refused_by_device",
          f"the refused netmask: {r.returncode} {d}")
    sent = configuring(sim, mark)
    check(sent == {PICKY: [34]}, f"the refused netmask was followed by a save or more: {sent}")
    # The text output names the same outcome.
    r = run(["apply", "mask.json", "--confirm-timeout", "3"] + TIMING)
    head = next((l for l in r.stdout.decode().splitlines() if l.startswith(MAC[PICKY])), "")
    check(r.returncode == 1 and head.startswith(f"{MAC[PICKY]} ({PICKY}): failed: ") and
          head.endswith(" [refused_by_device]"), f"the refused netmask in text: {r.stdout!r}")
    r = run(["--json", "plan", "site.json", PICKY] + TIMING)
    objs = lines(r.stdout)
    check(r.returncode == 0 and list(by_mac(objs)) == [MAC[PICKY]],
          f"the device is as it was (and the address narrows the file): {r.returncode} {objs}")

    # --- Ctrl-C while the first device restarts ---------------------------------------
    mark = sim.mark()
    write("two.json", edit([(MAC[SLOW], {"gateway": "192.0.2.254"}),
                            (MAC[OTHER], {"gateway": "192.0.2.254"})]))
    p = subprocess.Popen([SORVEL, "--json", "apply", "two.json", "--confirm-timeout", "20"] + TIMING,
                         env=ENV, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL)
    deadline = time.time() + 30
    while time.time() < deadline and configuring(sim, mark).get(SLOW, [])[-1:] != [2]:
        time.sleep(0.05)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=60)
    objs = lines(out)
    s = summary(objs)
    devs = by_mac(objs)
    check(p.returncode == 130, f"Ctrl-C: exit {p.returncode} {err!r}")
    check(s.get("ok") is False and s.get("error") == "cancelled", f"Ctrl-C: the summary {s}")
    check(devs.get(MAC[SLOW], {}).get("result") == "applied", f"the first device: {devs.get(MAC[SLOW])}")
    check(devs.get(MAC[OTHER], {}).get("outcome") == "not_sent" and
          s.get("failed") == [MAC[OTHER]], f"the second device: {devs.get(MAC[OTHER])} {s}")
    sent = configuring(sim, mark)
    check(sent == {SLOW: [35, 2]}, f"only the first device was changed: {sent}")
    check(any(l.startswith(f"device 4 {SLOW}:4800") and l.endswith(" dropped") for l in sim.since(mark)),
          "the slow device was not silent after its restart")

    # --- files that are no settings document -------------------------------------------
    dup = edit([(MAC[PLAIN], {"gateway": "192.0.2.1"}), (MAC[PLAIN].lower(), {})])
    for name, text, part in [
        ("dup.json", json.dumps(dup), "given twice"),
        ("v2.json", json.dumps({"format": "sorvel-settings", "version": 2, "devices": []}), "version 2"),
        ("typo.json", json.dumps(edit([(MAC[PLAIN], {"gatway": "192.0.2.1"})])), "gatway"),
    ]:
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
        mark = sim.mark()
        for cmd in ("plan", "apply"):
            r = run(["--json", cmd, name] + TIMING)
            o = json.loads(r.stdout) if r.stdout else {}
            check(r.returncode == 2 and o.get("error") == "file" and part in o.get("message", ""),
                  f"{cmd} {name}: {r.returncode} {r.stdout!r}")
        check(sim.since(mark) == [], f"a refused file still sent requests: {sim.since(mark)[:3]}")

    # --- a password file that cannot be used ends the run before anything is sent -------
    pw_file = os.path.join(work, "passwords")
    with open(pw_file, "w") as f:
        f.write(f"{MAC[PLAIN]} {PW}\nnot-a-key\n")
    os.chmod(pw_file, 0o600)
    write("gw.json", edit([(MAC[PLAIN], {"gateway": "192.0.2.254"})]))
    backups = os.path.join(work, "state", "sorvel", "backups")
    before = sorted(os.listdir(backups)) if os.path.isdir(backups) else []
    for cmd in (["apply", "gw.json"], ["plan", "gw.json"], ["backup", PLAIN, "-o", "pw-backup.json"]):
        mark = sim.mark()
        r = run(["--json", "--password-file", pw_file] + cmd + TIMING)
        objs = lines(r.stdout)
        check(r.returncode == 2 and len(objs) == 1 and objs[0].get("error") == "file" and
              "line 2" in objs[0].get("message", ""),
              f"{cmd[0]} with an unusable password file: {r.returncode} {objs}")
        check(sim.since(mark) == [], f"{cmd[0]} with an unusable password file sent {sim.since(mark)[:3]}")
    # --- no password and no terminal to ask on: the prompt's report ends the run -------
    no_pw = {k: v for k, v in ENV.items() if k != "SORVEL_PASSWORD"}
    for cmd in (["apply", "gw.json"], ["plan", "site.json", LEGACY]):
        mark = sim.mark()
        r = subprocess.run([SORVEL, "--json"] + cmd + TIMING, env=no_pw, capture_output=True,
                           timeout=120, stdin=subprocess.DEVNULL, cwd=work, start_new_session=True)
        objs = lines(r.stdout)
        check(r.returncode == 2 and len(objs) == 1 and objs[0].get("error") == "no_password" and
              objs[0].get("ok") is False, f"{cmd[0]} without a password: {r.returncode} {objs}")
        check(configuring(sim, mark) == {}, f"{cmd[0]} without a password sent {configuring(sim, mark)}")

    # --- a backup that could not be written is refused before the devices are read -----
    os.makedirs(os.path.join(work, "a-folder"), exist_ok=True)
    for target, part in [("a-folder", "not a regular file"),
                         (os.path.join(work, "no-such-folder", "b.json"), "no-such-folder")]:
        mark = sim.mark()
        r = run(["--json", "backup", PLAIN, "-o", target] + TIMING)
        objs = lines(r.stdout)
        check(r.returncode == 2 and len(objs) == 1 and objs[0].get("error") == "file" and
              part in objs[0].get("message", ""), f"backup -o {target}: {r.returncode} {objs}")
        check(sim.since(mark) == [], f"backup -o {target} read the devices first: {sim.since(mark)[:3]}")
    after = sorted(os.listdir(backups)) if os.path.isdir(backups) else []
    check(after == before, f"an unusable password file still left a backup: {after}")
finally:
    sim.stop()

if FAILURES:
    print(f"{len(FAILURES)} check(s) failed", file=sys.stderr)
    sys.exit(1)
print("ok")
