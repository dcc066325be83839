#!/usr/bin/env python3
"""Every `sorvel` example of README.md and of the manual pages runs as
written, against sorvel-devsim.

The examples are read from the sources: the README's sh blocks and the
EXAMPLES section of each page in man/. They run in a network namespace of
the test's own whose loopback carries 192.0.2.0/24, so the documented
addresses are used as they stand: 192.0.2.7 is a Sorvel 5112, 192.0.2.8 and .9
are Sorvel 7310s, 192.0.2.10 and .11 Sorvel 6104s, all with the password
"secret". Examples on 127.0.0.x run against tools/devsim/example.json, as the
README's section for trying it without devices starts it. Each example runs
in `bash -o pipefail` in a scratch folder that holds the files the examples
name (fw.rom, site-a.csv, ~/.sorvel-pw ...), with `sorvel` and ./build/bin
taken from the build, SORVEL_PASSWORD=secret where the example sets no
password itself, and the simulator restarted before it so that each finds
the devices as documented. `report listen` without --count runs until the
first report and is then interrupted (exit 130).

Usage: sorvel_doc_examples_e2e.py SORVEL SORVEL_DEVSIM SOURCE_DIR
"""
import glob
import json
import os
import re
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docnet  # noqa: E402

docnet.enter(__file__, sys.argv[1:])
SORVEL, DEVSIM = (os.path.realpath(p) for p in sys.argv[1:3])
SOURCE = os.path.realpath(sys.argv[3])
BIN = os.path.dirname(SORVEL)
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)


def command_words(line):
    """The words of a shell line after its leading VAR=value assignments."""
    try:
        words = shlex.split(line, comments=True)
    except ValueError:
        return []
    while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
        words.pop(0)
    return words


def is_sorvel(line):
    words = command_words(line)
    return bool(words) and words[0] in ("sorvel", "./build/bin/sorvel")


def readme_examples(path):
    out, in_sh = [], False
    for n, line in enumerate(open(path, encoding="utf-8"), 1):
        s = line.strip()
        if s.startswith("```"):
            in_sh = s in ("```sh", "```bash", "```shell") and not in_sh
            continue
        if in_sh and is_sorvel(s):
            out.append((f"README.md:{n}", s))
    return out


def roff_text(s):
    return (s.replace("\\-", "-").replace("\\(dq", '"').replace("\\e", "\\")
            .replace("\\(aq", "'").replace("\\&", ""))


def man_examples(path):
    out, section, fill, pending = [], False, False, ""
    for n, line in enumerate(open(path, encoding="utf-8"), 1):
        s = line.rstrip("\n")
        if s.startswith(".SH"):
            section = s.split(None, 1)[1:] == ["EXAMPLES"]
            continue
        if not section:
            continue
        if s.startswith(".nf"):
            fill = True
            continue
        if s.startswith(".fi"):
            fill = False
            continue
        if not fill or s.startswith("."):
            continue
        text = pending + roff_text(s)
        if text.endswith("\\"):          # continued on the next line
            pending = text[:-1]
            continue
        pending = ""
        if is_sorvel(text.strip()):
            out.append((f"{os.path.relpath(path, SOURCE)}:{n}", text.strip()))
    return out


EXAMPLES = readme_examples(os.path.join(SOURCE, "README.md"))
for page in sorted(glob.glob(os.path.join(SOURCE, "man", "*.1"))):
    EXAMPLES += man_examples(page)
check(len(EXAMPLES) >= 20, f"examples found in README.md and man/: {len(EXAMPLES)}")

DOC_DEVICES = [
    docnet.framed("192.0.2.7", "0x80005112", "0x0001", "02:5E:7A:C0:02:07"),
    docnet.framed("192.0.2.8", "0x80005140", "0x0001", "02:5E:7A:C0:02:08"),
    docnet.framed("192.0.2.9", "0x80005140", "0x0001", "02:5E:7A:C0:02:09"),
    docnet.framed("192.0.2.10", "0x80005150", "0x0004", "02:5E:7A:C0:02:0A"),
    docnet.framed("192.0.2.11", "0x80005150", "0x0004", "02:5E:7A:C0:02:0B"),
]
REPORTS = ["--report", "127.0.0.1:63100", "--report-rate", "20"]

work = tempfile.mkdtemp()
os.makedirs(os.path.join(work, "build"))
os.symlink(BIN, os.path.join(work, "build", "bin"))
with open(os.path.join(work, "fw.rom"), "wb") as f:
    f.write(os.urandom(64 * 1024))
