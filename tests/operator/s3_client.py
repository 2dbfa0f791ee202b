#!/usr/bin/python3
"""A peer asking the stand-in hub's external-storage manager, over TLS
and the XML stream, as the S3 manager client does:

    s3_client.py HOST PORT CERT KEY REQUEST...

CERT and KEY are "-" for a connection without certificate. Each REQUEST
is "<name> <element>=<text> ..." and goes at reliability 3 on one
session. For each it prints "ack=<status>" once acknowledged, then, for
requests, the response's elements as "<element>=<text>" lines and "end"."""
import re
import socket
import ssl
import sys
import time
import xml.etree.ElementTree as ET

host, port, cert, key = sys.argv[1:5]
requests = sys.argv[5:]
NAMESPACE = "urn:Ovelandi:ExternalStorage.S3.Server.Service"

context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
if cert != "-":
    context.load_cert_chain(cert, key)
s = context.wrap_socket(socket.create_connection((host, int(port)), timeout=60))
s.sendall(b"<stream>")
data = b""


def read_until(pattern):
    global data
    deadline = time.time() + 60
    while time.time() < deadline:
        found = re.search(pattern, data, re.S)
        if found:
            # What came before (a response before its request's
            # acknowledgement) stays for the next look.
            data = data[:found.start()] + data[found.end():]
            return found
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    sys.exit("no %r in %r" % (pattern, data))


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\r", "&#13;")


read_until(rb"<stream id=\"[^\"]*\">")
for number, request in enumerate(requests, start=1):
    name, *pairs = request.split(" ")
    body = "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in (p.split("=", 1) for p in pairs))
    s.sendall(("<%s xmlns=\"%s\"><ReliabilityLevel>3</ReliabilityLevel><AcknowledgeID>%d</AcknowledgeID>%s</%s>"
               % (name, NAMESPACE, number, body, name)).encode())
    ack = read_until(rb"<ack xmlns=\"urn:Ovelandi:Ack\">(?:(?!</ack>).)*?<AcknowledgeID>%d</AcknowledgeID>.*?</ack>"
                     % number)
    status = re.search(rb"<AcknowledgeStatus>([^<]*)</AcknowledgeStatus>", ack.group(0))
    print("ack=%s" % (status.group(1).decode() if status else "0"), flush=True)
    if not name.endswith("Request") or (status and status.group(1) not in (b"0", b"")):
        continue
    reply = name.replace("Request", "Response")
    found = read_until(rb"<%s xmlns=\"%s\">.*?</%s>" % (reply.encode(), NAMESPACE.encode(), reply.encode()))
    element = ET.fromstring(found.group(0))
    for child in element:
        tag = child.tag.split("}")[-1]
        if tag in ("ReliabilityLevel", "AcknowledgeID"):
            ack_id = child.text
            if tag == "AcknowledgeID":
                s.sendall(("<ack xmlns=\"urn:Ovelandi:Ack\"><AcknowledgeID>%s</AcknowledgeID>"
                           "<AcknowledgeStatus>0</AcknowledgeStatus></ack>" % ack_id).encode())
            continue
        print("%s=%s" % (tag, child.text or ""), flush=True)
    print("end", flush=True)
s.sendall(b"</stream>")
