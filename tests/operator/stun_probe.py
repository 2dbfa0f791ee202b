#!/usr/bin/python3
"""Asks the stand-in's STUN server on 127.0.0.1:3478.

    stun_probe.py answers   one line per request sent:
                            "TYPE CHANGE from IP:PORT mapped OK changed IP:PORT"
                            (or "TYPE CHANGE none"), then the lines for a
                            malformed request and one naming another
                            RESPONSE-ADDRESS
    stun_probe.py free      exit 0 when every port of the server can be bound
"""

import os
import socket
import struct
import sys

SERVER = ("127.0.0.1", 3478)


def request(kind, change=0, response_address=None, cookie=False):
    tid = (struct.pack(">I", 0x2112A442) + os.urandom(12)) if cookie else os.urandom(16)
    body = b""
    if change:
        body += struct.pack(">HHI", 0x0003, 4, change)
    if response_address:
        body += struct.pack(">HHBBH4s", 0x0002, 8, 0, 1, response_address[1], socket.inet_aton(response_address[0]))
    return struct.pack(">HH", kind, len(body)) + tid + body, tid


def attributes(data):
    found = {}
    at = 20
    while at + 4 <= len(data):
        kind, size = struct.unpack_from(">HH", data, at)
        found[kind] = data[at + 4:at + 4 + size]
        at += 4 + ((size + 3) & ~3)
    return found


def address(value):
    _, family, port = struct.unpack_from(">BBH", value, 0)
    return "%s:%d" % (socket.inet_ntoa(value[4:8]), port)


def ask(s, kind, change, **more):
    data, tid = request(kind, change, **more)
    s.sendto(data, SERVER)
    try:
        answer, sender = s.recvfrom(2048)
    except socket.timeout:
        return "%04x %d none" % (kind, change)
    if answer[:2] != b"\x01\x01" or answer[4:20] != tid:
        return "%04x %d bad answer %s" % (kind, change, answer[:20].hex())
    found = attributes(answer)
    mine = "%s:%d" % s.getsockname()
    mapped = "OK" if found.get(0x0001) and address(found[0x0001]) == mine else "wrong"
    changed = address(found[0x0005]) if 0x0005 in found else "-"
    source = address(found[0x0004]) if 0x0004 in found else "-"
    line = "%04x %d from %s:%d mapped %s changed %s" % (kind, change, sender[0], sender[1], mapped, changed)
    if source != "%s:%d" % sender:
        line += " source says " + source
    if more.get("cookie"):
        xor = found.get(0x0020)
        if xor:
            port = struct.unpack_from(">H", xor, 2)[0] ^ 0x2112
            ip = struct.unpack_from(">I", xor, 4)[0] ^ 0x2112A442
            line += " xor %s:%d" % (socket.inet_ntoa(struct.pack(">I", ip)), port)
        else:
            line += " xor missing"
    return line


def answers():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(2)
    for kind in (0x0001, 0x4001):
        for change in (0, 2, 4, 6):
            print(ask(s, kind, change))
    print(ask(s, 0x0001, 0, cookie=True).replace(str(s.getsockname()[1]), "PORT"))
    # A request of another type, a length that is not the datagram's, an
    # attribute running past the end: no answer.
    for data in (request(0x0111)[0], request(0x4001)[0] + b"\0\0\0\0",
                 request(0x4001)[0][:2] + b"\x00\x08" + request(0x4001)[0][4:20] + b"\x00\x03\x00\x10\0\0\0\0"):
        s.sendto(data, SERVER)
        try:
            s.recvfrom(2048)
            print("malformed answered")
        except socket.timeout:
            print("malformed dropped")
    # RESPONSE-ADDRESS names another socket: the answer still comes back here.
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    other.settimeout(1)
    print(ask(s, 0x4001, 0, response_address=other.getsockname()).split(" changed")[0])
    try:
        other.recvfrom(2048)
        print("other answered")
    except socket.timeout:
        print("other not answered")


def free():
    for ip in ("127.0.0.1", "127.0.0.2"):
        for port in (3478, 3479):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                s.bind((ip, port))
            except OSError:
                return 1
            finally:
                s.close()
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["answers"]:
        answers()
    elif sys.argv[1:] == ["free"]:
        sys.exit(free())
    else:
        sys.exit(__doc__)
