#!/usr/bin/env python3
"""rxmon --mqtt against a real mosquitto broker started here on a free loopback port.

Scenarios, one per run:
  replay   a million-packet log replayed through rxmon reaches a subscriber
           complete and in order, equal to what pagedecode finds in the log;
  restart  rxmon killed with SIGKILL mid-replay while the broker is away, and
           started again once the broker is there: the spooled messages arrive;
  full     the broker away for longer than --spool-max holds: one warning, the
           oldest messages kept and sent by the next run, which, killed, leaves
           its last will "offline";
  tls      mqtts:// to a broker that wants a password: a wrong one is refused
           (said once, messages kept), the right one from the environment
           sends them; the password is in nothing rxmon wrote;
  outage   a live run against rxemu (RFC 2217, real time) with the broker killed
           in the middle and started again: every message arrives at least
           once, with the same id each time, none missing; the --output file
           rotated (rename, SIGHUP) in the middle loses and splits nothing.
Usage: gateway_test.py --bin DIR --lib DIR --source DIR --mosquitto PATH --mosquitto-sub PATH
       --mosquitto-pub PATH --mosquitto-passwd PATH --openssl PATH [--outage SECONDS] SCENARIO
"""
import argparse
import json
import jsonschema
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'live'))
from live_path_test import Failure, Processes, check, read_text, wait_for  # noqa: E402

ADDRESSES = [0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789, 0x789A, 0x89AB]
CLASS_KEY = 'Wireless\\0000'
CLASS_PATH = 'HKLM\\System\\CurrentControlSet\\Services\\Class\\' + CLASS_KEY
PREFIX = 'site/rx1'
# The broker and its clients, as the command line names them.
TOOLS = {}


def spool_bytes(directory):
    return sum(os.path.getsize(os.path.join(directory, n)) for n in os.listdir(directory) if n.endswith('.spool'))


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=0.2):
            return True
    except OSError:
        return False


class Broker:
    """mosquitto on 127.0.0.1:port with a configuration written here. With
    `persistent`, it saves its state after every change, so that a kill
    loses neither the subscriber's session nor what is queued for it."""

    def __init__(self, procs, work, port, persistent, secure=None):
        self.procs, self.port, self.proc = procs, port, None
        self.conf = os.path.join(work, 'mosquitto.conf')
        self.log = os.path.join(work, 'mosquitto.log')
        lines = ['listener %d 127.0.0.1' % port,
                 # A subscriber far behind a fast publisher must not lose anything.
                 'max_queued_messages 0', 'max_queued_bytes 0']
        # Run as root, mosquitto would become the user "mosquitto", who may not read or write here.
        lines += ['user ' + pwd.getpwuid(os.getuid()).pw_name]
        lines += secure.broker_lines() if secure else ['allow_anonymous true']
        if persistent:
            lines += ['persistence true', 'persistence_location %s/' % work,
                      'autosave_on_changes true', 'autosave_interval 1']
        else:
            lines += ['persistence false']
        with open(self.conf, 'w') as f:
            f.write('\n'.join(lines) + '\n')

    def start(self):
        with open(self.log, 'ab') as out:
            self.proc = self.procs.start([TOOLS['mosquitto'], '-c', self.conf], stdout=out, stderr=subprocess.STDOUT)
        wait_for(lambda: accepts(self.port) or self.proc.poll() is not None, 10, 'mosquitto to listen')
        check(self.proc.poll() is None, 'mosquitto did not start:\n' + read_text(self.log))

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()


