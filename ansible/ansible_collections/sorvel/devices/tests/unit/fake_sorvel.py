"""A stand-in for `sorvel --json` that speaks its command-line contract over
devices kept in a JSON file (FAKE_SORVEL_STATE), for the modules' unit tests.

The file: {"devices": [{"mac", "lan_ip", "model", "firmware_name",
"firmware_version", "password", "settings": {...}, "rollback": bool}],
"calls": [...], "hang": bool}. With "hang" every run waits until it is
interrupted, then ends as sorvel does on Ctrl-C (exit 130). Each run appends {"argv", "password"} to "calls": the
password as read from --password-fd (null without one). A device whose
"password" is set refuses a configuring command without it, as a device
refuses the login.
"""
import json
import os
import sys
import time

STATE = os.environ['FAKE_SORVEL_STATE']


def out(obj):
    print(json.dumps(obj))


def load():
    with open(STATE) as f:
        return json.load(f)


def save(state):
    with open(STATE, 'w') as f:
        json.dump(state, f, indent=1)


def take_option(argv, name, has_value=True):
    if name not in argv:
        return None
    i = argv.index(name)
    value = argv[i + 1] if has_value else True
    del argv[i:i + (2 if has_value else 1)]
    return value


def selected(state, argv):
    """The devices of --inventory rows and --all, and the rows not found."""
    inv = take_option(argv, '--inventory')
    every = take_option(argv, '--all', has_value=False)
    model = take_option(argv, '--model')
    chosen, missing = [], []
    if inv:
        with open(inv) as f:
            for row in json.load(f):
                d = next((d for d in state['devices']
                          if d['mac'].lower() == (row.get('mac') or '').lower()
                          or d['lan_ip'] == row.get('lan_ip')), None)
                if d is None:
                    missing.append('inventory device %s was not found' % (row.get('lan_ip') or row.get('mac')))
                elif d not in chosen:
                    chosen.append(d)
    if every:
        chosen += [d for d in state['devices'] if d not in chosen]
    if model:
        chosen = [d for d in chosen if d['model'] == model]
    return chosen, missing


def ident(d):
    return {'mac': d['mac'], 'lan_ip': d['lan_ip'], 'model': d['model']}


def fleet(command, devices, missing, result, password):
    failed = []
    for d in devices:
        line = dict(ident(d), type='device', command=command, step='done', percent=None)
        if d.get('password') and d['password'] != password and command in ('upgrade',):
            line.update(state='failed', step='login', error='auth', message='the device refused the password')
            failed.append(ident(d))
        else:
            line.update(state='ok', **result(d))
        out(line)
    ok = not failed and not missing
    s = dict(type='summary', command=command, ok=ok, devices=len(devices),
             succeeded=len(devices) - len(failed), failed=failed, missing=missing)
    if not ok:
        why = ['%s (%s): the device refused the password' % (f['lan_ip'], f['mac']) for f in failed]
        s.update(error='devices_failed', message='%d of %d device(s) failed; %s' % (
            len(failed) + len(missing), len(devices) + len(missing), '; '.join(why + missing)))
    out(s)
    return 0 if ok else 1


def changes_of(d, wanted):
    ch = []
    for field, value in wanted.items():
        if field == 'acl':
            for k, v in value.items():
                if d['settings']['acl'].get(k) != v:
                    ch.append({'field': 'acl.' + k, 'from': d['settings']['acl'].get(k), 'to': v})
        elif d['settings'].get(field) != value:
            ch.append({'field': field, 'from': d['settings'].get(field), 'to': value})
    return ch


