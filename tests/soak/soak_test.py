#!/usr/bin/env python3
"""The soak: rxmon against rxemu over RFC 2217 in real time, every fault in turn.

rxemu sends one long feed at the line's rate while each emulator fault comes
in its own window, one after the other, over and over. Afterwards, from the
emulator's own record of what it sent: every frame sent outside a window is
processed, every message whose packets all lie between windows is delivered
once and in order, the packet log holds exactly the packets processed, the
diagnostic log is a whole ring, and rxmon's memory, descriptors and threads
did not grow.
Usage: soak_test.py --bin DIR --lib DIR --source DIR --minutes N
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'e2e', 'live'))
import live_path_test as live  # noqa: E402  (its helpers and the fault list)

FEED_START = live.FEED_START
RATE = live.RATE
WINDOW_GAP = 10      # seconds between one window's end and the next one's start
MARGIN = 3.0         # a message whose fragments began inside a window may end this long after it


def windows(minutes):
    """(fault, start, length) in turn until the run's end; short runs have short windows."""
    length = 16 if minutes >= 10 else 8
    names = sorted(live.FAULTS)
    out, start, i = [], FEED_START + 5, 0
    while start + length + WINDOW_GAP < minutes * 60:
        kind = live.FAULTS[names[i % len(names)]].split('@')[0]
        out.append((kind, start, length))
        start += length + WINDOW_GAP
        i += 1
    return out


def sample(pid):
    """rxmon's resident memory (kB), open descriptors and threads."""
    with open('/proc/%d/status' % pid) as f:
        status = f.read()
    rss = int(re.search(r'VmRSS:\s+(\d+)', status).group(1))
    threads = int(re.search(r'Threads:\s+(\d+)', status).group(1))
    return rss, len(os.listdir('/proc/%d/fd' % pid)), threads


