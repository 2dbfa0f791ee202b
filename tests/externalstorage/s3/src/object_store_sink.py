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
import socket
import sys

mode = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(2)
listener.settimeout(60)
port = listener.getsockname()[1]
print(port, flush=True)

conn, _ = listener.accept()
conn.settimeout(60)
data = b""
while b"\r\n\r\n" not in data:
    chunk = conn.recv(65536)
    if not chunk:
        sys.exit(1)
    data += chunk
head, rest = data.split(b"\r\n\r\n", 1)
lines = head.decode("latin-1").split("\r\n")
method, target = lines[0].split(" ")[0:2]
headers = {}
for line in lines[1:]:
    name, _, value = line.partition(":")
    headers[name.strip().lower()] = value.strip()
length = int(headers.get("content-length", "0"))
if mode == "stall":
    print("head", flush=True)
    sys.stdin.readline()
    conn.close()
    sys.exit(0)

out = open(sys.argv[2], "wb") if mode == "keep" else None
counted = len(rest)
if out:
    out.write(rest)
view = bytearray(1 << 20)
while counted < length:
    n = conn.recv_into(view)
    if n == 0:
        break
    counted += n
    if out:
        out.write(view[:n])
if out:
    out.close()


def answer(status, body, extra=""):
    conn.sendall(("HTTP/1.1 %s\r\n%sContent-Length: %d\r\n\r\n" % (status, extra, len(body))).encode() + body)


if mode == "keep":
    answer("200 OK", b"<Stored>" + b"s" * 400 + b"</Stored>")
    conn.close()
    print("%s %s %d\t%s" % (method, target, counted, "\t".join(lines[1:])), flush=True)
elif mode == "count":
    answer("200 OK", b"")
    conn.close()
    print("%s %d" % (headers.get("content-length", "-"), counted), flush=True)
elif mode == "status":
    answer("%s Refused" % sys.argv[2], b"<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>")
    conn.close()
    print("%d" % counted, flush=True)
elif mode == "redirect":
    answer("307 Temporary Redirect", b"", "Location: http://127.0.0.1:%d/moved?sig=elsewhere\r\n" % port)
    conn.close()
    sys.stdin.readline()
    listener.setblocking(False)
    try:
        again, _ = listener.accept()
        print("followed", flush=True)
        again.close()
    except BlockingIOError:
        print("not-followed", flush=True)
