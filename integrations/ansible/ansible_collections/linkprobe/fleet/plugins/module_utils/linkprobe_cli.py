# -*- coding: utf-8 -*-
# Copyright: 2026 The linkprobe developers
# All rights reserved; see LICENSE.
"""The linkprobe.fleet modules' one way to run linkprobe-cli.

Every run is `linkprobe-cli --json` with the addressing options of the task and the device
password in a temporary file of mode 0600 (--password-file), removed when the run ends: a
password never reaches argv or the environment. The answers are read as JSON; an answer that
is no JSON object fails the task with a short message instead of a traceback.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import fcntl
import json
import os
import re
import tempfile

# The options every module takes (a copy per module, so that a module may change one).
COMMON_ARGUMENT_SPEC = dict(
    mac=dict(type='str'),
    password=dict(type='str', no_log=True),
    credentials=dict(type='path'),
    broadcast=dict(type='str'),
    interface=dict(type='str'),
    device_port=dict(type='int'),
    local_port=dict(type='int'),
    timeout=dict(type='float'),
    cli=dict(type='path'),
)

# The fields of a settings record, in the order the command line prints them.
FIELDS = ('alias', 'mode', 'ip', 'mask', 'gateway', 'port', 'target_ip', 'target_port')
PORT_FIELDS = ('port', 'target_port')
MODES = ('tcp-server', 'tcp-client', 'http-server', 'http-client')

# Exit codes of linkprobe-cli.
EXIT_OK = 0
EXIT_FAILED = 1
EXIT_NO_ANSWER = 3

# Bounds on what is kept of the command line's stderr for a message.
_STDERR_KEEP = 4000

_MAC_PAIRS = re.compile(r'^[0-9A-Fa-f]{2}(?:([:-])[0-9A-Fa-f]{2}(?:\1[0-9A-Fa-f]{2}){4}|[0-9A-Fa-f]{10})$')


def common_argument_spec(mac_required=True):
    spec = dict((k, dict(v)) for k, v in COMMON_ARGUMENT_SPEC.items())
    spec['mac']['required'] = mac_required
    return spec


def normalize_mac(text):
    """'00:1A:2B:3C:4D:5E', '00-1a-...' or 12 hex digits as 00:1A:2B:3C:4D:5E; None otherwise."""
    if not isinstance(text, str) or not _MAC_PAIRS.match(text):
        return None
    digits = re.sub(r'[:-]', '', text).upper()
    return ':'.join(digits[i:i + 2] for i in range(0, 12, 2))


def password_problem(password):
    """Why a password cannot go through a password file (its first line), or None."""
    if '\n' in password or '\r' in password:
        return 'holds a line break'
    if '\0' in password:
        return 'holds a NUL character'
    return None


class PrivateFile(object):
    """A temporary file of mode 0600 in the module's private temporary folder, removed on exit.

    The file is created by mkstemp (O_EXCL, mode 0600), so nothing else can have opened it
    before its contents are written.
    """

    def __init__(self, folder, contents, suffix=''):
        self._folder = folder
        self._contents = contents
        self._suffix = suffix
        self.path = None

    def __enter__(self):
        fd, self.path = tempfile.mkstemp(prefix='linkprobe-', suffix=self._suffix, dir=self._folder)
        try:
            os.fchmod(fd, 0o600)
            data = self._contents.encode('utf-8')
            while data:
                data = data[os.write(fd, data):]
        except BaseException:
            self.__exit__()
            raise
        finally:
            os.close(fd)
        return self.path

    def __exit__(self, *exc):
        try:
            os.unlink(self.path)
        except OSError:
            pass
        return False


class CliResult(object):
    """One run: exit code, the JSON document (a dict, maybe empty) and stderr."""

    def __init__(self, rc, doc, stderr):
        self.rc = rc
        self.doc = doc
        self.stderr = stderr

    @property
    def ok(self):
        return self.rc == EXIT_OK and self.doc.get('ok') is True

    def message(self, what):
        """The command line's own reason for a failure, else its last stderr lines."""
        error = self.doc.get('error')
        if isinstance(error, str) and error:
            return '%s: %s' % (what, error)
        tail = self.stderr.strip().splitlines()[-3:]
        if tail:
            return '%s: %s' % (what, ' / '.join(tail))
        return '%s: linkprobe-cli ended with exit code %d' % (what, self.rc)