for name, text in ((".sorvel-pw", "secret\n"), (".sorvel-passwords", "* secret\n")):
    p = os.path.join(work, name)
    with open(p, "w") as f:
        f.write(text)
    os.chmod(p, 0o600)
with open(os.path.join(SOURCE, "tools", "devsim", "example.json")) as f:
    LOOPBACK = json.load(f)
# The README starts it from the source folder.
os.makedirs(os.path.join(work, "tools", "devsim"))
os.symlink(os.path.join(SOURCE, "tools", "devsim", "example.json"),
           os.path.join(work, "tools", "devsim", "example.json"))


def env_for(line):
    env = dict(os.environ, PATH=BIN + os.pathsep + os.environ.get("PATH", ""), HOME=work)
    env.pop("SORVEL_PASSWORD", None)
    if "SORVEL_PASSWORD=" not in line and "--password" not in line:
        env["SORVEL_PASSWORD"] = "secret"
    return env


def simulator(line):
    if "127.0.0." in line:
        return docnet.Simulator(DEVSIM, SORVEL, work, LOOPBACK["devices"], mode="per_address",
                                extra=REPORTS, probe="127.0.0.2")
    return docnet.Simulator(DEVSIM, SORVEL, work, DOC_DEVICES, extra=REPORTS)


def prepare_inventories():
    sim = docnet.Simulator(DEVSIM, SORVEL, work, DOC_DEVICES)
    try:
        for name, args in (("site-a.csv", ["search", "--csv"]), ("site-a.json", ["--json", "search"])):
            r = subprocess.run([SORVEL] + args + ["--tries", "2", "--wait", "300"],
                               capture_output=True, cwd=work, stdin=subprocess.DEVNULL)
            check(r.returncode == 0, f"inventory {name}: {r.returncode} {r.stderr!r}")
            with open(os.path.join(work, name), "wb") as f:
                f.write(r.stdout)
    finally:
        sim.stop()


def run_until_first_line(where, line, env):
    p = subprocess.Popen(["bash", "-o", "pipefail", "-c", line], cwd=work, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                         start_new_session=True)
    # A --quiet listener prints no report: its start line on stderr counts.
    # No wait is unbounded: a listener that never prints fails the check.
    quiet = "--quiet" in command_words(line)
    fd = (p.stderr if quiet else p.stdout).fileno()
    want = b"Listening for IP Address Reports" if quiet else b"\n"
    first = b""
    seen = b""
    deadline = time.time() + 60
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.time()))
        chunk = os.read(fd, 4096) if ready else b""
        if chunk == b"":
            break
        seen += chunk
        if want in seen:
            first = seen
            break
    os.killpg(p.pid, signal.SIGINT)
    try:
        rest, err = p.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        rest, err = p.communicate()
    # The listener's documented end is the interrupt: a clean exit or 130.
    check(first != b"" and p.returncode in (0, 130),
          f"{where}: `{line}` printed {first!r}, ended with {p.returncode}: {err!r}")


# node_exporter's textfile folder exists only where Debian's node exporter
# is installed; elsewhere the examples write into a folder of the scratch one.
TEXTFILE_DIR = "/var/lib/prometheus/node-exporter"
if not os.path.isdir(TEXTFILE_DIR):
    os.makedirs(os.path.join(work, "node-exporter"))
    EXAMPLES = [(where, line.replace(TEXTFILE_DIR, os.path.join(work, "node-exporter")))
                for where, line in EXAMPLES]

prepare_inventories()
for where, line in EXAMPLES:
    sim = simulator(line)
    try:
        env = env_for(line)
        words = command_words(line)
        if "listen" in words and "--count" not in words:
            run_until_first_line(where, line, env)
            continue
        r = subprocess.run(["bash", "-o", "pipefail", "-c", line], cwd=work, env=env,
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        check(r.returncode == 0,
              f"{where}: `{line}` ended with {r.returncode}: {r.stderr.decode(errors='replace')!r}")
        if "--json" in words and ">" not in line and "|" not in line:
            for raw in r.stdout.decode().splitlines():
                try:
                    json.loads(raw)
                except ValueError:
                    check(False, f"{where}: `{line}` printed a line that is not JSON: {raw!r}")
    finally:
        sim.stop()

print(f"{len(EXAMPLES)} examples run")
if FAILURES:
    print(f"{len(FAILURES)} failure(s)", file=sys.stderr)
    sys.exit(1)
print("ok")
