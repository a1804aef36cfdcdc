#!/usr/bin/env python3
"""A slow web hook for vestrel's memory case: answers every POST with 200
after DELAY seconds, over kept-alive HTTP/1.1 connections, any number at
once. Prints the highest number of requests it held at once when stopped.
With LOG, it appends a line per request as it arrives: the address and
the instruction's number (the form field "n" of the body, "-" without
one); the cluster check counts the calls with it.

    slow_hook.py ADDRESS PORT DELAY [LOG]
"""
import asyncio
import re
import signal
import sys

held = 0
most = 0
LOG = None
NUMBER = re.compile(rb"(?:^|&)n=(\d+)(?:&|$)")


def note(body):
    found = NUMBER.search(body)
    LOG.write(f"{sys.argv[1]} {found.group(1).decode() if found else '-'}\n")


async def serve(reader, writer):
    global held, most
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n"):
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            body = await reader.readexactly(length) if length else b""
            if LOG:
                note(body)
            held += 1
            most = max(most, held)
            await asyncio.sleep(DELAY)
            held -= 1
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def main(address, port):
    server = await asyncio.start_server(serve, address, port, backlog=4096)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)
    async with server:
        await stop.wait()
    print(f"slow hook: at most {most} requests held at once", flush=True)


if __name__ == "__main__":
    DELAY = float(sys.argv[3])
    # line by line, appended: several hooks may share the file
    LOG = open(sys.argv[4], "a", buffering=1) if len(sys.argv) > 4 else None
    asyncio.run(main(sys.argv[1], int(sys.argv[2])))
