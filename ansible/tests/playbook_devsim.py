#!/usr/bin/python3
"""The collection sorvel.devices driven by ansible-playbook against
sorvel-devsim, in a network namespace of the test's own whose loopback
carries 192.0.2.0/24 (tests/e2e/docnet.py). Two framed Sorvel 5101
gateways: .10 runs firmware 2.1.7, .11 already 2.1.8.

Part "device commands" (device_info, locate, firmware):
- device_info finds both devices;
- locate on reports a change, the same again none, off a change;
- firmware to a 2.1.8 image: check mode names .10 alone and the simulator
  gets no firmware transfer; the real run upgrades .10 alone; an identical
  second run changes nothing;
- a wrong password fails the task, and the password appears in no output of
  ansible-playbook, its log or the simulator's log.

Part "settings" (settings, backup; needs `sorvel plan`, `apply` and
`backup`; skipped, exit 77, when the sorvel under test does not have them):
- a new gateway: the first run reports changed, a second identical run none,
  and device_info with settings reads the new gateway back;
- a wrong password fails the task with the device's refusal (outcome
  refused_by_device) and changes nothing;
- a third gateway (.12) that cannot be reached once it moved: apply rolls it
  back, the task fails naming it with the reason, and it answers at its old
  address again;
- check mode with another gateway reports the change and the simulator's log
  shows no configuring request; diff mode shows before and after;
- backup writes a settings file, a second backup reports no change.

Each part checks that no password appears in any output of ansible-playbook,
its log or the simulator's log.

Usage: playbook_devsim.py SORVEL SORVEL_DEVSIM SORVEL_FRMTOOL PROJECT_SOURCE_DIR devices|settings
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

SORVEL, DEVSIM, FRMTOOL, SOURCE = (os.path.realpath(p) for p in sys.argv[1:5])
PART = sys.argv[5]
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'e2e'))
import docnet  # noqa: E402
from playbook_harness import FAILURES, Ansible, check, configuring, gateway, task  # noqa: E402

if shutil.which('ansible-playbook') is None:
    print('SKIP: ansible-playbook is not installed (scripts/deps.sh installs ansible-core)')
    sys.exit(77)
docnet.enter(__file__, sys.argv[1:])

PASSWORD = 'site-pw-4711'
WRONG = 'wrong-pw-9183'
A, B, C = '02:5E:7A:0A:00:0A', '02:5E:7A:0A:00:0B', '02:5E:7A:0A:00:0C'


def device_commands(ansible, sim, work):
    found = ansible.play([task('device_info')])[0]
    check(not found.get('failed') and sorted(d['mac'] for d in found.get('devices', [])) == [A, B],
          'device_info finds both devices: %s' % [d.get('mac') for d in found.get('devices', [])])

    on, again, off = ansible.play([task('locate', state='on'), task('locate', state='on'),
                                   task('locate', state='off')])
    check(on.get('changed') is True and again.get('changed') is False and off.get('changed') is True,
          'locate on, on again, off: changed %s %s %s'
          % (on.get('changed'), again.get('changed'), off.get('changed')))
    check([d['outcome'] for d in on.get('devices', [])] == ['done', 'done'], 'locate outcomes done')

    a = os.path.join(work, 'a.bin')
    b = os.path.join(work, 'b.bin')
    for p, n in ((a, 3000), (b, 2000)):
        with open(p, 'wb') as f:
            f.write(os.urandom(n))
    image = os.path.join(work, 'gw-2.1.8.frm')
    subprocess.run([FRMTOOL, '--part-a', a, '--part-b', b, '--name', 'Gateway firmware',
                    '--fw-version', '2.1.8', '-o', image], check=True)
    fw = task('firmware', src=image, frmtool=FRMTOOL)

    mark = sim.mark()
    planned = ansible.play([fw], check_mode=True, diff=True)[0]
    check(planned.get('changed') is True and planned.get('upgraded') == [A],
          'firmware check mode names the device that runs other firmware: %s' % planned.get('upgraded'))
    check(len(planned.get('diff', [])) == 1 and
          planned['diff'][0]['after']['firmware_version'] == '2.1.8', 'firmware diff before/after')
    check(configuring(sim.since(mark)) == [], 'firmware check mode sends no configuring request')

    done = ansible.play([fw])[0]
    check(not done.get('failed') and done.get('upgraded') == [A],
          'firmware upgrades only the device that runs other firmware: %s %s' % (
              done.get('upgraded'), done.get('msg')))
    skipped = next((d for d in done.get('devices', []) if d['mac'] == B), {})
    check(skipped.get('action') == 'skip', 'the device already on 2.1.8 is skipped')
    again = ansible.play([fw])[0]
    check(again.get('changed') is False and again.get('upgraded') == [],
          'a second identical firmware run changes nothing: %s' % again.get('upgraded'))

    image2 = os.path.join(work, 'gw-2.1.9.frm')
    subprocess.run([FRMTOOL, '--part-a', a, '--part-b', b, '--name', 'Gateway firmware',
                    '--fw-version', '2.1.9', '-o', image2], check=True)
    wrong = ansible.play([task('firmware', src=image2, frmtool=FRMTOOL)], password=WRONG)[0]
    check(wrong.get('failed') is True and 'refused the password' in wrong.get('msg', ''),
          'a wrong password fails the task: %s' % wrong.get('msg'))
    check(set(d.get('outcome') for d in wrong.get('devices', [])) == {'refused_by_device'},
          'with outcome refused_by_device')


def settings(ansible, sim, work):
    gw = task('settings', devices=[{'mac': A, 'gateway': '192.0.2.254'}])
    first, second = ansible.play([gw, gw])
    check(first.get('changed') is True and not first.get('failed'),
          'settings: the first run changes: %s' % first.get('msg'))
    check(second.get('changed') is False and not second.get('failed'),
          'settings: the second identical run changes nothing: %s' % second.get('msg'))
    info = ansible.play([task('device_info', settings=True)])[0]
    held = dict((d['mac'], (d.get('settings') or {}).get('gateway')) for d in info.get('devices', []))
    check(held == {A: '192.0.2.254', B: '192.0.2.1', C: '192.0.2.1'},
          'device_info reads the settings: %s' % held)

    moved = ansible.play([task('settings', devices=[{'mac': C, 'address': '192.0.2.132'}],
                               confirm_timeout=5)])[0]
    ended = [d for d in moved.get('devices', []) if d.get('mac') == C]
    check(moved.get('failed') is True and [d.get('result') for d in ended] == ['rolled_back'] and
          ended[0].get('reason', '?') in moved.get('msg', ''),
          'a device rolled back fails the task with the reason: %s' % moved.get('msg'))
    info = ansible.play([task('device_info')])[0]
    check(dict((d['mac'], d['lan_ip']) for d in info.get('devices', [])).get(C) == '192.0.2.12',
          'the rolled-back device answers at its old address')

    wrong = ansible.play([task('settings', devices=[{'mac': B, 'gateway': '192.0.2.253'}])],
                         password=WRONG)[0]
    check(wrong.get('failed') is True and
          [d.get('outcome') for d in wrong.get('devices', []) if d.get('mac') == B] == ['refused_by_device'],
          'settings with a wrong password fails as refused by the device: %s' % wrong.get('msg'))
    info = ansible.play([task('device_info', settings=True)])[0]
    check(dict((d['mac'], d['settings']['gateway']) for d in info.get('devices', [])).get(B) == '192.0.2.1',
          'the wrong password changed nothing')

    other = task('settings', devices=[{'mac': A, 'gateway': '192.0.2.1'},
                                      {'mac': B, 'acl': {'enabled': True,
                                                         'rules': ['192.0.2.0/255.255.255.0']}}])
    mark = sim.mark()
    planned = ansible.play([other], check_mode=True, diff=True)[0]
    check(planned.get('changed') is True and sorted(planned.get('pending', [])) == [A, B],
          'settings check mode names both devices: %s' % planned.get('pending'))
    check(configuring(sim.since(mark)) == [],
          'settings check mode sends no configuring request: %s' % configuring(sim.since(mark)))
    diffs = dict((d['before_header'].split()[0], d) for d in planned.get('diff', []))
    check(diffs.get(A, {}).get('before') == {'gateway': '192.0.2.254'} and
          diffs.get(A, {}).get('after') == {'gateway': '192.0.2.1'},
          'diff mode shows before and after: %s' % diffs.get(A))

    dest = os.path.join(work, 'site.json')
    kept, again = ansible.play([task('backup', dest=dest), task('backup', dest=dest)])
    check(kept.get('changed') is True and kept.get('devices') == 3, 'backup writes every device')
    check(again.get('changed') is False, 'a second backup of unchanged devices changes nothing')
    with open(dest) as f:
        doc = json.load(f)
    check(doc.get('format') == 'sorvel-settings' and PASSWORD not in json.dumps(doc),
          'the backup is a settings document without the password')


def main():
    if PART == 'settings':
        probe = subprocess.run([SORVEL, '--json', 'plan', '--help'], capture_output=True, text=True,
                               stdin=subprocess.DEVNULL)
        if "unknown command 'plan'" in probe.stdout + probe.stderr:
            print('SKIP: this sorvel has no plan, apply and backup')
            return 77
    work = tempfile.mkdtemp(prefix='sorvel-playbook-')
    sim = None
    try:
        devices = [gateway('192.0.2.10', A, PASSWORD, '192.0.2.1',
                           firmware_after_write={'name': 'Gateway firmware', 'version': '2.1.8'}),
                   gateway('192.0.2.11', B, PASSWORD, '192.0.2.1',
                           firmware={'name': 'Gateway firmware', 'version': '2.1.8'})]
        if PART == 'settings':
            devices.append(gateway('192.0.2.12', C, PASSWORD, '192.0.2.1',
                                   faults={'cut_off_after_move': True}))
        sim = docnet.Simulator(DEVSIM, SORVEL, work, devices)
        ansible = Ansible(work, SOURCE, SORVEL, PASSWORD)
        {'devices': device_commands, 'settings': settings}[PART](ansible, sim, work)
        written = ansible.everything_written() + '\n'.join(sim.since(0))
        check(PASSWORD not in written and WRONG not in written,
              'no password in any output of ansible-playbook, its log or the simulator log')
        if FAILURES:
            print('%d check(s) failed' % len(FAILURES), file=sys.stderr)
            return 1
        return 0
    finally:
        if sim is not None:
            sim.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
