"""A raw-socket BitTorrent peer for the handshake tests.

connect PORT HASHHEX PEERHEX RESERVEDHEX: connects to 127.0.0.1:PORT, sends
its 68-byte handshake at once, then prints in hex everything it receives
until the other side closes (or 10 s pass).
accept HASHHEX PEERHEX RESERVEDHEX: listens on 127.0.0.1, prints its port,
reads the connector's 68 bytes, answers with its own 68, sends a
keep-alive, and prints in hex the 68 bytes it read.
"""
import socket
import sys

PREFIX = b"\x13BitTorrent protocol"


def read_all(sock):
    sock.settimeout(10)
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        pass
    return data


def read_exactly(sock, n):
    sock.settimeout(10)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def main():
    role = sys.argv[1]
    if role == "connect":
        port, info, peer, reserved = int(sys.argv[2]), *map(bytes.fromhex, sys.argv[3:6])
        sock = socket.create_connection(("127.0.0.1", port))
        sock.sendall(PREFIX + reserved + info + peer)
        print(read_all(sock).hex(), flush=True)
    else:
        info, peer, reserved = map(bytes.fromhex, sys.argv[2:5])
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        print(server.getsockname()[1], flush=True)
        sock, _ = server.accept()
        got = read_exactly(sock, 68)
        sock.sendall(PREFIX + reserved + info + peer + b"\0\0\0\0")
        print(got.hex(), flush=True)
        read_all(sock)


main()
