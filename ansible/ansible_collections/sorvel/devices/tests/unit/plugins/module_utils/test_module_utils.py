# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import pytest

from ansible_collections.sorvel.devices.plugins.module_utils.sorvel import (
    SorvelError, outcome_of, parse_lines)
from ansible_collections.sorvel.devices.plugins.module_utils.settings_doc import (
    before_after, document)
from ansible_collections.sorvel.devices.plugins.module_utils.firmware_id import (
    parse_info, runs_it)


@pytest.mark.parametrize('line, outcome', [
    ({'state': 'ok'}, 'done'),
    ({'state': 'failed', 'error': 'auth'}, 'refused_by_device'),
    ({'state': 'failed', 'error': 'refused'}, 'refused_by_device'),
    ({'state': 'failed', 'error': 'timeout'}, 'no_answer'),
    ({'state': 'failed', 'error': 'refused_here'}, 'refused_here'),
    ({'state': 'cancelled'}, 'interrupted'),
    ({'state': 'not_answering'}, 'no_answer'),
    ({'state': 'failed', 'error': 'timeout', 'outcome': 'not_sent'}, 'not_sent'),
    ({'state': 'failed', 'error': 'output'}, None),
])
def test_outcome_of_fleet_lines(line, outcome):
    assert outcome_of(line) == outcome


@pytest.mark.parametrize('text', ['progress 10%', '[1, 2]'])
def test_parse_lines_refuses_what_is_not_a_json_object(text):
    with pytest.raises(SorvelError):
        parse_lines('{"ok": true}\n' + text + '\n')


def test_document_keeps_only_given_settings_sorted_by_mac():
    doc = document([
        dict(mac='02-5E-7A-00-00-0B', address=None, gateway='192.0.2.1', acl=None),
        dict(mac='02:5E:7A:00:00:0A', acl=dict(enabled=True, rules=None)),
    ], found={'02:5E:7A:00:00:0B': '198.51.100.7'})
    assert doc['format'] == 'sorvel-settings' and doc['version'] == 1
    assert doc['devices'] == [
        {'mac': '02:5E:7A:00:00:0A', 'settings': {'acl': {'enabled': True}}},
        {'mac': '02:5E:7A:00:00:0B', 'lan_ip': '198.51.100.7', 'settings': {'gateway': '192.0.2.1'}},
    ]


@pytest.mark.parametrize('devices, what', [
    ([dict(mac='02:5E:7A:00:00:0A', gateway='x'), dict(mac='02-5e-7a-00-00-0a', gateway='y')], 'twice'),
    ([dict(mac='02:5E:7A:00:00', gateway='x')], 'not a MAC'),
    ([dict(mac='02:5E:7A:00:00:0A', acl=dict(enabled=None, rules=['192.0.2.1/32']))], 'needs enabled'),
])
def test_document_refuses(devices, what):
    with pytest.raises(ValueError, match=what):
        document(devices)


def test_before_after_nests_acl_fields():
    before, after = before_after([
        {'field': 'acl.rules', 'from': [], 'to': ['192.0.2.0/255.255.255.0']},
        {'field': 'ip_mode', 'from': 'static', 'to': 'dhcp'},
    ])
    assert before == {'acl': {'rules': []}, 'ip_mode': 'static'}
    assert after == {'acl': {'rules': ['192.0.2.0/255.255.255.0']}, 'ip_mode': 'dhcp'}


INFO = '''image:    fw.frm (5140 bytes)
part A:   type 1 (bulk command 5), offset 96, size 3044
part B:   type 2 (bulk command 6), offset 3140, size 2000
name:     "Gateway firmware"
version:  "2.1.8"
check:    valid image
'''


@pytest.mark.parametrize('text, found', [
    (INFO, ('Gateway firmware', '2.1.8')),
    ('image:    fw.rom (4 bytes)\ncheck:    no "*FRM" magic\n', None),
    ('name:     "GW \\x01"\nversion:  ""\n', ('GW \\x01', '')),
])
def test_parse_info(text, found):
    assert parse_info(text) == found


@pytest.mark.parametrize('device, name, version, runs', [
    ({'firmware_name': 'GW', 'firmware_version': '1.0'}, 'GW', '1.0', True),
    ({'firmware_name': 'GW', 'firmware_version': '1.0'}, None, '1.0', True),
    ({'firmware_name': 'GW', 'firmware_version': '1.0'}, 'Other', '1.0', False),
    ({'firmware_name': 'GW', 'firmware_version': '1.0'}, 'GW', '1.1', False),
    ({'firmware_name': None, 'firmware_version': None}, None, '1.0', False),
])
def test_runs_it(device, name, version, runs):
    assert runs_it(device, name, version) is runs
