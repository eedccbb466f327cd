#!/usr/bin/env python3
"""The Ansible tier: the linkprobe.fleet collection run by ansible-playbook on localhost
(connection: local) against a fleet of simulated bridges on loopback.

Runs inside a private network namespace of its own (it moves itself into one with unshare), so
the simulator may take the default device port and requests go to 127.255.255.255 only.
Exits 77 when ansible-core is not installed (outside CI), 0 when every check passed.

Usage: ansible_tier.py BIN_DIR COLLECTIONS_PATH
"""

import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
NAMESPACE_MARK = 'LINKPROBE_ANSIBLE_TIER_NAMESPACE'

PASSWORD = 'Zq7-pass-41'      # every bridge's at the start
NEW_PASSWORD = 'Kt4-fresh-88'  # bridge B's after the password module
WRONG_PASSWORD = 'Wx9-wrong-17'

BRIDGES = [
    dict(mac='02:00:00:00:00:01', alias='Lobby', ip='192.168.1.21'),
    dict(mac='02:00:00:00:00:02', alias='Gate', ip='192.168.1.22'),
    # A device text that looks like a template must stay text.
    dict(mac='02:00:00:00:00:03', alias='{{ 7*6 }}', ip='192.168.1.23'),
]
A, B, C = (b['mac'] for b in BRIDGES)
ABSENT = '02:00:00:00:00:09'
# Seconds the command line waits for answers (its default): ample on a loaded machine.
TIMEOUT = 3

# Requests that change a bridge: configuration write, restart, page write.
WRITE_COMMANDS = {'0x0001': 'configuration write', '0x0003': 'restart', '0x0005': 'page write'}


# A stand-in linkprobe-cli that answers read, apply --dry-run and apply in the unified apply
# shape; the real run's answer is filled in per case.
UNIFIED_CLI = r'''#!/usr/bin/env python3
import json, sys
mac = %r
real = json.loads(%r)
args = sys.argv[1:]
config = dict(alias='Lobby', mode='http-server', ip='192.168.1.21', mask='255.255.255.0',
              gateway='192.168.1.1', port=80, target_ip='192.168.1.5', target_port=1001)
if 'read' in args:
    doc = dict(ok=True, device=dict(alias='Lobby', ip='192.168.1.21', mac=mac,
                                    unit_id='4C:50:00:00:00:01'), config=config)
elif '--dry-run' in args:
    doc = dict(ok=True, dry_run=True, written=False, problems=0, summary={'would change': 1},
               devices=[dict(mac=mac, alias='Lobby', result='would change', written=[], problems=[],
                             changes=[dict(field='ip', old='192.168.1.21', new='192.168.1.41')])])
else:
    doc = real
print(json.dumps(doc))
sys.exit(0 if doc.get('ok') else doc.get('exit', 1))
'''


