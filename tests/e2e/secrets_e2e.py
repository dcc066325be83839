#!/usr/bin/env python3
"""Passwords on their way in, and out of core dumps.

- --password-fd reads at most its first 4096 bytes: /dev/zero, a pipe whose
  writer never stops and a pipe of 5000 bytes without a line end are refused
  (exit 2, error "file") and the command ends; a line of 16 bytes goes on
  to the device search (no device answers here), a longer one is refused as
  bad usage (exit 2, error "usage").
- sorvel and sorvel-search turn core dumps off for their whole run: while
  they run, the files in /proc/PID belong to root although the process runs
  as another user (the kernel's sign of a process that is not dumpable). As
  root the programs run as nobody for this; a program that keeps dumps on
  (sleep) shows its own user, so the check can fail.

Usage: secrets_e2e.py SORVEL SORVEL_SEARCH
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

SORVEL, WINDOW = (os.path.realpath(p) for p in sys.argv[1:3])
FAILURES = []
# No device answers on this address; a search there ends with "no answer".
QUIET = ["login", "127.0.13.9", "--tries", "1", "--wait", "200", "--timeout", "200"]
# A hang guard only: every case ends at once when the reader is bounded.
HANG_GUARD_S = 60


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, file=sys.stderr)
    else:
        print("ok:", what)


def run_with_fd(fd, extra_env=None):
    env = dict(os.environ, **(extra_env or {}))
    env.pop("SORVEL_PASSWORD", None)
    try:
        r = subprocess.run([SORVEL, "--json", "--password-fd", str(fd)] + QUIET, pass_fds=(fd,),
                           stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=HANG_GUARD_S, env=env)
    except subprocess.TimeoutExpired:
        return None, None
    try:
        out = json.loads(r.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        out = {}
    return r.returncode, out


def pipe_with(data, close=True):
    """A pipe holding data; its write end closed unless close is False."""
    rd, wr = os.pipe()
    if len(data) > 0:
        os.write(wr, data)
    if close:
        os.close(wr)
        wr = -1
    return rd, wr


def password_fd_cases():
    # /dev/zero: endless bytes, never a line end.
    fd = os.open("/dev/zero", os.O_RDONLY)
    rc, out = run_with_fd(fd)
    os.close(fd)
    check(rc == 2 and out.get("error") == "file" and "4096" in out.get("message", ""),
          f"--password-fd on /dev/zero is refused (exit {rc}, {out})")

    # A pipe whose writer keeps writing: the reader stops after 4096 bytes
    # and the writer sees the pipe closed.
    rd, wr = os.pipe()
    written = [0]
    broken = threading.Event()

    def writer():
        chunk = b"x" * 512
        try:
            while not broken.is_set():
                written[0] += os.write(wr, chunk)
        except BrokenPipeError:
            broken.set()
        except OSError:
            broken.set()

    t = threading.Thread(target=writer, daemon=True)
    t.start()
    rc, out = run_with_fd(rd)
    os.close(rd)   # the last reader: the writer now gets EPIPE
    t.join(HANG_GUARD_S)
    os.close(wr)
    check(rc == 2 and out.get("error") == "file",
          f"--password-fd on an endless pipe is refused (exit {rc}, {out})")
    check(broken.is_set(), "the endless writer saw the pipe closed")

    # Refused: exit 2 with the error named. Accepted: the command goes on to
    # the device search, which ends otherwise (no answer, exit 4, or the
    # client port taken by another program on this machine, exit 1).
    accepted = None
    for name, data, want_rc, want_error in [
        ("5000 bytes without a line end", b"y" * 5000, 2, "file"),
        ("4096 bytes, then a line end", b"y" * 4096 + b"\n", 2, "file"),
        ("a line of 4095 bytes", b"y" * 4095 + b"\n", 2, "usage"),
        ("a line of 17 bytes", b"p" * 17 + b"\n", 2, "usage"),
        ("a line of 16 bytes and more lines", b"p" * 16 + b"\nsecond\n" + b"z" * 8000, accepted, None),
        ("a line of 16 bytes ended by CR LF", b"p" * 16 + b"\r\n", accepted, None),
        ("an empty input", b"", accepted, None),
    ]:
        rd, _ = pipe_with(data)
        rc, out = run_with_fd(rd)
        os.close(rd)
        if want_rc is accepted:
            check(rc is not None and rc != 2 and out.get("error") in ("timeout", "port_busy"),
                  f"--password-fd, {name}: accepted, then the search: exit {rc} {out.get('error')}")
        else:
            check(rc == want_rc and out.get("error") == want_error,
                  f"--password-fd, {name}: exit {rc} {out.get('error')} (want {want_rc} {want_error})")


def as_other_user():
    """preexec function and uid: nobody when we are root, else ourselves."""
    if os.geteuid() != 0:
        return None, os.getuid()

    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    return drop, 65534


def proc_owner_while_running(cmd, env, expect_owner, what, pass_fds=()):
    drop, uid = as_other_user()
    p = subprocess.Popen(cmd, env=env, preexec_fn=drop, pass_fds=pass_fds,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT)
    owner = None
    try:
        # The owner changes once the program has started; wait for that at
        # most HANG_GUARD_S (the exec itself shows the user's own uid first).
        deadline = time.monotonic() + HANG_GUARD_S
        while time.monotonic() < deadline and p.poll() is None:
            owner = os.stat(f"/proc/{p.pid}/status").st_uid
            if owner == expect_owner(uid):
                break
            time.sleep(0.05)
        alive = p.poll() is None
    finally:
        p.kill()
        out = p.communicate()[0]
    check(alive and owner == expect_owner(uid),
          f"{what}: /proc/PID/status owner {owner}, process uid {uid}, still running {alive}"
          + ("" if alive else f"; output {out[-400:]!r}"))
    return owner


def dumpable_cases():
    drop, uid = as_other_user()
    if uid == 0:
        print("SKIP: cannot run the programs as another user")
        return
    # A program that keeps dumps on shows its own user.
    proc_owner_while_running(["sleep", "30"], dict(os.environ), lambda u: u,
                             "sleep keeps core dumps on")

    # sorvel waiting for its password on a pipe nobody writes to.
    rd, wr = os.pipe()
    env = dict(os.environ)
    env.pop("SORVEL_PASSWORD", None)
    proc_owner_while_running([SORVEL, "--password-fd", str(rd)] + QUIET, env, lambda u: 0,
                             "sorvel runs with core dumps off", pass_fds=(rd,))
    os.close(rd)
    os.close(wr)

    # The window, offscreen, with folders of its own that its user may write.
    with tempfile.TemporaryDirectory() as home:
        os.chmod(home, 0o777)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config",
                   XDG_STATE_HOME=f"{home}/state", XDG_RUNTIME_DIR=home,
                   QT_QPA_PLATFORM="offscreen")
        proc_owner_while_running([WINDOW], env, lambda u: 0,
                                 "sorvel-search runs with core dumps off")


password_fd_cases()
dumpable_cases()
if FAILURES:
    print(f"{len(FAILURES)} failed", file=sys.stderr)
    sys.exit(1)
print("secrets: all checks passed")
