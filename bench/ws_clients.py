"""Holds N WebSocket clients on the live-data server and reads every frame, for the
window's per-packet benchmark. Prints the frames received when stdin closes or after SECONDS.

  ws_clients.py PORT N SECONDS
"""

import asyncio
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


async def main(port, n, seconds):
    uri = "ws://127.0.0.1:%d/ws" % port
    counts = [0] * n
    stop = asyncio.Event()
    tasks = [asyncio.create_task(client(uri, counts, i, stop)) for i in range(n)]
    await asyncio.sleep(seconds)
    stop.set()
    await asyncio.gather(*tasks, return_exceptions=True)
    print("frames", sum(counts), "min", min(counts), flush=True)


asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])))
