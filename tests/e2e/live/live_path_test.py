#!/usr/bin/env python3
"""The live path in real time: rxemu over RFC 2217 -> device module -> rxmon.

One scenario per run: "clean" checks that every message pagedecode finds in a
packet log reaches the client in order, with its text and its source;
"detect-beside" does the same while a second process runs the port's
detection (rxdetect) over and over; a fault name runs the same feed with that
fault in a window and checks that the link recovers and that no frame sent
outside the window is lost.
Usage: live_path_test.py --bin DIR --lib DIR SCENARIO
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
import threading
import time

ADDRESSES = [0x1234, 0x2345, 0x3456, 0x4567]   # one source per address slot 0..3
RATE = 300                                       # packets a second; the line carries 320
CLASS_KEY = 'Wireless\\0000'
FEED_START = 10                                 # seconds after the first link reset

# Each fault's window opens once the address list is programmed and the link
# is up again (about 7 s after the first connection) and lasts longer than the
# link's 15 s between status polls, so that the link meets the fault.
FAULTS = {
    'cable-pulled': 'cable-pulled@12+16',
    'cts-held': 'cts-held@12+16',
    'silence': 'silence@12+16',
    'fault-report': 'status:4,0x07,once@12+16',
    'junk': 'junk:7@12+16',
    'line-errors': 'line-errors:frame,parity@12+16',
}
# Scenarios without a fault: every frame and every message must arrive.
CLEAN = ['clean', 'detect-beside']
# What the module's log shows when the link meets each fault.
EVIDENCE = {
    'cable-pulled': r'WARNING: Cable Disconnected',
    'cts-held': r'OnStatusRequestTimeout\(\) fired',
    'silence': r'OnStatusRequestTimeout\(\) fired',
    'fault-report': r'Status change 04 07',
    'junk': r'Discarded 7 bytes to resync',
    'line-errors': r'Comm Error Detected code \d+: +Parity Err Framing Err',
}


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Processes:
    """Every process started here is stopped on the way out, also on failure."""

    def __init__(self):
        self.started = []

    def start(self, argv, **kwargs):
        p = subprocess.Popen(argv, **kwargs)
        self.started.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.started):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise Failure('timed out waiting for ' + what)


def read_bytes(path):
    with open(path, 'rb') as f:
        return f.read()


def read_text(path):
    with open(path, 'rb') as f:
        return f.read().decode('latin-1')


def wait_for_feed_tail(feed, packet_log):
    """Until the module's packet log ends with the feed's last packets."""
    with open(feed, 'rb') as f:
        feed_tail = f.read()[-32:]
    wait_for(lambda: os.path.exists(packet_log) and read_bytes(packet_log).endswith(feed_tail), 30,
             "the feed's last packets in the module's packet log")


def stop_both(mon, emu):
    """Stops rxmon, then rxemu; each must end cleanly."""
    mon.send_signal(signal.SIGTERM)
    check(mon.wait(timeout=15) == 0, 'rxmon exit code %s' % mon.returncode)
    emu.send_signal(signal.SIGTERM)
    check(emu.wait(timeout=15) == 0, 'rxemu exit code %s' % emu.returncode)


def run(args, work):
    bindir, libdir = args.bin, args.lib
    clean = args.scenario in CLEAN
    frames = 100 if clean else 250
    feed = os.path.join(work, 'feed.pkt')
    subprocess.run([os.path.join(bindir, 'pktgen'), '-q', '--frames', str(frames), '--sources',
                    str(len(ADDRESSES)), '--seed', '11', '--damage', '0', '-o', feed], check=True)
    decoded = subprocess.run([os.path.join(bindir, 'pagedecode'), '--jsonl', '--no-flush', feed], check=True,
                             capture_output=True, text=True).stdout
    expected = [json.loads(line) for line in decoded.splitlines()]
    check(len(expected) > 150, 'the feed holds only %d messages' % len(expected))
    packets = os.path.getsize(feed) // 4

    # rxmon runs from a directory of its own, so that the module's log beside
    # it is this run's alone; the module is found through WINPLAT_LIBRARY_PATH.
    mondir = os.path.join(work, 'bin')
    os.mkdir(mondir)
    rxmon = os.path.join(mondir, 'rxmon')
    shutil.copy(os.path.join(bindir, 'rxmon'), rxmon)
    env = dict(os.environ, RECVDEV_REGISTRY=os.path.join(work, 'registry.reg'),
               WINPLAT_LIBRARY_PATH=libdir)

    procs = Processes()
    try:
        emu_out = os.path.join(work, 'rxemu.out')
        # The feed starts once start-up is over: the link's own reset after
        # programming the EEPROM purges what is in flight, like a fault would,
        # and on a slow machine programming takes several seconds.
        emu_argv = [os.path.join(bindir, 'rxemu'), '--listen', '127.0.0.1:0', '--feed', feed,
                    '--rate', str(RATE), '--feed-start', str(FEED_START), '--duration', '75']
        if not clean:
            emu_argv += ['--fault', FAULTS[args.scenario]]
        with open(emu_out, 'wb') as out:
            emu = procs.start(emu_argv, stdout=out, stderr=subprocess.STDOUT)
        port = wait_for(lambda: re.search(r'listening on 127\.0\.0\.1:(\d+)', read_text(emu_out)),
                        10, 'rxemu to listen').group(1)

        rxreg = os.path.join(bindir, 'rxreg')
        subprocess.run([rxreg, 'import', os.path.join(args.source, 'samples', 'receiver.reg')],
                       env=env, check=True)
        subprocess.run([rxreg, 'set', 'HKLM\\Software\\Recvdev\\Ports', 'COM1', '--sz',
                        'rfc2217://127.0.0.1:' + port], env=env, check=True)
        # The module's packet log (recvdev.pkt beside rxmon) shows, packet by
        # packet, how far the module has got with the feed.
        subprocess.run([rxreg, 'set', 'HKLM\\System\\CurrentControlSet\\Services\\Class\\' + CLASS_KEY,
                        'CreatePacketLog', '--dword', '1'], env=env, check=True)

        mon_out = os.path.join(work, 'rxmon.jsonl')
        connected = time.time()   # the module's first connection follows at once
        with open(mon_out, 'wb') as out, open(os.path.join(work, 'rxmon.err'), 'wb') as err:
            mon = procs.start([rxmon, '--jsonl', CLASS_KEY] + ['0x%x' % a for a in ADDRESSES],
                              env=env, stdout=out, stderr=err)
        detections = []
        feed_over = threading.Event()
        if args.scenario == 'detect-beside':
            # What a setup tool does beside a running client: detect the port the client holds.
            # Not before the context holds it: a detection that has the port while the client
            # starts makes the client's own detection find it in use, as it should.
            wait_for(lambda: os.path.exists(os.path.join(mondir, 'recvdev.pkt')) or mon.poll() is not None,
                     20, 'the context to open')

            def detect_again_and_again():
                while not feed_over.is_set():
                    done = subprocess.run([os.path.join(bindir, 'rxdetect'), 'COM1'], env=env,
                                          capture_output=True, text=True, timeout=30)
                    detections.append((done.returncode, done.stdout + done.stderr))
                    feed_over.wait(0.2)
            detector = threading.Thread(target=detect_again_and_again)
            detector.start()
        try:
            wait_for(lambda: 'packet feed ended' in read_text(emu_out) or mon.poll() is not None,
                     FEED_START + packets / RATE + 40, 'the feed to run out')
        finally:
            feed_over.set()
            if args.scenario == 'detect-beside':
                detector.join()
        check(mon.poll() is None, 'rxmon ended early with %s: %s'
              % (mon.returncode, read_text(os.path.join(work, 'rxmon.err'))))
        # The feed's last message, sent long after any fault, ends the run.
        last = '"hex":"%s"' % expected[-1]['text']
        wait_for(lambda: last in read_text(mon_out), 5, 'the last message')
        # The few packets after it (the frame's end) give no sign in the
        # messages; the module writes each packet to its packet log before it
        # counts it, in order, so once the log ends with the feed's last
        # packets every packet the module got has been taken in.
        wait_for_feed_tail(feed, os.path.join(mondir, 'recvdev.pkt'))
        stop_both(mon, emu)
    finally:
        procs.stop_all()

    emu_text = read_text(emu_out)
    done = re.search(r'done: (\d+) data frames \((\d+) in fault windows, (\d+) cut off\), (\d+) dropped',
                     emu_text)
    check(done, 'no summary from rxemu:\n' + emu_text)
    sent, in_windows, cut, dropped = (int(x) for x in done.groups())
    log = read_text(os.path.join(mondir, 'recvdev.log'))
    words = re.findall(r'Words: Data (\d+)', log)
    check(words, 'no statistics in the module log')
    processed = int(words[-1])
    records = [json.loads(line) for line in read_text(mon_out).splitlines()]
    # Messages; the receiver's status changes come as records of their own.
    got = [r for r in records if 'status' not in r]
    statuses = [r['text'] for r in records if 'status' in r]
    print('%s: %d packets in the feed, %d frames sent (%d in the fault window, %d cut off, %d dropped), '
          '%d packets processed; %d messages decoded, %d delivered'
          % (args.scenario, packets, sent, in_windows, cut, dropped, processed, len(expected), len(got)))
    # The module's lines about the link, each kind once with how often it came.
    counts = {}
    for line in log.splitlines():
        if re.search(r'Link|Cable|Detected|WARNING|ERROR|Comm Error|resync|Status change|Timeout|'
                     r'Outbound|Hardware|Fatal', line):
            text = re.sub(r'^\S+ \S+\s+', '', line.rstrip())
            counts[text] = counts.get(text, 0) + 1
    for text, n in counts.items():
        print('  log: %s%s' % (text, '' if n == 1 else '  (x%d)' % n))
    print('  status records: %s' % ', '.join(statuses))

    # The cable is checked with every request; it is found missing only
    # while it is pulled.
    unplugged = [line for line in log.splitlines() if 'Cable Disconnected' in line]

    def same(e, g):
        return (g['hex'] == e['text'] and g['source_primary'] == ADDRESSES[e['address']]
                and g['source_secondary'] == 0)

    if args.scenario == 'detect-beside':
        refused = [d for d in detections if d[0] != 0]
        print('  %d detections beside the running link, %d not detected' % (len(detections), len(refused)))
        check(len(detections) >= 20, 'only %d detections ran' % len(detections))
        check(not refused, 'detection of the held port failed: %s' % refused[:3])
    if clean:
        check(sent == packets and dropped == 0, 'rxemu sent %d of %d packets' % (sent, packets))
        check(processed == sent, '%d frames sent, %d packets processed' % (sent, processed))
        check(len(got) == len(expected), '%d messages decoded, %d delivered'
              % (len(expected), len(got)))
        for i, (e, g) in enumerate(zip(expected, got)):
            check(same(e, g), 'message %d differs: expected %s, got %s' % (i, e, g))
        check(not unplugged, 'the cable was reported missing: %s' % unplugged)
        return

    # Frames sent outside the window all reach the stack; within it, what the
    # fault spoils (junk that breaks sync). The emulator counts a frame as
    # sent when it queues it for the line, so the frames still on the line
    # when the cable is pulled (the one on the wire and, when a loaded machine
    # lets the feed fall behind, those queued after it) never arrive whole:
    # the emulator's summary counts them as cut off.
    check(processed >= sent - in_windows - cut, '%d frames sent outside the window (%d cut off), '
          '%d processed' % (sent - in_windows, cut, processed))
    check(processed <= sent, 'more packets processed (%d) than sent (%d)' % (processed, sent))
    # Recovery: every message whose last packet was sent well after the window
    # closed arrives in order and intact; the margin of 3 s lets long messages
    # in fragments that began inside the window end. The feed starts about
    # 1.1 s after the first connection and sends RATE packets a second.
    start, length = (float(x) for x in re.search(r'@([\d.]+)\+([\d.]+)',
                                                 FAULTS[args.scenario]).groups())
    first_record = int((start + length + 3.0 - 1.1) * RATE)
    tail = [e for e in expected if e['record'] >= first_record]
    check(len(tail) >= 40, 'only %d messages after the window' % len(tail))
    # The link met the fault: its log line falls in the window (log times
    # have whole seconds).
    def when(line):
        stamp = re.match(r'(\d\d/\d\d/\d\d \d\d:\d\d:\d\d)', line)
        return time.mktime(time.strptime(stamp.group(1), '%m/%d/%y %H:%M:%S')) if stamp else 0

    seen = [line for line in log.splitlines() if re.search(EVIDENCE[args.scenario], line)
            and connected + start - 1 <= when(line) <= connected + start + length + 1]
    check(seen, 'no "%s" in the log during the window' % EVIDENCE[args.scenario])
    outside = [line for line in unplugged
               if not connected + start - 1 <= when(line) <= connected + start + length + 1]
    check(not outside, 'the cable was reported missing outside the window: %s' % outside)
    # Remnants of messages the fault broke may come in between them.
    position = 0
    for i, e in enumerate(tail):
        while position < len(got) and not same(e, got[position]):
            position += 1
        check(position < len(got), 'message %d of %d after the window is missing or out of '
              'order: %s' % (i, len(tail), e))
        position += 1
    print('  %d messages after the window, all delivered intact' % len(tail))


def run_scenario(description, scenarios, run_one, prefix):
    """The command line of an end-to-end script: parses it, runs the named
    scenario in a fresh directory and keeps that directory on failure."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument('--bin', required=True, help='build directory of the programs')
    parser.add_argument('--lib', required=True, help='build directory of the libraries')
    parser.add_argument('--source', required=True, help='source tree (for samples/)')
    parser.add_argument('scenario', choices=scenarios)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        run_one(args, work)
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        print('FAILED (%s): %s\n  files kept in %s' % (args.scenario, e, work))
        return 1
    shutil.rmtree(work)
    return 0


def main():
    return run_scenario(__doc__.splitlines()[0], CLEAN + sorted(FAULTS), run, 'e2e-live-')


if __name__ == '__main__':
    sys.exit(main())
