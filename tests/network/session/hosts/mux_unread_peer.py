#!/usr/bin/python3
"""A tunnel opener with a channel the host's side never reads. Prints
key=value lines.

    mux_unread_peer.py HOST PORT PKI BYTES

Over TLS with bob's certificate: the signature and a keep-alive (the
host's tick starts with it), channel 2 opened, and on it "@lab/unread"
(the lab holds such connections unread) followed by BYTES more in frames
of 4096, sent as the host takes them; then the host's RST for channel 2
is awaited, and a new channel 4 must still open and answer an XML
stream's start."""
import sys
import time

from peer_support import (SMUX_KEEP_ALIVE, SMUX_SIGNATURE, SMUX_SYN, SmuxTunnel, connect_tls, say, send,
                          smux_answered, smux_payload, smux_word)

host, port, pki, count = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])

tunnel = SmuxTunnel(connect_tls(host, port, pki, "bob", timeout=30))
tunnel.s.sendall(SMUX_SIGNATURE + smux_word(SMUX_KEEP_ALIVE) + smux_word(2 | SMUX_SYN))
frame = tunnel.wait(smux_answered(2), 30)
say("opened", frame[0] if frame else ("closed" if tunnel.closed else "none"))

bulk = smux_payload(2, b"@lab/unread") + b"".join(smux_payload(2, bytes([65 + i % 26]) * 4096)
                                                  for i in range(count // 4096))
sent = send(tunnel.s, bulk, 120)
say("sent", 1 if sent == len(bulk) else 0)

start = time.time()
frame = tunnel.wait(lambda f: f[1] == 2 and f[0] in ("rst", "fin"), 90)
say("reset", frame[0] if frame else ("closed" if tunnel.closed else "none"))
say("reset_after_s", "%.1f" % (time.time() - start))

tunnel.s.sendall(smux_word(4 | SMUX_SYN))
frame = tunnel.wait(smux_answered(4), 30)
say("after_reset", frame[0] if frame else ("closed" if tunnel.closed else "none"))
tunnel.s.sendall(smux_payload(4, b"<stream>"))
got = b""
while b"<stream" not in got:
    frame = tunnel.wait(lambda f: f[1] == 4, 30)
    if not frame or frame[0] != "payload":
        break
    got += frame[2]
say("stream", "1" if b"<stream" in got else "0:" + (frame[0] if frame else "none"))
tunnel.s.close()
