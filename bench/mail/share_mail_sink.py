#!/usr/bin/python3
"""The benchmark's SMTP sink: aiosmtpd, as the operator's stand-in runs it,
keeping each message it takes as OUT/N.eml with its envelope as a line
"N FROM TO" of OUT/envelopes, and printing "mail N SECONDS" once it is
kept (SECONDS: CLOCK_MONOTONIC, the clock of the benchmark's timings).

share_mail_sink.py HOST PORT OUT
"""
import os
import sys
import threading
import time

from aiosmtpd.controller import Controller


class Keeper:
    def __init__(self, out):
        self.out = out
        self.count = 0
        self.envelopes = open(os.path.join(out, "envelopes"), "a")

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        with open(os.path.join(self.out, "%d.eml" % self.count), "wb") as f:
            f.write(envelope.original_content)
        self.envelopes.write("%d %s %s\n" % (self.count, envelope.mail_from, " ".join(envelope.rcpt_tos)))
        self.envelopes.flush()
        print("mail %d %.6f" % (self.count, time.monotonic()), flush=True)
        return "250 OK"


def main():
    host, port, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    controller = Controller(Keeper(out), hostname=host, port=port)
    controller.start()
    print("sink ready", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