def plan_or_apply(state, command, path, password):
    with open(path) as f:
        doc = json.load(f)
    pending, unchanged, not_found, lines = [], [], [], []
    for entry in doc['devices']:
        d = next((d for d in state['devices'] if d['mac'].lower() == entry['mac'].lower()), None)
        if d is None:
            not_found.append(entry['mac'])
            lines.append({'type': 'device', 'command': command, 'mac': entry['mac'], 'ip': None,
                          'model': None, 'outcome': 'no_answer', 'changes': [], 'unsupported': [],
                          'reason': 'not found'})
            continue
        ch = changes_of(d, entry['settings'])
        (pending if ch else unchanged).append(d['mac'])
        lines.append({'type': 'device', 'command': command, 'mac': d['mac'], 'ip': d['lan_ip'],
                      'model': d['model'], 'outcome': 'done', 'changes': ch, 'unsupported': []})
    if command == 'plan':
        for line in lines:
            out(line)
        out({'type': 'summary', 'command': 'plan', 'ok': not not_found, 'devices': len(lines),
             'pending': pending, 'unchanged': unchanged, 'not_found': not_found, 'refused': []})
        return 1 if not_found else (10 if pending else 0)
    groups = {'applied': [], 'unchanged': [], 'rolled_back': [], 'not_reached': not_found, 'failed': []}
    for line in lines:
        d = next((d for d in state['devices'] if d['mac'] == line['mac']), None)
        if d is None:
            continue
        if not line['changes']:
            line['result'] = 'unchanged'
        elif d.get('password') and d['password'] != password:
            line.update(result='failed', outcome='refused_by_device', reason='the device refused the password')
        elif d.get('rollback'):
            line.update(result='rolled_back', reason='read back other values; the old settings are back')
        else:
            line['result'] = 'applied'
            for c in line['changes']:
                if c['field'].startswith('acl.'):
                    d['settings']['acl'][c['field'][4:]] = c['to']
                else:
                    d['settings'][c['field']] = c['to']
        groups[line['result']].append(d['mac'])
        out(line)
    ok = not (groups['rolled_back'] or groups['not_reached'] or groups['failed'])
    out(dict(type='summary', command='apply', ok=ok, backup='/state/backups/now.json', **groups))
    return 0 if ok else 1


def main():
    argv = sys.argv[1:]
    state = load()
    password = None
    fd = take_option(argv, '--password-fd')
    if fd is not None:
        with os.fdopen(int(fd)) as f:
            password = f.readline().rstrip('\n')
    state.setdefault('calls', []).append({'argv': sys.argv[1:], 'password': password})
    take_option(argv, '--json', has_value=False)
    if state.get('hang'):
        save(state)
        try:
            time.sleep(3600)
        except KeyboardInterrupt:
            out({'ok': False, 'error': 'cancelled', 'code': None, 'message': 'cancelled'})
            return 130
    cmd = argv.pop(0)
    rc = 0
    if cmd == 'search':
        ip = take_option(argv, '--ip')
        found = [d for d in state['devices'] if ip is None or d['lan_ip'] == ip]
        if ip and not found:
            out({'ok': False, 'error': 'timeout', 'code': -2, 'message': 'no answer at ' + ip})
            rc = 4
        else:
            out({'ok': True, 'devices': [dict(ident(d), directed=ip is not None) for d in found],
                 'unknown_models': 0})
    elif cmd == 'status':
        devs, missing = selected(state, argv)
        rc = fleet('status', devs, missing, lambda d: {'firmware_name': d['firmware_name'],
                                                       'firmware_version': d['firmware_version']},
                   password)
    elif cmd == 'locate':
        devs, missing = selected(state, argv)
        rc = fleet('locate', devs, missing, lambda d: {'locate': argv[-1]}, password)
    elif cmd == 'upgrade':
        devs, missing = selected(state, argv)
        rc = fleet('upgrade', devs, missing, lambda d: {'image': True}, password)
        for d in devs:
            if not d.get('password') or d['password'] == password:
                d['firmware_version'] = state['file_version']
                d['firmware_name'] = state['file_name']
    elif cmd == 'backup':
        dest = take_option(argv, '-o')
        devs, missing = selected(state, argv)
        doc = {'format': 'sorvel-settings', 'version': 1, 'taken': str(len(state['calls'])),
               'devices': [dict(ident(d), settings=d['settings']) for d in devs]}
        with open(dest, 'w') as f:
            json.dump(doc, f, indent=2)
        out({'type': 'summary', 'command': 'backup', 'ok': True, 'devices': len(devs), 'file': dest})
    elif cmd in ('plan', 'apply'):
        take_option(argv, '--confirm-timeout')
        rc = plan_or_apply(state, cmd, argv[0], password)
    else:
        out({'ok': False, 'error': 'usage', 'code': None, 'message': 'unknown command ' + cmd})
        rc = 2
    save(state)
    return rc


if __name__ == '__main__':
    sys.exit(main())
