"""A network namespace of the test's own whose loopback carries the
documented addresses 192.0.2.0/24, with sorvel-devsim playing devices there,
so that commands written for 192.0.2.x run as they are written.

enter(argv) re-runs the calling script inside a new network namespace (and a
user namespace where the test is not root); it returns only inside it, or
exits with 77 (skipped) where no namespace can be made.
"""
import json
import os
import subprocess
import sys
import time

NS_MARK = "SORVEL_DOCNET_NS"


def enter(script, argv):
    if os.environ.get(NS_MARK) == "1":
        return
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]
    probe = subprocess.run(unshare + ["true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no network namespace of its own:", probe.stderr.decode().strip())
        sys.exit(77)
    # On the loopback a prefix is local as a whole: every 192.0.2.x is an
    # address of this namespace, also those a device moves to.
    inner = ("ip link set lo up && ip addr add 192.0.2.1/24 dev lo && "
             "exec \"$0\" \"$@\"")
    env = dict(os.environ, **{NS_MARK: "1"})
    sys.exit(subprocess.run(unshare + ["sh", "-c", inner, sys.executable, os.path.abspath(script)]
                            + list(argv), env=env).returncode)


def framed(address, model_id, sub_id, mac, **extra):
    d = {"generation": "framed", "address": address, "id": model_id, "model": sub_id,
         "mac1": mac, "reply_form": 40 if sub_id != "0x0001" else 24, "password": "secret",
         "netmask": "255.255.255.0", "gateway": "192.0.2.1",
         "firmware": {"name": "Gateway firmware", "version": "2.1.7"}}
    d.update(extra)
    return d


class Simulator:
    """sorvel-devsim with a device file, its requests logged to sim.log."""

    def __init__(self, devsim, sorvel, work, devices, mode="shared", extra=(), probe=None):
        self.work = work
        path = os.path.join(work, "devices.json")
        with open(path, "w") as f:
            json.dump({"mode": mode, "devices": devices}, f)
        self.log = open(os.path.join(work, "sim.log"), "a+")
        self.proc = subprocess.Popen([devsim, "--config", path, "--verbose", *extra], cwd=work,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        probe = probe or devices[0]["address"]
        for _ in range(100):
            r = subprocess.run([sorvel, "search", "--ip", probe, "--tries", "1", "--wait", "100",
                                "--all"], capture_output=True, stdin=subprocess.DEVNULL)
            if r.returncode == 0:
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise RuntimeError(f"the simulator did not answer at {probe}")

    def mark(self):
        self.log.flush()
        return os.path.getsize(self.log.name)

    def since(self, mark):
        with open(self.log.name) as f:
            f.seek(mark)
            return f.read().splitlines()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.log.close()
