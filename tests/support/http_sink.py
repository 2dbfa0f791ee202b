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

from one_request_server import OneRequest

args = sys.argv[1].split(":")
mode = args[0]
server = OneRequest()
server.accept()
conn = server.conn
if mode == "count":
    counted = server.read_body()
    body = "%s %d %s %s" % (server.headers.get("content-length", "-"), counted, server.method,
                            server.headers.get("content-type", "-"))
    server.answer("200 OK", body.encode())
    conn.close()
elif mode == "redirect":
    # The whole body first: unread bytes would reset the connection.
    server.read_body()
    server.redirect("/moved")
elif mode == "refuse":
    server.answer("403 Forbidden", b"denied")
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
    server.stall()
