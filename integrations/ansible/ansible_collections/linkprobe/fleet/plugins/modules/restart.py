#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The linkprobe developers
# All rights reserved; see LICENSE.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: restart
short_description: Restart one card-reader bridge
description:
  - Restarts the bridge with C(linkprobe-cli reboot); the request is sent once.
  - With I(wait), follows discovery until the bridge answers again and reports how long that
    took (to within the one-second discovery period).
version_added: 0.1.0
author:
  - The linkprobe developers (!UNKNOWN)
extends_documentation_fragment:
  - linkprobe.fleet.common
options:
  mac:
    required: true
  wait:
    description: Wait until the bridge answers discovery again.
    type: bool
    default: false
  wait_timeout:
    description: With I(wait), the longest wait in seconds; the task fails when the bridge is
      not back by then.
    type: float
    default: 60
attributes:
  check_mode:
    support: full
    description: A read proves the bridge answers under its password; it is not restarted.
  diff_mode:
    support: none
    description: A restart changes no setting.
'''

EXAMPLES = r'''
- name: Restart the Lobby reader and wait for it
  linkprobe.fleet.restart:
    mac: 00:1A:2B:3C:4D:5E
    password: "{{ vault_bridge_password }}"
    wait: true
    wait_timeout: 90
  delegate_to: site-a-gateway
  register: restarted

- ansible.builtin.debug:
    msg: "back after {{ restarted.seconds }} s"
'''

RETURN = r'''
mac:
  description: The bridge's MAC address.
  returned: always
  type: str
  sample: 00:1A:2B:3C:4D:5E
result:
  description: C(restarting) (without I(wait)), C(back) (with I(wait)) or C(would restart)
    (check mode).
  returned: success
  type: str
  sample: back
seconds:
  description: With I(wait), the seconds from the restart request until the bridge answered
    discovery again.
  returned: when wait
  type: float
  sample: 2.01
device:
  description: The bridge as discovery saw it (after the restart, with I(wait)).
  returned: success
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.linkprobe.fleet.plugins.module_utils.linkprobe_cli import (
    LinkprobeCli, common_argument_spec)


def main():
    spec = common_argument_spec()
    spec.update(wait=dict(type='bool', default=False),
                wait_timeout=dict(type='float', default=60))
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    wait_timeout = module.params['wait_timeout']
    if not 0 < wait_timeout <= 86400:
        module.fail_json(msg='wait_timeout: seconds above 0, at most 86400')
    cli = LinkprobeCli(module)
    mac = cli.mac

    if module.check_mode:
        device, dummy = cli.read()
        module.exit_json(changed=True, mac=mac, result='would restart', device=device)

    args = ['reboot', mac]
    if module.params['wait']:
        args += ['--wait', repr(float(wait_timeout))]
    run = cli.run(args)
    if not run.ok:
        # A bridge that took the request but did not come back was restarted all the same.
        cli.fail(run, 'reboot', mac=mac, changed=run.doc.get('result') == 'not back',
                 result=run.doc.get('result'))
    result = dict(changed=True, mac=mac, result=run.doc.get('result'), device=run.doc.get('device'))
    if module.params['wait']:
        result['seconds'] = run.doc.get('seconds')
    module.exit_json(**result)


if __name__ == '__main__':
    main()
