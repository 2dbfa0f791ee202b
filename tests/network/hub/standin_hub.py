#!/usr/bin/python3
"""A stand-in for the operator's hub: binary packets on 127.0.0.1.

usage: standin_hub.py SCRIPT.json LOG.jsonl [PORT] [--tls PKI]

Prints "port N" once it listens. With --tls it is the built-in hub
superhub@HUBS of the TLS tests' PKI as real hosts reach it: TLS with its
certificate (asking for the client's), then the opener's tunnel signature,
answered as a tunnel's acceptor (SYN answers, FIN, RST, keep-alives); each
channel runs TLS as the hub again and then what follows below. Recognises the resolver, hub information
and features clients by their signatures, answers the first two with their
server signature, and answers every packet from SCRIPT, which is read again
for every packet so a test can change it while the hub runs:

  "delay_ms":   wait this long before each answer (answers overlap)
  "resolve":    {name: answer or null}; an answer is a dictionary sent as is
                ("Q" is filled in when absent); null sends nothing
  "resolve_default": answer for names not in "resolve" (default: RV 0 and
                a global address 127.0.0.1:1)
  "before":     packets sent ahead of every resolver answer
  "store":      answer to a store (default {"A": "RS", "RV": 0})
  "hubs":       answer to a hub query (null: none)
  "announce":   answer to an announce (null: none)
  "features":   answer to "dis" (null: none)
  "close_after_answer": close the connection after each answer
  "server_signature": {kind: text} sent instead of the server signature

JSON strings become bencoded strings and integers integers. Every
connection and packet is appended to LOG as one JSON line.
"""
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

import libtorrent

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from peer_support import (SMUX_CONTROL, SMUX_FIN, SMUX_KEEP_ALIVE, SMUX_LONG, SMUX_RST, SMUX_SIGNATURE, SMUX_SYN,
                          to_bencodable, to_json)

SIGNATURES = {
    b"@ovelandi/his-resolver-client": ("resolver", b"@ovelandi/his-resolver-server"),
    b"@ovelandi/hub-info-client": ("hubinfo", b"@ovelandi/hub-info-server"),
    b"@ovelandi/01:features-s": ("features", b""),
}

arguments = sys.argv[1:]
tls_pki = None
if "--tls" in arguments:
    at = arguments.index("--tls")
    tls_pki = arguments[at + 1]
    del arguments[at:at + 2]
script_path = arguments[0]
log_path = arguments[1]
log_lock = threading.Lock()



def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(tls_pki, "superhub-chain.pem"), os.path.join(tls_pki, "superhub.key"))
    context.load_verify_locations(os.path.join(tls_pki, "trusted.pem"))
    context.verify_mode = ssl.CERT_OPTIONAL
    return context


def script():
    try:
        with open(script_path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}



