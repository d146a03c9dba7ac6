#!/usr/bin/env python3
"""Installing the receiver in real time: rxsetup install -> rxmon on the installed device.

COM1 and COM2 are mapped to network serial servers on 127.0.0.1 that accept and
never answer, COM3 to rxemu over RFC 2217. rxsetup install must find the
receiver on COM3 without a prompt and write "AttachedTo" = "COM3",
"SuspendSetting" = 01 00 and "LowPowerSetting" = 00 00 into the device's
software key; rxmon, given only the class key rxsetup printed, must then
deliver every message pagedecode finds in rxemu's feed, in order.
Usage: setup_install_test.py --bin DIR --lib DIR --source DIR install
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'live'))
from live_path_test import (ADDRESSES, Failure, Processes, check, read_bytes, read_text,  # noqa: E402
                            run_scenario, wait_for)

RATE = 300
FEED_START = 8


class SilentServer:
    """A TCP server on 127.0.0.1 that takes connections and never says a word."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        for conn in self.held:
            conn.close()
        self.sock.close()


def software_key_lines(rxreg, env, class_key):
    text = subprocess.run([rxreg, 'export', 'HKLM\\System\\CurrentControlSet\\Services\\Class\\' + class_key],
                          env=env, check=True, capture_output=True, text=True).stdout
    return text.splitlines()


def run(args, work):
    bindir, libdir = args.bin, args.lib
    feed = os.path.join(work, 'feed.pkt')
    subprocess.run([os.path.join(bindir, 'pktgen'), '-q', '--frames', '60', '--sources', str(len(ADDRESSES)),
                    '--seed', '23', '--damage', '0', '-o', feed], check=True)
    decoded = subprocess.run([os.path.join(bindir, 'pagedecode'), '--jsonl', '--no-flush', feed], check=True,
                             capture_output=True, text=True).stdout
    expected = [json.loads(line) for line in decoded.splitlines()]
    check(len(expected) > 80, 'the feed holds only %d messages' % len(expected))
    packets = os.path.getsize(feed) // 4

    mondir = os.path.join(work, 'bin')
    os.mkdir(mondir)
    rxmon = os.path.join(mondir, 'rxmon')
    shutil.copy(os.path.join(bindir, 'rxmon'), rxmon)
    env = dict(os.environ, RECVDEV_REGISTRY=os.path.join(work, 'registry.reg'), WINPLAT_LIBRARY_PATH=libdir,
               WINPLAT_SLEEP_MONITOR='0')
    rxreg = os.path.join(bindir, 'rxreg')
    silent = [SilentServer(), SilentServer()]
    procs = Processes()
    try:
        emu_out = os.path.join(work, 'rxemu.out')
        with open(emu_out, 'wb') as out:
            emu = procs.start([os.path.join(bindir, 'rxemu'), '--listen', '127.0.0.1:0', '--feed', feed,
                               '--rate', str(RATE), '--feed-start', str(FEED_START), '--duration', '38'],
                              stdout=out, stderr=subprocess.STDOUT)
        port = wait_for(lambda: re.search(r'listening on 127\.0\.0\.1:(\d+)', read_text(emu_out)),
                        10, 'rxemu to listen').group(1)
        ports = {'COM1': silent[0].port, 'COM2': silent[1].port, 'COM3': port}
        for n in range(1, 10):
            name = 'COM%d' % n
            target = 'rfc2217://127.0.0.1:%s' % ports[name] if name in ports else 'loopback:none-%d' % n
            subprocess.run([rxreg, 'set', 'HKLM\\Software\\Recvdev\\Ports', name, '--sz', target], env=env,
                           check=True)

        install = subprocess.run([os.path.join(bindir, 'rxsetup'), 'install'], env=env, capture_output=True,
                                 text=True, timeout=60)
        print(install.stdout + install.stderr, end='')
        check(install.returncode == 0, 'rxsetup install exit code %d' % install.returncode)
        check('Port Settings' not in install.stderr, 'the port prompt or a message box came up')
        class_key = re.search(r'^class key: (.+)$', install.stdout, re.M).group(1)
        lines = software_key_lines(rxreg, env, class_key)
        for want in ['"AttachedTo"="COM3"', '"SuspendSetting"=hex:01,00', '"LowPowerSetting"=hex:00,00']:
            check(want in lines, '%s not in the software key:\n%s' % (want, '\n'.join(lines)))
        subprocess.run([rxreg, 'set', 'HKLM\\System\\CurrentControlSet\\Services\\Class\\' + class_key,
                        'CreatePacketLog', '--dword', '1'], env=env, check=True)

        mon_out = os.path.join(work, 'rxmon.jsonl')
        with open(mon_out, 'wb') as out, open(os.path.join(work, 'rxmon.err'), 'wb') as err:
            mon = procs.start([rxmon, '--jsonl', class_key] + ['0x%x' % a for a in ADDRESSES],
                              env=env, stdout=out, stderr=err)
        last = '"hex":"%s"' % expected[-1]['text']
        wait_for(lambda: last in read_text(mon_out) or mon.poll() is not None,
                 FEED_START + packets / RATE + 15, 'the last message')
        check(mon.poll() is None, 'rxmon ended early with %s: %s'
              % (mon.returncode, read_text(os.path.join(work, 'rxmon.err'))))
        with open(feed, 'rb') as f:
            feed_tail = f.read()[-32:]
        packet_log = os.path.join(mondir, 'recvdev.pkt')
        wait_for(lambda: os.path.exists(packet_log) and read_bytes(packet_log).endswith(feed_tail), 10,
                 "the feed's last packets in the module's packet log")
        mon.send_signal(signal.SIGTERM)
        check(mon.wait(timeout=15) == 0, 'rxmon exit code %s' % mon.returncode)
    finally:
        procs.stop_all()
        for s in silent:
            s.close()

    log = read_text(os.path.join(mondir, 'recvdev.log'))
    check(re.search(r'Device Detected on port COM3', log), 'the module did not detect the receiver on COM3')
    got = [r for r in (json.loads(line) for line in read_text(mon_out).splitlines()) if 'status' not in r]
    print('install: %d packets in the feed; %d messages decoded, %d delivered' % (packets, len(expected), len(got)))
    check(len(got) == len(expected), '%d messages decoded, %d delivered' % (len(expected), len(got)))
    for i, (e, g) in enumerate(zip(expected, got)):
        check(g['hex'] == e['text'] and g['source_primary'] == ADDRESSES[e['address']],
              'message %d differs: expected %s, got %s' % (i, e, g))


def main():
    return run_scenario(__doc__.splitlines()[0], ['install'], run, 'e2e-setup-')


if __name__ == '__main__':
    sys.exit(main())
