# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)
"""Runs a module's main() against fake_sorvel.py over a device file."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import sys

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

PASSWORD = 'pw-7c41'
FAKE = os.path.join(os.path.dirname(__file__), '..', '..', 'fake_sorvel.py')


class Done(Exception):
    def __init__(self, result):
        super(Done, self).__init__(result)
        self.result = result


def _exit(self, **kw):
    kw.setdefault('failed', False)
    raise Done(kw)


def _fail(self, msg, **kw):
    kw.update(failed=True, msg=msg)
    raise Done(kw)


def device(mac, ip, **kw):
    d = dict(mac=mac, lan_ip=ip, model='Sorvel 7310', firmware_name='Gateway firmware',
             firmware_version='2.1.7', password=PASSWORD,
             settings=dict(address=ip, netmask='255.255.255.0', gateway='192.0.2.1',
                           ip_mode='static', acl=dict(enabled=False, rules=[])))
    d.update(kw)
    return d


class Fake:
    """The device file of fake_sorvel.py and what its runs recorded."""

    def __init__(self, path):
        self.path = path

    def write(self, devices, **extra):
        data = dict(devices=devices, calls=[])
        data.update(extra)
        with open(self.path, 'w') as f:
            json.dump(data, f)

    def state(self):
        with open(self.path) as f:
            return json.load(f)

    def commands(self):
        """The command word of each run, in order."""
        out = []
        for call in self.state()['calls']:
            words = [a for a in call['argv'] if not a.startswith('-')]
            skip = 1 if '--password-fd' in call['argv'] else 0
            out.append(words[skip] if len(words) > skip else None)
        return out


@pytest.fixture
def fake(tmp_path, monkeypatch):
    path = str(tmp_path / 'devices.json')
    monkeypatch.setenv('FAKE_SORVEL_STATE', path)
    monkeypatch.setenv('XDG_STATE_HOME', str(tmp_path / 'state'))
    monkeypatch.delenv('SORVEL_PASSWORD', raising=False)
    return Fake(path)


@pytest.fixture
def run_module(monkeypatch, tmp_path):
    monkeypatch.setattr(basic.AnsibleModule, 'exit_json', _exit)
    monkeypatch.setattr(basic.AnsibleModule, 'fail_json', _fail)

    # The program the modules run: the fake under this interpreter.
    exe = tmp_path / 'sorvel'
    exe.write_text('#!/bin/sh\nexec %s %s "$@"\n' % (sys.executable, os.path.realpath(FAKE)))
    exe.chmod(0o755)

    def run(main, args, check=False, diff=False):
        args = dict(args, executable=str(exe), _ansible_check_mode=check,
                    _ansible_diff=diff, _ansible_tmpdir=str(tmp_path),
                    _ansible_remote_tmp=str(tmp_path), _ansible_keep_remote_files=False)
        monkeypatch.setattr(basic, '_ANSIBLE_ARGS', to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': args})))
        with pytest.raises(Done) as e:
            main()
        return e.value.result
    return run
