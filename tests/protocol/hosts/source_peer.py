#!/usr/bin/python3
"""A peer with a user certificate of the test PKI and no host of its own:
connects over TLS to a host's shared port and sends one level-3
SourceUpdate naming COUNT sources of RESOURCE, then prints the
acknowledgement's status as key=value lines.

    source_peer.py HOST PORT PKI USER RESOURCE COUNT"""
import re
import sys

from peer_support import acks, connect_tls, read, say
import peer_support

host, port, pki, user, resource, count = sys.argv[1:7]
NAMESPACE = "urn:Ovelandi:Source.Exchange.Service"
RESOURCE_NS = "http://www.ovelandi.org/schemas/resource"
ACK_ID = 41

s = connect_tls(host, int(port), pki, user, timeout=30)
peer_support.greet(s, 10, until=rb"<stream id=\"[^\"]*\">")
names = "".join("<PeerCommonName>n%d@users.test</PeerCommonName>" % i for i in range(int(count)))
packet = ("<SourceUpdate xmlns=\"%s\"><ReliabilityLevel>3</ReliabilityLevel><AcknowledgeID>%d</AcknowledgeID>"
          "<Source xmlns=\"%s\">%s</Source><ResourceId>%s</ResourceId></SourceUpdate>"
          % (NAMESPACE, ACK_ID, RESOURCE_NS, names, resource)).encode()
say("size", len(packet))
s.sendall(packet)
data, closed = read(s, 60, until=rb"<AcknowledgeID>%d</AcknowledgeID>.*?</ack>" % ACK_ID, flags=re.S)
for ident, status in acks(data):
    say("ack", "%s,%s" % (ident, status))
say("closed", 1 if closed else 0)
