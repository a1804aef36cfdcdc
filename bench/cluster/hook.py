#!/usr/bin/env python3
"""The cluster check's web hooks: one server on each ADDRESS, all on PORT,
that answers every POST with 200 after DELAY seconds over kept-alive
HTTP/1.1 connections, and appends one line per request to LOG: the address
called and the instruction's number (the form field "n" of its body), so
that the check counts what was called, and how often.

    hook.py LOG PORT DELAY ADDRESS...
"""
import asyncio
import re
import signal
import sys

NUMBER = re.compile(rb"(?:^|&)n=(\d+)(?:&|$)")


def handler(log, address, delay):
    async def serve(reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n"):
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip())
                body = await reader.readexactly(length) if length else b""
                found = NUMBER.search(body)
                # written on arrival: the hook has the call, whatever
                # becomes of the answer
                log.write(f"{address} {found.group(1).decode() if found else '-'}\n")
                await asyncio.sleep(delay)
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
                await writer.drain()
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError, ValueError):
            pass
        finally:
            writer.close()
    return serve


async def main(path, port, delay, addresses):
    with open(path, "a", buffering=1) as log:
        servers = [await asyncio.start_server(handler(log, address, delay), address, port, backlog=4096)
                   for address in addresses]
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for number in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(number, stop.set)
        print("hook: listening", flush=True)
        await stop.wait()
        for server in servers:
            server.close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4:]))
