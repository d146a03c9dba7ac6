# An RFC 2217 client (python3-serial) driving rxemu; prints what it saw as key=value lines.
import sys
import time

import serial


def drain(port):
    waiting = port.in_waiting
    return port.read(waiting) if waiting else b''


def open_port(url, **settings):
    port = serial.serial_for_url(url, do_not_open=True, timeout=0.05, **settings)
    port.dtr = False
    port.rts = False
    port.open()
    return port


def frame(*body):
    body = list(body)
    return bytes(body + [(sum(body) & 0xFF) | 1])


def exchange(port, command, wait=0.25):
    drain(port)
    port.write(command)
    time.sleep(wait)
    return drain(port)


def ident_and_frames(url):
    port = open_port(url, baudrate=1200, bytesize=7, parity='N', stopbits=1)
    port.dtr = True
    time.sleep(0.1)
    print('dsr_on_dtr=%d' % port.dsr)
    print('cts=%d' % port.cts)
    print('cd_rts_off=%d' % port.cd)
    port.dtr = False
    time.sleep(0.2)
    port.dtr = True
    time.sleep(0.2)
    drain(port)
    port.rts = True
    time.sleep(0.2)
    first = drain(port)
    ident = first
    for _ in range(10):
        time.sleep(0.2)
        more = drain(port)
        if not more:
            break
        ident += more
    print('first_read=%s' % first[:1].hex())
    print('ident=%s' % ident.hex())
    print('cd_rts_on=%d' % port.cd)
    port.rts = False
    port.dtr = False
    time.sleep(0.05)
    port.baudrate = 19200
    port.bytesize = 8
    print('version=%s' % exchange(port, frame(0x01, 0, 0, 0, 0)).hex())
    print('status=%s' % exchange(port, frame(0x08, 0, 0, 0, 0)).hex())
    # 0xFF in both directions: the telnet layer must double it and undo it.
    print('echo=%s' % exchange(port, frame(0x0A, 0xFF, 0xFF, 0x5A, 0xC3)).hex())
    print('echo_refused=%s' % exchange(port, frame(0x0A, 0xFF, 0x00, 0x00, 0x00)).hex())
    time.sleep(0.3)
    print('data=%s' % drain(port).hex())
    port.close()


def cts_window(url):
    # The fault holds CTS off for a while after the start; the changes are
    # awaited (with a generous limit) rather than sampled at set times, so a
    # slow machine sees the same sequence.
    port = open_port(url, baudrate=19200)
    seen = []
    deadline = time.monotonic() + 15.0
    while time.monotonic() < deadline and seen[-3:] != ['1', '0', '1']:
        value = '%d' % port.cts
        # Before the first modem state arrives the line reads as off: the
        # sequence starts at the first CTS on.
        if (seen or value == '1') and (not seen or seen[-1] != value):
            seen.append(value)
        time.sleep(0.01)
    print('cts=%s' % ','.join(seen))
    port.close()


if __name__ == '__main__':
    url = 'rfc2217://127.0.0.1:%s' % sys.argv[2]
    {'ident_and_frames': ident_and_frames, 'cts_window': cts_window}[sys.argv[1]](url)
