#!/usr/bin/python3
"""A hostile tunnel opener: speaks to a host's shared port as the opener of
a multiplexed tunnel and does what a well-behaved peer would not. Prints
key=value lines.

    mux_peer.py HOST PORT PKI SYNS GO-FILE

First a tunnel over plain TCP (no certificate), its signature and a SYN
dribbled a byte at a time; then one over TLS with bob's certificate: the
signature in one record, a SYN dribbled, FIN and RST for ids the host
does not know, an empty payload and then a stream's start, dribbled, on
the channel, and SYNS SYNs for ids of the host's own that it never asked
for, sent without reading; "ready=1", and once GO-FILE exists the answers
are read and a last channel is opened."""
import socket
import sys

from peer_support import (SMUX_FIN, SMUX_RST, SMUX_SIGNATURE, SMUX_SYN, SmuxTunnel, connect_tls, say, send,
                          smux_answered, smux_payload, smux_word, wait_for_go)

host, port, pki, syns, go_file = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5]

# A master in the clear: no peer id for the map.
plain = SmuxTunnel(socket.create_connection((host, port), timeout=30))
plain.dribble(SMUX_SIGNATURE + smux_word(2 | SMUX_SYN))
frame = plain.wait(smux_answered(2), 30)
say("plain", frame[0] if frame else ("closed" if plain.closed else "none"))
plain.s.close()

# Over TLS the signature goes in one record: the shared port judges what
# one record holds.
tunnel = SmuxTunnel(connect_tls(host, port, pki, "bob", timeout=30))
tunnel.s.sendall(SMUX_SIGNATURE)
tunnel.dribble(smux_word(2 | SMUX_SYN))
frame = tunnel.wait(smux_answered(2), 30)
say("dribbled", frame[0] if frame else "none")

# Ids the host never heard of, its own parity and the opener's.
tunnel.s.sendall(b"".join(smux_word(i | bit) for i, bit in ((100, SMUX_FIN), (102, SMUX_RST), (9, SMUX_FIN),
                                                             (11, SMUX_RST))))
tunnel.s.sendall(smux_word(4 | SMUX_SYN))
frame = tunnel.wait(smux_answered(4), 30)
say("after_unknown", frame[0] if frame else ("closed" if tunnel.closed else "none"))

# An empty payload, then a stream's start, dribbled, on the same channel:
# the host's XML stream answers on it.
tunnel.s.sendall(smux_payload(2, b""))
tunnel.dribble(smux_payload(2, b"<stream>"))
got = b""
while b"<stream" not in got:
    frame = tunnel.wait(lambda f: f[1] == 2, 30)
    if not frame or frame[0] != "payload":
        break
    got += frame[2]
say("stream", "1" if b"<stream" in got else "0:" + (frame[0] if frame else "none"))

# SYNs for the host's own (odd) ids that it never asked for, unread.
flood = b"".join(smux_word((3 + 2 * (i % 127)) | SMUX_SYN) for i in range(127))
batch = flood * 64
sent = 0
while sent < syns:
    n = min(len(batch) // 4, syns - sent)
    if send(tunnel.s, batch[:4 * n], 120) < 4 * n:
        break
    sent += n
say("syns", sent)
wait_for_go(go_file, 120)

rsts = 0
tunnel.s.sendall(smux_word(6 | SMUX_SYN))
while True:
    frame = tunnel.wait(lambda f: f[0] == "rst" or (f[1] == 6 and f[0] != "payload"), 60)
    if not frame:
        break
    if frame[1] == 6:
        break
    rsts += 1
say("rsts", rsts)
say("after_flood", frame[0] if frame else ("closed" if tunnel.closed else "none"))
tunnel.s.close()
