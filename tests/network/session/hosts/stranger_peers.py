#!/usr/bin/python3
"""Strangers on a host's shared port: plain TCP connections without TLS or
certificate, each starting a request it never finishes. Prints key=value
lines.

    stranger_peers.py HOST PORT XML HTTP XML-BYTES HTTP-BYTES SECONDS

XML connections open a stream and send XML-BYTES of a packet that never
ends; HTTP connections send a request head announcing a 2 MiB body and
HTTP-BYTES of it. All are opened a few at a time (no more than recognition
takes from one address at once). Then "ready=1", and until SECONDS pass
or the host ended them all: "open=<connections still open>" whenever the
count changes, and last "left=<connections still open>"."""
import select
import socket
import sys
import time

from peer_support import say

host, port = sys.argv[1], int(sys.argv[2])
xml, http, xml_bytes, http_bytes, seconds = (int(a) for a in sys.argv[3:8])
BODY = 2 << 20


def xml_start():
    head = b"<stream><m xmlns=\"urn:Stranger:Peer\"><a>"
    return head + b"x" * max(0, xml_bytes - len(head))


def http_start():
    head = (b"POST /stranger HTTP/1.1\r\nHost: %s\r\nContent-Length: %d\r\n\r\n" % (host.encode(), BODY))
    return head + b"y" * http_bytes


def send_all(s, data):
    s.setblocking(True)
    s.settimeout(30)
    try:
        s.sendall(data)
    except OSError:
        pass
    s.setblocking(False)


starts = [xml_start] * xml + [http_start] * http
sockets = []
BATCH = 8
for first in range(0, len(starts), BATCH):
    batch = []
    for start in starts[first:first + BATCH]:
        s = socket.create_connection((host, port), timeout=30)
        send_all(s, start()[:64])
        batch.append((s, start))
    for s, start in batch:
        send_all(s, start()[64:])
        sockets.append(s)
say("ready", 1)


def ended(s):
    try:
        while True:
            data = s.recv(65536)
            if not data:
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


live = set(sockets)
shown = -1
deadline = time.time() + seconds
while live and time.time() < deadline:
    readable, _, _ = select.select(list(live)[:1000], [], [], 0.5)
    for s in readable:
        if ended(s):
            live.discard(s)
    if len(live) != shown:
        shown = len(live)
        say("open", shown)
say("left", len(live))
