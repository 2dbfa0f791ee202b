"""What the tests' one-request HTTP servers on 127.0.0.1 share.

A server listens on a free port, prints it as its first line, takes one
connection and reads the request's head; the script then answers by its
mode. Lines on stdout tell the test what happened, lines on stdin say
when to go on.
"""
import socket
import sys


class OneRequest:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(2)
        self.listener.settimeout(60)
        self.port = self.listener.getsockname()[1]
        print(self.port, flush=True)

    def accept(self):
        """Takes the connection and its head; exits when the head never
        comes whole."""
        self.conn, _ = self.listener.accept()
        self.conn.settimeout(60)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.conn.recv(65536)
            if not chunk:
                sys.exit(1)
            data += chunk
        head, self.rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        self.method, self.target = (lines[0].split(" ") + [""])[0:2]
        self.header_lines = lines[1:]
        self.headers = {}
        for line in self.header_lines:
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()

    def length(self):
        return int(self.headers.get("content-length", "0"))

    def read_body(self, out=None):
        """Reads the body to its Content-Length (or the close), into out
        when given; the number of bytes read."""
        counted = len(self.rest)
        if out:
            out.write(self.rest)
        view = bytearray(1 << 20)
        while counted < self.length():
            n = self.conn.recv_into(view)
            if n == 0:
                break
            counted += n
            if out:
                out.write(view[:n])
        return counted

    def answer(self, status, body, extra=""):
        self.conn.sendall(("HTTP/1.1 %s\r\n%sContent-Length: %d\r\n\r\n" % (status, extra, len(body))).encode()
                          + body)

    def stall(self):
        """Says the head is in, then reads nothing more until told."""
        print("head", flush=True)
        sys.stdin.readline()
        self.conn.close()

    def redirect(self, path):
        """Answers 307 to path on this server; once told, says whether the
        client came again."""
        self.answer("307 Temporary Redirect", b"", "Location: http://127.0.0.1:%d%s\r\n" % (self.port, path))
        self.conn.close()
        sys.stdin.readline()
        # A followed redirect connected before the client finished: the
        # kernel holds it in the backlog even when not yet accepted.
        self.listener.setblocking(False)
        try:
            again, _ = self.listener.accept()
            print("followed", flush=True)
            again.close()
        except BlockingIOError:
            print("not-followed", flush=True)
