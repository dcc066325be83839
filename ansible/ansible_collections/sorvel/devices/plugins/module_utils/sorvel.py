# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)
"""The one place where the modules run `sorvel --json`.

Every module builds its argument list and hands it to Sorvel.run(), which
adds the password (through a pipe named by --password-fd, never on the
command line or in the environment), runs the program without a terminal
(so it can never stop to prompt), stops it after the module's timeout, and
returns the JSON lines it printed. The other helpers read those lines: the
devices of a fleet command and how each ended, in the engine's outcome
names.
"""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import signal
import subprocess
import tempfile

# The options every module takes.
COMMON_ARGS = dict(
    password=dict(type='str', no_log=True),
    password_file=dict(type='path', no_log=False),
    timeout=dict(type='int', default=600),
    executable=dict(type='path'),
)
# Where the modules that work on a selection look for devices.
SELECTION_ARGS = dict(
    addresses=dict(type='list', elements='str', default=[]),
    broadcast=dict(type='bool', default=True),
)
MUTUALLY_EXCLUSIVE = [('password', 'password_file')]

# How a device ended a command, as the engine names it.
OUTCOMES = ('done', 'refused_here', 'refused_by_device', 'not_sent', 'interrupted', 'no_answer')

# The outcome of a fleet device line that carries no "outcome" member:
# from its error code (`man sorvel`, JSON OUTPUT).
_ERROR_OUTCOME = {
    'refused_here': 'refused_here',
    'auth': 'refused_by_device',
    'refused': 'refused_by_device',
    'device': 'refused_by_device',
    'timeout': 'no_answer',
    'network': 'no_answer',
    'not_answering': 'no_answer',
    'cancelled': 'interrupted',
}

# Seconds between SIGINT (sorvel stops before the next device and logs out)
# and SIGKILL when a run outlives the module's timeout.
_STOP_GRACE_S = 15


class SorvelError(Exception):
    """sorvel could not be run, or printed something that is not its JSON."""


class Run:
    """What one run of sorvel printed: its exit code and its JSON lines."""

    def __init__(self, argv, rc, lines, stderr, timed_out=False):
        self.argv = argv
        self.rc = rc
        self.lines = lines
        self.stderr = stderr
        self.timed_out = timed_out

    @property
    def last(self):
        return self.lines[-1] if self.lines else {}

    def of_type(self, kind):
        return [o for o in self.lines if o.get('type') == kind]

    @property
    def summary(self):
        s = self.of_type('summary')
        return s[-1] if s else self.last

    def final_devices(self):
        """The last line of each device (fleet form), in the order first seen."""
        order, last = [], {}
        for o in self.of_type('device'):
            key = o.get('mac') or o.get('lan_ip') or o.get('ip')
            if key not in last:
                order.append(key)
            last[key] = o
        return [last[k] for k in order]

    def message(self):
        """The failure as sorvel told it."""
        m = self.summary.get('message') or self.last.get('message')
        m = m or (self.stderr or '').strip() or 'sorvel exited with %d' % self.rc
        if self.timed_out:
            return 'sorvel was stopped as it ran longer than the timeout (%s)' % m
        return m


def parse_lines(text):
    """The JSON objects of sorvel's standard output, one a line."""
    out = []
    for raw in text.splitlines():
        raw = raw.strip()
        if not raw:
            continue
        try:
            obj = json.loads(raw)
        except ValueError:
            raise SorvelError('sorvel printed a line that is not JSON: %r' % raw[:200])
        if not isinstance(obj, dict):
            raise SorvelError('sorvel printed JSON that is not an object: %r' % raw[:200])
        out.append(obj)
    return out


def outcome_of(line):
    """The engine's outcome name of a device line (fleet form)."""
    if line.get('outcome') in OUTCOMES:
        return line['outcome']
    state = line.get('state')
    if state == 'ok':
        return 'done'
    if state == 'cancelled':
        return 'interrupted'
    if state == 'not_answering':
        return 'no_answer'
    return _ERROR_OUTCOME.get(line.get('error'))


