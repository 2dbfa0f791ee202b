#!/usr/bin/python3
"""A TLS handshake under way while silent connections fill recognition.

    recognition_flood.py HOST PORT PER-ADDRESS TOTAL

Opens one connection from HOST that sends the first bytes of a TLS
ClientHello and no more, then TOTAL connections that send nothing, at most
PER-ADDRESS from each of 127.0.0.2, 127.0.0.3, ... Prints "flooded=1" once
all are open and keeps them until its input ends."""
import socket
import sys
import time

host, port, per_address, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])


def accept_queue():
    """The connections waiting in the host's listening socket to be
    accepted (this runs in the host's network namespace), or None."""
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as table:
                next(table)
                for line in table:
                    fields = line.split()
                    local, state, queues = fields[1], fields[3], fields[4]
                    if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                        return int(queues.split(":")[1], 16)
        except OSError:
            pass
    return None


def wait_for_room():
    """The host listens with a backlog of 5: a connection made while its
    queue is full waits out SYN retransmissions of 1, 2, 4 s..., and the
    flood would trickle in slower than recognition gives up on the first
    ones. Each connection waits until the queue has room."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        waiting = accept_queue()
        if waiting is None or waiting < 4:
            return
        time.sleep(0.001)

# A ClientHello's record and handshake headers and its version: enough to
# be taken for TLS, never enough to finish.
hello = socket.create_connection((host, port), timeout=30)
hello.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")

silent = []
for i in range(total):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.%d" % (2 + i // per_address), 0))
    s.settimeout(30)
    wait_for_room()
    s.connect((host, port))
    silent.append(s)
print("flooded=1", flush=True)
sys.stdin.read()
