# -*- coding: utf-8 -*-
# Copyright: 2026 The linkprobe developers
# All rights reserved; see LICENSE.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The options every linkprobe.fleet module shares: which bridge, its password and how
    # linkprobe-cli reaches the segment.
    DOCUMENTATION = r'''
options:
  mac:
    description:
      - The bridge's MAC address, as C(00:1A:2B:3C:4D:5E), with C(-) between the pairs, or
        as 12 hex digits.
    type: str
  password:
    description:
      - The bridge's password. It reaches C(linkprobe-cli) through a temporary file of mode
        0600 that is removed when the task ends, never through its arguments or environment.
      - Without it (and for bridges that I(credentials) does not name) the empty password,
        the bridges' factory setting, is used.
    type: str
  credentials:
    description:
      - A credentials file on the site host with a password per bridge (lines
        C(MAC password), C(* password) for every other bridge), mode 600 or stricter; see
        C(linkprobe-cli --help).
    type: path
  broadcast:
    description:
      - Destination address of the requests (C(linkprobe-cli --broadcast)); default the
        limited broadcast, or the broadcast address of I(interface).
    type: str
  interface:
    description:
      - The site host's network interface to send and receive on (C(--interface)).
    type: str
  device_port:
    description:
      - UDP port of the bridges (C(--device-port), default 50000).
    type: int
  local_port:
    description:
      - UDP port of C(linkprobe-cli) on the site host (C(--local-port), default 60000; 0
        picks a free port).
    type: int
  timeout:
    description:
      - Seconds to wait for answers (C(--timeout), 0.05 to 3600; default 3).
    type: float
  cli:
    description:
      - Path of C(linkprobe-cli) on the site host; default the one found on PATH.
    type: path
requirements:
  - linkprobe-cli (the linkprobe package) and Python 3 on the site host
notes:
  - The module runs on the site host, on the bridges' segment (use C(delegate_to) with one
    inventory host per site); that host needs the linkprobe package.
'''