class Subscriber:
    """mosquitto_sub on PREFIX/#, QoS 1, one 'topic payload' line per message."""

    def __init__(self, procs, work, port, persistent, client_args=()):
        self.out = os.path.join(work, 'subscriber.out')
        self.port = port
        argv = [TOOLS['mosquitto_sub'], '-h', '127.0.0.1', '-p', str(port), '-q', '1', '-v', '-t', PREFIX + '/#']
        argv += list(client_args)
        if persistent:
            argv += ['-c', '-i', 'gateway-test-subscriber']
        with open(self.out, 'wb') as out:
            self.proc = procs.start(argv, stdout=out, stderr=subprocess.STDOUT)
        # Subscribed once a message of our own comes back.
        probe = 'probe-%d' % time.monotonic_ns()
        def probed():
            subprocess.run([TOOLS['mosquitto_pub'], '-h', '127.0.0.1', '-p', str(port), '-q', '1', '-t', PREFIX + '/probe',
                            '-m', probe] + list(client_args), check=False, capture_output=True)
            return probe in read_text(self.out)
        wait_for(probed, 15, 'the subscriber to subscribe')

    def messages(self):
        """(topic, record) of every message record, in arrival order."""
        got = []
        for line in read_text(self.out).splitlines():
            topic, _, payload = line.partition(' ')
            if topic.endswith('/status') or topic.endswith('/probe'):
                continue
            got.append((topic, json.loads(payload)))
        return got

    def statuses(self):
        return [line.partition(' ')[2] for line in read_text(self.out).splitlines()
                if line.startswith(PREFIX + '/status ')]


class Secure:
    """A CA and a certificate for 127.0.0.1 made here, and a broker account."""
    USER = 'gateway'
    PASSWORD = 'pass word #7=x'

    def __init__(self, work):
        self.work = work
        path = lambda name: os.path.join(work, name)
        self.ca, self.cert, self.key, self.passwd = path('ca.pem'), path('server.pem'), path('server.key'), path('passwd')
        run = lambda argv: subprocess.run(argv, check=True, capture_output=True)
        run([TOOLS['openssl'], 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', path('ca.key'), '-out', self.ca,
             '-days', '2', '-subj', '/CN=gateway test CA'])
        run([TOOLS['openssl'], 'req', '-newkey', 'rsa:2048', '-nodes', '-keyout', self.key, '-out', path('server.csr'),
             '-subj', '/CN=127.0.0.1'])
        with open(path('san.ext'), 'w') as f:
            f.write('subjectAltName=IP:127.0.0.1\n')
        run([TOOLS['openssl'], 'x509', '-req', '-in', path('server.csr'), '-CA', self.ca, '-CAkey', path('ca.key'),
             '-CAcreateserial', '-out', self.cert, '-days', '2', '-extfile', path('san.ext')])
        run([TOOLS['mosquitto_passwd'], '-b', '-c', self.passwd, self.USER, self.PASSWORD])

    def broker_lines(self):
        return ['cafile ' + self.ca, 'certfile ' + self.cert, 'keyfile ' + self.key, 'allow_anonymous false',
                'password_file ' + self.passwd]

    def client_args(self):
        return ['--cafile', self.ca, '-u', self.USER, '-P', self.PASSWORD]

    def settings(self, name, password):
        path = os.path.join(self.work, name)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, 'w') as f:
            f.write('# the gateway account\npassword = %s\nca_file = %s\n' % (password, self.ca))
        return path


def make_log(bindir, work, frames, seed, sources=len(ADDRESSES)):
    feed = os.path.join(work, 'feed.pkt')
    subprocess.run([os.path.join(bindir, 'pktgen'), '-q', '--frames', str(frames), '--sources', str(sources),
                    '--seed', str(seed), '--damage', '0', '-o', feed], check=True)
    decoded = subprocess.run([os.path.join(bindir, 'pagedecode'), '--jsonl', '--no-flush', feed], check=True,
                             capture_output=True, text=True).stdout
    return feed, [json.loads(line) for line in decoded.splitlines()]


def private_rxmon(bindir, libdir, work, registry):
    """rxmon from a directory of its own (its module log is this run's alone)."""
    mondir = os.path.join(work, 'bin')
    os.makedirs(mondir, exist_ok=True)
    rxmon = os.path.join(mondir, 'rxmon')
    shutil.copy(os.path.join(bindir, 'rxmon'), rxmon)
    env = dict(os.environ, RECVDEV_REGISTRY=registry, WINPLAT_LIBRARY_PATH=libdir)
    env.pop('RXMON_MQTT_PASSWORD', None)
    return rxmon, env


