#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The linkprobe developers
# All rights reserved; see LICENSE.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: password
short_description: Change the password of one card-reader bridge
description:
  - First tries a read under I(new_password); when the bridge takes it, nothing is changed.
  - Otherwise changes the password with C(linkprobe-cli passwd) under the current password
    (I(password), or the bridge's line of I(credentials)) and confirms it with a read under
    the new one.
  - Both passwords reach the command line through temporary files of mode 0600, removed when
    the task ends.
version_added: 0.1.0
author:
  - The linkprobe developers (!UNKNOWN)
extends_documentation_fragment:
  - linkprobe.fleet.common
options:
  mac:
    required: true
  new_password:
    description: The new password (at most 15 bytes in the bridge's code page, one line).
    type: str
    required: true
attributes:
  check_mode:
    support: full
    description: Only the read under the new password; nothing is written.
  diff_mode:
    support: none
    description: A password cannot be read back to compare.
'''

EXAMPLES = r'''
- name: Rotate the Lobby reader's password
  linkprobe.fleet.password:
    mac: 00:1A:2B:3C:4D:5E
    password: "{{ vault_old_password }}"
    new_password: "{{ vault_new_password }}"
  delegate_to: site-a-gateway
'''

RETURN = r'''
mac:
  description: The bridge's MAC address.
  returned: always
  type: str
  sample: 00:1A:2B:3C:4D:5E
result:
  description: C(unchanged) (the bridge already takes the new password), C(would change)
    (check mode) or C(changed).
  returned: success
  type: str
  sample: changed
device:
  description: The bridge as discovery saw it (alias, ip, mac, unit_id).
  returned: success
  type: dict
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.linkprobe.fleet.plugins.module_utils.linkprobe_cli import (
    EXIT_FAILED, LinkprobeCli, common_argument_spec, password_problem)


def main():
    spec = common_argument_spec()
    spec['new_password'] = dict(type='str', required=True, no_log=True)
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    problem = password_problem(module.params['new_password'])
    if problem:
        module.fail_json(msg='new_password: %s' % problem)
    cli = LinkprobeCli(module)
    mac = cli.mac
    new_password = module.params['new_password']

    probe = cli.run(['read', mac], password=new_password)
    if probe.ok:
        module.exit_json(changed=False, mac=mac, result='unchanged', device=probe.doc.get('device'))
    if probe.rc != EXIT_FAILED:
        # No answer, or a usage error: nothing can be said about the password.
        cli.fail(probe, 'read', mac=mac)
    if module.check_mode:
        module.exit_json(changed=True, mac=mac, result='would change')

    change = cli.run(['passwd', mac], extra_secret=('--new-password-file', new_password))
    if not change.ok:
        # The password may have changed when the bridge did not answer the write.
        cli.fail(change, 'passwd', mac=mac, changed=change.doc.get('result') == 'no answer',
                 result=change.doc.get('result'))
    module.exit_json(changed=True, mac=mac, result='changed', device=change.doc.get('device'))


if __name__ == '__main__':
    main()
