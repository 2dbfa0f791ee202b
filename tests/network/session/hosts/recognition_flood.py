#!/usr/bin/python3
"""A TLS handshake under way while silent connections fill recognition.

    recognition_flood.py HOST PORT PER-ADDRESS TOTAL

Opens one connection from HOST that sends the first bytes of a TLS
ClientHello and no more, then TOTAL connections that send nothing, at most
PER-ADDRESS from each of 127.0.0.2, 127.0.0.3, ... Prints "flooded=1" once
all are open and keeps them until its input ends."""
import socket
import sys

host, port, per_address, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

# A ClientHello's record and handshake headers and its version: enough to
# be taken for TLS, never enough to finish.
hello = socket.create_connection((host, port), timeout=30)
hello.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")

silent = []
for i in range(total):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.%d" % (2 + i // per_address), 0))
    s.settimeout(30)
    s.connect((host, port))
    silent.append(s)
print("flooded=1", flush=True)
sys.stdin.read()
