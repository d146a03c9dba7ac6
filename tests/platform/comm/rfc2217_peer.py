#!/usr/bin/python3
"""An RFC 2217 server for the interoperability tests, built on pyserial's PortManager.

Backed by a loop:// port, so data written by the client comes back to it and
the loop's CTS and DSR follow the client's RTS and DTR. Prints "PORT <n>" once
listening on 127.0.0.1, then "STATE baud bytesize parity stopbits dtr rts"
each time the port's settings change. Ends when the client disconnects.
"""
import select
import socket
import sys

import serial
import serial.rfc2217


class Connection:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


def main():
    port = serial.serial_for_url("loop://", timeout=0)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print("PORT", server.getsockname()[1], flush=True)
    server.settimeout(10)
    conn, _ = server.accept()
    conn.setblocking(False)
    manager = serial.rfc2217.PortManager(port, Connection(conn))
    last = None
    while True:
        readable, _, _ = select.select([conn], [], [], 0.005)
        if readable:
            data = conn.recv(4096)
            if not data:
                break
            payload = b"".join(manager.filter(data))
            if payload:
                port.write(payload)
        waiting = port.in_waiting
        if waiting:
            conn.sendall(b"".join(manager.escape(port.read(waiting))))
        manager.check_modem_lines()
        state = (port.baudrate, port.bytesize, port.parity, port.stopbits, port.dtr, port.rts)
        if state != last:
            print("STATE", *state, flush=True)
            last = state
    return 0


if __name__ == "__main__":
    sys.exit(main())
