"""A tunnel frame server for the engine's tunnel mode: accepts one TCP
connection at a time on 127.0.0.1, marks it ready with a control frame of
port 1, sends each frame it reads as a UDP datagram from its own socket
and each datagram it receives back as a frame. Says its ports as
tcp_port=N and udp_port=N, and the frames relayed each way as
relayed=OUT,IN after every change."""
import select
import socket
import struct

from peer_support import say

HEADER = 8
READY = bytes([0x80, HEADER, 0, 0, 0, 0, 0, 1])


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", 0))
    say("tcp_port", listener.getsockname()[1])
    say("udp_port", udp.getsockname()[1])
    client = None
    pending = b""
    out = back = 0
    while True:
        ready, _, _ = select.select([listener, udp] + ([client] if client else []), [], [])
        if listener in ready:
            if client:
                client.close()
            client, _ = listener.accept()
            client.setblocking(True)
            client.sendall(READY)
            pending = b""
        if udp in ready:
            datagram, (host, port) = udp.recvfrom(65536)
            if client:
                header = struct.pack("!H4sH", (len(datagram) + HEADER) & 0x0FFF, socket.inet_aton(host), port)
                client.sendall(header + datagram)
                back += 1
                say("relayed", "%d,%d" % (out, back))
        if client and client in ready:
            chunk = client.recv(65536)
            if not chunk:
                client.close()
                client = None
                continue
            pending += chunk
            while len(pending) >= HEADER:
                length, address, port = struct.unpack("!H4sH", pending[:HEADER])
                if length < HEADER or len(pending) < length:
                    break
                udp.sendto(pending[HEADER:length], (socket.inet_ntoa(address), port))
                pending = pending[length:]
                out += 1
            say("relayed", "%d,%d" % (out, back))


if __name__ == "__main__":
    main()
