"""What the playbook tests share: ansible-playbook on hosts of an inventory
with the collection copied from the source tree, the results of its tasks,
and the simulator's configuring requests."""
import json
import os
import shutil
import subprocess
import sys

# Requests that change a framed device's settings (TCP): save and restart,
# address, netmask, gateway, IP mode, accessible-IP list item, bulk start.
CONFIGURING = {2, 13, 33, 34, 35, 36, 81}
FAILURES = []


def check(cond, what):
    print(('ok: ' if cond else 'FAIL: ') + what, flush=True)
    if not cond:
        FAILURES.append(what)


class Ansible:
    """ansible-playbook with the collection copied from the source tree; by
    default on localhost, else on the hosts of the inventory text."""

    def __init__(self, work, source, sorvel, password, inventory=None):
        self.work = work
        collections = os.path.join(work, 'collections')
        shutil.copytree(os.path.join(source, 'ansible', 'ansible_collections'),
                        os.path.join(collections, 'ansible_collections'))
        home = os.path.join(work, 'home')
        os.makedirs(home)
        self.log = os.path.join(work, 'ansible.log')
        self.env = dict(os.environ, HOME=home, ANSIBLE_COLLECTIONS_PATH=collections,
                        ANSIBLE_LOG_PATH=self.log,
                        ANSIBLE_LOCAL_TEMP=os.path.join(home, 'tmp'),
                        ANSIBLE_NOCOLOR='1', ANSIBLE_RETRY_FILES_ENABLED='0',
                        XDG_STATE_HOME=os.path.join(home, 'state'),
                        PATH=os.path.dirname(sorvel) + ':' + os.environ.get('PATH', ''))
        self.env.pop('SORVEL_PASSWORD', None)
        self.inventory = os.path.join(work, 'hosts.ini')
        with open(self.inventory, 'w') as f:
            f.write(inventory or 'localhost ansible_connection=local '
                                 'ansible_python_interpreter=/usr/bin/python3\n')
        self.password = password
        self.outputs = []

    def vars_file(self, password):
        path = os.path.join(self.work, 'vars-%d.json' % len(self.outputs))
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, 'w') as f:
            json.dump({'sorvel_password': password}, f)
        return path

    def play(self, tasks, password=None, check_mode=False, diff=False, hosts=('localhost',)):
        """Runs the tasks on the hosts (each task on, also after a failed one);
        returns each host's result of each task, in order, as a last task
        writes them down: a list for one host, else a dict by host."""
        n = len(self.outputs)
        self.outputs.append('')
        book = os.path.join(self.work, 'play-%d.yml' % n)
        results = os.path.join(self.work, 'results-%d-%%s.json' % n)
        tasks = [dict(t, register='r%d' % i, ignore_errors=True) for i, t in enumerate(tasks)]
        names = ', '.join('r%d' % i for i in range(len(tasks)))
        tasks.append({'name': 'results', 'check_mode': False, 'diff': False,
                      'ansible.builtin.copy': {'dest': results % '{{ inventory_hostname }}',
                                               'mode': '0600',
                                               'content': '{{ [%s] | to_json }}' % names}})
        with open(book, 'w') as f:
            json.dump([{'hosts': ','.join(hosts), 'gather_facts': False, 'tasks': tasks}], f)
        self.run_playbook(book, password, check_mode, diff)
        out = {}
        for h in hosts:
            with open(results % h) as f:
                text = f.read()
            self.outputs.append(text)
            out[h] = json.loads(text)
        return out[hosts[0]] if len(hosts) == 1 else out

    def run_playbook(self, book, password=None, check_mode=False, diff=False, extra=()):
        """Runs a playbook; returns ansible-playbook's exit code (0, or 2 when a
        task failed; anything else ends the test)."""
        # -v prints each result with the module's arguments, which no_log must mask.
        argv = ['ansible-playbook', '-v', '-i', self.inventory, book,
                '-e', '@' + self.vars_file(password or self.password)] + list(extra)
        if check_mode:
            argv.append('--check')
        if diff:
            argv.append('--diff')
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=300,
                           cwd=self.work, stdin=subprocess.DEVNULL)
        self.outputs.append(r.stdout + r.stderr)
        if r.returncode not in (0, 2):
            print(r.stdout, r.stderr, file=sys.stderr)
            raise RuntimeError('ansible-playbook exited with %d' % r.returncode)
        return r.returncode

    def everything_written(self):
        text = '\n'.join(self.outputs)
        if os.path.exists(self.log):
            with open(self.log) as f:
                text += f.read()
        return text


def gateway(address, mac, password, gw, **extra):
    """A framed Sorvel 5101 gateway for tests/e2e/docnet.py's simulator, which
    reports its address, netmask and gateway in its first IP-settings entry."""
    sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'e2e'))
    import docnet
    return docnet.framed(address, '0x80005101', '0x0001', mac, password=password, gateway=gw,
                         ip_settings=[{'index': 1, 'flags': 0, 'ip': address,
                                       'netmask': '255.255.255.0', 'gateway': gw}], **extra)


def task(module, **args):
    args.setdefault('password', '{{ sorvel_password }}')
    return {'name': module, 'sorvel.devices.' + module: args}


def configuring(lines):
    out = []
    for line in lines:
        words = line.split()
        if 'tcp' in words and 'cmd' in words:
            cmd = int(words[words.index('cmd') + 1])
            if cmd in CONFIGURING:
                out.append(line)
    return out
