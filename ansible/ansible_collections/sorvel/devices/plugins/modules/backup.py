#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: backup
short_description: Keep the settings of Sorvel devices in a file
description:
  - Writes the settings of the selected devices (address, netmask, gateway, IP mode,
    accessible-IP list, with each device's identity) to I(dest) on the managed host with
    C(sorvel backup). The file never holds a password.
  - The file is replaced only when the settings differ from those it holds (the time it was
    taken aside), so a second run over unchanged devices reports no change.
  - To keep the file on the controller, fetch it (M(ansible.builtin.fetch)) or run the task on
    the controller when it reaches the devices itself.
  - M(sorvel.devices.settings) with I(backup) brings devices back to such a file.
version_added: 1.0.0
author: Sorvel Search Utility developers (@sorvel)
extends_documentation_fragment:
  - sorvel.devices.common
  - sorvel.devices.common.selection
options:
  dest:
    description: The file to write on the managed host (mode 0600).
    type: path
    required: true
attributes:
  check_mode:
    support: full
    description: Reads the devices and tells whether the file would change; writes nothing.
  diff_mode:
    support: none
    description: No diff.
'''

EXAMPLES = r'''
- name: Keep the site's settings
  sorvel.devices.backup:
    dest: /var/lib/sorvel/site-a.json
    password: "{{ vault_sorvel_password }}"

- name: And on the controller
  ansible.builtin.fetch:
    src: /var/lib/sorvel/site-a.json
    dest: backups/
'''

RETURN = r'''
dest:
  description: The file.
  returned: always
  type: str
devices:
  description: The number of devices in the file.
  returned: always
  type: int
'''

import json
import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.sorvel.devices.plugins.module_utils.sorvel import (
    COMMON_ARGS, MUTUALLY_EXCLUSIVE, SELECTION_ARGS, Sorvel, SorvelError)


def settings_of(path):
    """The document without the time it was taken, or None when path holds none."""
    try:
        with open(path) as f:
            doc = json.load(f)
    except (IOError, OSError, ValueError):
        return None
    if isinstance(doc, dict):
        doc.pop('taken', None)
    return doc


def main():
    argument_spec = dict(COMMON_ARGS, **SELECTION_ARGS)
    argument_spec['dest'] = dict(type='path', required=True)
    module = AnsibleModule(argument_spec=argument_spec, mutually_exclusive=MUTUALLY_EXCLUSIVE,
                           supports_check_mode=True)
    dest = module.params['dest']
    sorvel = Sorvel(module)
    # Written beside dest, so that the rename that replaces it stays on one file system.
    folder = os.path.dirname(os.path.abspath(dest))
    if not os.path.isdir(folder):
        module.fail_json(msg='the folder of %s does not exist' % dest)
    temp = os.path.join(folder, '.%s.sorvel-%d' % (os.path.basename(dest), os.getpid()))
    try:
        run = sorvel.run(['backup'] + sorvel.selection() + ['-o', temp])
        if run.rc != 0 or not run.summary.get('ok'):
            sorvel.fail(run)
        new = settings_of(temp)
        if new is None:
            module.fail_json(msg='sorvel backup wrote no settings document')
        changed = new != settings_of(dest)
        if changed and not module.check_mode:
            os.rename(temp, dest)
        count = len(new.get('devices') or [])
    except SorvelError as e:
        module.fail_json(msg=str(e))
    finally:
        if os.path.exists(temp):
            os.unlink(temp)
    module.exit_json(changed=changed, dest=dest, devices=count)


if __name__ == '__main__':
    main()
