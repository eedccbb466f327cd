#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The linkprobe developers
# All rights reserved; see LICENSE.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: settings
short_description: Configure one card-reader bridge by its MAC address
description:
  - Sets the named fields of a bridge's configuration record, as in a linkprobe settings file.
  - Reads the bridge, plans the change with C(linkprobe-cli apply --dry-run) (the fields that
    differ, and the checks against every bridge that answers on the segment), and writes only
    when something differs, with C(linkprobe-cli apply), which reads the record back.
  - The checks (an IP address another bridge has, a gateway outside the subnet, a mask with
    holes, an IP that is its subnet's network or broadcast address) fail the task before
    anything is written, unless I(force).
  - Fields not given keep the bridge's values.
version_added: 0.1.0
author:
  - The linkprobe developers (!UNKNOWN)
extends_documentation_fragment:
  - linkprobe.fleet.common
options:
  mac:
    required: true
  alias:
    description: The alias (at most 20 bytes in the bridge's code page).
    type: str
  mode:
    description: The work mode.
    type: str
    choices: [tcp-server, tcp-client, http-server, http-client]
  ip:
    description: The bridge's IPv4 address.
    type: str
  mask:
    description: The subnet mask.
    type: str
  gateway:
    description: The gateway (C(0.0.0.0) for none).
    type: str
  port:
    description: The service port.
    type: int
  target_ip:
    description: The target IPv4 address.
    type: str
  target_port:
    description: The target port.
    type: int
  uri:
    description:
      - The URI the bridge uses (at most 255 bytes).
      - A bridge cannot report its URI, so a task that gives one writes it every time and
        reports a change.
    type: str
  force:
    description: Write even when the checks find problems.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: The plan of C(apply --dry-run); nothing is written.
  diff_mode:
    support: full
    description: The record before and after.
'''

EXAMPLES = r'''
- name: Lobby reader on its new address, as a TCP client
  linkprobe.fleet.settings:
    mac: 00:1A:2B:3C:4D:5E
    password: "{{ vault_bridge_password }}"
    alias: Lobby
    ip: 192.168.1.60
    mask: 255.255.255.0
    gateway: 192.168.1.1
    mode: tcp-client
    target_ip: 192.168.1.10
    target_port: 9000
  delegate_to: site-a-gateway

- name: Only the port, on the second network card of the site host
  linkprobe.fleet.settings:
    mac: 00:1A:2B:3C:4D:5F
    credentials: /etc/linkprobe/site.pw
    interface: eth1
    port: 8080
  delegate_to: site-b-gateway
'''

RETURN = r'''
mac:
  description: The bridge's MAC address.
  returned: always
  type: str
  sample: 00:1A:2B:3C:4D:5E
result:
  description:
    - C(unchanged), C(would change) (check mode), C(written) or C(written, not verified);
      a failed task carries the command line's result, such as C(refused), C(no answer) or
      C(changed since the plan) (the bridge changed between the plan's read and the write,
      and nothing was written over that change).
  returned: always
  type: str
  sample: written
changes:
  description: The fields that differ, with the bridge's value and the new one.
  returned: always
  type: list
  elements: dict
  sample: [{field: ip, old: 192.168.1.50, new: 192.168.1.60}]
written:
  description: The fields that were written and read back.
  returned: always
  type: list
  elements: str
  sample: [ip]
problems:
  description: What the checks found (each also fails the task unless I(force)).
  returned: always
  type: list
  elements: str
before:
  description: The record as read before the task.
  returned: success
  type: dict
  sample: {alias: Lobby, mode: tcp-server, ip: 192.168.1.50, mask: 255.255.255.0,
           gateway: 192.168.1.1, port: 8000, target_ip: 0.0.0.0, target_port: 0}
config:
  description: The record after the task (in check mode, what it would be).
  returned: success
  type: dict
device:
  description: The bridge as discovery saw it (alias, ip, mac, unit_id).
  returned: success
  type: dict
'''

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.linkprobe.fleet.plugins.module_utils.linkprobe_cli import (
    FIELDS, MODES, PORT_FIELDS, LinkprobeCli, PrivateFile, common_argument_spec, read_apply)

# What a real run reports for a bridge it wrote.
WRITTEN = ('written', 'written, not verified')


def field_value(field, text):
    """A value as the record holds it: ports as numbers, everything else as text."""
    if field in PORT_FIELDS and isinstance(text, str) and text.isdigit():
        return int(text)
    return text


def bridge_entry(module, report, mac, what):
    """This bridge's entry of an apply report; fails the task when it has none."""
    for device in report['devices']:
        if device['mac'] == mac:
            return device
    module.fail_json(msg='%s: %s' % (what, report['error'] or 'the answer names no ' + mac),
                     mac=mac)


def main():
    spec = common_argument_spec()
    spec.update(
        alias=dict(type='str'),
        mode=dict(type='str', choices=list(MODES)),
        ip=dict(type='str'),
        mask=dict(type='str'),
        gateway=dict(type='str'),
        port=dict(type='int'),
        target_ip=dict(type='str'),
        target_port=dict(type='int'),
        uri=dict(type='str'),
        force=dict(type='bool', default=False),
    )
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True,
                           required_one_of=[list(FIELDS) + ['uri']])
    p = module.params
    for field in PORT_FIELDS:
        if p[field] is not None and not 0 <= p[field] <= 65535:
            module.fail_json(msg='%s: %d is no port number (0..65535)' % (field, p[field]))
    cli = LinkprobeCli(module)
    mac = cli.mac

    device, before = cli.read()
    # Only the fields the task names: apply keeps every other field as the bridge holds it
    # when it writes. A bridge changed by someone else between apply's own read and its write
    # is not written (changed since the plan) unless force, which writes these fields over it.
    record = dict(mac=mac)
    for field in FIELDS:
        if p[field] is not None:
            record[field] = p[field]
    if p['uri'] is not None:
        record['uri'] = p['uri']

    result = dict(changed=False, mac=mac, device=device, before=before, changes=[],
                  written=[], problems=[])
    document = json.dumps(dict(devices=[record]), ensure_ascii=False)
    with PrivateFile(module.tmpdir, document, suffix='.json') as settings:
        plan_run = cli.run(['apply', settings, '--dry-run'])
        plan = read_apply(plan_run.doc)
        entry = bridge_entry(module, plan, mac, 'apply --dry-run')
        result.update(changes=entry['changes'], problems=entry['problems'])
        after = dict(before)
        for change in entry['changes']:
            if change['field'] in FIELDS:
                after[change['field']] = field_value(change['field'], change['new'])
            elif change['field'] == 'uri':
                after['uri'] = change['new']
        if module._diff:
            result['diff'] = dict(before=before, after=after, before_header=mac, after_header=mac)

        if entry['error']:
            result['result'] = entry['result']
            module.fail_json(msg=entry['error'], rc=plan_run.rc, **result)
        if entry['problems'] and not p['force']:
            result['result'] = 'refused'
            module.fail_json(msg='%s: the checks found problems, nothing was written: %s'
                             % (mac, '; '.join(entry['problems'])), **result)
        if plan['problems'] and not p['force']:
            cli.fail(plan_run, 'apply --dry-run', **result)
        for problem in entry['problems']:
            module.warn('%s: %s despite: %s'
                        % (mac, 'would be written' if module.check_mode else 'written', problem))
        if not entry['changes']:
            result.update(result='unchanged', config=before)
            module.exit_json(**result)
        if module.check_mode:
            result.update(changed=True, result='would change', config=after)
            module.exit_json(**result)

        args = ['apply', settings] + (['--force'] if p['force'] else [])
        write_run = cli.run(args)
    report = read_apply(write_run.doc)
    entry = bridge_entry(module, report, mac, 'apply')
    outcome = entry['result']
    result.update(result=outcome, written=entry['written'])
    if outcome in WRITTEN:
        if outcome != 'written':
            module.warn('%s: %s' % (mac, entry['error'] or outcome))
        result.update(changed=True, config=after)
        module.exit_json(**result)
    if outcome == 'unchanged':
        result.update(config=before)
        module.exit_json(**result)
    # Anything else wrote nothing that was read back as planned.
    result['changed'] = outcome == 'verify failed' or bool(entry['written'])
    module.fail_json(msg='%s: %s' % (mac, entry['error'] or write_run.message('apply')), **result)


if __name__ == '__main__':
    main()
