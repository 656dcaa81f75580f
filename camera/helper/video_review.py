#!/usr/bin/python3
"""Kestrilon's video review helper: single decoded frames of a recorded face video.

    python3 -u video_review.py <video>

Standard input carries one JSON object per line: {"metadata": true} answers
{"kind": "video_metadata", "frame_count": N}, N the frame count the container records (the
program offers only videos whose packets were counted against their capture rows when they were
recorded, so the stream is not decoded to count them); {"frame_index": k} answers
{"frame_index": k, "preview_jpeg": Base64 of a JPEG of exactly frame k}, or {"frame_index": k}
alone when the video has no frame k. Anything else on a line is answered {"error": ...}. The
helper ends when its input closes.

Each answer costs at most the decoding of one key frame interval whatever the video's length: a
frame far ahead, or behind what was decoded last, is reached by seeking to the key frame before
it and decoding forward from there; frames just ahead are decoded in order.
"""

import base64
import json
import sys

MAX_LINE = 65536
PREVIEW_WIDTH = 960
RECENT_FRAMES = 32
# Frames decoded in order before a seek is cheaper: well below a key frame interval.
FORWARD_DECODE = 48


class Video:
    def __init__(self, path):
        import cv2
        self.cv2 = cv2
        self.path = path
        self.capture = None
        self.position = 0  # index of the next frame the capture returns
        self.count = None
        self.recent = {}

    def open(self):
        if self.capture is None:
            self.capture = self.cv2.VideoCapture(self.path, self.cv2.CAP_FFMPEG)
            self.position = 0
        if not self.capture.isOpened():
            raise RuntimeError("video cannot be opened")

    def frame_count(self):
        if self.count is None:
            try:
                self.open()
                self.count = max(0, int(self.capture.get(self.cv2.CAP_PROP_FRAME_COUNT)))
            except RuntimeError:
                self.count = 0
        return self.count

    def seek(self, index):
        """Places the capture before frame `index`: the decoder restarts at the key frame before it."""
        if index == 0:
            # The start needs no seek; a fresh capture is already there.
            self.capture.release()
            self.capture = None
            self.open()
            return
        if not self.capture.set(self.cv2.CAP_PROP_POS_FRAMES, index) \
                or int(self.capture.get(self.cv2.CAP_PROP_POS_FRAMES)) != index:
            raise RuntimeError("frame %d cannot be reached" % index)
        self.position = index

    def frame(self, index):
        """Exactly frame `index`."""
        if index in self.recent:
            return self.recent[index]
        if index >= self.frame_count():
            return None
        self.open()
        if index < self.position or index - self.position > FORWARD_DECODE:
            self.seek(index)
        while self.position < index:
            if not self.capture.grab():
                return None
            self.position += 1
        ok, image = self.capture.read()
        if not ok or image is None:
            return None
        self.position += 1
        # The last frames shown stay at hand: stepping back over them decodes nothing.
        self.recent[index] = image
        while len(self.recent) > RECENT_FRAMES:
            self.recent.pop(next(iter(self.recent)))
        return image


def encode(cv2, image):
    height, width = image.shape[:2]
    if width > PREVIEW_WIDTH:
        image = cv2.resize(image, (PREVIEW_WIDTH, max(1, int(height * PREVIEW_WIDTH / width))),
                           interpolation=cv2.INTER_AREA)
    ok, jpeg = cv2.imencode(".jpg", image, [int(cv2.IMWRITE_JPEG_QUALITY), 85])
    return base64.b64encode(jpeg.tobytes()).decode("ascii") if ok else None


def answer(video, line):
    try:
        request = json.loads(line)
    except ValueError:
        return {"error": "not JSON"}
    if not isinstance(request, dict):
        return {"error": "not an object"}
    if request.get("metadata") is True:
        return {"kind": "video_metadata", "frame_count": video.frame_count()}
    index = request.get("frame_index")
    if type(index) is not int or index < 0:
        return {"error": "frame_index must be a non-negative integer"}
    image = video.frame(index)
    if image is None:
        return {"frame_index": index}
    preview = encode(video.cv2, image)
    return {"frame_index": index, "preview_jpeg": preview} if preview else {"frame_index": index}


def main(argv):
    if len(argv) != 1:
        print("usage: video_review.py <video>", file=sys.stderr)
        return 2
    video = Video(argv[0])
    stdin = sys.stdin.buffer
    while True:
        line = stdin.readline(MAX_LINE + 1)
        if not line:
            return 0
        if len(line) > MAX_LINE:
            # Skip the rest of an overlong line.
            while line and not line.endswith(b"\n"):
                line = stdin.readline(MAX_LINE + 1)
            result = {"error": "line too long"}
        else:
            try:
                result = answer(video, line.decode("utf-8", "replace"))
            except Exception as error:  # the program sees an answer without a picture
                result = {"error": "%s: %s" % (type(error).__name__, error)}
        sys.stdout.write(json.dumps(result, separators=(",", ":")) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
