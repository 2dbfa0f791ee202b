"""A holder of a File's data over TLS with a PKI peer's certificate: it
answers the data request as a peer would, except for the first data
request, which gets the fault the mode names. Byte i of the data is
(131 i + 7) mod 251. Prints port=<n>, then request=<Range>,<OV-data-valid>
for each request.

usage: data_holder.py <pki> <name> <size> <mode>
modes: normal, short, norange, outside, badmd5, nomd5, cut, error (a 503
without body), always (every answer a 503), and idleclose: every answer
keeps the connection by its headers, but the holder closes it once the
answer is sent, as a peer whose idle connection times out."""
import base64
import hashlib
import http.server
import os
import ssl
import sys
import threading

from peer_support import say

PKI, NAME, SIZE, MODE = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
lock = threading.Lock()
first = [True]


def data(start, end):
    return bytes(((i * 131 + 7) % 251) for i in range(start, end + 1))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        text = self.headers.get("Range", "")
        say("request", "%s,%s" % (text, self.headers.get("OV-data-valid", "")))
        with lock:
            fault = MODE if first[0] else "normal"
            first[0] = False
        if MODE == "nomd5":
            fault = "nomd5"
        if MODE == "always":
            fault = "error"
        if fault == "error":
            self.send_response(503, "Service Unavailable")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start, end = 0, SIZE - 1
        if text.startswith("bytes="):
            a, b = text[6:].split("-")
            start, end = int(a), min(int(b), SIZE - 1)
        if fault == "short":
            start, end = start + 1000, end - 1000
        if fault == "outside":
            start, end = end + 1, min(end + 100, SIZE - 1)
        body = data(start, end)
        md5 = base64.b64encode(hashlib.md5(body).digest()).decode()
        if fault == "badmd5":
            md5 = base64.b64encode(hashlib.md5(body + b"x").digest()).decode()
        self.send_response(200 if fault == "norange" else 206, "OK")
        if fault != "norange":
            self.send_header("Content-range", "bytes %d-%d/%d" % (start, end, SIZE))
        if fault != "nomd5":
            self.send_header("Content-MD5", md5)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if fault == "cut":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(body)
        if MODE == "idleclose":
            self.wfile.flush()
            self.close_connection = True


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(PKI, NAME + ".pem"), os.path.join(PKI, NAME + ".key"))
context.load_verify_locations(os.path.join(PKI, "trusted.pem"))
context.verify_mode = ssl.CERT_REQUIRED
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
say("port", server.server_address[1])
server.serve_forever()
