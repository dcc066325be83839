#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: firmware
short_description: Upgrade Sorvel devices to a firmware file where they run another one
description:
  - Reads the firmware name and version of the selected devices (C(sorvel status)) and upgrades
    (C(sorvel upgrade)) only those that do not run the file's firmware already.
  - The file's firmware is read from the header of a two-part image (C(sorvel-frmtool --info)).
    A plain file names no firmware; give I(firmware_version) (and I(firmware_name)) for it.
  - One upgrade takes devices of one model; name it with I(model) when the selection holds
    several.
version_added: 1.0.0
author: Sorvel Search Utility developers (@sorvel)
extends_documentation_fragment:
  - sorvel.devices.common
  - sorvel.devices.common.selection
options:
  src:
    description: The firmware file on the managed host (a two-part image or a plain file).
    type: path
    required: true
  model:
    description: Only devices of this model (its name as C(sorvel search) shows it).
    type: str
  firmware_name:
    description:
      - The firmware name the file holds. Read from an image's header when not given.
      - With I(firmware_version) given and no I(firmware_name), devices are compared by version
        alone.
    type: str
  firmware_version:
    description:
      - The firmware version the file holds. Read from an image's header when not given; needed
        for a plain file.
    type: str
  send:
    description:
      - How the file is sent. C(auto) as the model table says for each model; C(image) as a
        two-part image; C(plain) unchanged.
    type: str
    choices: [auto, image, plain]
    default: auto
  frmtool:
    description:
      - The C(sorvel-frmtool) program that reads an image's header.
      - Default is C(sorvel-frmtool) beside I(executable), else on C(PATH).
    type: path
attributes:
  check_mode:
    support: full
    description: Reads the devices' firmware and names those that would be upgraded.
  diff_mode:
    support: full
    description: Returns the firmware before and after of each device to be upgraded.
'''

EXAMPLES = r'''
- name: Gateways of the site to 2.1.8
  sorvel.devices.firmware:
    src: /srv/firmware/gw-2.1.8.frm
    model: Sorvel 7310
    password: "{{ vault_sorvel_password }}"

- name: A plain file, whose version must be given
  sorvel.devices.firmware:
    src: /srv/firmware/ds-1.4.rom
    firmware_version: "1.4"
    addresses: [192.0.2.30, 192.0.2.31]
    broadcast: false
    password: "{{ vault_sorvel_password }}"
'''

RETURN = r'''
firmware:
  description: The firmware of the file, C(name) (null when not known) and C(version).
  returned: always
  type: dict
  sample: {name: Gateway firmware, version: 2.1.8}
devices:
  description:
    - One entry per selected device with C(mac), C(lan_ip), C(model), C(firmware_name) and
      C(firmware_version) as read before, C(action) (C(upgrade) or C(skip)), and after an upgrade
      C(outcome) (one of C(done), C(refused_here), C(refused_by_device), C(not_sent),
      C(interrupted), C(no_answer)) and C(reason) when it failed.
  returned: always
  type: list
  elements: dict
upgraded:
  description: MACs of the devices upgraded (in check mode those that would be).
  returned: always
  type: list
  elements: str
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sorvel.devices.plugins.module_utils.sorvel import (
    COMMON_ARGS, MUTUALLY_EXCLUSIVE, SELECTION_ARGS, Sorvel, SorvelError, device_result)
from ansible_collections.sorvel.devices.plugins.module_utils.firmware_id import (
    parse_info, runs_it)


def file_firmware(module, sorvel):
    """(name, version) of the file: given, or read from an image's header."""
    p = module.params
    if p['firmware_version'] is not None:
        return p['firmware_name'], p['firmware_version']
    tool = p['frmtool']
    if not tool:
        beside = os.path.join(os.path.dirname(sorvel.executable), 'sorvel-frmtool')
        tool = beside if os.access(beside, os.X_OK) else module.get_bin_path('sorvel-frmtool')
    if not tool:
        module.fail_json(msg='sorvel-frmtool not found; give firmware_version of %s' % p['src'])
    rc, out, err = module.run_command([tool, '--info', p['src']])
    found = parse_info(out) if rc == 0 else None
    if found is None:
        module.fail_json(msg='%s names no firmware (%s); give firmware_version (and firmware_name) '
                             'for a plain file' % (p['src'], (err or out).strip()))
    name, version = found
    return p['firmware_name'] if p['firmware_name'] is not None else name, version


def main():
    argument_spec = dict(COMMON_ARGS, **SELECTION_ARGS)
    argument_spec.update(
        src=dict(type='path', required=True),
        model=dict(type='str'),
        firmware_name=dict(type='str'),
        firmware_version=dict(type='str'),
        send=dict(type='str', choices=['auto', 'image', 'plain'], default='auto'),
        frmtool=dict(type='path'),
    )
    module = AnsibleModule(argument_spec=argument_spec, mutually_exclusive=MUTUALLY_EXCLUSIVE,
                           supports_check_mode=True)
    p = module.params
    if not os.path.isfile(p['src']):
        module.fail_json(msg='%s is not a file on this host' % p['src'])
    sorvel = Sorvel(module)
    name, version = file_firmware(module, sorvel)
    model = ['--model', p['model']] if p['model'] else []
    try:
        status = sorvel.run(['status'] + sorvel.selection() + model, login=False)
        if status.rc != 0 or not status.summary.get('ok'):
            sorvel.fail(status, devices=[device_result(o) for o in status.final_devices()],
                        missing=status.summary.get('missing', []))
        devices = []
        for line in status.final_devices():
            keys = ('mac', 'lan_ip', 'model', 'firmware_name', 'firmware_version')
            d = dict((k, line.get(k)) for k in keys)
            d['action'] = 'skip' if runs_it(line, name, version) else 'upgrade'
            devices.append(d)
        todo = [d for d in devices if d['action'] == 'upgrade']
        result = dict(changed=bool(todo), firmware=dict(name=name, version=version),
                      devices=devices, upgraded=[d['mac'] for d in todo])
        if module._diff:
            result['diff'] = [dict(before_header=d['mac'], after_header=d['mac'],
                                   before=dict(firmware_name=d['firmware_name'],
                                               firmware_version=d['firmware_version']),
                                   after=dict(firmware_name=name or d['firmware_name'],
                                              firmware_version=version)) for d in todo]
        if module.check_mode or not todo:
            module.exit_json(**result)

        rows = [dict(mac=d['mac'], lan_ip=d['lan_ip'], model=d['model']) for d in todo]
        send = {'auto': [], 'image': ['--image'], 'plain': ['--plain']}[p['send']]
        upgrade = sorvel.run(['upgrade', '--inventory', sorvel.write_json('upgrade.json', rows)]
                             + send + [p['src']])
        ended = dict((o.get('mac'), device_result(o)) for o in upgrade.final_devices())
        for d in todo:
            e = ended.get(d['mac'], dict(outcome='not_sent', reason='not in the upgrade run'))
            d['outcome'] = e.get('outcome')
            if 'reason' in e:
                d['reason'] = e['reason']
        if upgrade.rc != 0 or not upgrade.summary.get('ok'):
            sorvel.fail(upgrade, **result)
        module.exit_json(**result)
    except SorvelError as e:
        module.fail_json(msg=str(e))


if __name__ == '__main__':
    main()
