# A raw HTTP peer for the client channel's tests: answers each request with
# the bytes scripted for its path (in pieces, with pauses), then keeps the
# connection or closes it. Prints its port on the first line.
import socket
import sys
import threading
import time

_PREFIX = b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Pad: "
HEAD_1024 = _PREFIX + b"a" * (1024 - len(_PREFIX) - 4) + b"\r\n\r\n"
assert len(HEAD_1024) == 1024


def long_head():
    text = b"HTTP/1.1 200 OK\r\nX-Pad: "
    return text + b"a" * (1024 - len(text))


CASES = {
    # path: (pieces, pause in seconds, close afterwards)
    "/split": ([b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", b"abcd", b"efghij"], 0.3, False),
    "/404": ([b"HTTP/1.1 404 Not Found\r\n\r\n"], 0, False),
    "/long-head": ([long_head()], 0, False),
    "/head-fits": ([HEAD_1024], 0, False),
    "/oversized": ([b"HTTP/1.1 200 OK\r\n" + b"X-Big: b\r\n" * 6000 + b"\r\n"], 0, False),
    "/keep": ([b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"], 0, False),
    "/close": ([b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"], 0, False),
    "/407": ([b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"], 0, False),
    "/500": ([b"HTTP/1.1 500 Internal Error\r\nContent-Length: 0\r\n\r\n"], 0, False),
    "/headers": ([b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Thing:  v w \r\n\r\n"], 0, False),
    "/to-close": ([b"HTTP/1.1 200 OK\r\n\r\nstreamed ", b"body"], 0.1, True),
    "/cut": ([b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"], 0, True),
    "/early-close": ([], 0, True),
    "/chunked": ([b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"], 0, False),
    "/chunked-length": ([b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\nok"], 0, False),
    "/negative-length": ([b"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"], 0, False),
    "/plus-length": ([b"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello"], 0, False),
    "/huge-length": ([b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"], 0, False),
    "/list-length": ([b"HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello"], 0, False),
    "/two-lengths": ([b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello"], 0, False),
    "/same-lengths": ([b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello"], 0, False),
    "/bare-lf": ([b"HTTP/1.1 200 OK\r\nContent-Length: 0\nX: y\r\n\r\n"], 0, False),
    "/no-colon": ([b"HTTP/1.1 200 OK\r\nContent-Length 0\r\n\r\n"], 0, False),
    "/bad-status": ([b"HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"], 0, False),
    "/extra": ([b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokEXTRA"], 0, False),
    "/no-content": ([b"HTTP/1.1 204 No Content\r\n\r\n"], 0, False),
}


def serve(conn):
    buffered = b""
    try:
        while True:
            while b"\r\n\r\n" not in buffered:
                data = conn.recv(65536)
                if not data:
                    return
                buffered += data
            end = buffered.index(b"\r\n\r\n") + 4
            request, buffered = buffered[:end], buffered[end:]
            path = request.split(b" ")[1].decode()
            if path == "/p" or path.startswith("/echo"):
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(request) + request)
                continue
            if path == "/slow":
                for byte in b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow":
                    conn.sendall(bytes([byte]))
                    time.sleep(0.02)
                continue
            pieces, pause, close = CASES[path]
            for i, piece in enumerate(pieces):
                if i and pause:
                    time.sleep(pause)
                conn.sendall(piece)
            if close:
                return
    except (OSError, KeyError):
        return
    finally:
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
