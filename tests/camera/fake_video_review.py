#!/usr/bin/python3
"""A scripted stand-in for the video review helper, started by the tests in place of the
interpreter (its first two arguments, "-u" and the script, are ignored; the third is the video).

KESTRILON_FAKE_REVIEW_MODE: "normal" answers every request with a small PNG, "stale" answers the
first frame request with the index two below, "flood" writes 9 MiB without a line feed, "stall"
never answers frame requests, "undecodable" answers with bytes that are no picture, "slow"
waits 300 ms before each answer, "slow-metadata" answers the frame count only after
KESTRILON_FAKE_REVIEW_METADATA_MS (a helper still starting and opening its video). KESTRILON_FAKE_REVIEW_FRAMES is the frame count (default 300).
Every input line is logged to KESTRILON_FAKE_REVIEW_LOG as "request <line>"; "args <video>" first.
"""

import base64
import json
import os
import struct
import sys
import time
import zlib


def png(level):
    """A 160 x 90 picture: a colour band that moves with the frame index over a grey ramp."""
    width, height = 160, 90
    band = (level * 5) % width
    rows = []
    for y in range(height):
        row = bytearray(b"\x00")
        for x in range(width):
            if abs(x - band) < 12 and 25 < y < 65:
                row += bytes([230, 120, 40])
            else:
                grey = 40 + (x + y) // 2
                row += bytes([grey, grey, min(255, grey + 30)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def log(line):
    path = os.environ.get("KESTRILON_FAKE_REVIEW_LOG")
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")


def main():
    mode = os.environ.get("KESTRILON_FAKE_REVIEW_MODE", "normal")
    frames = int(os.environ.get("KESTRILON_FAKE_REVIEW_FRAMES", "300"))
    log("args " + " ".join(sys.argv[3:]))
    first = True
    for line in sys.stdin:
        line = line.strip()
        log("request " + line)
        request = json.loads(line)
        if request.get("metadata") is True:
            if mode == "slow-metadata":
                time.sleep(int(os.environ.get("KESTRILON_FAKE_REVIEW_METADATA_MS", "0")) / 1000.0)
            answer = {"kind": "video_metadata", "frame_count": frames}
        else:
            index = request["frame_index"]
            if mode == "flood":
                sys.stdout.write("x" * (9 * 1024 * 1024))
                sys.stdout.flush()
                continue
            if mode == "stall":
                continue
            if mode == "slow":
                time.sleep(0.3)
            shown = index - 2 if mode == "stale" and first else index
            first = False
            picture = b"no picture" if mode == "undecodable" else png(max(0, min(255, shown)))
            answer = {"frame_index": shown, "preview_jpeg": base64.b64encode(picture).decode("ascii")}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()
    log("done")


if __name__ == "__main__":
    main()
