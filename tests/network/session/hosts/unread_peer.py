#!/usr/bin/python3
"""A peer that never reads: connects over TLS with bob's certificate to a
host's shared port, opens an XML stream and sends level-3 packets, each of
which the host answers, without reading any answer. Prints key=value lines.

    unread_peer.py HOST PORT PKI COUNT GO-FILE

After sending it prints "sent=<packets the host took>" and "ready=1", waits
until GO-FILE exists, then reads until the host ends the connection (or 60 s
pass) and prints "closed=1" or "closed=0"."""
import socket
import ssl
import sys
import time

from peer_support import connect_tls, say, wait_for_go

host, port, pki, count, go_file = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]

s = connect_tls(host, port, pki, "bob", timeout=30)
s.sendall(b"<stream>")
greeting = b""
while b">" not in greeting:
    chunk = s.recv(4096)
    if not chunk:
        break
    greeting += chunk
say("greeting", greeting.decode("latin-1"))

# About 90 bytes each, sent a thousand at a time.
BATCH = 1000
sent = 0
try:
    while sent < count:
        n = min(BATCH, count - sent)
        s.sendall(b"".join(b"<p xmlns=\"urn:Unread:Peer\"><ReliabilityLevel>3</ReliabilityLevel>"
                           b"<AcknowledgeID>%d</AcknowledgeID></p>" % i for i in range(sent, sent + n)))
        sent += n
except (ssl.SSLError, OSError):
    pass
say("sent", sent)
wait_for_go(go_file, 60)

closed = 0
s.settimeout(1)
deadline = time.time() + 60
while time.time() < deadline:
    try:
        if not s.recv(1 << 20):
            closed = 1
            break
    except socket.timeout:
        continue
    except (ssl.SSLError, OSError):
        closed = 1
        break
say("closed", closed)
