#!/usr/bin/python3
"""A scripted SMTP server for the SMTP client's tests.

smtp_sink.py HOST PORT SCENARIO_JSON OUT_DIR

Accepts one connection, greets and answers each command from the
scenario, and writes what happened to OUT_DIR: "commands" (one line per
command received), "message-N.eml" (each DATA body, dot-stuffing undone)
and "done" once the client closed the connection. "ready" is written once
the port listens. The greeting waits until the test has written "go" in
OUT_DIR, so that it can queue its recipients first.

The scenario: {"greeting": text, "replies": {"HELO": [text, ...], "MAIL":
[...], "RCPT": [...], "DATA": [...], "END": [...]}, "split": bool,
"silent": command}. A command's replies are used in turn, the last one
again when they run out; defaults: 250 (354 for DATA). "split" sends each
reply in two writes; "silent" never answers that command.
"""
import json
import os
import socket
import sys
import time

DEFAULTS = {"HELO": "250 sink\r\n", "MAIL": "250 ok\r\n", "RCPT": "250 ok\r\n", "DATA": "354 go on\r\n",
            "END": "250 queued\r\n"}


def main():
    host, port, scenario_path, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    scenario = json.load(open(scenario_path))
    replies = {k: list(v) for k, v in scenario.get("replies", {}).items()}
    used = {}
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(1)
    open(os.path.join(out, "ready"), "w").close()
    client, _ = server.accept()
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    commands = open(os.path.join(out, "commands"), "w")

    def send(text):
        data = text.encode()
        if scenario.get("split") and len(data) > 1:
            client.sendall(data[:2])
            # Two segments: the client must put the reply together.
            time.sleep(0.05)
            client.sendall(data[2:])
        else:
            client.sendall(data)

    def answer(command):
        if scenario.get("silent") == command:
            return
        given = replies.get(command)
        if given:
            index = used.get(command, 0)
            used[command] = index + 1
            send(given[min(index, len(given) - 1)])
        else:
            send(DEFAULTS[command])

    go = os.path.join(out, "go")
    while not os.path.exists(go):
        time.sleep(0.01)
    send(scenario.get("greeting", "220 sink ready\r\n"))
    buffer = b""
    in_data = False
    message = b""
    count = 0
    while True:
        chunk = client.recv(65536)
        if not chunk:
            break
        buffer += chunk
        while b"\r\n" in buffer:
            line, buffer = buffer.split(b"\r\n", 1)
            if in_data:
                if line == b".":
                    in_data = False
                    with open(os.path.join(out, "message-%d.eml" % count), "wb") as f:
                        f.write(message)
                    count += 1
                    message = b""
                    commands.write("END\n")
                    commands.flush()
                    answer("END")
                else:
                    message += (line[1:] if line.startswith(b".") else line) + b"\r\n"
                continue
            text = line.decode(errors="replace")
            commands.write(text + "\n")
            commands.flush()
            verb = text.split(" ", 1)[0].split(":", 1)[0].upper()
            if verb == "DATA":
                answer("DATA")
                if scenario.get("silent") != "DATA" and not replies.get("DATA", ["354"])[0].startswith("5"):
                    in_data = True
            elif verb in DEFAULTS:
                answer(verb)
            else:
                send("500 what\r\n")
    commands.close()
    open(os.path.join(out, "done"), "w").close()


if __name__ == "__main__":
    main()