def log(entry):
    with log_lock:
        with open(log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def recv_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError()
        data += chunk
    return data


class Connection:
    def __init__(self, conn):
        self.conn = conn
        self.send_lock = threading.Lock()
        self.closed = False

    def send(self, packet):
        payload = libtorrent.bencode(to_bencodable(packet))
        with self.send_lock:
            if self.closed:
                return
            try:
                self.conn.sendall(struct.pack(">I", len(payload)) + payload)
            except OSError:
                pass

    def close(self):
        with self.send_lock:
            if not self.closed:
                self.closed = True
                try:
                    self.conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def answer(self, packets, settings):
        delay = settings.get("delay_ms", 0) / 1000.0
        close = settings.get("close_after_answer", False)

        def run():
            if delay:
                time.sleep(delay)
            for packet in packets:
                self.send(packet)
            if close:
                self.close()

        if delay:
            threading.Thread(target=run, daemon=True).start()
        else:
            run()


def answers(kind, packet, settings):
    action = packet.get(b"A", packet.get(b"cmd", b"")).decode("latin-1")
    if kind == "resolver" and action == "Q":
        name = packet.get(b"Q", b"").decode("latin-1")
        table = settings.get("resolve", {})
        default = settings.get("resolve_default", {"A": "RQ", "RV": 0,
                                                   "H": {"GlobalAddress": "127.0.0.1:1", "GlobalAccessible": 1}})
        reply = table.get(name, default) if name in table else default
        if reply is None:
            return list(settings.get("before", []))
        reply = dict(reply)
        reply.setdefault("A", "RQ")
        reply.setdefault("Q", name)
        return list(settings.get("before", [])) + [reply]
    if kind == "resolver" and action == "S":
        reply = settings.get("store", {"A": "RS", "RV": 0})
        return [] if reply is None else [reply]
    if kind == "hubinfo" and action == "Q":
        reply = settings.get("hubs")
        return [] if reply is None else [reply]
    if kind == "hubinfo" and action == "N":
        reply = settings.get("announce")
        return [] if reply is None else [reply]
    if kind == "features" and action == "dis":
        reply = settings.get("features")
        return [] if reply is None else [reply]
    return []


def settings_signature(kind, default):
    override = script().get("server_signature", {})
    return override[kind].encode("latin-1") if kind in override else default


class Tunnel:
    """The acceptor's side of a tunnel on a master connection: each
    channel the opener asks for is a socket pair, whose far end a thread
    serves as a connection of its own (TLS first)."""

    def __init__(self, conn, number):
        self.conn = conn
        self.number = number
        self.send_lock = threading.Lock()
        self.channels = {}
        self.fins = {}
        self.channels_lock = threading.Lock()

    def send(self, data):
        with self.send_lock:
            try:
                self.conn.sendall(data)
            except OSError:
                pass

    def word(self, word):
        self.send(struct.pack(">I", word))

    def fin(self, channel, way):
        """Both FINs passed: the id is free again."""
        with self.channels_lock:
            self.fins.setdefault(channel, set()).add(way)
            if len(self.fins[channel]) == 2:
                del self.fins[channel]
                near = self.channels.pop(channel, None)
                if near:
                    near.close()

    def open(self, channel):
        near, far = socket.socketpair()
        with self.channels_lock:
            self.channels[channel] = near
        self.word(channel | SMUX_SYN)
        name = "%d.%d" % (self.number, channel)
        log({"connection": name, "channel": channel})

        def run_channel():
            try:
                secured = tls_context().wrap_socket(far, server_side=True)
            except (ssl.SSLError, OSError) as error:
                log({"connection": name, "tls": str(error)})
                far.close()
                return
            peer = secured.getpeercert()
            subject = dict(item[0] for item in peer.get("subject", ())) if peer else {}
            log({"connection": name, "tls": "ok", "peer": subject.get("commonName", "")})
            serve(secured, name)

        def pump():
            while True:
                try:
                    data = near.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    self.word(channel | SMUX_FIN)
                    self.fin(channel, "sent")
                    return
                self.send(struct.pack(">I", channel | (len(data) << 14)) + data)

        threading.Thread(target=run_channel, daemon=True).start()
        threading.Thread(target=pump, daemon=True).start()

    def run(self):
        while True:
            (word,) = struct.unpack(">I", recv_exact(self.conn, 4))
            length = word >> 14
            if word & SMUX_LONG:
                (length,) = struct.unpack(">I", recv_exact(self.conn, 4))
            channel = word & 0xFF
            if word & SMUX_CONTROL:
                if word == SMUX_KEEP_ALIVE:
                    self.word(SMUX_KEEP_ALIVE)
                continue
            if word & SMUX_SYN:
                with self.channels_lock:
                    known = channel in self.channels
                if channel >= 2 and channel % 2 == 0 and not known:
                    self.open(channel)
                elif not known:
                    self.word(channel | SMUX_RST)
                continue
            with self.channels_lock:
                near = self.channels.get(channel)
            if word & SMUX_FIN:
                if near:
                    try:
                        near.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    self.fin(channel, "received")
                continue
            if word & SMUX_RST:
                with self.channels_lock:
                    self.fins.pop(channel, None)
                    near = self.channels.pop(channel, None)
                if near:
                    near.close()
                continue
            data = recv_exact(self.conn, length) if length else b""
            if near:
                try:
                    near.sendall(data)
                except OSError:
                    pass


def serve_master(conn, number):
    """A connection to the shared port with --tls: TLS as the hub, then a
    tunnel."""
    try:
        secured = tls_context().wrap_socket(conn, server_side=True)
        head = recv_exact(secured, len(SMUX_SIGNATURE))
    except (ssl.SSLError, OSError, EOFError) as error:
        log({"connection": number, "kind": "unknown", "tls": str(error)})
        conn.close()
        return
    if head != SMUX_SIGNATURE:
        log({"connection": number, "kind": "unknown", "signature": head.decode("latin-1")})
        secured.close()
        return
    log({"connection": number, "kind": "tunnel"})
    try:
        Tunnel(secured, number).run()
    except (EOFError, OSError):
        pass
    finally:
        log({"connection": number, "kind": "tunnel", "closed": True})
        secured.close()


def serve(conn, number):
    connection = Connection(conn)
    kind = None
    try:
        head = recv_exact(conn, 23)
        for signature, (name, reply) in SIGNATURES.items():
            if signature.startswith(head):
                rest = recv_exact(conn, len(signature) - 23) if len(signature) > 23 else b""
                if head + rest == signature:
                    kind = name
                    log({"connection": number, "kind": kind, "signature": (head + rest).decode("latin-1")})
                    reply = settings_signature(name, reply)
                    if reply:
                        conn.sendall(reply)
                    break
                head += rest
        if kind is None:
            log({"connection": number, "kind": "unknown", "signature": head.decode("latin-1")})
            return
        while True:
            (length,) = struct.unpack(">I", recv_exact(conn, 4))
            packet = libtorrent.bdecode(recv_exact(conn, length))
            log({"connection": number, "kind": kind, "packet": to_json(packet)})
            settings = script()
            connection.answer(answers(kind, packet, settings), settings)
    except (EOFError, OSError):
        pass
    finally:
        log({"connection": number, "kind": kind, "closed": True})
        connection.close()
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(arguments[2]) if len(arguments) > 2 else 0))
    listener.listen(64)
    print("port", listener.getsockname()[1], flush=True)
    number = 0
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        number += 1
        threading.Thread(target=serve_master if tls_pki else serve, args=(conn, number), daemon=True).start()


if __name__ == "__main__":
    main()
