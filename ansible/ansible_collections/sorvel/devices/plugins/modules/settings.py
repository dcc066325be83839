#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: settings
short_description: Give Sorvel devices their address, netmask, gateway, IP mode and accessible-IP list
description:
  - Brings devices named by MAC address to the settings given, with C(sorvel plan) and
    C(sorvel apply).
  - C(sorvel plan) reads what each device holds now and sends no configuring request; only the
    settings that differ are applied, with one save and restart per device.
  - C(sorvel apply) first keeps a backup of the devices it will change, finds each device again
    after its restart, reads its settings back and rolls back a device that did not come back or
    reads back other values. Such a device fails the task, with the reason.
  - Nothing is applied when nothing differs, so a second identical run reports no change.
version_added: 1.0.0
author: Sorvel Search Utility developers (@sorvel)
extends_documentation_fragment:
  - sorvel.devices.common
options:
  devices:
    description:
      - The devices and what they should hold. Only the settings given are planned and applied.
      - Devices are found by MAC address through a broadcast search and at the addresses of
        I(addresses).
    type: list
    elements: dict
    suboptions:
      mac:
        description: The device's LAN MAC address (C(02:5E:7A:00:00:0A) or with C(-)).
        type: str
        required: true
      address:
        description: The LAN IP address.
        type: str
      netmask:
        description: The netmask.
        type: str
      gateway:
        description: The gateway.
        type: str
      ip_mode:
        description:
          - A static address or one by DHCP.
          - A device does not report its addressing mode, so C(sorvel plan) always plans it and
            a run that gives I(ip_mode) always applies it and reports a change.
        type: str
        choices: [static, dhcp]
      acl:
        description:
          - The accessible-IP list. I(enabled) switches it on or off; I(rules), when given,
            replace the whole list.
        type: dict
        suboptions:
          enabled:
            description: Whether the list is applied.
            type: bool
            required: true
          rules:
            description:
              - The rules as C(sorvel acl get) prints them and C(--rule) takes them
                (C(192.0.2.0/255.255.255.0), C(198.51.100.9/32), C(@0) for a rule kept but not
                applied).
            type: list
            elements: str
  backup:
    description:
      - The path, on the managed host, of a settings file that C(sorvel backup) wrote (or one of
        the same form). Its devices are brought to the settings it holds.
    type: path
  addresses:
    description:
      - Addresses to ask for the devices of I(devices) besides the broadcast search (devices in
        other subnets). A device found there is looked for there by C(sorvel plan) and
        C(sorvel apply).
      - C(sorvel plan) and C(sorvel apply) always search by broadcast as well.
    type: list
    elements: str
    default: []
  confirm_timeout:
    description: Seconds to wait for each changed device to answer again after its restart.
    type: int
    default: 120
attributes:
  check_mode:
    support: full
    description: Runs C(sorvel plan) only; no configuring request is sent.
  diff_mode:
    support: full
    description: Returns before and after of each device that differs.
notes:
  - The automatic backup of C(sorvel apply) goes to C($XDG_STATE_HOME/sorvel/backups) of the
    user the module runs as on the managed host; C(backup_file) names it.
'''

EXAMPLES = r'''
- name: New gateway and a closed accessible-IP list
  sorvel.devices.settings:
    password: "{{ vault_sorvel_password }}"
    devices:
      - mac: "02:5E:7A:00:00:0A"
        gateway: 192.0.2.254
        acl:
          enabled: true
          rules: [192.0.2.0/255.255.255.0]
      - mac: "02:5E:7A:00:00:0B"
        address: 192.0.2.21
        netmask: 255.255.255.0

- name: Bring a site back to a saved backup
  sorvel.devices.settings:
    backup: /var/lib/sorvel/site-a.json
    password: "{{ vault_sorvel_password }}"
'''

RETURN = r'''
devices:
  description:
    - One entry per device of the settings, with C(mac), C(ip) (where it was found, or null),
      C(model), C(outcome) (one of C(done), C(refused_here), C(refused_by_device), C(not_sent),
      C(interrupted), C(no_answer)), C(changes) (C(field), C(from), C(to)) and C(reason) when it
      did not end well.
    - A real run adds C(result) (C(applied), C(unchanged), C(rolled_back), C(not_reached) or
      C(failed)); with diff mode C(before) and C(after).
  returned: always
  type: list
  elements: dict
  sample:
    - mac: "02:5E:7A:00:00:0A"
      ip: 192.0.2.10
      model: Sorvel 7310
      outcome: done
      result: applied
      changes: [{field: gateway, from: 192.0.2.1, to: 192.0.2.254}]
pending:
  description: MACs of the devices whose settings differ (check mode), or differed (a real run).
  returned: always
  type: list
  elements: str
