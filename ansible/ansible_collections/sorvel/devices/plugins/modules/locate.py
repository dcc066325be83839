#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: locate
short_description: Make Sorvel devices signal their location, or stop it
description:
  - Sends C(sorvel locate on) or C(off) to the selected devices.
  - A device does not tell whether it is signalling, so the module remembers, per device MAC on
    the managed host, the state it last set (C($XDG_STATE_HOME/sorvel/ansible-locate.json),
    default C(~/.local/state)). C(changed) is true when the state asked for differs from the
    remembered one; a device never set is taken as not signalling, as a device starts.
  - The request is sent every time, also when nothing changed, so a device that the window or
    C(sorvel) switched meanwhile ends in the state asked for. It only sets the state, so sending
    it again does no harm.
version_added: 1.0.0
author: Sorvel Search Utility developers (@sorvel)
extends_documentation_fragment:
  - sorvel.devices.common
  - sorvel.devices.common.selection
options:
  state:
    description: C(on) to signal, C(off) to stop.
    type: str
    choices: ['on', 'off']
    required: true
attributes:
  check_mode:
    support: full
    description: Sends nothing; C(changed) as the remembered states say.
  diff_mode:
    support: none
    description: No diff.
'''

EXAMPLES = r'''
- name: Find the gateway in the cabinet
  sorvel.devices.locate:
    addresses: [192.0.2.10]
    broadcast: false
    state: 'on'

- name: Stop every device of the site signalling
  sorvel.devices.locate:
    state: 'off'
'''

RETURN = r'''
devices:
  description:
    - One entry per selected device with C(mac), C(lan_ip), C(model), C(locate), C(outcome)
      (one of C(done), C(refused_here), C(refused_by_device), C(not_sent), C(interrupted),
      C(no_answer)), C(previous) (the remembered state, C(off) when none) and C(reason) when it
      failed.
  returned: always
  type: list
  elements: dict
'''

import json
import os
import pwd

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sorvel.devices.plugins.module_utils.sorvel import (
    COMMON_ARGS, MUTUALLY_EXCLUSIVE, SELECTION_ARGS, Sorvel, SorvelError, device_result)


def state_path():
    base = os.environ.get('XDG_STATE_HOME') or os.path.join(pwd.getpwuid(os.getuid()).pw_dir,
                                                            '.local', 'state')
    return os.path.join(base, 'sorvel', 'ansible-locate.json')


def load_states(path):
    """MAC -> "on" | "off" as last set; a file that cannot be read is none."""
    try:
        with open(path) as f:
            data = json.load(f)
    except (IOError, OSError, ValueError):
        return {}
    if not isinstance(data, dict):
        return {}
    return dict((k.lower(), v) for k, v in data.items() if v in ('on', 'off'))


def save_states(path, states):
    folder = os.path.dirname(path)
    if not os.path.isdir(folder):
        os.makedirs(folder, 0o700)
    temp = path + '.tmp'
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, 'w') as f:
        json.dump(states, f, indent=2, sort_keys=True)
        f.write('\n')
    os.rename(temp, path)


def main():
    argument_spec = dict(COMMON_ARGS, **SELECTION_ARGS)
    argument_spec['state'] = dict(type='str', choices=['on', 'off'], required=True)
    module = AnsibleModule(argument_spec=argument_spec, mutually_exclusive=MUTUALLY_EXCLUSIVE,
                           supports_check_mode=True)
    want = module.params['state']
    sorvel = Sorvel(module)
    path = state_path()
    states = load_states(path)
    try:
        if module.check_mode:
            # The selection as a status read finds it: nothing is sent but the search.
            run = sorvel.run(['status'] + sorvel.selection(), login=False)
        else:
            run = sorvel.run(['locate'] + sorvel.selection() + [want], login=False)
    except SorvelError as e:
        module.fail_json(msg=str(e))
    devices = []
    for line in run.final_devices():
        d = device_result(line)
        mac = (d.get('mac') or '').lower()
        d['previous'] = states.get(mac, 'off')
        if module.check_mode:
            for k in ('firmware_name', 'firmware_version', 'netmask', 'gateway', 'serial',
                      'password_set', 'password_accepted'):
                d.pop(k, None)
            d['outcome'] = 'not_sent'
        elif d['outcome'] == 'done':
            states[mac] = want
        devices.append(d)
    changed = any(d['previous'] != want for d in devices
                  if module.check_mode or d['outcome'] == 'done')
    if not module.check_mode:
        try:
            save_states(path, states)
        except (IOError, OSError) as e:
            module.warn('cannot remember the locate states in %s: %s' % (path, e))
    if run.rc != 0 or not run.summary.get('ok'):
        sorvel.fail(run, changed=changed, devices=devices, missing=run.summary.get('missing', []))
    module.exit_json(changed=changed, devices=devices)


if __name__ == '__main__':
    main()
