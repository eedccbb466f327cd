#!/usr/bin/python3
"""Each linkprobe.fleet module's documentation against its argument spec, as ansible-doc
renders it (doc fragments included): the same options with the same type, required flag,
default and choices; every password option no_log; check mode as documented; EXAMPLES that
parse and use the module. Sends nothing.

Usage: check_argument_specs.py COLLECTIONS_PATH  (with ansible's own interpreter)
"""

import importlib
import json
import subprocess
import sys

import yaml
from ansible.module_utils import basic
from ansible.utils.collection_loader._collection_finder import _AnsibleCollectionFinder

MODULES = ('settings', 'password', 'restart', 'page', 'facts')


class Captured(Exception):
    pass


def capture(self, argument_spec=None, **options):
    raise Captured(argument_spec, options)


def spec_of(name):
    """The argument spec and the other AnsibleModule arguments that main() passes."""
    module = importlib.import_module('ansible_collections.linkprobe.fleet.plugins.modules.' + name)
    try:
        module.main()
    except Captured as c:
        return c.args
    raise AssertionError('%s: main() made no AnsibleModule' % name)


def problems_of(name):
    fqcn = 'linkprobe.fleet.' + name
    run = subprocess.run(['ansible-doc', '--json', fqcn], stdout=subprocess.PIPE, text=True, check=True)
    entry = json.loads(run.stdout)[fqcn]
    doc = entry['doc']
    spec, options = spec_of(name)
    documented = doc.get('options', {})
    problems = []
    if set(spec) != set(documented):
        problems.append('options: argument_spec %s, documented %s' % (sorted(spec), sorted(documented)))
    for key in set(spec) & set(documented):
        s, d = spec[key], documented[key]
        pairs = [('type', s.get('type', 'str'), d.get('type', 'str')),
                 ('required', bool(s.get('required')), bool(d.get('required'))),
                 ('default', s.get('default'), d.get('default')),
                 ('choices', s.get('choices'), d.get('choices'))]
        for what, in_module, in_doc in pairs:
            if in_module != in_doc:
                problems.append('%s: %s %r in the argument_spec, %r documented' % (key, what, in_module, in_doc))
        if 'password' in key and not s.get('no_log'):
            problems.append('%s: a secret without no_log' % key)
        if not d.get('description'):
            problems.append('%s: no description' % key)
    check_mode = doc.get('attributes', {}).get('check_mode', {}).get('support')
    if bool(options.get('supports_check_mode')) != (check_mode in ('full', 'partial')):
        problems.append('check mode: supports_check_mode %r, documented %r'
                        % (options.get('supports_check_mode'), check_mode))
    examples = yaml.safe_load(entry.get('examples') or '') or []
    if not examples or not all(fqcn in task or 'ansible.builtin.debug' in task for task in examples):
        problems.append('EXAMPLES: none, or a task of another module')
    if not entry.get('return'):
        problems.append('RETURN: empty')
    return problems


def main():
    _AnsibleCollectionFinder(paths=[sys.argv[1]])._install()
    basic.AnsibleModule.__init__ = capture
    failed = False
    for name in MODULES:
        problems = problems_of(name)
        for p in problems:
            print('%s: %s' % (name, p))
        failed = failed or bool(problems)
        if not problems:
            print('%s: documentation matches the argument spec' % name)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
