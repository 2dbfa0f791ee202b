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
"""
import socket
import sys

mode = sys.argv[1]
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
elif mode == "stall":
    print("head", flush=True)
    sys.stdin.readline()
    conn.close()
