# The floor of the WebSocket benchmark: python3-websockets' own server
# echoing every message, on 127.0.0.1 and the port given.
import asyncio
import sys

import websockets


async def echo(socket, *path):
    async for message in socket:
        await socket.send(message)


async def main(port):
    async with websockets.serve(echo, "127.0.0.1", port, max_size=None, compression=None):
        await asyncio.Future()


asyncio.run(main(int(sys.argv[1])))