def replay_registry(args, work, feed):
    registry = os.path.join(work, 'registry.reg')
    rxreg = [os.path.join(args.bin, 'rxreg'), '--file', registry]
    subprocess.run(rxreg + ['import', os.path.join(args.source, 'samples', 'replay.reg')], check=True)
    subprocess.run(rxreg + ['set', CLASS_PATH, 'PacketLogPath', '--sz', feed], check=True)
    return registry


def expected_pairs(expected):
    """(topic, hex text) of every message pagedecode finds, in order."""
    return [('%s/%d' % (PREFIX, ADDRESSES[m['address']]), m['text']) for m in expected]


def arrived_pairs(messages):
    return [(topic, record['hex']) for topic, record in messages]


def scenario_replay(args, work, procs):
    feed, expected = make_log(args.bin, work, 28000, 7)
    packets = os.path.getsize(feed) // 4
    check(packets >= 1000000, 'the log holds only %d packets' % packets)
    port = free_port()
    broker = Broker(procs, work, port, persistent=False)
    broker.start()
    sub = Subscriber(procs, work, port, persistent=False)
    rxmon, env = private_rxmon(args.bin, args.lib, work, replay_registry(args, work, feed))

    started = time.monotonic()
    run = subprocess.run([rxmon, '--run', '--until-idle', '--mqtt', 'mqtt://127.0.0.1:%d/%s' % (port, PREFIX),
                          '--spool', os.path.join(work, 'spool'), CLASS_KEY] + ['0x%x' % a for a in ADDRESSES],
                         env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120)
    seconds = time.monotonic() - started
    check(run.returncode == 0, 'rxmon exit code %d: %s' % (run.returncode, run.stderr))
    check('stay in the spool' not in run.stderr, run.stderr)
    # rxmon exits once the broker has acknowledged everything; the broker
    # has sent it on by then or soon after.
    want = expected_pairs(expected)
    wait_for(lambda: len(sub.messages()) >= len(want), 60, 'the subscriber to have every message')
    got = arrived_pairs(sub.messages())
    first_difference = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), None)
    check(first_difference is None, 'message %s differs:\n  got  %s\n  want %s'
          % (first_difference, got[first_difference] if first_difference is not None else '',
             want[first_difference] if first_difference is not None else ''))
    check(len(got) == len(want), '%d messages arrived, %d expected' % (len(got), len(want)))
    # What a consumer gets is the documented record; a sample of every 25th is checked against the schema.
    with open(os.path.join(args.source, 'docs', 'message-record.schema.json')) as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    for _, record in sub.messages()[::25]:
        errors = list(validator.iter_errors(record))
        check(not errors, 'a published record does not fit the schema: %s' % (errors[:1],))
    statuses = sub.statuses()
    check(statuses and statuses[-1] == 'offline', 'the last status is not "offline": %s' % statuses[-3:])
    check(any('"link":"up"' in s for s in statuses), 'no status with the link up: %s' % statuses)
    for status in statuses[:-1]:
        errors = list(validator.iter_errors(json.loads(status)))
        check(not errors, 'a published status does not fit the schema: %s' % (errors[:1],))
    print('replay: %d packets, %d messages through the broker in %.1f s: %.0f messages/s'
          % (packets, len(got), seconds, len(got) / seconds))


