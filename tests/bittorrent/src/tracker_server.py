"""A one-announce HTTP tracker on 127.0.0.1 for the tracker client's tests.

Prints "PORT <n>", answers one GET with the bencoded bytes given in hex
(argument 1), then prints "REQUEST <hex>" with the request line and headers
exactly as they arrived, and exits.
"""
import binascii
import http.server
import sys


class Recorder:
    """Keeps every byte the request's parser reads."""

    def __init__(self, stream):
        self.stream = stream
        self.seen = b""

    def readline(self, *args):
        line = self.stream.readline(*args)
        self.seen += line
        return line

    def read(self, *args):
        data = self.stream.read(*args)
        self.seen += data
        return data

    def close(self):
        self.stream.close()


class Tracker(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def setup(self):
        super().setup()
        self.rfile = Recorder(self.rfile)

    def do_GET(self):
        raw = self.rfile.seen
        answer = binascii.unhexlify(sys.argv[1])
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
        self.server.received = raw

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Tracker)
    server.received = b""
    server.timeout = 60
    print("PORT %d" % server.server_address[1], flush=True)
    server.handle_request()
    print("REQUEST " + binascii.hexlify(server.received).decode(), flush=True)
    server.server_close()


if __name__ == "__main__":
    main()
