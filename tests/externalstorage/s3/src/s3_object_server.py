"""An object store stand-in on 127.0.0.1 for the S3 downloader's tests.

Usage: s3_object_server.py OBJECT MODE. Prints "PORT <n>", then for every
request "REQUEST <method> <path>" and one "HEADER <name>: <value>" line per
request header, then answers GETs as MODE says:
  ok            200, the object with its Content-Length
  short         200, the object without its last 16 bytes, announced so
  short-close   200, the same without Content-Length, ended by closing
  long          200, the object and 16 more bytes, announced so
  long-close    200, the same without Content-Length
  missing       404 with an S3 error document
  redirect      307 to /elsewhere on this server (which would answer ok)
Serves until it is killed.
"""
import http.server
import sys


class Store(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        print("REQUEST %s %s" % (self.command, self.path), flush=True)
        for name, value in self.headers.items():
            print("HEADER %s: %s" % (name, value), flush=True)
        mode = self.server.mode
        with open(self.server.object, "rb") as f:
            body = f.read()
        if self.path == "/elsewhere":
            mode = "ok"
        if mode == "missing":
            text = b"<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>"
            self.send_response(404)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)
            return
        if mode == "redirect":
            self.send_response(307)
            self.send_header("Location", "http://127.0.0.1:%d/elsewhere?sig=secret" % self.server.server_address[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        announced = True
        if mode.startswith("short"):
            body = body[:-16]
        elif mode.startswith("long"):
            body = body + b"\x00" * 16
        if mode.endswith("-close"):
            announced = False
            self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if announced:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Store)
    server.object = sys.argv[1]
    server.mode = sys.argv[2]
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
