"""A one-request object store on 127.0.0.1 for the S3 uploader's tests.

Prints its port, takes one request, reads its body to its Content-Length
and answers by its mode, then prints one line about what it got:
  keep PATH  stores the body in PATH and answers 200 with a body longer than
             what the uploader logs; prints "<method> <target> <counted>"
             followed by the request's header lines, tab-separated.
  count      counts the body without keeping it; answers 200 and prints
             "<Content-Length> <counted>".
  status N   answers N with an S3 error body; prints "<counted>".
  stall      prints "head" once the head is in, then reads nothing more
             until a line comes on stdin.
  redirect   answers 307 to another path of this server; once a line comes
             on stdin prints "followed" when a second connection came,
             else "not-followed".
"""
import sys

from one_request_server import OneRequest

mode = sys.argv[1]
server = OneRequest()
server.accept()
if mode == "stall":
    server.stall()
    sys.exit(0)

out = open(sys.argv[2], "wb") if mode == "keep" else None
counted = server.read_body(out)
if out:
    out.close()

if mode == "keep":
    server.answer("200 OK", b"<Stored>" + b"s" * 400 + b"</Stored>")
    server.conn.close()
    print("%s %s %d\t%s" % (server.method, server.target, counted, "\t".join(server.header_lines)), flush=True)
elif mode == "count":
    server.answer("200 OK", b"")
    server.conn.close()
    print("%s %d" % (server.headers.get("content-length", "-"), counted), flush=True)
elif mode == "status":
    server.answer("%s Refused" % sys.argv[2],
                  b"<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>")
    server.conn.close()
    print("%d" % counted, flush=True)
elif mode == "redirect":
    server.redirect("/moved?sig=elsewhere")
