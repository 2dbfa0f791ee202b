#!/usr/bin/python3
"""A scripted HTTP proxy on 127.0.0.1 for the "httpproxy" mechanism tests.

standin_proxy.py MODE LOG REALM [forward]
  Challenges name REALM. Prints "PORT <n>" once listening, then serves until killed.
  With "forward", a tunnel that got 200 is joined to the host and port its
  CONNECT named instead of echoing.
  Every request head is appended to LOG as a line
  "REQ <connection number> <monotonic seconds> <head bytes in hex>",
  and the end of each connection as "CLOSED <connection number>".

MODE (a request with the right "Proxy-Authorization" always gets 200,
after which the connection echoes what it receives):
  open            200 at once
  deny            403
  basic:U:P       407 "Basic" until "Basic base64(U:P)" comes; keep-alive
  basicclose:U:P  as basic, but every 407 closes its connection
  basicdrop:U:P   as basic, but the connection is closed right after the
                  first 407 without saying so
  negotiate       407 offering only "Negotiate"
  multi:U:P       407 offering "Basic" first and "Negotiate" after it
  sha256:U:P      407 offering "Digest" with SHA-256 first, then "Basic"
  basic401:U:P    as basic, but wrong credentials get 401 (as tinyproxy)
"""
import base64
import socket
import sys
import threading
import time

mode = sys.argv[1]
log_path = sys.argv[2]
realm = sys.argv[3]
forward = len(sys.argv) > 4 and sys.argv[4] == "forward"
kind, _, creds = mode.partition(":")
expected = None
if creds:
    expected = "Basic " + base64.b64encode(creds.encode()).decode()
log_lock = threading.Lock()
counter = [0]


def log(conn, head):
    with log_lock:
        with open(log_path, "a") as f:
            f.write("REQ %d %.6f %s\n" % (conn, time.monotonic(), head.encode("latin-1").hex()))


def read_head(sock, buf):
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(4096)
        if not chunk:
            return None, b""
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    return head.decode("latin-1") + "\r\n\r\n", rest


def header(head, name):
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


def join(sock, head, buf):
    """Relays between sock and the CONNECT target until either side ends."""
    target = head.split("\r\n", 1)[0].split(" ")[1]
    host, _, port = target.rpartition(":")
    far = socket.create_connection((host.strip("[]"), int(port)), timeout=30)
    far.settimeout(None)
    if buf:
        far.sendall(buf)

    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    back = threading.Thread(target=pump, args=(far, sock), daemon=True)
    back.start()
    pump(sock, far)
    back.join()
    far.close()


def challenge(sock, close):
    body = b"auth needed"
    lines = ["HTTP/1.1 407 Proxy Authentication Required"]
    if kind == "negotiate":
        lines.append("Proxy-Authenticate: Negotiate")
    else:
        if kind == "sha256":
            lines.append('Proxy-Authenticate: Digest realm="%s", nonce="abc", algorithm=SHA-256, qop="auth"' % realm)
        lines.append('Proxy-Authenticate: Basic realm="%s"' % realm)
        if kind == "multi":
            lines.append("Proxy-Authenticate: Negotiate")
    lines.append("Content-Length: %d" % len(body))
    lines.append("Proxy-Connection: close" if close else "Proxy-Connection: keep-alive")
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)


def serve(sock):
    with log_lock:
        counter[0] += 1
        conn = counter[0]
    buf = b""
    try:
        while True:
            head, buf = read_head(sock, buf)
            if head is None:
                return
            log(conn, head)
            auth = header(head, "Proxy-Authorization")
            if kind == "deny":
                sock.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                continue
            if kind == "open" or (expected is not None and auth == expected):
                sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if forward:
                    join(sock, head, buf)
                    return
                while True:
                    data = buf or sock.recv(4096)
                    buf = b""
                    if not data:
                        return
                    sock.sendall(data)
            if kind == "basic401" and auth is not None:
                sock.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n")
                continue
            if kind == "basicclose":
                challenge(sock, True)
                return
            challenge(sock, False)
            if kind == "basicdrop" and conn == 1:
                sock.shutdown(socket.SHUT_RDWR)
                return
    except OSError:
        pass
    finally:
        sock.close()
        with log_lock:
            with open(log_path, "a") as f:
                f.write("CLOSED %d\n" % conn)


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print("PORT %d" % listener.getsockname()[1], flush=True)


while True:
    sock, _ = listener.accept()
    threading.Thread(target=serve, args=(sock,), daemon=True).start()
