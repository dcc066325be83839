#!/usr/bin/python3
"""ansible/examples/site.yml as written, from one controller to two sites.

Each site is a network namespace of its own with its own sorvel-devsim: the
devices of ansible/examples/host_vars (Sorvel 5101 gateways) at other
addresses of the same subnets, in shared mode, so that each site's broadcast
reaches that site alone. Its "site host" is a local connection of the
controller whose Python runs inside the site's namespace (nsenter), so the
modules run where they reach that site's devices, as on a real site host.
All of it runs inside one more namespace of the test's own
(tests/e2e/docnet.py).

- device_info through each site host finds that site's devices only;
- site.yml in check and diff mode reports changes on both sites, shows the
  before and after, and neither simulator gets a configuring request;
- site.yml re-addresses the devices of both sites to what host_vars say (each
  site's device_info finds them there) and fetches each site's backup to the
  controller; a second run changes no device (its backup of the settings
  before the run is new, as those changed), a third reports no change at all.
The parts from site.yml on need `sorvel plan`, `apply` and `backup`: without
them the test ends after the first part, skipped (exit 77).

Usage: sites_devsim.py SORVEL SORVEL_DEVSIM PROJECT_SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SORVEL, DEVSIM, SOURCE = (os.path.realpath(p) for p in sys.argv[1:4])
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'e2e'))
import docnet  # noqa: E402
from playbook_harness import FAILURES, Ansible, check, configuring, gateway, task  # noqa: E402

if shutil.which('ansible-playbook') is None:
    print('SKIP: ansible-playbook is not installed (scripts/deps.sh installs ansible-core)')
    sys.exit(77)
docnet.enter(__file__, sys.argv[1:])

PASSWORD = 'sites-pw-2604'
# The devices of the example's host_vars, where each is found before the run,
# and the address it should answer at after it.
SITES = {
    'site-a.example.org': [('02:5E:7A:00:00:0A', '192.0.2.20', '192.0.2.10'),
                           ('02:5E:7A:00:00:0B', '192.0.2.21', '192.0.2.11')],
    'site-b.example.org': [('02:5E:7A:00:01:0A', '198.51.100.20', '198.51.100.10'),
                           ('02:5E:7A:00:01:0B', '198.51.100.21', '198.51.100.11')],
}


class Site:
    """A network namespace with the site's simulator; the namespace lives as
    long as the simulator, whose process it is."""

    def __init__(self, work, name, devices):
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        config = os.path.join(self.dir, 'devices.json')
        with open(config, 'w') as f:
            json.dump({'mode': 'shared', 'devices': [
                gateway(old, mac, PASSWORD, old.rsplit('.', 1)[0] + '.1')
                for mac, old, _ in devices]}, f)
        self.log_path = os.path.join(self.dir, 'sim.log')
        self.log = open(self.log_path, 'a+')
        inner = ('ip link set lo up && ip addr add 192.0.2.1/24 dev lo && '
                 'ip addr add 198.51.100.1/24 dev lo && exec "$0" --config "$1" --verbose')
        self.proc = subprocess.Popen(['unshare', '-n', 'sh', '-c', inner, DEVSIM, config],
                                     stdout=self.log, stderr=subprocess.STDOUT, cwd=self.dir)
        self.enter = ['nsenter', '--net=/proc/%d/ns/net' % self.proc.pid]
        probe = devices[0][1]
        for _ in range(100):
            r = subprocess.run(self.enter + [SORVEL, 'search', '--ip', probe, '--tries', '1',
                                             '--wait', '100'],
                               capture_output=True, stdin=subprocess.DEVNULL)
            if r.returncode == 0:
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError('the simulator of %s did not answer at %s' % (name, probe))

    def lines(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read().splitlines()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.log.close()


def found(ansible, hosts):
    """MAC -> LAN address of each site's device_info."""
    results = ansible.play([task('device_info')], hosts=hosts)
    out = {}
    for h in hosts:
        r = results[h][0]
        check(not r.get('failed'), '%s: device_info runs (%s)' % (h, r.get('msg')))
        out[h] = dict((d['mac'], d['lan_ip']) for d in r.get('devices', []))
    return out