def scenario_restart(args, work, procs):
    feed, expected = make_log(args.bin, work, 400, 3)
    port = free_port()   # nothing listens there during the first run
    rxmon, env = private_rxmon(args.bin, args.lib, work, replay_registry(args, work, feed))
    spool = os.path.join(work, 'spool')
    common = ['--mqtt', 'mqtt://127.0.0.1:%d/%s' % (port, PREFIX), '--spool', spool]
    first_out = os.path.join(work, 'first.jsonl')
    # Slow steps, so that the kill comes while the replay still runs.
    with open(os.path.join(work, 'first.err'), 'wb') as err:
        first = procs.start([rxmon, '--run', '--granularity', '50', '--output', first_out] + common +
                            [CLASS_KEY] + ['0x%x' % a for a in ADDRESSES], env=env, stdout=subprocess.DEVNULL,
                            stderr=err)
    wait_for(lambda: os.path.exists(first_out) and len(read_text(first_out).splitlines()) >= len(expected) // 3, 30,
             'a third of the messages in the first run')
    first.send_signal(signal.SIGKILL)
    first.wait()
    delivered = [json.loads(line) for line in read_text(first_out).splitlines()]
    spooled_bytes = spool_bytes(spool)
    check(len(delivered) < len(expected), 'the first run was not cut short (%d of %d messages)'
          % (len(delivered), len(expected)))
    check('cannot reach the MQTT broker' in read_text(os.path.join(work, 'first.err')),
          'the first run did not say the broker is away: ' + read_text(os.path.join(work, 'first.err')))

    broker = Broker(procs, work, port, persistent=False)
    broker.start()
    sub = Subscriber(procs, work, port, persistent=False)
    started = time.monotonic()
    # Without --run the replay waits: only the spool has anything to send.
    with open(os.path.join(work, 'second.err'), 'wb') as err:
        second = procs.start([rxmon] + common + [CLASS_KEY], env=env, stdout=subprocess.DEVNULL, stderr=err)
    # The record the kill came after may be in --output but not yet spooled.
    wait_for(lambda: len(sub.messages()) >= len(delivered) - 1, 20, 'the spooled messages')
    drained = time.monotonic() - started
    time.sleep(1)   # anything more (there must be nothing) has time to show
    second.send_signal(signal.SIGTERM)
    check(second.wait(timeout=15) == 0, 'the second rxmon exit code %s' % second.returncode)
    arrived = [record for _, record in sub.messages()]
    err = read_text(os.path.join(work, 'second.err'))
    check('messages from an earlier run' in err, 'the second run did not say what the spool held: ' + err)
    check('torn' not in err, 'a kill between writes left a torn record: ' + err)
    check(arrived == delivered or arrived == delivered[:-1],
          'the spool gave %d messages, the first run had %d; first difference at %s'
          % (len(arrived), len(delivered), next((i for i, (a, b) in enumerate(zip(arrived, delivered)) if a != b), None)))
    check([r['hex'] for r in arrived] == [m['text'] for m in expected[:len(arrived)]],
          'the spooled messages are not the log\'s first ones in order')
    print('restart: %d messages delivered before the SIGKILL (the spool: %d bytes), %d of them sent by the next '
          'run, all at the subscriber %.2f s after its start' % (len(delivered), spooled_bytes, len(arrived), drained))


