#!/usr/bin/python3
"""Rounds of silent connections from one address, one more each round than
recognition keeps from an address: the oldest of each round is evicted.
Prints key=value lines.

    evicted_peers.py HOST PORT ROUNDS KEPT

Each round opens KEPT + 1 connections that send nothing and waits (at most
10 s) until one of them ends: "round=<index>,<which ended first>,<ms>".
Last "done=1"."""
import select
import socket
import sys
import time

from peer_support import say

host, port, rounds, kept = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])

for index in range(rounds):
    sockets = []
    for _ in range(kept + 1):
        sockets.append(socket.create_connection((host, port), timeout=30))
    start = time.time()
    first = -1
    while first < 0 and time.time() - start < 10:
        readable, _, _ = select.select(sockets, [], [], 0.5)
        for s in readable:
            try:
                data = s.recv(1)
            except OSError:
                data = b""
            if not data:
                first = sockets.index(s)
                break
    say("round", "%d,%d,%d" % (index, first, int((time.time() - start) * 1000)))
    for s in sockets:
        s.close()
say("done", 1)
