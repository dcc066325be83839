# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):

    # The options every module of the collection takes.
    DOCUMENTATION = r'''
options:
  password:
    description:
      - The devices' login password.
      - Handed to C(sorvel) through a pipe (C(--password-fd)), never on its command line,
        in its environment or in a log.
      - Without I(password) and I(password_file), C(sorvel) takes C(SORVEL_PASSWORD) from the
        module's environment; it never prompts.
    type: str
  password_file:
    description:
      - A file on the managed host with the password, or one C(KEY PASSWORD) line per device
        (keyed by MAC or LAN address, C(*) for the others), as C(sorvel --password-file) reads it.
      - It must be a regular file readable only by its owner.
    type: path
  timeout:
    description:
      - Seconds one run of C(sorvel) may take. A run that takes longer is interrupted (as
        Ctrl-C would, stopping before the next device) and the task fails.
    type: int
    default: 600
  executable:
    description:
      - The C(sorvel) program on the managed host.
      - Default is C(sorvel) found on C(PATH).
    type: path
notes:
  - The module runs on the host that reaches the devices (a site host, directly or with
    C(delegate_to)) and calls C(sorvel --json) there.
'''

    # Where a module that works on a selection looks for devices.
    SELECTION = r'''
options:
  addresses:
    description:
      - Addresses to ask directly, besides the broadcast search (devices in other subnets).
    type: list
    elements: str
    default: []
  broadcast:
    description:
      - Search the local network by broadcast as well.
      - With I(broadcast=false) only I(addresses) are asked.
    type: bool
    default: true
'''