def main():
    probe = subprocess.run([SORVEL, '--json', 'plan', '--help'], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL)
    has_settings = "unknown command 'plan'" not in probe.stdout + probe.stderr
    work = tempfile.mkdtemp(prefix='sorvel-sites-')
    sites = {}
    try:
        for name, devices in SITES.items():
            sites[name] = Site(work, name, devices)
        examples = os.path.join(work, 'examples')
        shutil.copytree(os.path.join(SOURCE, 'ansible', 'examples'), examples)
        # Each site host keeps its backups in a folder of its own, as on hosts
        # of their own (an inventory host variable beats the example's group_vars).
        inventory = '[sorvel_sites]\n' + ''.join(
            '%s ansible_connection=local ansible_python_interpreter="%s /usr/bin/python3" '
            'sorvel_backup_dir=%s\n' % (name, ' '.join(site.enter), site.dir)
            for name, site in sites.items())
        ansible = Ansible(examples, SOURCE, SORVEL, PASSWORD, inventory)
        hosts = tuple(SITES)

        before = found(ansible, hosts)
        for h in hosts:
            want = dict((mac, old) for mac, old, _ in SITES[h])
            check(before[h] == want, '%s: device_info finds that site\'s devices only: %s' % (h, before[h]))
        if not has_settings:
            print('SKIP: this sorvel has no plan, apply and backup; site.yml did not run')
            return 77 if not FAILURES else 1

        book = os.path.join(examples, 'site.yml')
        extra = []
        marks = dict((h, len(s.lines())) for h, s in sites.items())
        rc = ansible.run_playbook(book, check_mode=True, diff=True, extra=extra)
        out = ansible.outputs[-1]
        check(rc == 0, 'site.yml --check --diff runs on both sites (exit %d)' % rc)
        recap = [line for line in out.splitlines() if line.startswith(hosts)]
        check(len(recap) == 2 and all(' changed=0 ' not in line for line in recap),
              'check mode reports changes on both sites: %s' % recap)
        for h in hosts:
            mac, old, new = SITES[h][0]
            shown = ['--- before: %s (%s)' % (mac, old), '+++ after: %s (%s)' % (mac, old),
                     '-    "address": "%s"' % old, '+    "address": "%s"' % new]
            check(all(s in out for s in shown), '%s: diff mode shows before and after of %s: %s'
                  % (h, mac, [s for s in shown if s not in out]))
        for h, s in sites.items():
            sent = configuring(s.lines()[marks[h]:])
            check(sent == [], '%s: check mode sends no configuring request: %s' % (h, sent))
        check(found(ansible, hosts) == before, 'check mode moved no device')

        rc = ansible.run_playbook(book, extra=extra)
        check(rc == 0, 'site.yml re-addresses both sites (exit %d): %s' % (rc, ansible.outputs[-1][-2000:]))
        after = found(ansible, hosts)
        for h in hosts:
            for mac, _, new in SITES[h]:
                check(after[h].get(mac) == new,
                      '%s: %s answers at %s: %s' % (h, mac, new, after[h].get(mac)))
            fetched = os.path.join(examples, 'backups', '%s-before.json' % h)
            check(os.path.exists(fetched), '%s: its backup fetched to the controller' % h)
        rc = ansible.run_playbook(book, extra=extra)
        second = ansible.outputs[-1]
        # serial: 1 runs the play once per site: the task once for each.
        steps = [part.split('TASK [')[0] for part in
                 second.split('TASK [Bring the settings to what host_vars say]')[1:]]
        check(rc == 0 and len(steps) == 2 and all(s.count('\nok: [') == 1 and 'changed: [' not in s
                                                  for s in steps),
              'a second run of site.yml changes no device: %s' % [s[:300] for s in steps])
        rc = ansible.run_playbook(book, extra=extra)
        recap = [line for line in ansible.outputs[-1].splitlines() if line.startswith(hosts)]
        check(rc == 0 and len(recap) == 2 and all(' changed=0 ' in line for line in recap),
              'a third run of site.yml reports no change: %s' % recap)
        written = ansible.everything_written() + ''.join('\n'.join(s.lines()) for s in sites.values())
        check(PASSWORD not in written, 'no password in any output, log or simulator log')
        return 1 if FAILURES else 0
    finally:
        for s in sites.values():
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
