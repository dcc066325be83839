# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)
"""The settings document that `sorvel plan` and `sorvel apply` read, built
from the settings module's devices, and what their lines say per device."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import re

# The settings a device entry may give, in the document's order.
FIELDS = ('address', 'netmask', 'gateway', 'ip_mode', 'acl')

_MAC = re.compile(r'^[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}$')


def normalize_mac(text):
    """The form sorvel prints (upper case with colons), or None when text is
    no MAC address."""
    if not isinstance(text, str) or not _MAC.match(text):
        return None
    return text.replace('-', ':').upper()


def document(devices, found=None):
    """The document for plan and apply: each device's MAC and only the
    settings it gives (None: not given). found maps a MAC to the address
    where a search found it; it becomes the device's lan_ip, where plan and
    apply ask besides the broadcast. Raises ValueError for a bad entry."""
    found = found or {}
    out, seen = [], set()
    for d in devices:
        mac = normalize_mac(d.get('mac'))
        if mac is None:
            raise ValueError('%r is not a MAC address' % (d.get('mac'),))
        if mac in seen:
            raise ValueError('%s is listed twice' % mac)
        seen.add(mac)
        settings = {}
        for field in FIELDS:
            value = d.get(field)
            if value is None:
                continue
            if field == 'acl':
                value = dict((k, v) for k, v in value.items() if v is not None)
                if 'enabled' not in value:
                    raise ValueError('%s: acl needs enabled (rules alone would leave it open '
                                     'whether the list is on)' % mac)
            settings[field] = value
        if not settings:
            raise ValueError('%s gives no setting' % mac)
        entry = dict(mac=mac)
        if mac in found:
            entry['lan_ip'] = found[mac]
        entry['settings'] = settings
        out.append(entry)
    out.sort(key=lambda e: e['mac'])
    return {'format': 'sorvel-settings', 'version': 1, 'devices': out}


def _put(tree, field, value):
    """Sets a dotted field ("acl.rules") in a nested dict."""
    parts = field.split('.')
    for p in parts[:-1]:
        tree = tree.setdefault(p, {})
    tree[parts[-1]] = value


def before_after(changes):
    """The before and after of one device's changes, as nested settings."""
    before, after = {}, {}
    for c in changes or []:
        _put(before, c['field'], c.get('from'))
        _put(after, c['field'], c.get('to'))
    return before, after


def diff_list(devices):
    """Ansible's diff: one before and after per device that has changes."""
    out = []
    for d in devices:
        if not d.get('changes'):
            continue
        before, after = before_after(d['changes'])
        name = '%s (%s)' % (d.get('mac'), d.get('ip') or d.get('lan_ip') or 'not found')
        out.append(dict(before_header=name, after_header=name, before=before, after=after))
    return out
