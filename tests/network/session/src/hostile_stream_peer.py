#!/usr/bin/python3
"""A hostile peer of the XML stream: connects over TLS to the shared port,
does what its case says and prints what it saw as key=value lines.

    hostile_stream_peer.py HOST PORT PKI CASE GO-FILE

Cases that keep the connection open print "ready=1" and wait until the
GO-FILE exists."""
import sys

from peer_support import acks, connect_tls, read, say, send, wait_for_go
import peer_support

host, port, pki, case, go_file = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]


def connect(with_certificate):
    return connect_tls(host, port, pki, "bob" if with_certificate else None, timeout=10)


def greet(s):
    # Exactly the answer: whatever comes within a second more is shown too.
    return peer_support.greet(s, 1.0)


def probe(ack_id):
    return ("<probe xmlns=\"urn:Hostile:Unknown\"><ReliabilityLevel>3</ReliabilityLevel>"
            "<AcknowledgeID>%d</AcknowledgeID></probe>" % ack_id).encode()


MALFORMED = {
    "mismatched": b"<m xmlns=\"urn:t\"><a>1</b></m>",
    "deep": b"<m xmlns=\"urn:t\">" + b"<e>" * 10000,
    "entity": b"<!DOCTYPE m [<!ENTITY e \"boom\">]><m xmlns=\"urn:t\"><a>&e;</a></m>",
    # Far more than the 1 MiB a packet may have: a reader that kept it all
    # would grow by the whole of it.
    "big": b"<m xmlns=\"urn:t\"><a>" + b"x" * (64 << 20),
}

if case == "session":
    s = connect(True)
    greet(s)
    wait_for_go(go_file, 30)
    for ack_id in (0, 1):
        s.sendall(probe(ack_id))
    data, closed = read(s, 10, until=rb"(</ack>.*){2}")
    for ident, status in acks(data, rb"\d+"):
        say("ack", "%s,%s" % (ident, status))
    say("open_after_acks", 0 if closed else 1)
    s.sendall(b"</stream>")
    rest, closed = read(s, 10)
    say("end", rest.decode("latin-1"))
    say("closed", 1 if closed else 0)
elif case == "anonymous":
    s = connect(False)
    greet(s)
    wait_for_go(go_file, 30)
    s.close()
elif case == "first-element":
    s = connect(True)
    s.sendall(b"<hello xmlns=\"urn:t\"/>")
    rest, closed = read(s, 20)
    say("after", rest.decode("latin-1"))
    say("closed", 1 if closed else 0)
elif case in MALFORMED:
    s = connect(True)
    greet(s)
    payload = MALFORMED[case]
    say("sent", send(s, payload, 10))
    say("size", len(payload))
    rest, closed = read(s, 20)
    say("after", rest.decode("latin-1"))
    say("closed", 1 if closed else 0)
else:
    sys.exit("unknown case " + case)
