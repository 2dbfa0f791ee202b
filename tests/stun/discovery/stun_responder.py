#!/usr/bin/env python3
"""A STUN responder for the system's own request format: it answers only
Binding Requests of type 0x4001 (the plain 0x0001 gets nothing), with a
Binding Response 0x0101 carrying MAPPED-ADDRESS (the sender as seen here),
SOURCE-ADDRESS and CHANGED-ADDRESS (itself). Prints "ready" once bound.

usage: stun_responder.py ADDRESS PORT
"""
import socket
import struct
import sys


def address(attr, host, port):
    return struct.pack(">HHBBH4s", attr, 8, 0, 1, port, socket.inet_aton(host))


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    print("ready", flush=True)
    while True:
        data, (peer, peer_port) = sock.recvfrom(2048)
        if len(data) < 20:
            continue
        kind, length = struct.unpack(">HH", data[:4])
        if kind != 0x4001 or length + 20 > len(data):
            continue
        attrs = (address(0x0001, peer, peer_port) + address(0x0004, host, port) +
                 address(0x0005, host, port))
        sock.sendto(struct.pack(">HH", 0x0101, len(attrs)) + data[4:20] + attrs, (peer, peer_port))


if __name__ == "__main__":
    main()
