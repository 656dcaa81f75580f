"""An independent WebSocket client of the live-data server, for its tests.

Uses Debian's python3-websockets; prints one JSON object per line on standard output.
Modes:
  session PORT LAST_TMR   two clients: snapshot, join snapshot, frames up to LAST_TMR,
                          ping/pong, ignored data frames, close echo
  origin PORT ORIGIN      one upgrade with that Origin header: accepted or refused
  stall PORT              one client that never reads and one that does, until "stop" on stdin
"""

import asyncio
import base64
import json
import os
import socket
import sys

import websockets


def say(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


def tmr_values(text):
    document = json.loads(text)
    return [int(element["tmr"]) for element in document["values"]]


async def session(port, last_tmr):
    uri = "ws://127.0.0.1:%d/ws" % port
    a = await websockets.connect(uri, ping_interval=None, compression=None, max_size=None, max_queue=None)
    first = await asyncio.wait_for(a.recv(), 5)
    say(event="first", text=first)

    b = await websockets.connect(uri, origin="http://127.0.0.1:%d" % port, ping_interval=None, max_queue=None,
                                 compression=None)
    b_first = await asyncio.wait_for(b.recv(), 5)
    say(event="b-first", text=b_first)
    a_again = await asyncio.wait_for(a.recv(), 5)
    say(event="a-after-join", text=a_again)
    say(event="ready")

    seen = []
    valid = True
    while True:
        text = await asyncio.wait_for(a.recv(), 10)
        try:
            values = tmr_values(text)
        except (ValueError, KeyError, TypeError):
            valid = False
            values = []
        seen.extend(values)
        if values and values[-1] >= last_tmr:
            break
    say(event="frames", tmr=seen, valid=valid)

    pong = await a.ping(b"are you there")
    await asyncio.wait_for(pong, 5)
    say(event="pong")

    await a.send("ignored text")
    await a.send(b"\x00\x01ignored binary")
    pong = await a.ping(b"")
    await asyncio.wait_for(pong, 5)
    say(event="alive")

    await asyncio.wait_for(a.close(code=4001, reason="bye"), 5)
    say(event="closed", code=a.close_code, reason=a.close_reason)
    await b.close()


async def origin(port, value):
    uri = "ws://127.0.0.1:%d/ws" % port
    try:
        ws = await websockets.connect(uri, origin=value, ping_interval=None, compression=None)
    except websockets.exceptions.InvalidStatusCode as error:
        say(event="refused", status=error.status_code)
        return
    first = await asyncio.wait_for(ws.recv(), 5)
    say(event="accepted", text=first)
    await ws.close()


def stalled_client(port):
    """Upgrades and then never reads again; a small receive buffer fills quickly."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
               % (port, key)).encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = s.recv(1)
        if not chunk:
            raise RuntimeError("closed during the handshake")
        reply += chunk
    if not reply.startswith(b"HTTP/1.1 101 "):
        raise RuntimeError("no upgrade")
    return s


async def stall(port):
    stuck = stalled_client(port)
    good = await websockets.connect("ws://127.0.0.1:%d/ws" % port, ping_interval=None,
                                    compression=None, max_size=None)
    loop = asyncio.get_running_loop()
    stop = loop.run_in_executor(None, sys.stdin.readline)
    say(event="ready")
    count = 0
    last = None
    while not stop.done():
        try:
            text = await asyncio.wait_for(good.recv(), 0.2)
        except asyncio.TimeoutError:
            continue
        count += 1
        values = tmr_values(text)
        if values:
            last = values[-1]
    # Whatever is still in flight arrives within a moment.
    while True:
        try:
            text = await asyncio.wait_for(good.recv(), 0.5)
        except asyncio.TimeoutError:
            break
        count += 1
        values = tmr_values(text)
        if values:
            last = values[-1]
    say(event="good", count=count, last=last)
    await good.close()
    stuck.close()


def main():
    mode = sys.argv[1]
    port = int(sys.argv[2])
    if mode == "session":
        asyncio.run(session(port, int(sys.argv[3])))
    elif mode == "origin":
        asyncio.run(origin(port, sys.argv[3]))
    elif mode == "stall":
        asyncio.run(stall(port))
    else:
        raise SystemExit("unknown mode")


if __name__ == "__main__":
    main()
