#!/usr/bin/env python3
"""Asks a metrics URL again and again, one request at a time, until told
to end (SIGTERM; a background job of a script ignores SIGINT), and prints the slowest answer: how long the service's
loop was held at most while it ran (an answer waits for the loop's next turn)."""
import signal
import sys
import time
import urllib.request

url = sys.argv[1]


def end(signum, frame):
    raise KeyboardInterrupt


signal.signal(signal.SIGTERM, end)
slowest = 0.0
answers = 0
try:
    while True:
        began = time.monotonic()
        try:
            urllib.request.urlopen(url, timeout=120).read()
            answers += 1
        except OSError:
            # not listening yet, or gone: no answer to time
            time.sleep(0.02)
            continue
        # the first answer waits for the service's start, which is no hold
        if answers > 1:
            slowest = max(slowest, time.monotonic() - began)
        time.sleep(0.01)
except KeyboardInterrupt:
    pass
print(f"longest metrics answer: {slowest:.3f} s of {answers} answers")