def run(args, work):
    check, wait_for, read_text = live.check, live.wait_for, live.read_text
    bindir = args.bin
    seconds = args.minutes * 60
    plan = windows(args.minutes)
    check(plan, 'the run is too short for a fault window')
    # Enough packets for the whole run at the line's rate.
    frames = int((seconds - FEED_START) * RATE / 45) + 10
    feed = os.path.join(work, 'feed.pkt')
    subprocess.run([os.path.join(bindir, 'pktgen'), '-q', '--frames', str(frames), '--sources',
                    str(len(live.ADDRESSES)), '--seed', '23', '--damage', '0', '-o', feed], check=True)
    decoded = subprocess.run([os.path.join(bindir, 'pagedecode'), '--jsonl', '--no-flush', feed], check=True,
                             capture_output=True, text=True).stdout
    expected = [json.loads(line) for line in decoded.splitlines()]

    mondir = os.path.join(work, 'bin')
    os.mkdir(mondir)
    rxmon = os.path.join(mondir, 'rxmon')
    shutil.copy(os.path.join(bindir, 'rxmon'), rxmon)
    env = dict(os.environ, RECVDEV_REGISTRY=os.path.join(work, 'registry.reg'), WINPLAT_LIBRARY_PATH=args.lib)
    procs = live.Processes()
    try:
        emu_out = os.path.join(work, 'rxemu.out')
        emu_argv = [os.path.join(bindir, 'rxemu'), '--listen', '127.0.0.1:0', '--feed', feed, '--rate', str(RATE),
                    '--feed-start', str(FEED_START), '--duration', str(seconds + 60)]
        for kind, start, length in plan:
            emu_argv += ['--fault', '%s@%d+%d' % (kind, start, length)]
        with open(emu_out, 'wb') as out:
            emu = procs.start(emu_argv, stdout=out, stderr=subprocess.STDOUT)
        port = wait_for(lambda: re.search(r'listening on 127\.0\.0\.1:(\d+)', read_text(emu_out)), 10,
                        'rxemu to listen').group(1)
        rxreg = os.path.join(bindir, 'rxreg')
        subprocess.run([rxreg, 'import', os.path.join(args.source, 'samples', 'receiver.reg')], env=env, check=True)
        subprocess.run([rxreg, 'set', 'HKLM\\Software\\Recvdev\\Ports', 'COM1', '--sz',
                        'rfc2217://127.0.0.1:' + port], env=env, check=True)
        subprocess.run([rxreg, 'set', 'HKLM\\System\\CurrentControlSet\\Services\\Class\\' + live.CLASS_KEY,
                        'CreatePacketLog', '--dword', '1'], env=env, check=True)
        mon_out = os.path.join(work, 'rxmon.jsonl')
        with open(mon_out, 'wb') as out, open(os.path.join(work, 'rxmon.err'), 'wb') as err:
            mon = procs.start([rxmon, '--jsonl', live.CLASS_KEY] + ['0x%x' % a for a in live.ADDRESSES],
                              env=env, stdout=out, stderr=err)
        # The first sample once the link runs and the feed flows, before the first window.
        wait_for(lambda: mon.poll() is not None or os.path.exists(os.path.join(mondir, 'recvdev.pkt')) and
                 os.path.getsize(os.path.join(mondir, 'recvdev.pkt')) > 4 * RATE, FEED_START + 20, 'the feed to flow')
        check(mon.poll() is None, 'rxmon ended early: %s' % read_text(os.path.join(work, 'rxmon.err')))
        first = sample(mon.pid)
        wait_for(lambda: 'packet feed ended' in read_text(emu_out) or mon.poll() is not None, seconds + 60,
                 'the feed to run out')
        check(mon.poll() is None, 'rxmon ended early: %s' % read_text(os.path.join(work, 'rxmon.err')))
        packet_log = os.path.join(mondir, 'recvdev.pkt')
        live.wait_for_feed_tail(feed, packet_log)
        last = sample(mon.pid)
        live.stop_both(mon, emu)
    finally:
        procs.stop_all()

    done = re.search(r'done: (\d+) data frames \((\d+) in fault windows, (\d+) cut off\), (\d+) dropped',
                     read_text(emu_out))
    check(done, 'no summary from rxemu')
    sent, in_windows, cut, dropped = (int(x) for x in done.groups())
    log_bytes = live.read_bytes(os.path.join(mondir, 'recvdev.log'))
    log = log_bytes.decode('latin-1')
    processed = int(re.findall(r'Words: Data (\d+)', log)[-1])
    records = os.path.getsize(packet_log) // 4
    got = [r for r in (json.loads(line) for line in read_text(mon_out).splitlines()) if 'status' not in r]

    print('%d minutes, %d fault windows: %d frames sent (%d in windows, %d cut off, %d dropped), %d processed, '
          '%d in the packet log; %d messages decoded, %d delivered'
          % (args.minutes, len(plan), sent, in_windows, cut, dropped, processed, records, len(expected), len(got)))
    print('rxmon at the start: %d kB, %d descriptors, %d threads; at the end: %d kB, %d descriptors, %d threads'
          % (first + last))
    check(processed >= sent - in_windows - cut and processed <= sent,
          '%d frames sent outside the windows (%d cut off), %d processed' % (sent - in_windows, cut, processed))
    check(records == processed, 'the packet log holds %d packets, %d were processed' % (records, processed))
    check(len(log_bytes) == 32640 and all(log_bytes[i * 128 + 126:i * 128 + 128] == b'\r\n' for i in range(255)),
          'the diagnostic log is not a whole ring of 255 lines')

    # rxemu logs the first link reset as the feed's start; its first frame follows FEED_START later.
    started = re.search(r'\[\s*([\d.]+)\] packet feed started', read_text(emu_out))
    check(started, "no start of the feed in rxemu's output")
    first_frame = float(started.group(1)) + FEED_START

    # Messages between windows: all of them, once each, in order.
    def between(e):
        t = first_frame + e['record'] / RATE
        return all(not (start - 1 <= t <= start + length + MARGIN)
                                          for _, start, length in plan)

    def same(e, g):
        return g['hex'] == e['text'] and g['source_primary'] == live.ADDRESSES[e['address']]

    calm = [e for e in expected if between(e)]
    check(len(calm) > len(plan) * 5, 'only %d messages between the windows' % len(calm))
    position = 0
    for i, e in enumerate(calm):
        while position < len(got) and not same(e, got[position]):
            position += 1
        check(position < len(got), 'message %d of %d between the windows is missing or out of order: %s'
              % (i, len(calm), e))
        position += 1
    keys = [(e['text'], e['address']) for e in expected]
    for e in calm:
        if keys.count((e['text'], e['address'])) == 1:
            n = sum(1 for g in got if same(e, g))
            check(n == 1, 'message delivered %d times: %s' % (n, e))
    print('%d messages between the windows, each delivered once, in order' % len(calm))

    rss0, fds0, threads0 = first
    rss1, fds1, threads1 = last
    check(threads1 <= threads0, 'threads grew from %d to %d' % (threads0, threads1))
    check(fds1 <= fds0 + 1, 'descriptors grew from %d to %d' % (fds0, fds1))
    check(rss1 <= rss0 + 8192, 'resident memory grew from %d kB to %d kB' % (rss0, rss1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--bin', required=True, help='build directory of the programs')
    parser.add_argument('--lib', required=True, help='build directory of the libraries')
    parser.add_argument('--source', required=True, help='source tree (for samples/)')
    parser.add_argument('--minutes', type=int, default=60, help='length of the run (default 60)')
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='soak-')
    try:
        run(args, work)
    except (live.Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        print('FAILED: %s\n  files kept in %s' % (e, work))
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == '__main__':
    sys.exit(main())
