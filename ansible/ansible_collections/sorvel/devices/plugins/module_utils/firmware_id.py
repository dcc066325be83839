# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)
"""Which firmware a file holds, and whether a device already runs it.

A two-part image names its firmware in its header, which
`sorvel-frmtool --info` prints (`name:     "..."` and `version:  "..."`,
bytes outside printable ASCII as \\xNN). A plain file names nothing: its
name and version must be given."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import re

_FIELD = re.compile(r'^(name|version):\s+"(.*)"\s*$')


def parse_info(text):
    """(name, version) from the output of sorvel-frmtool --info, or None when
    it names neither (not a valid image)."""
    found = {}
    for line in text.splitlines():
        m = _FIELD.match(line)
        if m:
            found[m.group(1)] = m.group(2)
    if 'version' not in found:
        return None
    return found.get('name'), found['version']


def runs_it(device, name, version):
    """True when the device (firmware_name, firmware_version as sorvel status
    gives them) runs the firmware; name None compares the version alone. A
    device whose firmware could not be read does not run it."""
    if device.get('firmware_version') is None:
        return False
    if device['firmware_version'] != version:
        return False
    return name is None or device.get('firmware_name') == name
