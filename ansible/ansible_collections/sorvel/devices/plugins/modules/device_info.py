#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: device_info
short_description: Find Sorvel devices and return them as data
description:
  - Searches for Sorvel devices with C(sorvel search) (by broadcast and at the given addresses)
    and returns each device with the keys of C(sorvel search --json).
  - With I(settings=true) each device also carries its settings as C(sorvel backup) reads them
    (address, netmask, gateway, IP mode, accessible-IP list).
  - Changes nothing.
version_added: 1.0.0
author: Sorvel Search Utility developers (@sorvel)
extends_documentation_fragment:
  - sorvel.devices.common
  - sorvel.devices.common.selection
options:
  settings:
    description:
      - Read each found device's settings as well (C(sorvel backup); a device that asks for a
        login to read its accessible-IP list needs I(password)).
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: Reads only; runs the same in check mode.
  diff_mode:
    support: none
    description: Changes nothing.
'''

EXAMPLES = r'''
- name: Devices of the site, by broadcast and at one address in another subnet
  sorvel.devices.device_info:
    addresses: [198.51.100.7]
  register: found

- name: Their settings too
  sorvel.devices.device_info:
    settings: true
    password: "{{ vault_sorvel_password }}"
  register: found

- ansible.builtin.debug:
    msg: "{{ found.devices | map(attribute='mac') | list }}"
'''

RETURN = r'''
devices:
  description:
    - The devices found, each once (by MAC address), with the keys of C(sorvel search --json)
      (C(model), C(model_id), C(sub_id), C(mac), C(lan_ip), C(wan_ip), C(local_ip),
      C(generation), C(serial), C(directed)); C(settings) with I(settings=true).
  returned: always
  type: list
  elements: dict
  sample:
    - mac: "02:5E:7A:00:00:0A"
      model: "Sorvel 7310"
      model_id: "0x80005140"
      sub_id: "0x0001"
      lan_ip: "192.0.2.10"
      wan_ip: null
      generation: framed
missing:
  description: The addresses where no device answered, with the outcome C(no_answer) and the reason.
  returned: always
  type: list
  elements: dict
  sample:
    - address: "198.51.100.7"
      outcome: no_answer
      reason: "timeout: no valid reply after all tries"
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sorvel.devices.plugins.module_utils.sorvel import (
    COMMON_ARGS, MUTUALLY_EXCLUSIVE, SELECTION_ARGS, Sorvel, SorvelError)


def search(sorvel, module):
    """The devices of the broadcast search and of each address, each once,
    and the addresses that gave no answer."""
    devices, seen, missing = [], set(), []

    def take(run):
        for d in run.last.get('devices') or []:
            if d.get('mac') not in seen:
                seen.add(d.get('mac'))
                devices.append(d)

    if module.params['broadcast']:
        run = sorvel.run(['search'], login=False)
        if run.rc != 0 or not run.last.get('ok'):
            sorvel.fail(run)
        take(run)
    for address in module.params['addresses']:
        run = sorvel.run(['search', '--ip', address], login=False)
        if run.rc == 0 and run.last.get('ok'):
            take(run)
        elif run.last.get('error') in ('timeout', 'no_device'):
            missing.append(dict(address=address, outcome='no_answer', reason=run.message()))
        else:
            sorvel.fail(run)
    return devices, missing


def read_settings(sorvel, devices):
    """Adds each device's settings from a backup of the found devices."""
    if not devices:
        return
    rows = [dict(mac=d['mac'], lan_ip=d.get('lan_ip')) for d in devices]
    inventory = sorvel.write_json('found.json', rows)
    path = sorvel.path('settings.json')
    run = sorvel.run(['backup', '--inventory', inventory, '-o', path])
    if run.rc != 0:
        sorvel.fail(run)
    with open(path) as f:
        document = json.load(f)
    by_mac = dict((d.get('mac', '').lower(), d.get('settings')) for d in document.get('devices', []))
    for d in devices:
        d['settings'] = by_mac.get(d['mac'].lower())


def main():
    argument_spec = dict(COMMON_ARGS, **SELECTION_ARGS)
    argument_spec['settings'] = dict(type='bool', default=False)
    module = AnsibleModule(argument_spec=argument_spec, mutually_exclusive=MUTUALLY_EXCLUSIVE,
                           supports_check_mode=True)
    sorvel = Sorvel(module)
    if not module.params['addresses'] and not module.params['broadcast']:
        module.fail_json(msg='nothing to search: give addresses or leave broadcast on')
    try:
        devices, missing = search(sorvel, module)
        if module.params['settings']:
            read_settings(sorvel, devices)
    except SorvelError as e:
        module.fail_json(msg=str(e))
    module.exit_json(changed=False, devices=devices, missing=missing)


if __name__ == '__main__':
    main()