class LinkprobeCli(object):
    """linkprobe-cli for one task, with the task's addressing and password options."""

    def __init__(self, module):
        self.module = module
        p = module.params
        self._hold_site_lock()
        if p.get('cli'):
            path = p['cli']
            if not (os.path.isfile(path) and os.access(path, os.X_OK)):
                module.fail_json(msg='cli: %s is no executable file' % path)
            self.binary = path
        else:
            self.binary = module.get_bin_path('linkprobe-cli', required=True)
        self.password = p.get('password')
        if self.password is None:
            self.password = ''  # the bridges' factory setting
        problem = password_problem(self.password)
        if problem:
            module.fail_json(msg='password: %s' % problem)
        self.credentials = p.get('credentials')
        if self.credentials:
            # Absolute, so that no file name can pass for an option.
            self.credentials = os.path.abspath(self.credentials)
            if not os.path.isfile(self.credentials):
                module.fail_json(msg='credentials: %s is no regular file' % self.credentials)
        if p.get('mac') is not None:
            self.mac = normalize_mac(p['mac'])
            if self.mac is None:
                module.fail_json(msg='mac: "%s" is no MAC address (00:1A:2B:3C:4D:5E)' % p['mac'])
        else:
            self.mac = None
        for name in ('device_port', 'local_port'):
            if p.get(name) is not None and not 0 <= p[name] <= 65535:
                module.fail_json(msg='%s: %d is no UDP port (0..65535)' % (name, p[name]))
        if p.get('timeout') is not None and not 0.05 <= p['timeout'] <= 3600:
            module.fail_json(msg='timeout: seconds from 0.05 to 3600')

    def _hold_site_lock(self):
        """Waits until no other linkprobe.fleet task of this user runs on this host, and keeps
        it so until the module ends. Tasks delegated to one site host in parallel would
        otherwise start linkprobe-cli side by side, and the second could not have the local
        port (60000 unless local_port says otherwise). The lock lives in the user's own
        Ansible temporary folder, the parent of the module's."""
        path = os.path.join(os.path.dirname(os.path.normpath(self.module.tmpdir)), 'linkprobe-fleet.lock')
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | getattr(os, 'O_NOFOLLOW', 0), 0o600)
            fcntl.flock(fd, fcntl.LOCK_EX)
        except OSError as e:
            self.module.fail_json(msg='cannot lock %s: %s' % (path, e.strerror))
        self._lock = fd  # released when the module's process ends

    def addressing(self):
        """The global options of the task, each given only when the task set it."""
        p = self.module.params
        args = ['--json']
        for name, flag in (('broadcast', '--broadcast'), ('interface', '--interface'),
                           ('device_port', '--device-port'), ('local_port', '--local-port'),
                           ('timeout', '--timeout')):
            if p.get(name) is not None:
                args += [flag, str(p[name])]
        return args

    def run(self, args, extra_secret=None, password=None):
        """Runs `linkprobe-cli <global options> ARGS`; the device password goes in a private
        file. `extra_secret` is (flag, text): one more secret passed the same way (a new
        password). `password` replaces the task's password and its credentials file for this
        run. Returns a CliResult; fails the task when the program cannot be started or prints
        something other than a JSON object."""
        argv = [self.binary] + self.addressing()
        if password is None:
            password = self.password
            if self.credentials:
                argv += ['--credentials', self.credentials]
        with PrivateFile(self.module.tmpdir, password) as password_file:
            argv += ['--password-file', password_file]
            if extra_secret is None:
                return self._run(argv + list(args))
            flag, text = extra_secret
            with PrivateFile(self.module.tmpdir, text) as secret_file:
                return self._run(argv + list(args) + [flag, secret_file])

    def _run(self, argv):
        rc, out, err = self.module.run_command(argv)
        err = err[-_STDERR_KEEP:]
        doc = {}
        text = out.strip()
        if text:
            try:
                doc = json.loads(text)
            except ValueError:
                doc = None
        if not isinstance(doc, dict):
            self.module.fail_json(msg='linkprobe-cli printed no JSON object (exit code %d)' % rc,
                                  rc=rc, stderr=err)
        return CliResult(rc, doc, err)

    def read(self):
        """The configuration of the task's bridge: (device, config) from `read MAC`."""
        result = self.run(['read', self.mac])
        if not result.ok:
            self.fail(result, 'read')
        device = result.doc.get('device')
        config = result.doc.get('config')
        if not isinstance(device, dict) or not isinstance(config, dict):
            self.module.fail_json(msg='read: linkprobe-cli answered without device or config')
        return device, config

    def fail(self, result, what, **extra):
        self.module.fail_json(msg=result.message(what), rc=result.rc, stderr=result.stderr, **extra)


def _string_list(value):
    if not isinstance(value, list):
        return []
    return [v for v in value if isinstance(v, str)]


def read_apply(doc):
    """What `apply --json` and `apply --dry-run --json` said, in one form whichever shape the
    command line printed: per device its result, its changes (field, old, new), the fields
    written and its problems.

    Both runs print one shape: "ok", "exit", "error", "dry_run", "written", "problems",
    "summary" and "devices", each with "mac", "alias", "result", "changes", "written",
    "problems" and "error". Older command lines printed "status" instead of "result" in the
    dry run, and "results" with "changed" (the fields written) in the real run; both are read
    too."""
    entries = doc.get('devices')
    if not isinstance(entries, list):
        entries = doc.get('results')
    if not isinstance(entries, list):
        entries = []
    devices = []
    for entry in entries:
        if not isinstance(entry, dict):
            continue
        result = entry.get('result', entry.get('status'))
        written = entry.get('written')
        if not isinstance(written, list):
            written = entry.get('changed')
        changes = []
        for change in entry.get('changes') or []:
            if isinstance(change, dict) and isinstance(change.get('field'), str):
                changes.append(dict(field=change['field'], old=change.get('old'),
                                    new=change.get('new')))
        devices.append(dict(
            mac=normalize_mac(entry.get('mac')),
            alias=entry.get('alias') if isinstance(entry.get('alias'), str) else '',
            result=result if isinstance(result, str) else '',
            changes=changes,
            written=_string_list(written),
            problems=_string_list(entry.get('problems')),
            error=entry.get('error') if isinstance(entry.get('error'), str) else None,
        ))
    problems = doc.get('problems')
    if not isinstance(problems, int) or isinstance(problems, bool):
        problems = sum(len(d['problems']) for d in devices)
    return dict(ok=doc.get('ok') is True, problems=problems, devices=devices,
                error=doc.get('error') if isinstance(doc.get('error'), str) else None)