def device_result(line):
    """One device of a fleet line as the modules return it."""
    skip = ('type', 'command', 'state', 'step', 'percent', 'code')
    out = dict((k, v) for k, v in line.items() if k not in skip)
    out['outcome'] = outcome_of(line)
    if line.get('state') not in (None, 'ok'):
        out['reason'] = line.get('message') or line.get('reason') or line.get('state')
    return out


class Sorvel:
    """Runs sorvel for one module invocation."""

    def __init__(self, module):
        self.module = module
        p = module.params
        exe = p.get('executable')
        if exe:
            if not os.access(exe, os.X_OK):
                module.fail_json(msg='executable %s is not an executable file' % exe)
            self.executable = exe
        else:
            self.executable = module.get_bin_path('sorvel', required=True)
        self.password = p.get('password')
        self.password_file = p.get('password_file')
        self.timeout = p.get('timeout') or 600
        self._tmpdir = None

    def tmpdir(self):
        if self._tmpdir is None:
            self._tmpdir = tempfile.mkdtemp(prefix='sorvel-', dir=self.module.tmpdir)
        return self._tmpdir

    def path(self, name):
        """A path in the module's own temporary folder."""
        return os.path.join(self.tmpdir(), name)

    def write_json(self, name, data):
        """A file of the module's own (mode 0600) holding data as JSON."""
        path = self.path(name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, 'w') as f:
            json.dump(data, f, indent=2)
            f.write('\n')
        return path

    def selection(self):
        """sorvel's selection arguments for the module's addresses and broadcast:
        the addresses as an inventory (so that one address keeps the fleet's
        JSON lines) and --all for a broadcast search."""
        p = self.module.params
        addresses = p.get('addresses') or []
        if not addresses and not p.get('broadcast'):
            self.module.fail_json(msg='nothing to search: give addresses or leave broadcast on')
        args = []
        if addresses:
            rows = [dict(lan_ip=a) for a in addresses]
            args += ['--inventory', self.write_json('addresses.json', rows)]
        if p.get('broadcast'):
            args.append('--all')
        return args

    def run(self, args, login=True):
        """Runs `sorvel --json [password] ARGS`; returns a Run.

        login: hand over the module's password (when it has one)."""
        argv = [self.executable, '--json']
        pass_fds = ()
        read_fd = None
        env = dict(os.environ)
        if login and self.password is not None:
            read_fd, write_fd = os.pipe()
            try:
                os.write(write_fd, self.password.encode('utf-8') + b'\n')
            finally:
                os.close(write_fd)
            argv += ['--password-fd', str(read_fd)]
            pass_fds = (read_fd,)
            env.pop('SORVEL_PASSWORD', None)
        elif login and self.password_file:
            argv += ['--password-file', self.password_file]
        argv += list(args)
        try:
            # A session of its own: no controlling terminal, so sorvel never
            # waits at a password prompt, and the timeout reaches every child.
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, pass_fds=pass_fds, env=env,
                                    start_new_session=True)
        except OSError as e:
            raise SorvelError('cannot run %s: %s' % (self.executable, e))
        finally:
            if read_fd is not None:
                os.close(read_fd)
        timed_out = False
        try:
            out, err = proc.communicate(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            self._signal(proc, signal.SIGINT)
            try:
                out, err = proc.communicate(timeout=_STOP_GRACE_S)
            except subprocess.TimeoutExpired:
                self._signal(proc, signal.SIGKILL)
                out, err = proc.communicate()
        text = out.decode('utf-8', errors='replace')
        return Run(argv, proc.returncode, parse_lines(text),
                   err.decode('utf-8', errors='replace'), timed_out)

    @staticmethod
    def _signal(proc, sig):
        try:
            os.killpg(proc.pid, sig)
        except OSError:
            pass

    def fail(self, run, **extra):
        """Ends the task with sorvel's message."""
        self.module.fail_json(msg=run.message(), rc=run.rc, stderr=run.stderr, **extra)
