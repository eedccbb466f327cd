#!/usr/bin/env python3
"""linkprobe-agent against simulated bridges and a real Prometheus server, all on loopback.

Moves itself into a private network namespace (unshare --net) where only lo exists, so
discovery goes to 127.255.255.255 and nothing leaves the machine. Each case is one ctest test.

Exits 77 when prometheus or promtool is not installed (outside CI, where it fails).

Usage: agent_tier.py BIN_DIR SOURCE_DIR CASE
"""

import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

NAMESPACE_MARK = 'LINKPROBE_AGENT_TIER_NAMESPACE'
SKIP = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, condition, limit=20.0, step=0.2):
    """Polls `condition` until it returns something true, at most `limit` seconds."""
    deadline = time.monotonic() + limit
    last = None
    while time.monotonic() < deadline:
        try:
            last = condition()
        except (OSError, ValueError, KeyError) as e:
            last = e
        else:
            if last:
                return last
        time.sleep(step)
    raise Failure(f'{what}: not within {limit} s (last: {last!r})')


class Proc:
    """A child process whose stdout is read line by line; stopped and reaped at the end."""

    def __init__(self, argv, stderr_path):
        self.err_path = stderr_path
        self.err = open(stderr_path, 'wb')
        self.p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=self.err)
        self.buffer = b''

    def line_starting(self, prefix, limit=10.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            while b'\n' in self.buffer:
                line, self.buffer = self.buffer.split(b'\n', 1)
                if line.decode(errors='replace').startswith(prefix):
                    return line.decode()
            ready, _, _ = select.select([self.p.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(self.p.stdout.fileno(), 4096)
                if not chunk:
                    break
                self.buffer += chunk
        raise Failure(f'{self.p.args[0]}: no line "{prefix}" within {limit} s: {self.stderr()}')

    def stderr(self):
        with open(self.err_path, 'rb') as f:
            return f.read().decode(errors='replace')

    def stop(self, sig=signal.SIGTERM):
        if self.p.poll() is None:
            self.p.send_signal(sig)
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait(10)
                raise Failure(f'{self.p.args[0]} overran 10 s after signal {sig}')
        self.p.stdout.close()
        self.err.close()
        return self.p.returncode


def http_get(url, timeout=5.0):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.status, r.read().decode()


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Tier:
    def __init__(self, bin_dir, source_dir, work):
        self.bin = bin_dir
        self.src = source_dir
        self.work = work
        self.procs = []

    def start(self, name, argv):
        p = Proc(argv, os.path.join(self.work, f'{name}.err'))
        self.procs.append(p)
        return p

    def sim(self, name, args, port=0):
        """linkprobe-sim on 0.0.0.0 (it hears 127.255.255.255), sharing `port` when given."""
        p = self.start(name, [os.path.join(self.bin, 'linkprobe-sim'), '--bind', '0.0.0.0',
                              '--port', str(port)] + args)
        line = p.line_starting('listening udp ')
        return p, int(line.rsplit(':', 1)[1])

    def agent(self, device_port, extra=('--interval', '1')):
        p = self.start('agent', [os.path.join(self.bin, 'linkprobe-agent'), '--broadcast',
                                 '127.255.255.255', '--device-port', str(device_port),
                                 '--local-port', '0', '--listen', '127.0.0.1:0'] + list(extra))
        line = p.line_starting('listening http ')
        return p, 'http://' + line.split()[-1]

    def prometheus(self, agent_url):
        """A Prometheus server on loopback scraping the agent every second and reading its /sd.
        The targets /sd lists are dropped by relabelling: they are listed by the server's
        target API but never contacted."""
        agent_host = agent_url.split('//', 1)[1]
        config = os.path.join(self.work, 'prometheus.yml')
        with open(config, 'w') as f:
            f.write(f'''global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: linkprobe-agent
    static_configs:
      - targets: ['{agent_host}']
  - job_name: linkprobe-bridges
    http_sd_configs:
      - url: {agent_url}/sd
        refresh_interval: 1s
    relabel_configs:
      - action: drop
        source_labels: [__address__]
        regex: .*
''')
        for _ in range(5):
            port = free_port()
            p = self.start('prometheus', [
                'prometheus', f'--config.file={config}',
                f'--storage.tsdb.path={os.path.join(self.work, "tsdb")}',
                f'--web.listen-address=127.0.0.1:{port}'])
            url = f'http://127.0.0.1:{port}'
            try:
                wait_for('prometheus ready', lambda: http_get(url + '/-/ready')[0] == 200, 30)
                return url
            except Failure:
                if p.p.poll() is None:
                    raise
                p.stop()  # the port was taken in between: another one
        raise Failure('prometheus did not start: ' + p.stderr())

    def stop_all(self):
        for p in reversed(self.procs):
            try:
                p.stop()
            except Failure as e:
                print(e, file=sys.stderr)


def query(prom, expr):
    url = prom + '/api/v1/query?' + urllib.parse.urlencode({'query': expr})
    _, body = http_get(url)
    doc = json.loads(body)
    check(doc['status'] == 'success', f'query {expr}: {body}')
    return doc['data']['result']


def metric_value(text, name, labels=None):
    """The value of the first sample of `name` whose labels include `labels`."""
    for line in text.splitlines():
        if line.startswith('#') or not line.startswith(name):
            continue
        head, value = line.rsplit(' ', 1)
        if head != name and not head.startswith(name + '{'):
            continue
        if all(f'{k}="{v}"' in head for k, v in (labels or {}).items()):
            return float(value)
    return None


FLEET = {  # two simulators; B's bridge shares the IP of A's second
    'A': ['--devices', '2', '--base-mac', '02:00:00:00:00:01', '--ip', '10.0.0.1',
          '--alias', 'Lobby'],
    'B': ['--base-mac', '02:00:00:00:00:10', '--ip', '10.0.0.2', '--alias', 'Gate'],
}


def case_prometheus_sees_the_fleet(t):
    _, port = t.sim('simA', FLEET['A'])
    sim_b, _ = t.sim('simB', FLEET['B'], port)
    agent, url = t.agent(port)
    prom = t.prometheus(url)

    # Every bridge up, as the server sees it through PromQL.
    up = wait_for('three bridges up in Prometheus',
                  lambda: (r := query(prom, 'linkprobe_device_up == 1')) and len(r) == 3 and r)
    check({s['metric']['mac'] for s in up} ==
          {'02:00:00:00:00:01', '02:00:00:00:00:02', '02:00:00:00:00:10'}, f'up: {up}')
    check({s['metric']['ip'] for s in up} == {'10.0.0.1', '10.0.0.2'}, f'up: {up}')

    # The shared IP shows for both bridges that claim it, and only for them.
    shared = wait_for('shared IP in Prometheus',
                      lambda: (r := query(prom, 'linkprobe_device_shared_ip > 0')) and
                      len(r) == 2 and r)
    check({s['metric']['mac'] for s in shared} == {'02:00:00:00:00:02', '02:00:00:00:00:10'} and
          all(s['metric']['ip'] == '10.0.0.2' for s in shared), f'shared: {shared}')

    # The exposition passes promtool's lint.
    _, text = http_get(url + '/metrics')
    lint = subprocess.run(['promtool', 'check', 'metrics'], input=text, text=True,
                          capture_output=True, timeout=60)
    check(lint.returncode == 0, f'promtool check metrics: {lint.stdout}{lint.stderr}\n{text}')

    # /sd lists each online bridge's service once, with the assumed port, and the server's
    # HTTP service discovery took the same list.
    _, sd = http_get(url + '/sd')
    groups = json.loads(sd)
    check(sorted((g['labels']['linkprobe_mac'], g['targets'][0]) for g in groups) ==
          [('02:00:00:00:00:01', '10.0.0.1:80'), ('02:00:00:00:00:02', '10.0.0.2:80'),
           ('02:00:00:00:00:10', '10.0.0.2:80')], f'/sd: {sd}')
    check(all(g['labels']['linkprobe_port_assumed'] == 'true' for g in groups), f'/sd: {sd}')

    def discovered():
        _, body = http_get(prom + '/api/v1/targets?state=any')
        dropped = json.loads(body)['data']['droppedTargets']
        found = sorted((d['discoveredLabels'].get('linkprobe_mac'),
                        d['discoveredLabels']['__address__']) for d in dropped
                       if d['discoveredLabels'].get('job') == 'linkprobe-bridges')
        return len(found) == 3 and found
    found = wait_for('the server discovered the bridges through /sd', discovered)
    check([tuple(f) for f in found] ==
          sorted((g['labels']['linkprobe_mac'], g['targets'][0]) for g in groups),
          f'server targets {found} differ from /sd {sd}')

    # /devices holds the records discover --json prints for the same segment.
    _, devices = http_get(url + '/devices')
    served = {d['mac']: d for d in json.loads(devices)['devices']}
    cli = subprocess.run([os.path.join(t.bin, 'linkprobe-cli'), '--broadcast', '127.255.255.255',
                          '--device-port', str(port), '--local-port', '0', '--json', 'discover',
                          '--timeout', '2'], capture_output=True, text=True, timeout=60)
    check(cli.returncode == 0, f'linkprobe-cli discover: {cli.stderr}')
    for d in json.loads(cli.stdout)['devices']:
        mine = served.get(d['mac'])
        check(mine is not None, f'{d["mac"]} missing from /devices: {devices}')
        for key, value in d.items():
            if key != 'sources':  # the answering port differs between the two runs
                check(mine.get(key) == value, f'/devices {key}: {mine.get(key)!r} != {value!r}')
    check(len(served) == 3 and all(d['online'] for d in served.values()), devices)

    # A simulator stops: its bridge is down after three silent rounds, the others stay up,
    # and the IP is no longer shared.
    sim_b.stop()
    wait_for('the stopped bridge down in Prometheus',
             lambda: query(prom, 'linkprobe_device_up{mac="02:00:00:00:00:10"} == 0'), 20)
    check(len(query(prom, 'linkprobe_device_up == 1')) == 2, 'the running bridges went down')
    wait_for('no shared IP once the bridge is down',
             lambda: not query(prom, 'linkprobe_device_shared_ip > 0'), 10)
    _, sd = http_get(url + '/sd')
    check(sorted(g['labels']['linkprobe_mac'] for g in json.loads(sd)) ==
          ['02:00:00:00:00:01', '02:00:00:00:00:02'], f'/sd after the stop: {sd}')
    check(agent.stop() == 0, 'agent exit: ' + agent.stderr())


def case_hostile_clients_do_not_stall_discovery(t):
    _, port = t.sim('simA', FLEET['A'])
    agent, url = t.agent(port)
    host, http_port = url.split('//', 1)[1].rsplit(':', 1)
    http_port = int(http_port)

    def rounds():
        _, text = http_get(url + '/metrics')
        return metric_value(text, 'linkprobe_discovery_rounds_total')

    wait_for('first rounds', lambda: (rounds() or 0) >= 2)

    def exchange(payload):
        with socket.create_connection((host, http_port), timeout=10) as s:
            s.sendall(payload)
            answer = b''
            while chunk := s.recv(65536):
                answer += chunk
            return answer.decode(errors='replace')

    # Wrong method, oversized head, unknown path, HEAD: answered and closed.
    check(exchange(b'POST /metrics HTTP/1.1\r\nHost: x\r\n\r\n').startswith('HTTP/1.1 405'),
          'POST not refused')
    check(exchange(b'GET /' + b'a' * 20000 + b' HTTP/1.1\r\n\r\n').startswith('HTTP/1.1 431'),
          'oversized request not refused')
    check(exchange(b'GET /nothing HTTP/1.1\r\n\r\n').startswith('HTTP/1.1 404'), 'no 404')
    head = exchange(b'HEAD /metrics HTTP/1.1\r\n\r\n')
    check(head.startswith('HTTP/1.1 200') and head.endswith('\r\n\r\n'), f'HEAD: {head!r}')
    check(exchange(b'garbage\r\n\r\n').startswith('HTTP/1.1 400'), 'garbage not refused')

    # Slow clients fill every connection slot and more, each sending a byte now and then.
    before, started = rounds(), time.monotonic()
    slow = []
    for _ in range(48):
        s = socket.create_connection((host, http_port), timeout=10)
        s.sendall(b'GET /metrics HTTP/1.1\r\n')
        slow.append(s)
    for _ in range(6):
        for s in slow:
            try:
                s.send(b'X')
            except OSError:
                pass  # the agent gave up on it: its time was up
        time.sleep(0.5)
    # The agent drops each slow client at its time limit; then it answers again, and
    # discovery went on at its interval all the while.
    after = wait_for('/metrics answers after the slow clients', rounds, 30)
    elapsed = time.monotonic() - started
    for s in slow:
        s.close()
    check(after - before >= elapsed * 0.6 - 1,
          f'{after - before} rounds in {elapsed:.1f} s with slow clients connected')
    _, text = http_get(url + '/metrics')
    check(metric_value(text, 'linkprobe_device_up', {'mac': '02:00:00:00:00:01'}) == 1,
          'bridge not up after the slow clients')
    check(agent.stop() == 0, 'agent exit: ' + agent.stderr())


def case_configuration_reread_on_sighup(t):
    _, port = t.sim('simA', FLEET['A'])
    config = os.path.join(t.work, 'agent.conf')
    with open(config, 'w') as f:
        f.write('# agent settings\ninterval = 1\n')
    agent, url = t.agent(port, ['--config', config])
    wait_for('served', lambda: http_get(url + '/healthz')[1] == 'ok\n')

    # A bad file keeps the running configuration and says which line is wrong.
    with open(config, 'w') as f:
        f.write('interval = 1\nlisten = nowhere\n')
    agent.p.send_signal(signal.SIGHUP)
    wait_for('the bad file refused', lambda: 'keeping the running configuration' in
             agent.stderr() and 'line 2' in agent.stderr())
    check(http_get(url + '/healthz')[1] == 'ok\n', 'agent stopped serving after a bad file')

    # A good file takes effect (the interval is not given on the command line, which would
    # override the file).
    with open(config, 'w') as f:
        f.write('interval = 2\n')
    agent.p.send_signal(signal.SIGHUP)
    wait_for('the good file read', lambda: 'interval 2 s' in agent.stderr())
    check(http_get(url + '/healthz')[1] == 'ok\n', 'agent stopped serving after a good file')
    check(agent.stop() == 0, 'agent exit: ' + agent.stderr())


def case_alert_rules(t):
    rules_dir = os.path.join(t.src, 'packaging', 'prometheus')
    for argv in (['promtool', 'check', 'rules', os.path.join(rules_dir, 'linkprobe-alerts.yml')],
                 ['promtool', 'test', 'rules', os.path.join(rules_dir, 'linkprobe-alerts.test.yml')],
                 ['promtool', 'check', 'config', os.path.join(rules_dir, 'prometheus.yml')]):
        r = subprocess.run(argv, capture_output=True, text=True, timeout=120, cwd=rules_dir)
        check(r.returncode == 0, f'{" ".join(argv)}: {r.stdout}{r.stderr}')


def case_credentials_read_configurations(t):
    password = 'Zq7-s3cret'
    _, port = t.sim('simA', FLEET['A'] + ['--password', password])
    # The first bridge's service port moves to 8080 (written with the command line).
    cli = subprocess.run([os.path.join(t.bin, 'linkprobe-cli'), '--broadcast', '127.255.255.255',
                          '--device-port', str(port), '--local-port', '0', 'write',
                          '02:00:00:00:00:01', '--port', '8080', '--force'],
                         env=dict(os.environ, LINKPROBE_PASSWORD=password), capture_output=True,
                         text=True, timeout=60)
    check(cli.returncode == 0, f'linkprobe-cli write: {cli.stderr}')

    credentials = os.path.join(t.work, 'credentials')
    with open(credentials, 'w') as f:
        f.write(f'# only the first bridge\n02:00:00:00:00:01 {password}\n')
    # A file others may read is refused before anything starts.
    os.chmod(credentials, 0o644)
    refused = subprocess.run([os.path.join(t.bin, 'linkprobe-agent'), '--credentials',
                              credentials, '--listen', '127.0.0.1:0', '--local-port', '0',
                              '--broadcast', '127.255.255.255', '--device-port', str(port)],
                             capture_output=True, text=True, timeout=30)
    check(refused.returncode == 2 and 'chmod 600' in refused.stderr,
          f'a shared credentials file: exit {refused.returncode}: {refused.stderr}')
    os.chmod(credentials, 0o600)

    agent, url = t.agent(port, ['--interval', '1', '--credentials', credentials,
                                '--read-interval', '3600'])

    def sd():
        groups = json.loads(http_get(url + '/sd')[1])
        return {g['labels']['linkprobe_mac']: (g['targets'][0], g['labels']['linkprobe_port_assumed'])
                for g in groups}
    wait_for('the read port in /sd', lambda: sd().get('02:00:00:00:00:01') == ('10.0.0.1:8080',
                                                                               'false'))
    # The bridge without a password stays at the assumed port.
    check(sd().get('02:00:00:00:00:02') == ('10.0.0.2:80', 'true'), f'/sd: {sd()}')
    _, text = http_get(url + '/metrics')
    info = [line for line in text.splitlines()
            if line.startswith('linkprobe_device_info{') and '02:00:00:00:00:01' in line]
    check(len(info) == 1 and 'service_port="8080"' in info[0] and 'mask="' in info[0],
          f'info: {info}')
    check(metric_value(text, 'linkprobe_config_reads_total') == 1, text)
    devices = json.loads(http_get(url + '/devices')[1])['devices']
    check([d['config']['port'] for d in devices if 'config' in d] == [8080], f'{devices}')

    # The password shows nowhere: no endpoint, no log.
    outputs = [http_get(url + path)[1] for path in ('/metrics', '/sd', '/devices', '/healthz')]
    check(agent.stop() == 0, 'agent exit: ' + agent.stderr())
    outputs += [agent.stderr(), agent.buffer.decode(errors='replace')]
    check(all(password not in o for o in outputs), 'the password leaked')


CASES = {
    'AgentPrometheusSeesTheFleet': case_prometheus_sees_the_fleet,
    'AgentHostileClientsDoNotStallDiscovery': case_hostile_clients_do_not_stall_discovery,
    'AgentConfigurationRereadOnSighup': case_configuration_reread_on_sighup,
    'AgentAlertRulesPassPromtool': case_alert_rules,
    'AgentCredentialsReadConfigurations': case_credentials_read_configurations,
}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    missing = [p for p in ('prometheus', 'promtool') if shutil.which(p) is None]
    if missing:
        print(f'agent tier: {", ".join(missing)} missing (scripts/setup.sh installs prometheus)',
              file=sys.stderr)
        return 1 if os.environ.get('CI') else SKIP
    if os.environ.get(NAMESPACE_MARK) != '1':
        os.environ[NAMESPACE_MARK] = '1'
        script = 'ip link set lo up && exec "$0" "$@"'
        os.execvp('unshare', ['unshare', '--net', '--', 'bash', '-c', script,
                              sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    links = subprocess.run(['ip', '-o', 'link', 'show'], stdout=subprocess.PIPE, text=True).stdout
    if any(': lo:' not in line for line in links.splitlines()):
        print('refusing to run outside a namespace with only lo', file=sys.stderr)
        return 1
    bin_dir, source_dir, case = sys.argv[1:]
    work = tempfile.mkdtemp(prefix='linkprobe-agent-tier-')
    t = Tier(bin_dir, source_dir, work)
    try:
        CASES[case](t)
    except Failure as e:
        print(f'{case}: FAILED: {e}', file=sys.stderr)
        for p in t.procs:
            print(f'--- {p.p.args[0]} stderr:\n{p.stderr()[-4000:]}', file=sys.stderr)
        return 1
    finally:
        t.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    print(f'{case}: passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
