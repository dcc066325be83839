# -*- coding: utf-8 -*-
# Copyright (c) 2026 Sorvel Search Utility developers
# MIT License (see LICENSE)
"""The modules against fake_sorvel.py: what each sends, when it reports a
change, how it fails, and that the password travels through the pipe only."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

import pytest

from ansible_collections.sorvel.devices.plugins.modules import (
    backup, device_info, firmware, locate, settings)

from .conftest import PASSWORD, device

A, B = '02:5E:7A:00:00:0A', '02:5E:7A:00:00:0B'


def two(**b):
    return [device(A, '192.0.2.10'), device(B, '192.0.2.11', **b)]


@pytest.mark.parametrize('wanted, changed, pending', [
    ({'gateway': '192.0.2.1'}, False, []),
    ({'gateway': '192.0.2.254'}, True, [A]),
    ({'acl': {'enabled': False}}, False, []),
    ({'acl': {'enabled': True, 'rules': ['192.0.2.0/255.255.255.0']}}, True, [A]),
])
def test_settings_check_mode_plans_only(fake, run_module, wanted, changed, pending):
    fake.write(two())
    r = run_module(settings.main, dict(devices=[dict(mac=A, **wanted)], password=PASSWORD),
                   check=True, diff=True)
    assert not r['failed'], r
    assert r['changed'] is changed
    assert r['pending'] == pending
    assert fake.commands() == ['plan']
    assert len(r['diff']) == (1 if changed else 0)


def test_settings_diff_holds_before_and_after(fake, run_module):
    fake.write(two())
    r = run_module(settings.main, dict(devices=[dict(mac=A, gateway='192.0.2.254',
                                                     acl=dict(enabled=True))]), check=True, diff=True)
    d = r['diff'][0]
    assert d['before'] == {'gateway': '192.0.2.1', 'acl': {'enabled': False}}
    assert d['after'] == {'gateway': '192.0.2.254', 'acl': {'enabled': True}}
    assert A in d['before_header']


def test_settings_applies_once_then_reports_no_change(fake, run_module):
    fake.write(two())
    args = dict(devices=[dict(mac=A, gateway='192.0.2.254')], password=PASSWORD)
    first = run_module(settings.main, args)
    assert first['changed'] and not first['failed'], first
    assert first['backup_file'] == '/state/backups/now.json'
    assert fake.commands() == ['plan', 'apply']
    assert fake.state()['devices'][0]['settings']['gateway'] == '192.0.2.254'
    second = run_module(settings.main, args)
    assert not second['changed'] and not second['failed']
    assert fake.commands() == ['plan', 'apply', 'plan']


@pytest.mark.parametrize('devices, reason', [
    (two(rollback=True), 'old settings are back'),
    (two(password='other'), 'refused the password'),
])
def test_settings_failed_device_fails_the_task(fake, run_module, devices, reason):
    fake.write(devices)
    r = run_module(settings.main, dict(devices=[dict(mac=B, gateway='192.0.2.254')], password=PASSWORD))
    assert r['failed']
    assert reason in r['msg'] and B in r['msg']


def test_settings_device_not_found_fails_before_apply(fake, run_module):
    fake.write(two())
    r = run_module(settings.main, dict(devices=[dict(mac='02:5E:7A:00:00:99', gateway='192.0.2.9')]))
    assert r['failed'] and '02:5E:7A:00:00:99' in r['msg']
    assert fake.commands() == ['plan']


@pytest.mark.parametrize('entry, what', [
    (dict(mac='nonsense', gateway='192.0.2.1'), 'not a MAC'),
    (dict(mac=A), 'gives no setting'),
])
def test_settings_refuses_bad_entries_before_running_sorvel(fake, run_module, entry, what):
    fake.write(two())
    r = run_module(settings.main, dict(devices=[entry]))
    assert r['failed'] and what in r['msg']
    assert fake.commands() == []


def test_settings_addresses_become_where_plan_looks(fake, run_module, tmp_path):
    fake.write(two())
    r = run_module(settings.main, dict(devices=[dict(mac=B, gateway='192.0.2.9')],
                                       addresses=['192.0.2.11']), check=True)
    assert r['changed']
    assert fake.commands() == ['search', 'plan']


def test_password_goes_through_the_pipe_only(fake, run_module):
    fake.write(two(password=PASSWORD))
    r = run_module(settings.main, dict(devices=[dict(mac=B, gateway='192.0.2.254')], password=PASSWORD))
    assert not r['failed'], r
    calls = fake.state()['calls']
    assert [c['password'] for c in calls] == [PASSWORD, PASSWORD]
    for c in calls:
        assert PASSWORD not in ' '.join(c['argv'])
        assert '--password-fd' in c['argv']
    assert PASSWORD not in json.dumps(r)


def test_wrong_password_fails_without_showing_it(fake, run_module, tmp_path):
    fake.write(two(password='right-one'), file_version='2.1.8', file_name='Gateway firmware')
    image = tmp_path / 'fw.rom'
    image.write_bytes(b'plain')
    r = run_module(firmware.main, dict(src=str(image), firmware_version='2.1.8', password=PASSWORD))
    assert r['failed'] and 'refused the password' in r['msg']
    assert PASSWORD not in json.dumps(r)
    assert [d.get('outcome') for d in r['devices']] == ['done', 'refused_by_device']


@pytest.mark.parametrize('file_name, file_version, upgraded', [
    (None, '2.1.7', [B]),                      # A runs 2.1.7 already
    ('Gateway firmware', '2.1.8', [A]),        # B runs 2.1.8 already
    ('Other firmware', '2.1.8', [A, B]),       # same version of another firmware
])
def test_firmware_upgrades_only_devices_that_differ(fake, run_module, tmp_path, file_name,
                                                    file_version, upgraded):
    fake.write(two(firmware_version='2.1.8') if file_version == '2.1.8' else
               [device(A, '192.0.2.10'), device(B, '192.0.2.11', firmware_version='2.0.0')],
               file_version=file_version, file_name=file_name or 'Gateway firmware')
    image = tmp_path / 'fw.rom'
    image.write_bytes(b'plain')
    args = dict(src=str(image), firmware_version=file_version, firmware_name=file_name,
                password=PASSWORD)
    check = run_module(firmware.main, args, check=True)
    assert check['upgraded'] == upgraded and check['changed']
    assert fake.commands() == ['status']
    r = run_module(firmware.main, args)
    assert r['upgraded'] == upgraded and not r['failed'], r
    upgrade = fake.state()['calls'][-1]
    assert upgrade['argv'][-1] == str(image)
    assert [d['mac'] for d in fake.state()['devices']
            if d['firmware_version'] == file_version and d['firmware_name'] == (file_name or
                                                                                'Gateway firmware')] == [A, B]
    again = run_module(firmware.main, args)
    assert not again['changed'] and again['upgraded'] == []
    assert fake.commands() == ['status', 'status', 'upgrade', 'status']


def test_firmware_plain_file_without_version_is_refused(fake, run_module, tmp_path):
    fake.write(two())
    plain = tmp_path / 'fw.rom'
    plain.write_bytes(b'no header')
    tool = tmp_path / 'frmtool'
    tool.write_text('#!/bin/sh\necho "check:    no \\"*FRM\\" magic"\nexit 1\n')
    tool.chmod(0o755)
    r = run_module(firmware.main, dict(src=str(plain), frmtool=str(tool)))
    assert r['failed'] and 'firmware_version' in r['msg']
    assert fake.commands() == []


def test_locate_is_idempotent_by_what_it_set(fake, run_module):
    fake.write(two())
    seq = [('on', True), ('on', False), ('off', True), ('off', False)]
    for state, changed in seq:
        r = run_module(locate.main, dict(state=state))
        assert r['changed'] is changed, (state, r)
        assert [d['outcome'] for d in r['devices']] == ['done', 'done']
    # Sent every time, so that a device switched elsewhere ends as asked.
    assert fake.commands() == ['locate'] * len(seq)


def test_locate_check_mode_sends_no_locate(fake, run_module):
    fake.write(two())
    r = run_module(locate.main, dict(state='on'), check=True)
    assert r['changed'] and fake.commands() == ['status']
    r = run_module(locate.main, dict(state='off'), check=True)
    assert not r['changed']


@pytest.mark.parametrize('args, selection', [
    (dict(), ['--all']),
    (dict(addresses=['192.0.2.11'], broadcast=False), ['--inventory']),
    (dict(addresses=['192.0.2.11']), ['--inventory', '--all']),
])
def test_selection_options(fake, run_module, args, selection):
    fake.write(two())
    run_module(locate.main, dict(state='on', **args))
    argv = fake.state()['calls'][0]['argv']
    assert [a for a in argv if a in ('--all', '--inventory')] == selection


def test_timeout_interrupts_sorvel_and_fails(fake, run_module):
    fake.write(two(), hang=True)
    r = run_module(locate.main, dict(state='on', timeout=1))
    assert r['failed'] and r['rc'] == 130
    assert r['msg'] == 'sorvel was stopped as it ran longer than the timeout (cancelled)'


def test_missing_address_fails_locate(fake, run_module):
    fake.write(two())
    r = run_module(locate.main, dict(state='on', addresses=['192.0.2.99']))
    assert r['failed'] and r['missing'] == ['inventory device 192.0.2.99 was not found']


def test_device_info_merges_broadcast_and_addresses(fake, run_module):
    fake.write(two())
    r = run_module(device_info.main, dict(addresses=['192.0.2.11', '192.0.2.99']))
    assert [d['mac'] for d in r['devices']] == [A, B]
    assert r['missing'][0]['address'] == '192.0.2.99' and r['missing'][0]['outcome'] == 'no_answer'
    assert not r['changed']


def test_device_info_settings_from_backup(fake, run_module):
    fake.write(two())
    r = run_module(device_info.main, dict(settings=True, broadcast=False, addresses=['192.0.2.10']))
    assert [d['settings']['gateway'] for d in r['devices']] == ['192.0.2.1']
    assert fake.commands() == ['search', 'backup']


def test_backup_changes_only_when_settings_differ(fake, run_module, tmp_path):
    fake.write(two())
    dest = str(tmp_path / 'site.json')
    first = run_module(backup.main, dict(dest=dest))
    assert first['changed'] and first['devices'] == 2
    taken = json.load(open(dest))['taken']
    again = run_module(backup.main, dict(dest=dest))
    assert not again['changed']
    assert json.load(open(dest))['taken'] == taken
    state = fake.state()
    state['devices'][0]['settings']['gateway'] = '192.0.2.254'
    with open(fake.path, 'w') as f:
        json.dump(state, f)
    check = run_module(backup.main, dict(dest=dest), check=True)
    assert check['changed'] and json.load(open(dest))['taken'] == taken
    assert run_module(backup.main, dict(dest=dest))['changed']
    assert json.load(open(dest))['devices'][0]['settings']['gateway'] == '192.0.2.254'
