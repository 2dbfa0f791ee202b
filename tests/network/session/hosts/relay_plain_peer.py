#!/usr/bin/python3
"""A plain TCP client (no TLS, no certificate) that speaks the relay's
identifiers to a host's shared port and prints what came back:

    relay_plain_peer.py HOST PORT CASE [ARGUMENT]

CASE is bind, peer (ARGUMENT: the destination), listen, client or fwd
(ARGUMENT: "host:port" to name as GIP). Prints "bytes=N" and "closed=1"
once the host ended the connection, or "closed=0" after 20 s."""
import socket
import struct
import sys

from peer_support import read, say, send

host, port, case = sys.argv[1], int(sys.argv[2]), sys.argv[3]
argument = sys.argv[4] if len(sys.argv) > 4 else ""


def bstr(text):
    data = text.encode()
    return str(len(data)).encode() + b":" + data


def packet(dictionary):
    return struct.pack(">I", len(dictionary)) + dictionary


if case == "bind":
    data = b"@ovelandi/02:relay-server" + packet(b"d" + bstr("bind") + b"i1ee")
elif case == "peer":
    data = b"@ovelandi/02:relay-server" + packet(b"d" + bstr("peer") + bstr(argument) + b"e")
elif case == "listen":
    data = b"@ovelandi/01:robust-neg" + packet(b"d" + bstr("cmd") + bstr("listen") + b"e")
elif case == "client":
    data = b"@ovelandi/02:relay-client"
elif case == "fwd":
    address, gport = argument.split(":")
    data = b"@ovelandi/02:callback" + packet(
        b"d" + bstr("GIP") + bstr(address) + bstr("cmd") + bstr("fwd") + bstr("port") + b"i" +
        gport.encode() + b"ee")
else:
    raise SystemExit("unknown case " + case)

s = socket.create_connection((host, port), timeout=20)
send(s, data, 20)
got, closed = read(s, 20)
say("bytes", len(got))
say("closed", 1 if closed else 0)
