#!/usr/bin/python3
"""A scripted stand-in for the camera helper, started by the tests in place of the interpreter.

It takes the helper's command line (the first two arguments, "-u" and the script, are ignored),
serves ws://127.0.0.1:<port>/<instance> and plays the steps of the JSON scenario named by
KESTRILON_FAKE_HELPER_SCENARIO to the first client. Events go to KESTRILON_FAKE_HELPER_LOG,
one per line: "started", "connected", "closed <code>", "stdin <line>", "done".

Scenario: {"stderr": text written at start, "steps": [...], "after": "serve" | "exit",
           "exit_code": n}. A step is one of
  {"frame": {members to set}, "remove": [names], "age_ms": n, "pad_to": total length}
  {"raw": text}   {"sleep_ms": n}   {"close": code}   {"exit": code}
A frame starts as a valid graph-contract frame of this helper with the next sequence number.
"""

import argparse
import asyncio
import json
import os
import sys
import time

import websockets


def log(line):
    path = os.environ.get("KESTRILON_FAKE_HELPER_LOG")
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")


class Fake:
    def __init__(self, port, scenario):
        self.port = port
        self.scenario = scenario
        self.instance = os.environ.get("KESTRILON_CAMERA_INSTANCE", "")
        self.token = os.environ.get("KESTRILON_CAMERA_TOKEN", "")
        self.sequence = 0
        self.played = False
        self.done = None

    def frame(self, step):
        self.sequence += 1
        frame = {
            "instance": self.instance,
            "instance_token": self.token,
            "contract": "kestrilon-camera-1.0.0",
            "provider": "computer_camera",
            "sequence": self.sequence,
            "source_timestamp_ms": time.time() * 1000.0 - step.get("age_ms", 0),
            "face_count": 1,
            "measurement_valid": True,
            "camera_ok": True,
            "metrics": {"face_present": 1, "tracking_quality": 0.75},
            "graph_units_contract": "kestrilon-camera-graph-2.0.0",
            "kestrilon_graph_metrics": {"face_present": 65535, "tracking_quality": 49151.25},
            "capture_backend": "fake",
        }
        frame.update(step.get("frame", {}))
        for name in step.get("remove", []):
            frame.pop(name, None)
        if isinstance(frame.get("sequence"), (int, float)) and frame["sequence"] >= self.sequence:
            self.sequence = int(frame["sequence"])
        text = json.dumps(frame, separators=(",", ":"))
        if "pad_to" in step:
            frame["padding"] = ""
            base = len(json.dumps(frame, separators=(",", ":")))
            frame["padding"] = "p" * (step["pad_to"] - base)
            text = json.dumps(frame, separators=(",", ":"))
        return text

    async def check_path(self, path, headers):
        if path != "/" + self.instance:
            from http import HTTPStatus
            return HTTPStatus.NOT_FOUND, [], b""
        return None

    async def serve(self, websocket):
        log("connected")
        try:
            if not self.played:
                self.played = True
                await self.play(websocket)
            await websocket.wait_closed()
        finally:
            log("closed %s" % websocket.close_code)

    async def play(self, websocket):
        for step in self.scenario.get("steps", []):
            if "sleep_ms" in step:
                await asyncio.sleep(step["sleep_ms"] / 1000.0)
            elif "raw" in step:
                await websocket.send(step["raw"])
            elif "close" in step:
                await websocket.close(step["close"])
                return
            elif "exit" in step:
                log("done")
                os._exit(step["exit"])
            else:
                await websocket.send(self.frame(step))
            await asyncio.sleep(0.02)
        log("done")
        if self.scenario.get("after") == "exit":
            await asyncio.sleep(0.2)
            os._exit(self.scenario.get("exit_code", 0))

    def read_stdin(self, loop):
        for line in sys.stdin:
            log("stdin " + line.rstrip("\n"))
            if line.strip() == "stop":
                break
        loop.call_soon_threadsafe(self.done.set)

    async def run(self):
        import threading
        self.done = asyncio.Event()
        loop = asyncio.get_running_loop()
        async with websockets.serve(self.serve, "127.0.0.1", self.port, process_request=self.check_path,
                                    compression=None, max_size=None):
            log("started")
            threading.Thread(target=self.read_stdin, args=(loop,), daemon=True).start()
            await self.done.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    args, _ = parser.parse_known_args(sys.argv[3:])
    path = os.environ.get("KESTRILON_FAKE_HELPER_SCENARIO")
    scenario = json.load(open(path)) if path else {}
    if scenario.get("stderr"):
        sys.stderr.write(scenario["stderr"])
        sys.stderr.flush()
    log("args " + " ".join(sys.argv[1:]))
    log("token %s" % ("set" if os.environ.get("KESTRILON_CAMERA_TOKEN") else "missing"))
    asyncio.run(Fake(args.port, scenario).run())
    return 0


if __name__ == "__main__":
    sys.exit(main())
