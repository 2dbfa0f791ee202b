#!/usr/bin/python3
"""A hostile peer of the XML stream: connects over TLS to the shared port,
does what its case says and prints what it saw as key=value lines.

    hostile_stream_peer.py HOST PORT PKI CASE GO-FILE

Cases that keep the connection open print "ready=1" and wait until the
GO-FILE exists."""
import os
import re
import socket
import ssl
import sys
import time

host, port, pki, case, go_file = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]


def say(key, value):
    print("%s=%s" % (key, value), flush=True)


def connect(with_certificate):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.load_verify_locations(os.path.join(pki, "trusted.pem"))
    if with_certificate:
        context.load_cert_chain(os.path.join(pki, "bob.pem"), os.path.join(pki, "bob.key"))
    raw = socket.create_connection((host, port), timeout=10)
    return context.wrap_socket(raw)


def read(s, seconds, until=None):
    """What arrives within seconds (or until the bytes match until), and
    whether the other side ended the connection."""
    s.settimeout(0.2)
    data = b""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if until is not None and re.search(until, data):
            return data, False
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        except (ssl.SSLError, OSError):
            return data, True
        if not chunk:
            return data, True
        data += chunk
    return data, False


def send(s, data):
    """Sends as much as the other side takes; the count sent."""
    sent = 0
    s.settimeout(10)
    try:
        while sent < len(data):
            sent += s.send(data[sent:sent + 65536])
    except (ssl.SSLError, OSError):
        pass
    return sent


def wait_for_go():
    say("ready", 1)
    deadline = time.time() + 30
    while not os.path.exists(go_file) and time.time() < deadline:
        time.sleep(0.02)


def greet(s):
    s.sendall(b"<stream>")
    # Exactly the answer: whatever comes within a second more is shown too.
    answer, _ = read(s, 1.0)
    say("greeting", answer.decode("latin-1"))
    return answer


def probe(ack_id):
    return ("<probe xmlns=\"urn:Hostile:Unknown\"><ReliabilityLevel>3</ReliabilityLevel>"
            "<AcknowledgeID>%d</AcknowledgeID></probe>" % ack_id).encode()


ACK = re.compile(rb"<ack xmlns=\"urn:Ovelandi:Ack\">(.*?)</ack>", re.S)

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
    wait_for_go()
    for ack_id in (0, 1):
        s.sendall(probe(ack_id))
    data, closed = read(s, 10, until=rb"(</ack>.*){2}")
    for body in ACK.findall(data):
        ident = re.search(rb"<AcknowledgeID>(\d+)</AcknowledgeID>", body)
        status = re.search(rb"<AcknowledgeStatus>(\d+)</AcknowledgeStatus>", body)
        say("ack", "%s,%s" % (ident.group(1).decode() if ident else "-", status.group(1).decode() if status else "-"))
    say("open_after_acks", 0 if closed else 1)
    s.sendall(b"</stream>")
    rest, closed = read(s, 10)
    say("end", rest.decode("latin-1"))
    say("closed", 1 if closed else 0)
elif case == "anonymous":
    s = connect(False)
    greet(s)
    wait_for_go()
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
    say("sent", send(s, payload))
    say("size", len(payload))
    rest, closed = read(s, 20)
    say("after", rest.decode("latin-1"))
    say("closed", 1 if closed else 0)
else:
    sys.exit("unknown case " + case)
