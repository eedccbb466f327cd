#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The linkprobe developers
# All rights reserved; see LICENSE.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: facts
short_description: The card-reader bridges of a site as facts
description:
  - Lists the bridges that answer C(linkprobe-cli discover) on the site host's segment as
    the fact C(linkprobe_bridges).
  - With I(mac), also reads that bridge's configuration record (under its password) into
    the fact C(linkprobe_bridge); a bridge that does not answer is reported offline.
version_added: 0.1.0
author:
  - The linkprobe developers (!UNKNOWN)
extends_documentation_fragment:
  - linkprobe.fleet.common
options:
  mac:
    description:
      - A bridge whose configuration record to read as well.
attributes:
  check_mode:
    support: full
    description: Reads only, as always.
  diff_mode:
    support: none
    description: Reads only.
'''

EXAMPLES = r'''
- name: The bridges of site A
  linkprobe.fleet.facts:
    interface: eth1
  delegate_to: site-a-gateway
  delegate_facts: false

- ansible.builtin.debug:
    msg: "{{ linkprobe_bridges | map(attribute='mac') | list }}"

- name: One bridge's record
  linkprobe.fleet.facts:
    mac: 00:1A:2B:3C:4D:5E
    password: "{{ vault_bridge_password }}"
  delegate_to: site-a-gateway
'''

RETURN = r'''
ansible_facts:
  description: The facts.
  returned: always
  type: complex
  contains:
    linkprobe_bridges:
      description:
        - Every bridge that answered discovery within I(timeout), each with C(mac),
          C(alias), C(ip), C(unit_id), C(online) (true), C(shared_ip) and C(shared_alias)
          (the MACs of other bridges with the same IP address or alias) and, with an
          I(interface), C(interface).
      returned: always
      type: list
      elements: dict
      sample: [{mac: 00:1A:2B:3C:4D:5E, alias: Lobby, ip: 192.168.1.50,
                unit_id: 00:00:00:00:00:01, online: true, shared_ip: [], shared_alias: []}]
    linkprobe_bridge:
      description:
        - With I(mac), that bridge, with C(mac), C(online), and when it answered C(alias),
          C(ip), C(unit_id) and C(config) (its configuration record, as the settings module
          names the fields).
      returned: when mac is given
      type: dict
      sample: {mac: 00:1A:2B:3C:4D:5E, online: true, alias: Lobby, ip: 192.168.1.50,
               config: {alias: Lobby, mode: tcp-server, ip: 192.168.1.50,
                        mask: 255.255.255.0, gateway: 192.168.1.1, port: 8000,
                        target_ip: 0.0.0.0, target_port: 0}}
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.linkprobe.fleet.plugins.module_utils.linkprobe_cli import (
    EXIT_NO_ANSWER, LinkprobeCli, common_argument_spec, normalize_mac)

# What a listed bridge may carry, and of which type; anything else is left out.
BRIDGE_KEYS = dict(mac=str, alias=str, ip=str, unit_id=str, interface=str,
                   shared_ip=list, shared_alias=list)


def bridge_facts(entry):
    """One discovered bridge with only the keys above, or None when it has no MAC."""
    if not isinstance(entry, dict) or normalize_mac(entry.get('mac')) is None:
        return None
    bridge = dict(online=True)
    for key, kind in BRIDGE_KEYS.items():
        value = entry.get(key)
        if isinstance(value, kind):
            bridge[key] = [v for v in value if isinstance(v, str)] if kind is list else value
    bridge['mac'] = normalize_mac(bridge['mac'])
    return bridge


def main():
    module = AnsibleModule(argument_spec=common_argument_spec(mac_required=False),
                           supports_check_mode=True)
    cli = LinkprobeCli(module)

    found = cli.run(['discover'])
    if not found.ok and found.rc != EXIT_NO_ANSWER:
        cli.fail(found, 'discover')
    entries = found.doc.get('devices')
    bridges = [b for b in (bridge_facts(e) for e in (entries if isinstance(entries, list) else []))
               if b is not None]
    facts = dict(linkprobe_bridges=bridges)

    if cli.mac is not None:
        read = cli.run(['read', cli.mac])
        if read.ok and isinstance(read.doc.get('device'), dict):
            bridge = bridge_facts(read.doc['device']) or dict(mac=cli.mac, online=True)
            config = read.doc.get('config')
            bridge['config'] = config if isinstance(config, dict) else {}
        elif read.rc == EXIT_NO_ANSWER:
            bridge = dict(mac=cli.mac, online=False)
        else:
            cli.fail(read, 'read')
        facts['linkprobe_bridge'] = bridge
    module.exit_json(changed=False, ansible_facts=facts)


if __name__ == '__main__':
    main()
