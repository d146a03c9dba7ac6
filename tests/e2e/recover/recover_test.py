#!/usr/bin/env python3
"""A network serial server that goes away, in real time: rxemu -> device module -> rxmon.

"server-restart": rxmon runs against rxemu; rxemu is killed once the link is
up and started again on the same port 20 s later. rxmon must reconnect by
itself, bring the link up again and deliver every message the new rxemu
sends.
"late-server": rxmon --restart starts while nothing listens on the port;
rxemu comes 10 s later. rxmon keeps creating the context until the receiver
is detected, and then delivers every message.
Usage: recover_test.py --bin DIR --lib DIR --source DIR SCENARIO
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'live'))
from live_path_test import Processes, check, read_text, run_scenario, wait_for  # noqa: E402

ADDRESSES = [0x1234, 0x2345]
RATE = 300
CLASS_KEY = 'Wireless\\0000'
FEED_START = 10      # seconds after the link's first reset on the emulator that sends it
OUTAGE = {'server-restart': 20, 'late-server': 10}


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def start_emulator(procs, bindir, port, out_path, feed=None):
    argv = [os.path.join(bindir, 'rxemu'), '--listen', '127.0.0.1:%d' % port, '--duration', '120']
    if feed:
        argv += ['--feed', feed, '--rate', str(RATE), '--feed-start', str(FEED_START)]
    with open(out_path, 'wb') as out:
        emu = procs.start(argv, stdout=out, stderr=subprocess.STDOUT)
    wait_for(lambda: 'listening on' in read_text(out_path) or emu.poll() is not None, 10, 'rxemu to listen')
    check(emu.poll() is None, 'rxemu did not start: ' + read_text(out_path))
    return emu


def run(args, work):
    bindir = args.bin
    feed = os.path.join(work, 'feed.pkt')
    subprocess.run([os.path.join(bindir, 'pktgen'), '-q', '--frames', '40', '--sources', str(len(ADDRESSES)),
                    '--seed', '5', '--damage', '0', '-o', feed], check=True)
    decoded = subprocess.run([os.path.join(bindir, 'pagedecode'), '--jsonl', feed], check=True,
                             capture_output=True, text=True).stdout
    expected = [json.loads(line) for line in decoded.splitlines()]
    check(len(expected) > 30, 'the feed holds only %d messages' % len(expected))

    mondir = os.path.join(work, 'bin')
    os.mkdir(mondir)
    rxmon = os.path.join(mondir, 'rxmon')
    shutil.copy(os.path.join(bindir, 'rxmon'), rxmon)
    env = dict(os.environ, RECVDEV_REGISTRY=os.path.join(work, 'registry.reg'), WINPLAT_LIBRARY_PATH=args.lib)
    port = free_port()
    rxreg = os.path.join(bindir, 'rxreg')
    subprocess.run([rxreg, 'import', os.path.join(args.source, 'samples', 'receiver.reg')], env=env, check=True)
    subprocess.run([rxreg, 'set', 'HKLM\\Software\\Recvdev\\Ports', 'COM1', '--sz',
                    'rfc2217://127.0.0.1:%d' % port], env=env, check=True)
    log_path = os.path.join(mondir, 'recvdev.log')
    mon_out = os.path.join(work, 'rxmon.jsonl')
    mon_err = os.path.join(work, 'rxmon.err')
    emu_out = os.path.join(work, 'rxemu2.out')

    procs = Processes()
    try:
        mon_argv = [rxmon, '--jsonl'] + (['--restart'] if args.scenario == 'late-server' else [])
        mon_argv += [CLASS_KEY] + ['0x%x' % a for a in ADDRESSES]
        if args.scenario == 'server-restart':
            first = start_emulator(procs, bindir, port, os.path.join(work, 'rxemu1.out'))
            with open(mon_out, 'wb') as out, open(mon_err, 'wb') as err:
                mon = procs.start(mon_argv, env=env, stdout=out, stderr=err)
            wait_for(lambda: 'Link up' in read_text(log_path) if os.path.exists(log_path) else False, 30,
                     'the link to come up')
            first.kill()
            first.wait()
            wait_for(lambda: 'closed the connection; reconnecting' in read_text(log_path), 10,
                     'the module to log the lost server')
        else:
            with open(mon_out, 'wb') as out, open(mon_err, 'wb') as err:
                mon = procs.start(mon_argv, env=env, stdout=out, stderr=err)
        time.sleep(OUTAGE[args.scenario])   # the outage itself is what is tested
        check(mon.poll() is None, 'rxmon ended during the outage with %s: %s' % (mon.returncode, read_text(mon_err)))
        emu = start_emulator(procs, bindir, port, emu_out, feed)
        wait_for(lambda: 'packet feed ended' in read_text(emu_out) or mon.poll() is not None,
                 90, 'the feed to run out')
        check(mon.poll() is None, 'rxmon ended early with %s: %s' % (mon.returncode, read_text(mon_err)))
        last = '"hex":"%s"' % expected[-1]['text']
        wait_for(lambda: last in read_text(mon_out), 10, 'the last message')
        mon.send_signal(signal.SIGTERM)
        check(mon.wait(timeout=15) == 0, 'rxmon exit code %s: %s' % (mon.returncode, read_text(mon_err)))
        emu.send_signal(signal.SIGTERM)
        emu.wait(timeout=15)
    finally:
        procs.stop_all()

    done = re.search(r'done: (\d+) data frames', read_text(emu_out))
    check(done, 'no summary from rxemu:\n' + read_text(emu_out))
    sent = int(done.group(1))
    log = read_text(log_path)
    words = re.findall(r'Words: Data (\d+)', log)
    check(words, 'no statistics in the module log')
    processed = int(words[-1])
    records = [json.loads(line) for line in read_text(mon_out).splitlines()]
    got = [r for r in records if 'status' not in r]
    print('%s: %d frames sent after the outage, %d packets processed; %d messages sent, %d delivered'
          % (args.scenario, sent, processed, len(expected), len(got)))
    for line in log.splitlines():
        if re.search(r'network serial server|Link up|Cable|Detect|Fatal', line):
            print('  log: ' + line.rstrip())
    check(processed == sent, '%d frames sent, %d packets processed' % (sent, processed))
    check(len(got) == len(expected), '%d messages sent, %d delivered' % (len(expected), len(got)))
    for i, (e, g) in enumerate(zip(expected, got)):
        check(g['hex'] == e['text'] and g['source_primary'] == ADDRESSES[e['address']],
              'message %d differs: expected %s, got %s' % (i, e, g))
    statuses = [r['text'] for r in records if 'status' in r]
    print('  status records: %s' % ', '.join(statuses))
    if args.scenario == 'server-restart':
        # A headless reader sees the pulled cable in the stream.
        check('Receiver: Cable Unplugged' in statuses, 'no status record of the lost server')
        check(re.search(r'network serial server 127\.0\.0\.1:%d reconnected' % port, log), 'no reconnection logged')
        check(log.count('Link up') >= 2, 'the link did not come up again')


def main():
    return run_scenario(__doc__.splitlines()[0], sorted(OUTAGE), run, 'e2e-recover-')


if __name__ == '__main__':
    sys.exit(main())
