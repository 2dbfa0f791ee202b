"""One-connection HTTP server on 127.0.0.1 for the http: channel tests.

Prints its port, takes one request and answers by its mode:
  count    reads the body to its Content-Length, counting bytes without
           keeping them; answers 200 with "<Content-Length> <counted>
           <method> <Content-Type>" as the body.
  redirect answers 307 with a Location to a path on the same server; once
           a line comes on stdin (the client is done) prints "followed"
           when a second connection came, else "not-followed".
  refuse   answers 403 after the head, without reading the body.
  stall    prints "head" once the head is in, then reads nothing more
           until a line comes on stdin.
Modes that answer a body whose byte at offset o is o % 251, their
arguments after colons:
  body:FRAMING:LENGTH[:SENT]  FRAMING is "length" (a Content-Length),
           "chunked" (chunks of changing sizes, then the last chunk) or
           "close" (the close ends it); only SENT bytes of the body go
           when given, then the connection closes. Prints "blocked N"
           when N bytes went and the client took nothing for 2 s (once
           per stall), "reset N" when the client closed first, then
           "done N".
  silent:SENT  announces twice SENT bytes, sends SENT and says nothing
           more until a line comes on stdin.
  trickle:PIECES:MS  sends PIECES pieces of 1000 bytes, one every MS ms.
"""
import socket
import sys

import time

args = sys.argv[1].split(":")
mode = args[0]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(2)
listener.settimeout(60)
port = listener.getsockname()[1]
print(port, flush=True)


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return (lines[0].split(" ")[0], headers), rest


def answer(conn, status, body):
    conn.sendall(("HTTP/1.1 %s\r\nContent-Length: %d\r\n\r\n" % (status, len(body))).encode() + body)


conn, _ = listener.accept()
conn.settimeout(60)
request, rest = read_head(conn)
if mode == "count":
    method, headers = request
    length = int(headers.get("content-length", "0"))
    counted = len(rest)
    view = bytearray(1 << 20)
    while counted < length:
        n = conn.recv_into(view)
        if n == 0:
            break
        counted += n
    body = "%s %d %s %s" % (headers.get("content-length", "-"), counted, method,
                            headers.get("content-type", "-"))
    answer(conn, "200 OK", body.encode())
    conn.close()
elif mode == "redirect":
    # The whole body first: unread bytes would reset the connection.
    got = len(rest)
    while got < int(request[1].get("content-length", "0")):
        chunk = conn.recv(65536)
        if not chunk:
            break
        got += len(chunk)
    conn.sendall(("HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:%d/moved\r\n"
                  "Content-Length: 0\r\n\r\n" % port).encode())
    conn.close()
    sys.stdin.readline()
    # A followed redirect connected before the client finished: the
    # kernel holds it in the backlog even when not yet accepted.
    listener.setblocking(False)
    try:
        again, _ = listener.accept()
        print("followed", flush=True)
        again.close()
    except BlockingIOError:
        print("not-followed", flush=True)
elif mode == "refuse":
    answer(conn, "403 Forbidden", b"denied")
    conn.shutdown(socket.SHUT_WR)
    # Let the client see the answer before the unread body resets the line.
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
    conn.close()
elif mode in ("body", "silent", "trickle"):
    block = bytes(i % 251 for i in range(251 * 4096))
    view = memoryview(block)

    def send_body(length, chunk_sizes=None):
        """Sends bytes [0, length) of the pattern; chunk_sizes frames them."""
        sent = 0
        stalled = False
        conn.settimeout(2)
        sizes = chunk_sizes or [len(block)]
        turn = 0
        while sent < length:
            size = min(sizes[turn % len(sizes)], length - sent)
            turn += 1
            piece = bytearray()
            at = sent
            while len(piece) < size:
                start = at % len(block)
                take = min(len(block) - start, size - len(piece))
                piece += view[start:start + take]
                at += take
            if chunk_sizes:
                piece = b"%x\r\n" % size + piece + b"\r\n"
            out = memoryview(piece)
            while len(out):
                try:
                    n = conn.send(out)
                except socket.timeout:
                    if not stalled:
                        print("blocked %d" % sent, flush=True)
                        stalled = True
                    continue
                except OSError:
                    print("reset %d" % sent, flush=True)
                    return None
                stalled = False
                out = out[n:]
            sent += size
        return sent

    if mode == "body":
        framing, length = args[1], int(args[2])
        sent = int(args[3]) if len(args) > 3 else length
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        if framing == "length":
            head += "Content-Length: %d\r\n" % length
        elif framing == "chunked":
            head += "Transfer-Encoding: chunked\r\n"
        conn.sendall((head + "\r\n").encode())
        chunks = [1, 7, 4093, 65536, 100000] if framing == "chunked" else None
        done = send_body(sent, chunks)
        if done is not None:
            try:
                if chunks and sent == length:
                    conn.sendall(b"0\r\n\r\n")
                conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            print("done %d" % done, flush=True)
    elif mode == "silent":
        sent = int(args[1])
        conn.sendall(("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (2 * sent)).encode())
        send_body(sent)
        sys.stdin.readline()
    else:
        pieces, pause = int(args[1]), int(args[2]) / 1000.0
        conn.sendall(("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (pieces * 1000)).encode())
        for i in range(pieces):
            conn.sendall(block[(i * 1000) % 251:(i * 1000) % 251 + 1000])
            time.sleep(pause)
    conn.close()
elif mode == "stall":
    print("head", flush=True)
    sys.stdin.readline()
    conn.close()