def scenario_full(args, work, procs):
    feed, expected = make_log(args.bin, work, 400, 5)
    port = free_port()   # nothing listens there during the first run
    rxmon, env = private_rxmon(args.bin, args.lib, work, replay_registry(args, work, feed))
    spool = os.path.join(work, 'spool')
    common = ['--mqtt', 'mqtt://127.0.0.1:%d/%s' % (port, PREFIX), '--spool', spool, '--spool-max', '64K']
    output = os.path.join(work, 'first.jsonl')
    first_err = os.path.join(work, 'first.err')
    with open(first_err, 'wb') as err:
        first = procs.start([rxmon, '--run', '--output', output] + common + [CLASS_KEY] +
                            ['0x%x' % a for a in ADDRESSES], env=env, stdout=subprocess.DEVNULL, stderr=err)
    wait_for(lambda: os.path.exists(output) and len(read_text(output).splitlines()) == len(expected), 30,
             'every message in the first run')
    first.send_signal(signal.SIGTERM)
    check(first.wait(timeout=15) == 0, 'the first rxmon exit code %s' % first.returncode)
    err = read_text(first_err)
    full_lines = [line for line in err.splitlines() if 'is full' in line]
    check(len(full_lines) == 1 and full_lines[0].startswith('rxmon: WARNING: the spool ' + spool + ' is full'),
          'not one warning of the full spool: ' + err)
    left = re.search(r'rxmon: (\d+) messages stay in the spool ', err)
    check(left, 'rxmon did not say what stays in the spool: ' + err)
    spooled = int(left.group(1))
    check(0 < spooled < len(expected), '%d of %d messages spooled' % (spooled, len(expected)))
    full_bytes = spool_bytes(spool)
    check(full_bytes <= 64 * 1024, 'the spool holds %d bytes, over --spool-max' % full_bytes)

    broker = Broker(procs, work, port, persistent=False)
    broker.start()
    sub = Subscriber(procs, work, port, persistent=False)
    with open(os.path.join(work, 'second.err'), 'wb') as err_file:
        second = procs.start([rxmon] + common + [CLASS_KEY], env=env, stdout=subprocess.DEVNULL, stderr=err_file)
    wait_for(lambda: len(sub.messages()) >= spooled, 20, 'the spooled messages')
    wait_for(lambda: sub.statuses() and sub.statuses()[-1].startswith('{"state":"online"'), 10, 'an online status')
    time.sleep(1)   # anything more (there must be nothing) has time to show
    # Killed, rxmon cannot say goodbye: the broker publishes its last will.
    second.send_signal(signal.SIGKILL)
    second.wait()
    wait_for(lambda: sub.statuses()[-1] == 'offline', 10, 'the last will "offline" after a SIGKILL')
    delivered = [json.loads(line) for line in read_text(output).splitlines()]
    arrived = [record for _, record in sub.messages()]
    # The oldest keep their place; what came once the spool was full never reaches the broker.
    check(arrived == delivered[:spooled], 'the broker got %d messages, not the first %d of the first run'
          % (len(arrived), spooled))
    print('full: %d messages, %d of them in a 64K spool (%d bytes) and sent by the next run; one warning: %s'
          % (len(delivered), spooled, full_bytes, full_lines[0]))


def scenario_tls(args, work, procs):
    feed, expected = make_log(args.bin, work, 150, 9)
    secure = Secure(work)
    port = free_port()
    broker = Broker(procs, work, port, persistent=False, secure=secure)
    broker.start()
    sub = Subscriber(procs, work, port, persistent=False, client_args=secure.client_args())
    rxmon, env = private_rxmon(args.bin, args.lib, work, replay_registry(args, work, feed))
    spool = os.path.join(work, 'spool')
    url = 'mqtts://%s@127.0.0.1:%d/%s' % (Secure.USER, port, PREFIX)
    output = os.path.join(work, 'delivered.jsonl')

    # A wrong password: refused, said once, the messages kept.
    first_err = os.path.join(work, 'first.err')
    with open(first_err, 'wb') as err:
        first = procs.start([rxmon, '--run', '--mqtt', url, '--mqtt-settings', secure.settings('wrong.conf', 'not it'),
                             '--spool', spool, '--output', output, CLASS_KEY] + ['0x%x' % a for a in ADDRESSES],
                            env=env, stdout=subprocess.DEVNULL, stderr=err)
    wait_for(lambda: os.path.exists(output) and len(read_text(output).splitlines()) == len(expected), 30,
             'every message at rxmon')
    wait_for(lambda: 'refused the connection' in read_text(first_err), 10, 'the refusal')
    first.send_signal(signal.SIGTERM)
    check(first.wait(timeout=15) == 0, 'the first rxmon exit code %s' % first.returncode)
    err = read_text(first_err)
    check(err.count('refused the connection: Connection Refused: not authorised;') == 1,
          'the refusal is not said once: ' + err)
    check('%d messages stay in the spool' % len(expected) in err, 'the spool does not keep the messages: ' + err)

    # The right one, through the environment this time: the spooled messages arrive over TLS.
    second_err = os.path.join(work, 'second.err')
    env2 = dict(env, RXMON_MQTT_PASSWORD=Secure.PASSWORD, RXMON_MQTT_CA_FILE=secure.ca)
    with open(second_err, 'wb') as err:
        second = procs.start([rxmon, '--mqtt', url, '--spool', spool, CLASS_KEY], env=env2, stdout=subprocess.DEVNULL,
                             stderr=err)
    wait_for(lambda: len(sub.messages()) >= len(expected), 20, 'the messages over TLS')
    second.send_signal(signal.SIGTERM)
    check(second.wait(timeout=15) == 0, 'the second rxmon exit code %s' % second.returncode)
    delivered = [json.loads(line) for line in read_text(output).splitlines()]
    check([r for _, r in sub.messages()] == delivered, 'what arrived over TLS is not what rxmon delivered')
    check(sub.statuses()[-1] == 'offline', 'the last status is %s' % sub.statuses()[-1:])

    # The password is in none of what rxmon wrote.
    written = [first_err, second_err, output, os.path.join(work, 'bin', 'recvdev.log')]
    written += [os.path.join(spool, n) for n in os.listdir(spool)]
    for path in written:
        with open(path, 'rb') as f:
            check(Secure.PASSWORD.encode() not in f.read(), 'the password is in ' + path)
    print('tls: %d messages refused with a wrong password, kept in the spool, and sent over TLS with the right one; '
          'the password in none of %d files rxmon wrote' % (len(expected), len(written)))


