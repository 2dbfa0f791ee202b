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

host, port, pki, user, case, go_file = sys.argv[1:7]
port = int(port)
arguments = sys.argv[7:]


def say(key, value):
    print("%s=%s" % (key, value), flush=True)


def client_context(name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.load_verify_locations(os.path.join(pki, "trusted.pem"))
    context.load_cert_chain(os.path.join(pki, name + ".pem"), os.path.join(pki, name + ".key"))
    return context


def connect(name=user):
    raw = socket.create_connection((host, port), timeout=30)
    return client_context(name).wrap_socket(raw)


def read(s, seconds, until=None):
    """What arrives within seconds (or until the bytes match until), and
    whether the other side ended the connection."""
    s.settimeout(0.2)
    data = b""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if until is not None and re.search(until, data, re.S):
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
    s.settimeout(30)
    try:
        while sent < len(data):
            sent += s.send(data[sent:sent + 65536])
    except (ssl.SSLError, OSError):
        pass
    return sent


def wait_for_go():
    say("ready", 1)
    deadline = time.time() + 120
    while not os.path.exists(go_file) and time.time() < deadline:
        time.sleep(0.02)


def greet(s):
    s.sendall(b"<stream>")
    answer, _ = read(s, 10, until=rb"<stream id=\"[^\"]*\">")
    say("greeting", answer.decode("latin-1"))


def packet(namespace, name, ack_id, level=3, **values):
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in values.items())
    return ("<%s xmlns=\"%s\"><ReliabilityLevel>%d</ReliabilityLevel><AcknowledgeID>%s</AcknowledgeID>%s</%s>"
            % (name, namespace, level, ack_id, body, name)).encode()


ACK = re.compile(rb"<ack xmlns=\"urn:Ovelandi:Ack\">(.*?)</ack>", re.S)


def acks(data):
    """(id, status) of each acknowledgement in data."""
    found = []
    for body in ACK.findall(data):
        ident = re.search(rb"<AcknowledgeID>([^<]*)</AcknowledgeID>", body)
        status = re.search(rb"<AcknowledgeStatus>([^<]*)</AcknowledgeStatus>", body)
        found.append((ident.group(1).decode() if ident else "-", status.group(1).decode() if status else "-"))
    return found


MARKER = 7

if case == "flood":
    # One start tag with ARGUMENTS[0] attributes, never ended.
    s = connect()
    greet(s)
    wait_for_go()
    count = int(arguments[0])
    tag = b"<m xmlns=\"urn:t\"" + b"".join(b" a%d=\"x\"" % i for i in range(count)) + b">"
    say("size", len(tag))
    say("sent", send(s, tag))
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
    data, closed = read(s, 30, until=rb"<AcknowledgeID>%d</AcknowledgeID>" % MARKER)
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
    data, closed = read(s, 30, until=rb"<AcknowledgeID>%d</AcknowledgeID>" % MARKER)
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
        wait_for_go()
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
        data, closed = read(s, 90, until=rb"e$")
        say("ms", int((time.time() - started) * 1000))
        verdict = re.search(rb"1:oi(\d+)e", data)
        say("o", verdict.group(1).decode() if verdict else "-")
else:
    sys.exit("unknown case " + case)
