"""What the python peers of the network tests share: key=value lines for
the test to read, TLS clients of the test PKI, reading and sending on a
socket, the go file a waiting peer waits for, opening an XML stream, the
acknowledgements a host answers with and a multiplexed tunnel's frames.
CMake copies it beside the peers, which import it."""
import os
import re
import socket
import ssl
import struct
import time


def say(key, value):
    print("%s=%s" % (key, value), flush=True)


def client_context(pki, name=None):
    """A TLS client trusting the PKI's authorities, presenting name's
    certificate when a name is given."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.load_verify_locations(os.path.join(pki, "trusted.pem"))
    if name:
        context.load_cert_chain(os.path.join(pki, name + ".pem"), os.path.join(pki, name + ".key"))
    return context


def connect_tls(host, port, pki, name=None, timeout=30):
    raw = socket.create_connection((host, port), timeout=timeout)
    return client_context(pki, name).wrap_socket(raw)


def read(s, seconds, until=None, flags=0):
    """What arrives within seconds (or until the bytes match until), and
    whether the other side ended the connection."""
    s.settimeout(0.2)
    data = b""
    deadline = time.time() + seconds
    while time.time() < deadline:
        if until is not None and re.search(until, data, flags):
            return data, False
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        except (ssl.SSLError, OSError):
            return data, True
        if not chunk:
            return data, True
        data += chunk
    return data, False


def send(s, data, timeout):
    """Sends as much as the other side takes; the count sent."""
    sent = 0
    s.settimeout(timeout)
    try:
        while sent < len(data):
            sent += s.send(data[sent:sent + 65536])
    except (ssl.SSLError, OSError):
        pass
    return sent


def wait_for_go(go_file, seconds):
    """Says it is ready and waits (at most seconds) until the test made
    go_file."""
    say("ready", 1)
    deadline = time.time() + seconds
    while not os.path.exists(go_file) and time.time() < deadline:
        time.sleep(0.02)


def greet(s, seconds, until=None):
    """Opens the stream and says what came back within seconds (or until
    it matches until)."""
    s.sendall(b"<stream>")
    answer, _ = read(s, seconds, until)
    say("greeting", answer.decode("latin-1"))
    return answer


ACK = re.compile(rb"<ack xmlns=\"urn:Ovelandi:Ack\">(.*?)</ack>", re.S)


def acks(data, value=rb"[^<]*"):
    """(id, status) of each acknowledgement in data, "-" where the id or
    status is not there or does not match value."""
    found = []
    for body in ACK.findall(data):
        ident = re.search(rb"<AcknowledgeID>(" + value + rb")</AcknowledgeID>", body)
        status = re.search(rb"<AcknowledgeStatus>(" + value + rb")</AcknowledgeStatus>", body)
        found.append((ident.group(1).decode() if ident else "-", status.group(1).decode() if status else "-"))
    return found


# Multiplexed tunnels: after the opener's signature, frames of a big-endian
# header word (bits 0-7 channel, 8 control, 9 SYN, 10 FIN, 11 RST, 13 long
# length with a second word, 14-31 the length) and the payload.
SMUX_SIGNATURE = b"@ovelandi/smux"
SMUX_SYN, SMUX_FIN, SMUX_RST, SMUX_CONTROL, SMUX_LONG = 0x200, 0x400, 0x800, 0x100, 0x2000
SMUX_KEEP_ALIVE = 0x1F00


def smux_word(word):
    return struct.pack(">I", word)


def smux_payload(channel, data):
    if len(data) > 0x3FFFF:
        return smux_word(channel | SMUX_LONG) + smux_word(len(data)) + data
    return smux_word(channel | (len(data) << 14)) + data


class SmuxReader:
    """Frames out of the bytes fed in: (kind, channel, payload) with kind
    one of "control", "syn", "fin", "rst", "payload"."""

    def __init__(self):
        self.buffer = b""

    def feed(self, data):
        self.buffer += data
        frames = []
        while len(self.buffer) >= 4:
            (word,) = struct.unpack(">I", self.buffer[:4])
            at = 4
            if word & SMUX_LONG:
                if len(self.buffer) < 8:
                    break
                (length,) = struct.unpack(">I", self.buffer[4:8])
                at = 8
            else:
                length = word >> 14
            channel = word & 0xFF
            if word & SMUX_CONTROL:
                kind, length = "control", 0
                channel = word
            elif word & SMUX_SYN:
                kind, length = "syn", 0
            elif word & SMUX_FIN:
                kind, length = "fin", 0
            elif word & SMUX_RST:
                kind, length = "rst", 0
            else:
                kind = "payload"
            if len(self.buffer) < at + length:
                break
            frames.append((kind, channel, self.buffer[at:at + length]))
            self.buffer = self.buffer[at + length:]
        return frames


class SmuxTunnel:
    """An opener's end of a tunnel on socket s: frames read as they come."""

    def __init__(self, s):
        self.s = s
        self.reader = SmuxReader()
        self.seen = []
        self.closed = False

    def wait(self, wanted, seconds):
        """Reads frames until one makes wanted true (that frame) or seconds
        pass or the host closes (None)."""
        deadline = time.time() + seconds
        for frame in self.seen:
            if wanted(frame):
                self.seen.remove(frame)
                return frame
        self.s.settimeout(0.2)
        while time.time() < deadline and not self.closed:
            try:
                data = self.s.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                data = b""
            if not data:
                self.closed = True
                break
            for frame in self.reader.feed(data):
                if wanted(frame):
                    return frame
                self.seen.append(frame)
        return None

    def dribble(self, data):
        for i in range(len(data)):
            self.s.sendall(data[i:i + 1])
            time.sleep(0.005)


def smux_answered(channel):
    """A wanted() for SmuxTunnel.wait: the host's SYN, FIN or RST for channel."""
    return lambda frame: frame[1] == channel and frame[0] in ("syn", "rst", "fin")


def to_bencodable(value):
    """JSON-shaped value to what libtorrent.bencode takes: strings become byte strings."""
    if isinstance(value, str):
        return value.encode("latin-1")
    if isinstance(value, dict):
        return {k.encode("latin-1"): to_bencodable(v) for k, v in value.items()}
    if isinstance(value, list):
        return [to_bencodable(v) for v in value]
    return value


def to_json(value):
    """A bdecoded value back to JSON-shaped values."""
    if isinstance(value, bytes):
        return value.decode("latin-1")
    if isinstance(value, dict):
        return {k.decode("latin-1"): to_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [to_json(v) for v in value]
    return value