def scenario_outage(args, work, procs):
    rate = 300
    feed_start = 10
    feed, expected = make_log(args.bin, work, 120, 11, sources=4)
    packets = os.path.getsize(feed) // 4
    port = free_port()
    broker = Broker(procs, work, port, persistent=True)
    broker.start()
    sub = Subscriber(procs, work, port, persistent=True)

    emu_out = os.path.join(work, 'rxemu.out')
    with open(emu_out, 'wb') as out:
        procs.start([os.path.join(args.bin, 'rxemu'), '--listen', '127.0.0.1:0', '--feed', feed, '--rate', str(rate),
                     '--feed-start', str(feed_start), '--duration', '80'], stdout=out, stderr=subprocess.STDOUT)
    emu_port = wait_for(lambda: re.search(r'listening on 127\.0\.0\.1:(\d+)', read_text(emu_out)), 10,
                        'rxemu to listen').group(1)
    registry = os.path.join(work, 'registry.reg')
    rxreg = [os.path.join(args.bin, 'rxreg'), '--file', registry]
    subprocess.run(rxreg + ['import', os.path.join(args.source, 'samples', 'receiver.reg')], check=True)
    subprocess.run(rxreg + ['set', 'HKLM\\Software\\Recvdev\\Ports', 'COM1', '--sz', 'rfc2217://127.0.0.1:' + emu_port],
                   check=True)
    rxmon, env = private_rxmon(args.bin, args.lib, work, registry)
    output = os.path.join(work, 'delivered.jsonl')
    err_path = os.path.join(work, 'rxmon.err')
    with open(err_path, 'wb') as err:
        mon = procs.start([rxmon, '--mqtt', 'mqtt://127.0.0.1:%d/%s' % (port, PREFIX), '--spool',
                           os.path.join(work, 'spool'), '--output', output, CLASS_KEY] +
                          ['0x%x' % a for a in ADDRESSES[:4]], env=env, stdout=subprocess.DEVNULL, stderr=err)
    rotated = output + '.1'
    # Log rotation in the middle: rename, then SIGHUP; the two files hold every record once.
    delivered = lambda: [json.loads(line) for path in (rotated, output) if os.path.exists(path)
                         for line in read_text(path).splitlines()]
    wait_for(lambda: len(sub.messages()) >= 20, feed_start + 20, 'messages through the broker before the outage')
    before = len(sub.messages())
    broker.kill()
    killed = time.monotonic()
    wait_for(lambda: 'lost the MQTT broker' in read_text(err_path), 10, 'rxmon to notice the broker has gone')
    during_start = len(delivered())
    time.sleep(args.outage / 2)
    os.rename(output, rotated)
    mon.send_signal(signal.SIGHUP)
    wait_for(lambda: os.path.exists(output), args.outage, 'the output file reopened after SIGHUP')
    time.sleep(args.outage - (time.monotonic() - killed))
    during = len(delivered()) - during_start
    spooled_bytes = spool_bytes(os.path.join(work, 'spool'))
    waiting = {r['seq'] for r in delivered()}
    broker.start()
    restarted = time.monotonic()
    check(mon.poll() is None, 'rxmon ended during the outage: ' + read_text(err_path))
    wait_for(lambda: read_text(err_path).count('connected to the MQTT broker') >= 2, 40, 'rxmon to reconnect')
    reconnected = time.monotonic()
    wait_for(lambda: waiting <= {r['seq'] for _, r in sub.messages()}, 30, 'the spool to drain')
    drained = time.monotonic()
    wait_for(lambda: 'packet feed ended' in read_text(emu_out), feed_start + packets / rate + 40, 'the feed to end')
    last = expected[-1]['text']
    wait_for(lambda: any(r['hex'] == last for r in delivered()), 10, 'the last message at rxmon')
    # A run numbers its messages ("seq"); the id alone may be shared by two
    # messages (the same text to the same source within a minute).
    want = {r['seq'] for r in delivered()}
    wait_for(lambda: want <= {r['seq'] for _, r in sub.messages()}, 45, 'every delivered message at the subscriber')
    caught_up = time.monotonic()
    mon.send_signal(signal.SIGTERM)
    check(mon.wait(timeout=15) == 0, 'rxmon exit code %s' % mon.returncode)

    records = delivered()
    arrived = sub.messages()
    by_seq = {}
    for _, record in arrived:
        by_seq.setdefault(record['seq'], []).append(record)
    check(set(by_seq) == {r['seq'] for r in records}, 'the subscriber has messages rxmon never delivered')
    for record in records:
        check(all(copy == record for copy in by_seq[record['seq']]),
              'a copy of message %d differs from what rxmon delivered (its id %s)' % (record['seq'], record['id']))
    # In order: a copy sent again may come late, but each message first arrives after the one before it.
    first_arrivals = []
    for _, record in arrived:
        if record['seq'] not in first_arrivals:
            first_arrivals.append(record['seq'])
    check(first_arrivals == sorted(first_arrivals), 'the messages did not first arrive in order')
    # What rxmon delivered is what is in the feed: the outage touched the broker only.
    check([r['hex'] for r in records] == [m['text'] for m in expected],
          'rxmon delivered %d messages, the feed holds %d' % (len(records), len(expected)))
    err = read_text(err_path)
    reconnects = err.count('connected to the MQTT broker')
    check(reconnects >= 2, 'rxmon did not reconnect: ' + err)
    print('outage: %d messages, %d through the broker before a %d s outage, %d delivered during it: the spool '
          'grew to %d bytes; rxmon reconnected %.1f s after the restart and drained the spool in %.2f s; '
          'all at the subscriber %.1f s after the restart; %d arrived twice'
          % (len(records), before, args.outage, during, spooled_bytes, reconnected - restarted,
             drained - reconnected, caught_up - restarted, len(arrived) - len(by_seq)))
    print('  ' + err.strip().replace('\n', '\n  '))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--bin', required=True)
    parser.add_argument('--lib', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--outage', type=int, default=20)
    for tool in ('mosquitto', 'mosquitto_sub', 'mosquitto_pub', 'mosquitto_passwd', 'openssl'):
        parser.add_argument('--' + tool.replace('_', '-'), required=True)
    parser.add_argument('scenario', choices=['replay', 'restart', 'full', 'tls', 'outage'])
    args = parser.parse_args()
    TOOLS.update(mosquitto=args.mosquitto, mosquitto_sub=args.mosquitto_sub, mosquitto_pub=args.mosquitto_pub,
                 mosquitto_passwd=args.mosquitto_passwd, openssl=args.openssl)
    work = tempfile.mkdtemp(prefix='gateway-test-')
    procs = Processes()
    try:
        {'replay': scenario_replay, 'restart': scenario_restart, 'full': scenario_full, 'tls': scenario_tls,
         'outage': scenario_outage}[args.scenario](
            args, work, procs)
    except Failure as failure:
        print('FAIL: %s (files in %s)' % (failure, work))
        procs.stop_all()
        return 1
    procs.stop_all()
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