class Tier(object):
    def __init__(self, bin_dir, collections):
        self.bin_dir = os.path.abspath(bin_dir)
        self.collections = os.path.abspath(collections)
        self.failures = 0
        self.work = tempfile.mkdtemp(prefix='linkprobe-ansible-')
        self.sim = None
        self.log = os.path.join(self.work, 'sim.log')
        self.cli_log = os.path.join(self.work, 'cli-calls.log')
        self.http_ports = []

    # -- checks -------------------------------------------------------------------------
    def check(self, what, condition, detail=''):
        if condition:
            print('ok: ' + what)
        else:
            self.failures += 1
            print('FAILED: %s%s' % (what, ('\n  ' + detail) if detail else ''), file=sys.stderr)

    # -- the simulated fleet ------------------------------------------------------------
    def start_fleet(self):
        fleet = os.path.join(self.work, 'fleet.json')
        with open(fleet, 'w') as f:
            json.dump([dict(b, password=PASSWORD) for b in BRIDGES], f)
        self.sim = subprocess.Popen(
            [os.path.join(self.bin_dir, 'linkprobe-sim'), '--fleet', fleet, '--http-port', '0',
             '--http-bind', '127.0.0.1', '--log', self.log],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # It prints "listening udp ADDRESS:PORT" and one "http PORT" per bridge when ready.
        deadline = time.monotonic() + 10
        text = ''
        listening = False
        while time.monotonic() < deadline and not (listening and len(self.http_ports) == len(BRIDGES)):
            ready, _, _ = select.select([self.sim.stdout], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(self.sim.stdout.fileno(), 4096) if ready else b''
            if not chunk:
                break
            text += chunk.decode('utf-8', 'replace')
            lines = text.split('\n')[:-1]  # whole lines only
            listening = any(line.startswith('listening udp ') for line in lines)
            self.http_ports = [int(line.split()[-1]) for line in lines if line.startswith('http ')]
        if not (listening and len(self.http_ports) == len(BRIDGES)):
            raise RuntimeError('the simulator did not start: ' + text)

    def stop_fleet(self):
        if self.sim is not None and self.sim.poll() is None:
            self.sim.terminate()
            try:
                self.sim.wait(10)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()

    def cli(self, *args, password=PASSWORD):
        """linkprobe-cli --json against the fleet; (exit code, JSON document)."""
        pw = os.path.join(self.work, 'cli.pw')
        with open(os.open(pw, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 'w') as f:
            f.write(password)
        run = subprocess.run([os.path.join(self.bin_dir, 'linkprobe-cli'), '--json', '--broadcast',
                              '127.255.255.255', '--local-port', '0', '--timeout', str(TIMEOUT),
                              '--password-file', pw] + list(args),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        try:
            return run.returncode, json.loads(run.stdout)
        except ValueError:
            return run.returncode, {}

    def config_of(self, mac, password=PASSWORD):
        rc, doc = self.cli('read', mac, password=password)
        return doc.get('config', {}) if rc == 0 else {}

    def log_size(self):
        return os.path.getsize(self.log)

    def writes_since(self, offset):
        """The change requests the fleet received since `offset` of its log. A read sent now
        is received after everything sent before it, so once it has been answered every
        earlier request is in the log."""
        rc, _ = self.cli('read', C)
        if rc != 0:
            raise RuntimeError('the fleet stopped answering')
        with open(self.log, 'rb') as f:
            f.seek(offset)
            text = f.read().decode('utf-8', 'replace')
        found = []
        for line in text.splitlines():
            m = re.match(r'RX .* command=(0x\d{4}) .*mac=([0-9A-F:]{17}).* verdict="done', line)
            if m and m.group(1) in WRITE_COMMANDS:
                found.append((WRITE_COMMANDS[m.group(1)], m.group(2)))
        return found

    # -- ansible ------------------------------------------------------------------------
    def env(self, callback):
        home = os.path.join(self.work, 'ansible-home')
        config = os.path.join(self.work, 'ansible.cfg')
        if not os.path.exists(config):
            os.makedirs(os.path.join(home, 'tmp'))
            open(config, 'w').close()
        env = dict(os.environ)
        env.update(ANSIBLE_CONFIG=config, ANSIBLE_HOME=home,
                   ANSIBLE_LOCAL_TEMP=os.path.join(home, 'tmp'),
                   ANSIBLE_REMOTE_TEMP=os.path.join(home, 'tmp'),
                   ANSIBLE_COLLECTIONS_PATH=self.collections, ANSIBLE_COLLECTIONS_SCAN_SYS_PATH='0',
                   ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, 'callback_plugins'),
                   ANSIBLE_STDOUT_CALLBACK=callback,
                   ANSIBLE_NOCOLOR='1', ANSIBLE_RETRY_FILES_ENABLED='0',
                   ANSIBLE_PYTHON_INTERPRETER='auto_silent', PYTHONDONTWRITEBYTECODE='1')
        env.pop('LINKPROBE_PASSWORD', None)
        return env

    def wrapper(self):
        """A `cli` that notes its arguments, its environment, each password file it is given
        (mode, type) and whether another one was running, and runs linkprobe-cli."""
        path = os.path.join(self.work, 'cli-wrapper')
        running = os.path.join(self.work, 'cli-running')
        if not os.path.exists(path):
            with open(path, 'w') as f:
                f.write('''#!/bin/bash
{
  printf 'argv:'; printf ' %%q' "$@"; echo
  env | sed 's/^/env: /'
  prev=
  for a in "$@"; do
    case $prev in --password-file|--new-password-file)
      echo "file: $(stat -c '%%a %%F' -- "$a") $a";;
    esac
    prev=$a
  done
} >> %s
# Two at once on this host would compete for the local port.
mkdir %s 2>/dev/null || echo "overlap: $*" >> %s
%s "$@"
status=$?
rmdir %s 2>/dev/null
exit $status
''' % (self.cli_log, running, self.cli_log, os.path.join(self.bin_dir, 'linkprobe-cli'), running))
            os.chmod(path, 0o700)
        return path

    def play(self, tasks, hosts='localhost'):
        return [dict(
            hosts=hosts, connection='local', gather_facts=False,
            module_defaults={'group/linkprobe.fleet.all': dict(
                broadcast='127.255.255.255', local_port=0, timeout=TIMEOUT, cli=self.wrapper(),
                password=PASSWORD)},
            tasks=tasks)]

    def playbook(self, tasks, *options, callback='tier_json', inventory='localhost,', hosts='localhost'):
        """Runs a playbook of `tasks`; (exit code, stdout, stderr, the JSON document or None)."""
        path = os.path.join(self.work, 'play.yml')
        with open(path, 'w') as f:
            json.dump(self.play(tasks, hosts), f)  # JSON is YAML
        run = subprocess.run(['ansible-playbook', '-i', inventory, path] + list(options),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=self.env(callback), timeout=600, cwd=self.work)
        doc = None
        if callback == 'tier_json':
            try:
                doc = json.loads(run.stdout)
            except ValueError:
                pass
        return run.returncode, run.stdout, run.stderr, doc

    @staticmethod
    def results(doc, host='localhost'):
        """Each task's result on `host`, in order."""
        out = []
        for play in (doc or {}).get('plays', []):
            for task in play.get('tasks', []):
                if host in task.get('hosts', {}):
                    out.append(task['hosts'][host])
        return out

    def in_check_mode(self, task):
        """Runs `task` with --check: exit code, stdout, its result, and whether the fleet
        received no write meanwhile."""
        offset = self.log_size()
        rc, out, err, doc = self.playbook([task], '--check')
        return rc, out, self.first(doc), self.writes_since(offset) == []

    @classmethod
    def first(cls, doc):
        """The first task's result on localhost, or {}."""
        return (cls.results(doc) or [{}])[0]

    # -- the cases ----------------------------------------------------------------------
    def docs(self):
        env = self.env('default')
        for name in ('settings', 'password', 'restart', 'page', 'facts'):
            run = subprocess.run(['ansible-doc', 'linkprobe.fleet.' + name], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, env=env, timeout=120)
            self.check('ansible-doc renders linkprobe.fleet.%s' % name,
                       run.returncode == 0 and 'LINKPROBE.FLEET.%s' % name.upper() in run.stdout
                       and 'RETURN VALUES' in run.stdout and 'EXAMPLES' in run.stdout, run.stdout[-2000:])
        run = subprocess.run(['ansible-doc', '-t', 'inventory', 'linkprobe.fleet.segment'],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                             timeout=120)
        self.check('ansible-doc renders the inventory plugin linkprobe.fleet.segment',
                   run.returncode == 0 and 'LINKPROBE.FLEET.SEGMENT' in run.stdout, run.stdout[-2000:])
        checker = os.path.join(HERE, 'check_argument_specs.py')
        run = subprocess.run([ansible_python(), checker, self.collections], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, env=env, timeout=300)
        self.check('each module documents its argument spec exactly', run.returncode == 0, run.stdout)

    def readme_example(self):
        """The worked example of the collection's README: its inventory and its playbook
        parse, the bridges name their site hosts and every module it uses exists."""
        with open(os.path.join(self.collections, 'README.md')) as f:
            blocks = re.findall(r'^```yaml\n(.*?)^```', f.read(), re.M | re.S)
        inventory = os.path.join(self.work, 'example-sites.yml')
        playbook = os.path.join(self.work, 'example-bridges.yml')
        with open(inventory, 'w') as f:
            f.write(blocks[0] if blocks else '')
        with open(playbook, 'w') as f:
            f.write(blocks[1] if len(blocks) > 1 else '')
        run = subprocess.run(['ansible-inventory', '-i', inventory, '--list'], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=self.env('default'), timeout=120)
        try:
            hostvars = json.loads(run.stdout).get('_meta', {}).get('hostvars', {})
        except ValueError:
            hostvars = {}
        self.check('README example: the inventory gives each bridge its MAC and site host',
                   len(hostvars) > 2 and all(
                       'linkprobe_mac' in v and v.get('linkprobe_site_host') in hostvars
                       for h, v in hostvars.items() if h not in ('site-a-gw', 'site-b-gw')),
                   run.stdout[-2000:] + run.stderr[-2000:])
        run = subprocess.run(['ansible-playbook', '-i', inventory, playbook, '--syntax-check'],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             env=self.env('default'), timeout=120)
        self.check('README example: the playbook passes --syntax-check', run.returncode == 0,
                   run.stdout[-2000:])

    def inventory(self):
        path = os.path.join(self.work, 'sites.linkprobe.yml')
        with open(path, 'w') as f:
            json.dump({'plugin': 'linkprobe.fleet.segment', 'cli': self.wrapper(), 'timeout': TIMEOUT,
                       'local_port': 0,
                       'sites': [{'name': 'site_a', 'host': 'localhost',
                                  'broadcast': '127.255.255.255'}]}, f)
        run = subprocess.run(['ansible-inventory', '-i', path, '--list'], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=self.env('default'), timeout=120)
        try:
            listing = json.loads(run.stdout)
        except ValueError:
            listing = {}
        hostvars = listing.get('_meta', {}).get('hostvars', {})
        self.check('the inventory lists the fleet by MAC in its site group',
                   sorted(hostvars) == [A, B, C]
                   and sorted(listing.get('site_a', {}).get('hosts', [])) == [A, B, C],
                   run.stdout[-2000:] + run.stderr[-2000:])
        # Values from the devices are marked unsafe (never templated); the listing shows them
        # as {"__ansible_unsafe": value}.

        def unsafe(value):
            return value.get('__ansible_unsafe') if isinstance(value, dict) else None
        self.check('inventory variables: alias, IP and site host, marked unsafe',
                   all(unsafe(hostvars.get(b['mac'], {}).get('linkprobe_alias')) == b['alias']
                       and unsafe(hostvars.get(b['mac'], {}).get('linkprobe_ip')) == b['ip']
                       and unsafe(hostvars.get(b['mac'], {}).get('linkprobe_site_host')) == 'localhost'
                       for b in BRIDGES), json.dumps(hostvars))
        # The bridges' tasks run in parallel, each delegated to the one site host, on the
        # default local port: the modules take turns there.
        rc, out, err, doc = self.playbook(
            [{'ansible.builtin.debug': {'msg': '{{ linkprobe_alias }}'}},
             {'linkprobe.fleet.facts': {'mac': '{{ linkprobe_mac }}', 'local_port': 60000},
              'delegate_to': '{{ linkprobe_site_host }}'}],
            '--forks', '3', inventory=path, hosts='site_a')
        shown = dict((b['mac'], (self.results(doc, b['mac']) or [{}])[0].get('msg')) for b in BRIDGES)
        self.check('an alias that looks like a template is shown as it is, never run',
                   rc == 0 and shown == dict((b['mac'], b['alias']) for b in BRIDGES), json.dumps(shown) + err[-2000:])
        read = dict((b['mac'], (self.results(doc, b['mac']) + [{}, {}])[1].get('ansible_facts', {})
                     .get('linkprobe_bridge', {}).get('config', {}).get('ip')) for b in BRIDGES)
        with open(self.cli_log) as f:
            overlaps = [line for line in f if line.startswith('overlap:')]
        self.check('tasks delegated to one site host in parallel take turns, each succeeds',
                   read == dict((b['mac'], b['ip']) for b in BRIDGES) and overlaps == [],
                   json.dumps(read) + ''.join(overlaps) + out[-2000:])

    def facts(self):
        rc, out, err, doc = self.playbook([
            {'linkprobe.fleet.facts': {}},
            {'ansible.builtin.debug': {'msg': "{{ linkprobe_bridges | map(attribute='alias') | list }}"}},
            {'linkprobe.fleet.facts': {'mac': A}, 'register': 'one'},
            {'linkprobe.fleet.facts': {'mac': ABSENT}, 'register': 'absent'},
        ])
        r = self.results(doc)
        bridges = r[0].get('ansible_facts', {}).get('linkprobe_bridges', []) if r else []
        self.check('facts: every bridge with MAC, alias, IP and online state',
                   rc == 0 and sorted((b.get('mac'), b.get('alias'), b.get('ip'), b.get('online'))
                                      for b in bridges)
                   == sorted((b['mac'], b['alias'], b['ip'], True) for b in BRIDGES), out[-3000:])
        self.check('facts: device texts stay text in templates',
                   len(r) == 4 and sorted(r[1].get('msg', [])) == sorted(b['alias'] for b in BRIDGES),
                   out[-3000:])
        one = r[2].get('ansible_facts', {}).get('linkprobe_bridge', {}) if len(r) == 4 else {}
        absent = r[3].get('ansible_facts', {}).get('linkprobe_bridge', {}) if len(r) == 4 else {}
        self.check('facts with a MAC: its record; a bridge that does not answer is offline',
                   one.get('online') is True and one.get('config', {}).get('ip') == BRIDGES[0]['ip']
                   and absent == {'mac': ABSENT, 'online': False}, json.dumps([one, absent]))

    def settings(self):
        task = {'linkprobe.fleet.settings': {'mac': A, 'ip': '192.168.1.31', 'port': 9000},
                'register': 'r'}
        before = self.config_of(A)
        rc, out, r, quiet = self.in_check_mode(task)
        self.check('check mode: the planned changes, reported as changed',
                   rc == 0 and r.get('changed') is True and r.get('result') == 'would change'
                   and sorted((c['field'], c['old'], c['new']) for c in r.get('changes', []))
                   == [('ip', before.get('ip'), '192.168.1.31'), ('port', str(before.get('port')), '9000')],
                   out[-3000:])
        self.check('check mode: the fleet received no write', quiet)

        offset = self.log_size()
        rc, out, err, doc = self.playbook([task])
        r = self.first(doc)
        self.check('first run: written, changed',
                   rc == 0 and r.get('changed') is True and r.get('result') == 'written'
                   and sorted(r.get('written', [])) == ['ip', 'port'], out[-3000:])
        writes = self.writes_since(offset)
        after = self.config_of(A)
        self.check('first run: configuration writes to that bridge only, which now holds the fields',
                   set(writes) == {('configuration write', A)} and after.get('ip') == '192.168.1.31'
                   and after.get('port') == 9000 and after.get('alias') == before.get('alias'),
                   repr(writes) + json.dumps(after))

        offset = self.log_size()
        rc, out, err, doc = self.playbook([task])
        r = self.first(doc)
        self.check('second identical run: changed=0 and nothing written',
                   rc == 0 and doc is not None and doc['stats']['localhost']['changed'] == 0
                   and r.get('result') == 'unchanged' and self.writes_since(offset) == [], out[-3000:])

        offset = self.log_size()
        rc, out, err, _ = self.playbook(
            [{'linkprobe.fleet.settings': {'mac': B, 'alias': 'Gate-2', 'target_port': 4001}}],
            '--check', '--diff', callback='default')
        self.check('diff: old -> new of each field that would change',
                   rc == 0 and re.search(r'^-\s+"alias": "Gate",$', out, re.M)
                   and re.search(r'^\+\s+"alias": "Gate-2",$', out, re.M)
                   and re.search(r'^\+\s+"target_port": 4001,?$', out, re.M)
                   and not re.search(r'^[-+]\s+"ip"', out, re.M), out[-3000:])
        self.check('diff in check mode: nothing written', self.writes_since(offset) == [])

        # A bridge cannot report its URI: every run writes it.
        task = {'linkprobe.fleet.settings': {'mac': C, 'uri': 'http://192.168.1.5/card'}}
        runs = []
        for _ in range(2):
            offset = self.log_size()
            rc, out, err, doc = self.playbook([task])
            r = self.first(doc)
            runs.append((rc, r.get('result'), r.get('changed'), ('page write', C) in self.writes_since(offset)))
        self.check('uri: written on every run, each reported as a change',
                   runs == [(0, 'written', True, True)] * 2, repr(runs))

    def conflicts(self):
        b_before = self.config_of(B)
        cases = [
            ('ip', '192.168.1.31', 'held by'),         # bridge A's address since the run above
            ('gateway', '10.0.0.1', 'gateway'),
            ('mask', '255.0.255.0', 'mask'),
            ('ip', '192.168.1.255', 'broadcast'),
        ]
        tasks = [{'linkprobe.fleet.settings': {'mac': B, field: value}, 'ignore_errors': True}
                 for field, value, _ in cases]
        offset = self.log_size()
        rc, out, err, doc = self.playbook(tasks)
        r = self.results(doc)
        for (field, value, word), result in zip(cases, r):
            self.check('%s %s fails the task before any write' % (field, value),
                       result.get('failed') is True and 'nothing was written' in result.get('msg', '')
                       and any(word in p for p in result.get('problems', [])), json.dumps(result))
        self.check('the checks: a result per case, no write, the bridge as it was',
                   len(r) == len(cases) and self.writes_since(offset) == []
                   and self.config_of(B) == b_before)

        offset = self.log_size()
        rc, out, err, doc = self.playbook(
            [{'linkprobe.fleet.settings': {'mac': B, 'gateway': '10.0.0.1', 'force': True}}])
        r = self.first(doc)
        self.check('force writes despite the problem and warns',
                   rc == 0 and r.get('changed') is True and r.get('problems')
                   and any('written despite' in w for w in r.get('warnings', []))
                   and set(self.writes_since(offset)) == {('configuration write', B)}
                   and self.config_of(B).get('gateway') == '10.0.0.1', out[-3000:])

    def wrong_password(self):
        before = self.config_of(A)
        offset = self.log_size()
        rc, out, err, _ = self.playbook(
            [{'linkprobe.fleet.settings': {'mac': A, 'port': 9100, 'password': WRONG_PASSWORD}}],
            '-vvv', callback='default')
        text = out + err
        self.check('a wrong password fails the task with the command line\'s reason',
                   rc != 0 and 'the password may be wrong' in text and 'failed=1' in text, text[-3000:])
        self.check('the wrong password appears nowhere at -vvv, not even masked',
                   WRONG_PASSWORD not in text and not re.search(r'(?<!\*)\*{8}(?!\*)', text),
                   text[-3000:])
        self.check('a wrong password writes nothing',
                   self.writes_since(offset) == [] and self.config_of(A) == before)

    def password(self):
        task = {'linkprobe.fleet.password': {'mac': B, 'new_password': NEW_PASSWORD}}
        rc, out, r, quiet = self.in_check_mode(task)
        self.check('password in check mode: would change, nothing written',
                   rc == 0 and r.get('result') == 'would change' and quiet, out[-3000:])
        rc, out, err, doc = self.playbook([task, task])
        r = self.results(doc)
        self.check('password: changed, then unchanged',
                   rc == 0 and [x.get('result') for x in r] == ['changed', 'unchanged']
                   and [x.get('changed') for x in r] == [True, False], out[-3000:])
        self.check('the bridge takes the new password only',
                   self.config_of(B, NEW_PASSWORD) != {} and self.config_of(B) == {})

    def restart(self):
        task = {'linkprobe.fleet.restart': {'mac': C, 'wait': True, 'wait_timeout': 30}}
        rc, out, r, quiet = self.in_check_mode(task)
        self.check('restart in check mode: no restart sent',
                   rc == 0 and r.get('result') == 'would restart' and quiet, out[-3000:])
        offset = self.log_size()
        rc, out, err, doc = self.playbook([task])
        r = self.first(doc)
        seconds = r.get('seconds')
        # The simulated bridge stays silent 2 s after a restart request.
        self.check('restart with wait: back, with the seconds it took',
                   rc == 0 and r.get('result') == 'back' and isinstance(seconds, float)
                   and 2.0 <= seconds < 30 and self.writes_since(offset) == [('restart', C)],
                   out[-3000:])

    def page(self):
        src = os.path.join(self.work, 'page.html')
        with open(src, 'w') as f:
            f.write('<!doctype html><title>Lobby</title><p>linkprobe.fleet page</p>\n')
        url = 'http://127.0.0.1:%d/' % self.http_ports[0]
        task = {'linkprobe.fleet.page': {'mac': A, 'src': src, 'http_url': url}}
        rc, out, err, doc = self.playbook([task, task])
        r = self.results(doc)
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(url, timeout=10) as page:
            served = page.read()
        with open(src, 'rb') as f:
            wanted = f.read()
        self.check('page: written and confirmed over HTTP, then unchanged',
                   rc == 0 and [(x.get('result'), x.get('changed'), x.get('verified')) for x in r]
                   == [('written', True, True), ('unchanged', False, True)] and served == wanted,
                   out[-3000:])
        offset = self.log_size()
        rc, out, err, doc = self.playbook(
            [{'linkprobe.fleet.page': {'mac': B, 'src': src, 'password': NEW_PASSWORD,
                                       'http_url': 'http://127.0.0.1:1/'}}])
        r = self.first(doc)
        self.check('page without a readable web service: written, not verified',
                   rc == 0 and r.get('result') == 'written, not verified' and r.get('changed') is True
                   and ('page write', B) in self.writes_since(offset), out[-3000:])

    def unified_apply_answers(self):
        """The settings module against the one apply shape for the dry run and the real run
        ("devices" with "result", "changes", "written", "problems"), from a stand-in command
        line, with the real-run results the binary built here does not produce."""
        cases = [  # the real run's result, its fields written, its error; what the task shows
            ('written', ['ip'], None, dict(failed=False, changed=True, warned=False)),
            ('written, not verified', ['ip'], 'the read-back did not answer',
             dict(failed=False, changed=True, warned=True)),
            ('changed since the plan', [], 'ip changed since the plan; not written',
             dict(failed=True, changed=False, warned=False)),
            ('verify failed', ['ip'], 'read back 192.168.1.21', dict(failed=True, changed=True, warned=False)),
        ]
        tasks = []
        for index, (result, written, error, _) in enumerate(cases):
            device = dict(mac=A, alias='Lobby', result=result, written=written, problems=[],
                          changes=[dict(field='ip', old='192.168.1.21', new='192.168.1.41')])
            if error:
                device['error'] = error
            ok = result.startswith('written')
            answer = dict(ok=ok, dry_run=False, written=bool(written), problems=0,
                          summary={result: 1}, devices=[device])
            if not ok:
                answer['exit'] = 1
            fake = os.path.join(self.work, 'unified-cli-%d' % index)
            with open(fake, 'w') as f:
                f.write(UNIFIED_CLI % (A, json.dumps(answer)))
            os.chmod(fake, 0o700)
            tasks.append({'linkprobe.fleet.settings': {'mac': A, 'ip': '192.168.1.41', 'cli': fake},
                          'ignore_errors': True})
        rc, out, err, doc = self.playbook(tasks)
        shown = [dict(failed=r.get('failed', False) is True, changed=r.get('changed') is True,
                      warned=bool(r.get('warnings'))) for r in self.results(doc)]
        self.check('the unified apply answer: written, written but not verified, changed since '
                   'the plan, verify failed', shown == [c[3] for c in cases],
                   json.dumps(shown) + out[-3000:])

    def secrets_on_the_way(self):
        """Every call the modules made: no password in argv or environment, each password
        file private and removed."""
        with open(self.cli_log) as f:
            calls = f.read()
        files = re.findall(r'^file: (.*)$', calls, re.M)
        self.check('the modules ran the command line', calls.count('argv:') > 10, calls[-2000:])
        self.check('no password in any argv or environment',
                   all(p not in calls for p in (PASSWORD, NEW_PASSWORD, WRONG_PASSWORD)))
        self.check('every password file was a regular file of mode 600, removed after the run',
                   files and all(re.match(r'600 regular (empty )?file /', f) for f in files)
                   and not any(os.path.exists(f.split(' ', 3)[-1]) for f in files),
                   '\n'.join(files[:10]))

    def run(self):
        self.start_fleet()
        self.docs()
        self.readme_example()
        self.inventory()
        self.facts()
        self.settings()
        self.conflicts()
        self.wrong_password()
        self.password()
        self.restart()
        self.page()
        self.unified_apply_answers()
        self.secrets_on_the_way()


def ansible_python():
    """The interpreter of ansible-playbook, which can import ansible."""
    with open(shutil.which('ansible-playbook'), 'rb') as f:
        first = f.readline().decode('utf-8', 'replace')
    words = first[2:].split() if first.startswith('#!') else []
    if words and os.path.basename(words[0]) == 'env' and len(words) > 1:
        return shutil.which(words[1]) or sys.executable
    return words[0] if words else sys.executable


def enter_namespace():
    """Moves this program into a private network namespace with only loopback, once."""
    if os.environ.get(NAMESPACE_MARK) != '1':
        os.environ[NAMESPACE_MARK] = '1'
        script = 'ip link set lo up && exec "$0" "$@"'
        os.execvp('unshare', ['unshare', '--net', '--mount', '--', 'bash', '-c', script,
                              sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    links = subprocess.run(['ip', '-o', 'link', 'show'], stdout=subprocess.PIPE, text=True).stdout
    if any(': lo:' not in line for line in links.splitlines()):
        print('ansible tier: not in a private network namespace; nothing is started', file=sys.stderr)
        sys.exit(1)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    missing = [p for p in ('ansible-playbook', 'ansible-doc', 'ansible-inventory') if not shutil.which(p)]
    if missing:
        if os.environ.get('CI'):
            print('ansible tier: %s missing in CI (scripts/setup.sh installs ansible-core)'
                  % ', '.join(missing), file=sys.stderr)
            return 1
        print('ansible tier: skipped, %s not installed (scripts/setup.sh installs ansible-core)'
              % ', '.join(missing), file=sys.stderr)
        return SKIP
    enter_namespace()
    tier = Tier(sys.argv[1], sys.argv[2])
    try:
        tier.run()
    finally:
        tier.stop_fleet()
        shutil.rmtree(tier.work, ignore_errors=True)
    print('ansible tier: %d check(s) failed' % tier.failures if tier.failures else 'ansible tier: all passed')
    return 1 if tier.failures else 0


if __name__ == '__main__':
    sys.exit(main())
