#!/usr/bin/python3
# A hostile BitTorrent peer on raw sockets: it connects to a host's shared
# port, handshakes for one torrent, then breaks the wire in one way per
# connection and reports what the host did.
#   hostile_peer.py <host> <port> <infohash hex> <size> <piece length> <data file> <case>...
# For each case one line "<case> closed <ms>" (the host closed within the
# case's bound, <ms> after the hostile bytes were sent), "<case> open" (it
# kept the connection, keep-alives still accepted), or
# "<case> error <text>". Request cases add " served <n> <m>": n piece
# messages came back, m of them with the data file's bytes.
#   hostile_peer.py probe <host> <port> <pki or -> <name or -> <infohash hex>
# sends one handshake (over TLS with <name>'s certificate when a name is
# given) and prints "answer <bytes> [msg <id> <payload>] closed|open":
# how many handshake bytes came back, the first message after a whole
# handshake, and whether the host then closed within 5 s.
import os
import select
import socket
import struct
import sys
import time

PSTR = b'\x13BitTorrent protocol'


class Peer:
    def __init__(self, host, port, info_hash):
        self.sock = socket.create_connection((host, port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b''
        peer_id = b'-HP0001-' + os.urandom(12)
        self.sock.sendall(PSTR + bytes(8) + info_hash + peer_id)
        answer = self.read_exactly(68, 30)
        if answer is None or answer[:20] != PSTR or answer[28:48] != info_hash:
            raise RuntimeError('bad handshake answer %r' % (answer,))

    def read_exactly(self, n, seconds):
        deadline = time.time() + seconds
        while len(self.buf) < n:
            left = deadline - time.time()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return None
            try:
                data = self.sock.recv(1 << 16)
            except (ConnectionResetError, OSError):
                return None
            if not data:
                return None
            self.buf += data
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def messages(self, seconds):
        # Messages until the host closes (yields None) or the time is up.
        deadline = time.time() + seconds
        while True:
            head = self.read_exactly(4, max(0.0, deadline - time.time()))
            if head is None:
                yield 'closed' if self.closed() else None
                return
            (length,) = struct.unpack('>I', head)
            body = self.read_exactly(length, 30) if length else b''
            if body is None:
                yield 'closed'
                return
            yield body

    def closed(self):
        ready, _, _ = select.select([self.sock], [], [], 0)
        if not ready:
            return False
        try:
            data = self.sock.recv(1 << 16)
        except (ConnectionResetError, OSError):
            return True
        if not data:
            return True
        self.buf += data
        return False

    def send(self, data):
        try:
            self.sock.sendall(data)
            return True
        except (BrokenPipeError, ConnectionResetError, OSError):
            return False

    # Waits up to aSeconds for the host to close; the elapsed ms or None.
    def wait_closed(self, seconds):
        start = time.time()
        for body in self.messages(seconds):
            if body == 'closed':
                return int((time.time() - start) * 1000)
            if body is None:
                return None
        return None


def frame(message_id, payload=b'', length=None):
    if length is None:
        length = 1 + len(payload)
    return struct.pack('>IB', length, message_id) + payload


def request(index, offset, length):
    return frame(6, struct.pack('>III', index, offset, length))


class Torrent:
    def __init__(self, size, piece, data):
        self.size, self.piece, self.data = size, piece, data
        self.pieces = (size + piece - 1) // piece
        self.bitfield_bytes = (self.pieces + 7) // 8

    def piece_length(self, index):
        return min(self.piece, self.size - index * self.piece)

    def full_bitfield(self):
        bits = bytearray(self.bitfield_bytes)
        for i in range(self.pieces):
            bits[i // 8] |= 0x80 >> (i % 8)
        return bytes(bits)

    def block(self, index, offset, length):
        with open(self.data, 'rb') as f:
            f.seek(index * self.piece + offset)
            return f.read(length)


def unchoked(peer, seconds=60):
    # Interested, then waits for the host's chokers to unchoke it: a choked
    # peer's requests are not answered at all.
    peer.send(frame(2))
    for body in peer.messages(seconds):
        if body is None or body == 'closed':
            return False
        if body and body[0] == 1:
            return True
    return False


def closes(peer, data, seconds=1.0):
    peer.send(data)
    return peer.wait_closed(seconds)


def stays_open(peer):
    # Still there: a keep-alive goes through and nothing closes for a second.
    if not peer.send(struct.pack('>I', 0)):
        return False
    return peer.wait_closed(1.0) is None


def report(name, elapsed, extra=''):
    if elapsed is None:
        print('%s open%s' % (name, extra), flush=True)
    else:
        print('%s closed %d%s' % (name, elapsed, extra), flush=True)


def served(peer, torrent, seconds):
    # Piece messages back within the time: (count, count equal to the data).
    count = good = 0
    for body in peer.messages(seconds):
        if body is None or body == 'closed':
            break
        if body[0] == 7:
            index, offset = struct.unpack('>II', body[1:9])
            count += 1
            if torrent.block(index, offset, len(body) - 9) == body[9:]:
                good += 1
    return count, good


def many_requests(peer, torrent, kind):
    # 10^5 requests the host must drop, then (when it holds the data) one it
    # must serve.
    batch = []
    for i in range(100000):
        if kind == 'missing':
            index = torrent.pieces + i % 7 if i % 2 else i % torrent.pieces
            batch.append(request(index, 0, 16384))
        else:
            index = i % torrent.pieces
            length = torrent.piece_length(index)
            choice = i % 3
            if choice == 0:
                batch.append(request(index, length - 100, 16384))
            elif choice == 1:
                batch.append(request(index, length, 1))
            else:
                batch.append(request(index, 0, 0))
        if len(batch) == 2000:
            if not peer.send(b''.join(batch)):
                return None
            batch = []
    if batch and not peer.send(b''.join(batch)):
        return None
    if kind == 'past':
        peer.send(request(0, 16384, 16384))
    return served(peer, torrent, 3.0)


def wrong_bytes(peer, torrent):
    # Claims every piece, unchokes, and answers every request with bytes
    # that are not the torrent's; the host must close it.
    peer.send(frame(5, torrent.full_bitfield()) + frame(1))
    start = time.time()
    blocks = 0
    for body in peer.messages(60):
        if body == 'closed':
            return int((time.time() - start) * 1000), blocks
        if body is None:
            return None, blocks
        if body and body[0] == 6:
            index, offset, length = struct.unpack('>III', body[1:13])
            good = torrent.block(index, offset, length)
            bad = bytes((b ^ 0x5A) for b in good) if good else bytes(length)
            if not peer.send(frame(7, struct.pack('>II', index, offset) + bad)):
                return int((time.time() - start) * 1000), blocks
            blocks += 1
    return None, blocks


def run_case(name, peer, torrent):
    n = torrent.pieces
    b = torrent.bitfield_bytes
    if name == 'prefix-ffffffff':
        report(name, closes(peer, struct.pack('>I', 0xFFFFFFFF) + b'\x07'))
    elif name == 'prefix-7fffffff':
        report(name, closes(peer, struct.pack('>I', 0x7FFFFFFF) + b'\x07'))
    elif name == 'bitfield-long':
        report(name, closes(peer, frame(5, bytes(b + 1))))
    elif name == 'bitfield-short':
        report(name, closes(peer, frame(5, bytes(b - 1))))
    elif name == 'have-N':
        elapsed = closes(peer, frame(4, struct.pack('>I', n)))
        report(name, elapsed if elapsed is not None or not stays_open(peer) else None)
    elif name == 'have-ffffffff':
        elapsed = closes(peer, frame(4, struct.pack('>I', 0xFFFFFFFF)))
        report(name, elapsed if elapsed is not None or not stays_open(peer) else None)
    elif name in ('requests-missing', 'requests-past'):
        if not unchoked(peer):
            print('%s error never unchoked' % name, flush=True)
            return
        result = many_requests(peer, torrent, name[len('requests-'):])
        if result is None:
            report(name, 0)
            return
        count, good = result
        elapsed = None if stays_open(peer) else 0
        report(name, elapsed, ' served %d %d' % (count, good))
    elif name == 'request-131073':
        if not unchoked(peer):
            print('%s error never unchoked' % name, flush=True)
            return
        report(name, closes(peer, request(0, 0, 131073)))
    elif name == 'wrong-bytes':
        elapsed, blocks = wrong_bytes(peer, torrent)
        report(name, elapsed, ' blocks %d' % blocks)
    else:
        print('%s error unknown case' % name, flush=True)


def probe(host, port, pki, name, info_hash):
    raw = socket.create_connection((host, port), timeout=30)
    if name != '-':
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from peer_support import client_context
        sock = client_context(pki, name).wrap_socket(raw)
    else:
        sock = raw
    sock.sendall(PSTR + bytes(8) + info_hash + b'-HP0001-' + os.urandom(12))
    sock.settimeout(0.2)
    data = b''
    closed = False
    deadline = time.time() + 5
    while time.time() < deadline:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        data += chunk
    line = 'answer %d' % min(len(data), 68)
    if len(data) >= 68 and data[20:28] != bytes(8):
        line += ' reserved-not-zero'
    rest = data[68:]
    if len(rest) >= 5:
        (length,) = struct.unpack('>I', rest[:4])
        line += ' msg %d %s' % (rest[4], rest[5:4 + length].decode('latin-1'))
    print(line + (' closed' if closed else ' open'), flush=True)
    return 0


def main():
    if sys.argv[1] == 'probe':
        return probe(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], bytes.fromhex(sys.argv[6]))
    host, port, info_hash = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3])
    torrent = Torrent(int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
    for name in sys.argv[7:]:
        try:
            peer = Peer(host, port, info_hash)
        except Exception as e:  # the case's line says what went wrong
            print('%s error %s' % (name, e), flush=True)
            continue
        run_case(name, peer, torrent)
        peer.sock.close()
    print('done', flush=True)
    return 0


sys.exit(main())
