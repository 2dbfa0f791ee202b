#!/usr/bin/python3
"""Sends messages the benchmark's sink took (OUT/N.eml for FIRST <= N <=
LAST, with their envelopes) again to HOST:PORT with Python's smtplib, over
one connection as the relay does, then prints "sent COUNT".

smtplib_replay.py HOST PORT OUT FIRST LAST
"""
import os
import smtplib
import sys


def main():
    host, port, out, first, last = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    envelopes = {}
    for line in open(os.path.join(out, "envelopes")):
        number, sender, recipients = line.rstrip("\n").split(" ", 2)
        envelopes[int(number)] = (sender, recipients.split(" "))
    messages = []
    for n in range(first, last + 1):
        with open(os.path.join(out, "%d.eml" % n), "rb") as f:
            messages.append((envelopes[n], f.read()))
    print("loaded %d" % len(messages), flush=True)
    # The start signal: a line on standard input, so that reading the
    # files is not timed.
    sys.stdin.readline()
    with smtplib.SMTP(host, port) as smtp:
        smtp.helo("bench.test")
        for (sender, recipients), data in messages:
            smtp.sendmail(sender, recipients, data)
    print("sent %d" % len(messages), flush=True)


if __name__ == "__main__":
    main()
