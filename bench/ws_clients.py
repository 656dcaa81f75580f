"""Holds N WebSocket clients on the live-data server and reads every frame, for the
window's per-packet benchmark; with RAWPORT also N plain TCP connections to that port, read
to their end. Prints the frames received when stdin closes or after SECONDS.

  ws_clients.py PORT N SECONDS [RAWPORT]
"""

import asyncio
import os
import sys

import websockets


async def client(uri, counts, index, stop):
    async with websockets.connect(uri, ping_interval=None, compression=None, max_size=None) as ws:
        while not stop.is_set():
            try:
                await asyncio.wait_for(ws.recv(), 0.5)
                counts[index] += 1
            except asyncio.TimeoutError:
                pass


async def raw_reader(port, received):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    while True:
        data = await reader.read(65536)
        if not data:
            break
        received[0] += len(data)
    writer.close()


async def main(port, n, seconds, raw_port):
    uri = "ws://127.0.0.1:%d/ws" % port
    counts = [0] * n
    received = [0]
    stop = asyncio.Event()
    tasks = [asyncio.create_task(client(uri, counts, i, stop)) for i in range(n)]
    raw = [asyncio.create_task(raw_reader(raw_port, received)) for _ in range(n)] if raw_port else []
    stdin_closed = asyncio.get_running_loop().run_in_executor(None, sys.stdin.buffer.read)
    await asyncio.wait([asyncio.ensure_future(stdin_closed), asyncio.create_task(asyncio.sleep(seconds))],
                       return_when=asyncio.FIRST_COMPLETED)
    stop.set()
    await asyncio.gather(*tasks, return_exceptions=True)
    for task in raw:
        task.cancel()
    text = "frames %d min %d" % (sum(counts), min(counts))
    if raw_port:
        text += " bare bytes %d" % received[0]
    print(text, flush=True)
    # The executor's thread may still wait on stdin: leave without joining it.
    os._exit(0)


asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]),
                 int(sys.argv[4]) if len(sys.argv) > 4 else 0))
