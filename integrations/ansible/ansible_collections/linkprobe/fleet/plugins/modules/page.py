#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The linkprobe developers
# All rights reserved; see LICENSE.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: page
short_description: Write a web page into the flash of one card-reader bridge
description:
  - Uploads a page file from the site host with C(linkprobe-cli upload).
  - When the bridge's web service can be read (I(http_url)), the page it serves is compared
    with the file first, and nothing is written when they are the same; after an upload it is
    read again to confirm the new page.
  - When the web service cannot be read, the page is written every time and the result says
    C(written, not verified).
version_added: 0.1.0
author:
  - The linkprobe developers (!UNKNOWN)
extends_documentation_fragment:
  - linkprobe.fleet.common
options:
  mac:
    required: true
  src:
    description: The page file on the site host (a regular file of at most 352254 bytes).
    type: path
    required: true
  http_url:
    description:
      - Where the bridge serves its page; C({ip}) stands for the bridge's IP address as
        discovery reports it. Only C(http) and C(https) URLs; redirects are not followed.
      - An empty string skips the comparison and the check after the upload.
    type: str
    default: http://{ip}/
  retry_after:
    description: C(linkprobe-cli upload --retry-after), milliseconds or C(auto).
    type: str
attributes:
  check_mode:
    support: full
    description: Compares with the served page; nothing is written.
  diff_mode:
    support: none
    description: The page is compared whole, not shown.
'''

EXAMPLES = r'''
- name: The site's page on the Lobby reader
  linkprobe.fleet.page:
    mac: 00:1A:2B:3C:4D:5E
    password: "{{ vault_bridge_password }}"
    src: /srv/linkprobe/lobby.html
  delegate_to: site-a-gateway
'''

RETURN = r'''
mac:
  description: The bridge's MAC address.
  returned: always
  type: str
  sample: 00:1A:2B:3C:4D:5E
result:
  description:
    - C(unchanged) (the bridge serves the file already), C(written) (and served afterwards),
      C(written, not verified) (the web service could not be read) or C(would write) (check
      mode).
  returned: success
  type: str
  sample: written
verified:
  description: Whether the page served after the upload is the file.
  returned: success
  type: bool
bytes:
  description: The size of the file.
  returned: success
  type: int
pages:
  description: Flash pages written.
  returned: when written
  type: int
seconds:
  description: Seconds the upload took.
  returned: when written
  type: float
device:
  description: The bridge as discovery saw it (alias, ip, mac, unit_id).
  returned: success
  type: dict
'''

import os
import stat

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.six.moves.urllib.error import HTTPError, URLError
from ansible.module_utils.six.moves.urllib.parse import urlsplit
from ansible.module_utils.six.moves.urllib.request import (
    HTTPRedirectHandler, ProxyHandler, build_opener)
from ansible_collections.linkprobe.fleet.plugins.module_utils.linkprobe_cli import (
    LinkprobeCli, common_argument_spec)

# The largest page a bridge's flash holds.
PAGE_SIZE_MAX = 352254


class NoRedirects(HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def read_page_file(module, path):
    """The file's bytes: a regular file within the flash's size, read whole or not at all."""
    try:
        fd = os.open(path, os.O_RDONLY | getattr(os, 'O_NOFOLLOW', 0) | getattr(os, 'O_NONBLOCK', 0))
    except OSError as e:
        module.fail_json(msg='src: %s: %s' % (path, e.strerror))
    with os.fdopen(fd, 'rb') as f:
        info = os.fstat(f.fileno())
        if not stat.S_ISREG(info.st_mode):
            module.fail_json(msg='src: %s is no regular file' % path)
        data = f.read(PAGE_SIZE_MAX + 1)
    if len(data) > PAGE_SIZE_MAX:
        module.fail_json(msg='src: %s is larger than the %d bytes a bridge holds' % (path, PAGE_SIZE_MAX))
    return data


def served_page(url, timeout):
    """The page the bridge serves (at most one byte more than a page can be), or None when
    its web service cannot be read."""
    opener = build_opener(ProxyHandler({}), NoRedirects())
    try:
        with opener.open(url, timeout=timeout) as answer:
            if answer.getcode() != 200:
                return None
            return answer.read(PAGE_SIZE_MAX + 1)
    except (HTTPError, URLError, OSError, ValueError):
        return None


def main():
    spec = common_argument_spec()
    spec.update(src=dict(type='path', required=True),
                http_url=dict(type='str', default='http://{ip}/'),
                retry_after=dict(type='str'))
    module = AnsibleModule(argument_spec=spec, supports_check_mode=True)
    p = module.params
    template = p['http_url']
    if template and urlsplit(template.replace('{ip}', '0.0.0.0')).scheme not in ('http', 'https'):
        module.fail_json(msg='http_url: only http and https URLs')
    cli = LinkprobeCli(module)
    mac = cli.mac
    # Absolute, so that no file name can pass for an option.
    src = os.path.abspath(p['src'])
    page = read_page_file(module, src)

    device, dummy = cli.read()
    url = None
    if template:
        ip = device.get('ip') if isinstance(device.get('ip'), str) else ''
        url = template.replace('{ip}', ip)
    timeout = p['timeout'] or 3
    result = dict(changed=False, mac=mac, bytes=len(page), device=device, verified=False)

    if url and served_page(url, timeout) == page:
        result.update(result='unchanged', verified=True)
        module.exit_json(**result)
    if module.check_mode:
        result.update(changed=True, result='would write')
        module.exit_json(**result)

    args = ['upload', mac, src]
    if p['retry_after']:
        args += ['--retry-after', p['retry_after']]
    run = cli.run(args)
    if not run.ok:
        done = run.doc.get('pages_done')
        cli.fail(run, 'upload', mac=mac, result=run.doc.get('result'),
                 changed=isinstance(done, int) and done > 0)
    result.update(changed=True, pages=run.doc.get('pages'), seconds=run.doc.get('seconds'))
    if not url:
        result['result'] = 'written'
        module.exit_json(**result)
    after = served_page(url, timeout)
    if after is None:
        result['result'] = 'written, not verified'
        module.warn('%s: the page was written; the web service at %s could not be read to '
                    'confirm it' % (mac, url))
        module.exit_json(**result)
    if after != page:
        result['result'] = 'verify failed'
        module.fail_json(msg='%s: the page was written, but the web service at %s serves '
                         'another page' % (mac, url), **result)
    result.update(result='written', verified=True)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
