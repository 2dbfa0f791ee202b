#!/usr/bin/python3
"""The baseline of the resolver benchmark: one client that keeps INFLIGHT
queries outstanding on one resolver connection to the stand-in hub.

usage: resolver_load.py PORT COUNT INFLIGHT PREFIX
Prints "seconds S" for COUNT distinct names "PREFIX<n>@users...".
"""
import socket
import struct
import sys
import time

import libtorrent

port, count, inflight, prefix = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]


def recv_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise EOFError()
        data += chunk
    return data


def send(conn, packet):
    payload = libtorrent.bencode(packet)
    conn.sendall(struct.pack(">I", len(payload)) + payload)


conn = socket.create_connection(("127.0.0.1", port))
conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
conn.sendall(b"@ovelandi/his-resolver-client")
assert recv_exact(conn, 29) == b"@ovelandi/his-resolver-server"
start = time.monotonic()
sent = answered = 0
while sent < min(inflight, count):
    send(conn, {b"A": b"Q", b"Q": ("%s%d@users.ovelandi.org" % (prefix, sent)).encode()})
    sent += 1
while answered < count:
    (length,) = struct.unpack(">I", recv_exact(conn, 4))
    answer = libtorrent.bdecode(recv_exact(conn, length))
    assert answer[b"A"] == b"RQ"
    answered += 1
    if sent < count:
        send(conn, {b"A": b"Q", b"Q": ("%s%d@users.ovelandi.org" % (prefix, sent)).encode()})
        sent += 1
print("seconds %.6f" % (time.monotonic() - start), flush=True)
conn.close()
