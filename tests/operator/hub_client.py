#!/usr/bin/python3
"""A client of one of the hub's binary-packet protocols, over TLS with a
user certificate (or none), speaking by hand:

    hub_client.py HOST PORT CA CERT KEY SIGNATURE REPLY REQUESTS

CERT and KEY are "-" for a connection without certificate; REPLY is the
signature the hub sends back ("-": none). REQUESTS is a JSON list of
dictionaries (strings become bencoded strings, integers integers), sent in
order on one connection, each after the answer to the one before. Prints
one JSON line per answer, "closed" when the hub closed the connection, and
"silent" when nothing came within HUB_CLIENT_WAIT seconds (10)."""
import json
import socket
import ssl
import struct
import sys
import time

import os

import libtorrent

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "network", "support"))
from peer_support import to_bencodable, to_json

host, port, ca, cert, key, signature, reply, requests = sys.argv[1:9]

context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.load_verify_locations(ca)
if cert != "-":
    context.load_cert_chain(cert, key)
s = context.wrap_socket(socket.create_connection((host, int(port)), timeout=30))
s.sendall(signature.encode())
buffer = b""


WAIT = float(os.environ.get("HUB_CLIENT_WAIT", "10"))


def receive(count, seconds=WAIT):
    """count bytes, or None when the connection ended or time ran out."""
    global buffer
    deadline = time.time() + seconds
    while len(buffer) < count:
        left = deadline - time.time()
        if left <= 0:
            raise TimeoutError()
        s.settimeout(left)
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            raise TimeoutError()
        except (ssl.SSLError, OSError):
            chunk = b""
        if not chunk:
            return None
        buffer += chunk
    data, buffer = buffer[:count], buffer[count:]
    return data


try:
    if reply != "-":
        got = receive(len(reply))
        if got != reply.encode():
            print(json.dumps({"signature": (got or b"").decode("latin-1")}))
            sys.exit(1)
    for request in json.loads(requests):
        payload = libtorrent.bencode(to_bencodable(request))
        s.sendall(struct.pack(">I", len(payload)) + payload)
        length = receive(4)
        if length is None:
            print("closed")
            break
        body = receive(struct.unpack(">I", length)[0])
        if body is None:
            print("closed")
            break
        print(json.dumps(to_json(libtorrent.bdecode(body)), sort_keys=True))
    else:
        # After the last answer: closed, or kept open.
        try:
            print("closed" if receive(1, 0.5) is None else "more")
        except TimeoutError:
            print("open")
except TimeoutError:
    print("silent")