backup_file:
  description: The automatic backup C(sorvel apply) took before it changed anything.
  returned: when something was applied
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sorvel.devices.plugins.module_utils.sorvel import (
    COMMON_ARGS, MUTUALLY_EXCLUSIVE, Sorvel, SorvelError)
from ansible_collections.sorvel.devices.plugins.module_utils.settings_doc import (
    before_after, diff_list, document, normalize_mac)

DEVICE_SPEC = dict(
    mac=dict(type='str', required=True),
    address=dict(type='str'),
    netmask=dict(type='str'),
    gateway=dict(type='str'),
    ip_mode=dict(type='str', choices=['static', 'dhcp']),
    acl=dict(type='dict', options=dict(
        enabled=dict(type='bool', required=True),
        rules=dict(type='list', elements='str'),
    )),
)

# plan: 0 nothing to change, 10 changes pending; apply: 0 all applied or unchanged.
PLAN_OK = (0, 10)


def found_at(sorvel, addresses):
    """MAC -> address for the devices that answer at the addresses."""
    found = {}
    for address in addresses:
        run = sorvel.run(['search', '--ip', address], login=False)
        for d in run.last.get('devices') or []:
            mac = normalize_mac(d.get('mac'))
            if mac:
                found[mac] = d.get('lan_ip') or address
    return found


def device_entry(line, diff):
    out = dict((k, v) for k, v in line.items() if k not in ('type', 'command'))
    out['mac'] = normalize_mac(line.get('mac')) or line.get('mac')
    out.setdefault('changes', [])
    if diff:
        out['before'], out['after'] = before_after(out['changes'])
    return out


def trouble(entries, good):
    """Texts of the devices that did not end as good allows."""
    out = []
    for e in entries:
        if not good(e):
            why = e.get('reason') or e.get('result') or e.get('outcome')
            if e.get('unsupported'):
                why = '%s; this model cannot take %s' % (why, ', '.join(e['unsupported']))
            out.append('%s: %s' % (e.get('mac'), why))
    return out


def main():
    argument_spec = dict(COMMON_ARGS)
    argument_spec.update(
        devices=dict(type='list', elements='dict', options=DEVICE_SPEC),
        backup=dict(type='path'),
        addresses=dict(type='list', elements='str', default=[]),
        confirm_timeout=dict(type='int', default=120),
    )
    module = AnsibleModule(
        argument_spec=argument_spec, supports_check_mode=True,
        mutually_exclusive=MUTUALLY_EXCLUSIVE + [('devices', 'backup'), ('backup', 'addresses')],
        required_one_of=[('devices', 'backup')])
    sorvel = Sorvel(module)
    diff = module._diff
    try:
        if module.params['backup']:
            path = module.params['backup']
        else:
            found = found_at(sorvel, module.params['addresses'])
            try:
                doc = document(module.params['devices'], found)
            except ValueError as e:
                module.fail_json(msg=str(e))
            path = sorvel.write_json('settings.json', doc)

        plan = sorvel.run(['plan', path])
        if plan.rc not in PLAN_OK or not plan.of_type('summary'):
            entries = [device_entry(o, diff) for o in plan.of_type('device')]
            bad = trouble(entries, lambda e: e.get('outcome') == 'done' and not e.get('unsupported'))
            module.fail_json(msg='; '.join(bad) or plan.message(), rc=plan.rc, devices=entries,
                             stderr=plan.stderr)
        entries = [device_entry(o, diff) for o in plan.of_type('device')]
        bad = trouble(entries, lambda e: e.get('outcome') == 'done' and not e.get('unsupported'))
        if bad:
            module.fail_json(msg='; '.join(bad), rc=plan.rc, devices=entries)
        pending = [normalize_mac(m) or m for m in plan.summary.get('pending') or []]
        result = dict(changed=bool(pending), devices=entries, pending=pending)
        if diff:
            result['diff'] = diff_list(entries)
        if module.check_mode or not pending:
            module.exit_json(**result)

        apply = sorvel.run(['apply', path, '--confirm-timeout', str(module.params['confirm_timeout'])])
        entries = [device_entry(o, diff) for o in apply.of_type('device')]
        summary = apply.summary
        result.update(devices=entries, backup_file=summary.get('backup'),
                      changed=any(e.get('result') in ('applied', 'rolled_back') for e in entries))
        if diff:
            result['diff'] = diff_list([e for e in entries if e.get('result') != 'unchanged'])
        bad = trouble(entries, lambda e: e.get('result') in ('applied', 'unchanged'))
        if apply.rc != 0 or bad:
            module.fail_json(msg='; '.join(bad) or apply.message(), rc=apply.rc, **result)
        module.exit_json(**result)
    except SorvelError as e:
        module.fail_json(msg=str(e))


if __name__ == '__main__':
    main()
