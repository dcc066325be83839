#!/usr/bin/python3
"""Runs `ansible-test sanity --local` or `ansible-test units --local` over the
collection sorvel.devices without the network, with Debian's packages only.

ansible-test wants the collection at a path ending in
ansible_collections/sorvel/devices: the collection is copied into a scratch
folder. Its sanity checks run in virtual environments that it would fill from
the Python package index; here each one is made beforehand, at the path
ansible-test computes for it, as a virtual environment that sees Debian's
packages (yamllint, pycodestyle, voluptuous, ...) and marked as complete, so
ansible-test takes it as it is. HOME points into the scratch folder, so
nothing of the user's ~/.ansible is read or written.

Usage: ansible_test_offline.py SOURCE_COLLECTION sanity|units [ansible-test options]
Exit code: ansible-test's; 77 when ansible-test is not installed.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

PYTHON = '/usr/bin/python3'
# The sanity checks that run offline here; the collection's README names
# those left out and why.
SANITY_TESTS = ['compile', 'pylint', 'validate-modules', 'yamllint', 'pep8', 'ansible-doc',
                'action-plugin-docs', 'empty-init', 'future-import-boilerplate',
                'metaclass-boilerplate', 'line-endings',
                'no-assert', 'no-basestring', 'no-dict-iteritems', 'no-dict-iterkeys',
                'no-dict-itervalues', 'no-get-exception', 'no-illegal-filenames',
                'no-main-display', 'no-smart-quotes', 'no-unicode-literals', 'replace-urlopen',
                'runtime-metadata', 'shebang', 'symlinks', 'use-argspec-type-path',
                'use-compat-six', 'shellcheck', 'ignores']


def prime(home, tests):
    """Makes the virtual environment of each test where ansible-test looks for it."""
    sys.path.insert(0, '/usr/lib/python3/dist-packages')
    from ansible_test._internal.python_requirements import collect_requirements
    from ansible_test._internal.commands.sanity import hash_pip_commands
    from ansible_test._internal.host_configs import NativePythonConfig

    version = '%d.%d' % sys.version_info[:2]
    py = NativePythonConfig(version=version, path=PYTHON)
    for name in tests:
        cmds = collect_requirements(python=py, controller=True, virtualenv=False, command=None,
                                    ansible=False, cryptography=False, coverage=False,
                                    minimize=False, sanity=name)
        label = 'sanity.%s' % name if cmds else 'sanity'
        path = os.path.join(home, '.ansible', 'test', 'venv', label, version, hash_pip_commands(cmds))
        if os.path.exists(os.path.join(path, 'marker.txt')):
            continue
        subprocess.run([PYTHON, '-m', 'venv', '--system-site-packages', '--without-pip', path],
                       check=True)
        with open(os.path.join(path, 'meta.install.json'), 'w') as f:
            json.dump([c.serialize() for c in cmds], f)
        with open(os.path.join(path, 'meta.yaml.json'), 'w') as f:
            json.dump(True, f)
        open(os.path.join(path, 'marker.txt'), 'w').close()


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ('sanity', 'units'):
        print(__doc__, file=sys.stderr)
        return 2
    source, command, extra = os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    tool = shutil.which('ansible-test')
    if tool is None:
        print('SKIP: ansible-test is not installed (scripts/deps.sh installs ansible-core)')
        return 77
    work = tempfile.mkdtemp(prefix='sorvel-ansible-test-')
    try:
        home = os.path.join(work, 'home')
        os.makedirs(home)
        target = os.path.join(work, 'ansible_collections', 'sorvel', 'devices')
        shutil.copytree(source, target, ignore=shutil.ignore_patterns('__pycache__', 'output'))
        env = dict(os.environ, HOME=home, ANSIBLE_LOCAL_TEMP=os.path.join(home, 'tmp'),
                   PYTHONDONTWRITEBYTECODE='1')
        env.pop('PYTHONPATH', None)
        args = [PYTHON, tool, command, '--local', '--python', '%d.%d' % sys.version_info[:2],
                '--color', 'no']
        if command == 'sanity':
            prime(home, SANITY_TESTS)
            for t in SANITY_TESTS:
                args += ['--test', t]
        else:
            args += ['--requirements-mode', 'skip']
        args += extra
        print('+', ' '.join(args), flush=True)
        return subprocess.run(args, cwd=target, env=env).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
