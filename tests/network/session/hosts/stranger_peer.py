#!/usr/bin/python3
"""A peer with a user certificate of the test PKI but no host of its own:
connects over TLS to a host's shared port, does what its case says and
prints what it saw as key=value lines.

    stranger_peer.py HOST PORT PKI USER CASE GO-FILE [ARGUMENTS...]

Cases that wait print "ready=1" and go on once GO-FILE exists."""
import os
import re
import socket
import ssl
import struct
import sys
import threading
import time

from peer_support import acks, connect_tls, read, say, send, wait_for_go
import peer_support

host, port, pki, user, case, go_file = sys.argv[1:7]
port = int(port)
arguments = sys.argv[7:]


def connect(name=user):
    return connect_tls(host, port, pki, name, timeout=30)


def greet(s):
    peer_support.greet(s, 10, until=rb"<stream id=\"[^\"]*\">")


def packet(namespace, name, ack_id, level=3, **values):
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in values.items())
    return ("<%s xmlns=\"%s\"><ReliabilityLevel>%d</ReliabilityLevel><AcknowledgeID>%s</AcknowledgeID>%s</%s>"
            % (name, namespace, level, ack_id, body, name)).encode()


MARKER = 7

if case == "flood":
    # One start tag with ARGUMENTS[0] attributes, never ended.
    s = connect()
    greet(s)
    wait_for_go(go_file, 120)
    count = int(arguments[0])
    tag = b"<m xmlns=\"urn:t\"" + b"".join(b" a%d=\"x\"" % i for i in range(count)) + b">"
    say("size", len(tag))
    say("sent", send(s, tag, 30))
    rest, closed = read(s, 60)
    say("closed", 1 if closed else 0)
elif case == "ackid":
    # A level-3 packet whose AcknowledgeID is ARGUMENTS[0] ("" for none
    # inside the element), then one with the marker id.
    s = connect()
    greet(s)
    text = arguments[0] if arguments else ""
    s.sendall(packet("urn:Stranger:Unknown", "probe", text))
    s.sendall(packet("urn:Stranger:Unknown", "probe", MARKER))
    data, closed = read(s, 30, until=rb"<AcknowledgeID>%d</AcknowledgeID>" % MARKER, flags=re.S)
    for ident, status in acks(data):
        say("ack", "%s,%s" % (ident, status))
    say("closed", 1 if closed else 0)
elif case == "channel":
    # Close and Call for each channel id in ARGUMENTS, each at level 3.
    s = connect()
    greet(s)
    ack_id = 100
    for channel in arguments:
        s.sendall(packet("urn:Ovelandi:Channel.Service", "Call", ack_id, RemoteId=channel,
                         Namespace="urn:Ovelandi:Test.Lab.Channel"))
        s.sendall(packet("urn:Ovelandi:Channel.Service", "Close", ack_id + 1, RemoteId=channel, Result=0))
        ack_id += 2
    s.sendall(packet("urn:Stranger:Unknown", "probe", MARKER))
    data, closed = read(s, 30, until=rb"<AcknowledgeID>%d</AcknowledgeID>" % MARKER, flags=re.S)
    for ident, status in acks(data):
        say("ack", "%s,%s" % (ident, status))
    s.sendall(b"</stream>")
    read(s, 5)
elif case in ("netstate-hog", "netstate-ask"):
    SIGNATURE = b"@ovelandi/02:netstate"

    def request(tested_port):
        s = connect()
        body = b"d1:pi%dee" % tested_port
        s.sendall(SIGNATURE + struct.pack(">I", len(body)) + body)
        return s

    if case == "netstate-hog":
        # ARGUMENTS[0] tests, each of a listener that takes connections
        # and never says a word.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(128)
        held = [request(silent.getsockname()[1]) for _ in range(int(arguments[0]))]
        say("requested", len(held))
        wait_for_go(go_file, 120)
    else:
        # A test of this user's own listener, which answers TLS with its
        # certificate: the time until the verdict.
        server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.load_cert_chain(os.path.join(pki, user + ".pem"), os.path.join(pki, user + ".key"))
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        kept = []

        def serve():
            while True:
                try:
                    raw, _ = listener.accept()
                    kept.append(server.wrap_socket(raw, server_side=True))
                except (ssl.SSLError, OSError):
                    continue

        threading.Thread(target=serve, daemon=True).start()
        started = time.time()
        s = request(listener.getsockname()[1])
        data, closed = read(s, 90, until=rb"e$", flags=re.S)
        say("ms", int((time.time() - started) * 1000))
        verdict = re.search(rb"1:oi(\d+)e", data)
        say("o", verdict.group(1).decode() if verdict else "-")
else:
    sys.exit("unknown case " + case)
