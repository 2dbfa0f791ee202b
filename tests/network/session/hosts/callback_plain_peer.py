#!/usr/bin/python3
"""A plain-TCP client (no TLS, nobody proved) that speaks the callback
identifier to a host's shared port with one command, while it watches a
listener of its own that a "fwd" names. Prints key=value lines.

    callback_plain_peer.py HOST PORT CASE TARGET

CASE: listen | fwd | req. TARGET: the peer a "req" asks for."""
import socket
import struct
import sys
import time

from peer_support import read, say

host, port, case, target = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]


def bstr(text):
    data = text.encode()
    return b"%d:%s" % (len(data), data)


def dictionary(pairs):
    return b"d" + b"".join(bstr(k) + bstr(v) for k, v in sorted(pairs.items())) + b"e"


watched = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
watched.bind(("127.0.0.1", 0))
watched.listen(4)
watched.settimeout(0.2)
where = "127.0.0.1:%d" % watched.getsockname()[1]
if case == "listen":
    body = dictionary({"cmd": "listen"})
elif case == "fwd":
    body = dictionary({"cmd": "fwd", "peer": "mallory", "GIP": where, "LIP": where})
else:
    body = dictionary({"cmd": "req", "peer": target, "GIP": where, "LIP": where})
s = socket.create_connection((host, port), timeout=30)
s.sendall(b"@ovelandi/02:callback" + struct.pack(">I", len(body)) + body)
data, closed = read(s, 30)
say("closed", 1 if closed else 0)
say("bytes", len(data))
# Anything dialled would have started before the host closed the line.
dialled = 0
deadline = time.time() + 1
while time.time() < deadline:
    try:
        connection, _ = watched.accept()
        connection.close()
        dialled += 1
    except socket.timeout:
        pass
say("dialled", dialled)
