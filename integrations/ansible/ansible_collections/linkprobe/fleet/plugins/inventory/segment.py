# -*- coding: utf-8 -*-
# Copyright: 2026 The linkprobe developers
# All rights reserved; see LICENSE.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
name: segment
short_description: The card-reader bridges of each site as inventory hosts
description:
  - Runs C(linkprobe-cli --json discover) for each site, on this machine or on the site host
    over SSH, and adds every bridge that answers as a host named by its MAC address.
  - Each site becomes a group; its bridges carry the site host in C(linkprobe_site_host), for
    C(delegate_to) in the tasks that configure them.
  - The inventory file's name must end in C(linkprobe.yml) or C(linkprobe.yaml).
version_added: 0.1.0
author:
  - The linkprobe developers (!UNKNOWN)
extends_documentation_fragment:
  - constructed
options:
  plugin:
    description: The name of this plugin.
    required: true
    choices: [linkprobe.fleet.segment]
    type: str
  sites:
    description: The sites; each is discovered on its own segment.
    type: list
    elements: dict
    default: [{name: local, host: localhost}]
    suboptions:
      name:
        description: The site's group name.
        type: str
        required: true
      host:
        description: The inventory host of the site (the bridges' C(linkprobe_site_host)).
        type: str
        default: localhost
      ssh:
        description:
          - The SSH destination that discovery runs on (C(ssh -o BatchMode=yes)); default
            I(host), and this machine when I(host) is C(localhost).
        type: str
      interface:
        description: C(--interface) on the site host.
        type: str
      broadcast:
        description: C(--broadcast) on the site host.
        type: str
  cli:
    description: C(linkprobe-cli) on the site hosts.
    type: str
    default: linkprobe-cli
  timeout:
    description: Seconds that discovery listens (C(--timeout)).
    type: float
    default: 3
  device_port:
    description: C(--device-port).
    type: int
  local_port:
    description: C(--local-port).
    type: int
  group:
    description: The group of every bridge found.
    type: str
    default: linkprobe_bridges
'''

EXAMPLES = r'''
# sites.linkprobe.yml
plugin: linkprobe.fleet.segment
sites:
  - name: site_a
    host: site-a-gateway
    interface: eth1
  - name: site_b
    host: site-b-gateway
keyed_groups:
  - key: linkprobe_alias
    prefix: alias
'''

import json
import shlex
import subprocess

from ansible.errors import AnsibleParserError
from ansible.module_utils.common.text.converters import to_native, to_text
from ansible.plugins.inventory import BaseInventoryPlugin, Constructable
from ansible.utils.unsafe_proxy import wrap_var
from ansible_collections.linkprobe.fleet.plugins.module_utils.linkprobe_cli import normalize_mac

# What discovery may print: a full device table is well below this.
OUTPUT_LIMIT = 4 * 1024 * 1024


class InventoryModule(BaseInventoryPlugin, Constructable):

    NAME = 'linkprobe.fleet.segment'

    def verify_file(self, path):
        return super(InventoryModule, self).verify_file(path) and \
            path.endswith(('linkprobe.yml', 'linkprobe.yaml'))

    def parse(self, inventory, loader, path, cache=True):
        super(InventoryModule, self).parse(inventory, loader, path, cache)
        self._read_config_data(path)
        group = self.inventory.add_group(self.get_option('group'))
        seen = {}
        for site in self.get_option('sites'):
            name = site.get('name')
            if not isinstance(name, str) or not name:
                raise AnsibleParserError('linkprobe.fleet.segment: every site needs a name')
            site_group = self.inventory.add_group(name)
            host = site.get('host') or 'localhost'
            for bridge in self._discover(site, host):
                mac = bridge['mac']
                if mac in seen:
                    self.display.warning('%s answered on site %s and on site %s; kept on %s'
                                         % (mac, seen[mac], name, seen[mac]))
                    continue
                seen[mac] = name
                self.inventory.add_host(mac, group=group)
                self.inventory.add_child(site_group, mac)
                variables = dict(linkprobe_mac=mac, linkprobe_site=name, linkprobe_site_host=host,
                                 linkprobe_online=True)
                for key in ('alias', 'ip', 'unit_id', 'interface'):
                    if isinstance(bridge.get(key), str):
                        variables['linkprobe_' + key] = bridge[key]
                for key, value in variables.items():
                    # Texts from the devices are data: never templated.
                    self.inventory.set_variable(mac, key, wrap_var(value))
                strict = self.get_option('strict')
                self._set_composite_vars(self.get_option('compose'), variables, mac, strict)
                self._add_host_to_composed_groups(self.get_option('groups'), variables, mac, strict)
                self._add_host_to_keyed_groups(self.get_option('keyed_groups'), variables, mac, strict)

    def _argv(self, site):
        argv = [self.get_option('cli'), '--json', '--timeout', str(self.get_option('timeout'))]
        for option, flag in (('device_port', '--device-port'), ('local_port', '--local-port')):
            if self.get_option(option) is not None:
                argv += [flag, str(self.get_option(option))]
        for key in ('interface', 'broadcast'):
            if site.get(key):
                argv += ['--' + key, site[key]]
        return argv + ['discover']

    def _discover(self, site, host):
        argv = self._argv(site)
        ssh = site.get('ssh') or (None if host == 'localhost' else host)
        if ssh:
            argv = ['ssh', '-o', 'BatchMode=yes', '--', ssh, ' '.join(shlex.quote(a) for a in argv)]
        try:
            run = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=self.get_option('timeout') + 60,
                                 check=False)
        except (OSError, subprocess.TimeoutExpired) as e:
            raise AnsibleParserError('linkprobe.fleet.segment: site %s: %s' % (site['name'], to_native(e)))
        if len(run.stdout) > OUTPUT_LIMIT:
            raise AnsibleParserError('linkprobe.fleet.segment: site %s: discovery printed too much'
                                     % site['name'])
        try:
            doc = json.loads(to_text(run.stdout, errors='surrogate_or_replace'))
        except ValueError:
            doc = None
        if not isinstance(doc, dict):
            err = to_text(run.stderr, errors='surrogate_or_replace').strip().splitlines()[-2:]
            raise AnsibleParserError('linkprobe.fleet.segment: site %s: no JSON from discovery '
                                     '(exit code %d): %s' % (site['name'], run.returncode, ' / '.join(err)))
        devices = doc.get('devices') if isinstance(doc.get('devices'), list) else []
        if not devices and doc.get('ok') is not True and isinstance(doc.get('error'), str):
            raise AnsibleParserError('linkprobe.fleet.segment: site %s: %s' % (site['name'], doc['error']))
        bridges = []
        for entry in devices:
            mac = normalize_mac(entry.get('mac')) if isinstance(entry, dict) else None
            if mac is not None:
                bridge = dict(entry)
                bridge['mac'] = mac
                bridges.append(bridge)
        return bridges
