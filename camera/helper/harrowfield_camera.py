#!/usr/bin/python3
"""Kestrilon's camera helper.

Started by the program under Debian's /usr/bin/python3 as

    python3 -u harrowfield_camera.py --port P --camera-index N --fps-limit F
            --record-root DIR --analysis-port A [--single-face] [--debug-overlay]
            [--dashboard] [--enable-tarnovelle --tarnovelle-url URL]

with KESTRILON_CAMERA_INSTANCE and KESTRILON_CAMERA_TOKEN in its environment (the token is a
secret, 64 lower-case hexadecimal characters from the program; the helper refuses to run
without one). It
serves one WebSocket on 127.0.0.1:P at the path "/<instance>" only and sends one JSON text
frame per camera frame to the one client on that path (a new client replaces the old one).
Standard input carries the program's commands, one per line: the plain line "stop" ends the
helper with exit code 0; JSON commands "enabled", "pause", "record_start" and "record_stop"
are accepted ("enabled": false holds the frames back; recording is not done here).

Measures, computed honestly and nothing else:
  face_present      1 when exactly one face is seen        graph 65535
  tracking_quality  share of the last second's frames       graph share x 65535
                    with exactly one face (0..1)
  roll              degrees of the line between the two     graph (roll + 180) / 360 x 65535
                    eye centres, positive when the eye on
                    the image's right lies lower; only when
                    both eyes are found
A frame without exactly one face carries "measurement_valid" false and "metrics" {}.

KESTRILON_CAMERA_SYNTHETIC=1 replaces the camera by a generated picture stamped SYNTHETIC with
the fixed measures face_count 1, face_present 1, tracking_quality 1.0 and roll 0.0 degrees
(graph 65535, 65535, 32767.5); every frame then says "capture_backend": "synthetic" and
"synthetic": true. Only tests and demonstrations use it.
"""

import argparse
import base64
import json
import math
import os
import re
import sys
import threading
import time
from collections import deque

FRAME_CONTRACT = "kestrilon-camera-1.0.0"
GRAPH_CONTRACT = "kestrilon-camera-graph-2.0.0"
GRAPH_SCALE = 65535.0
PREVIEW_INTERVAL_S = 0.1          # at most ten preview pictures per second
NO_CAMERA_INTERVAL_S = 0.5        # frames keep coming while no camera delivers
CAMERA_RETRY_S = 2.0
TOKEN_PATTERN = re.compile(r"^[!-~]+$")
CASCADE_FOLDER = "/usr/share/opencv4/haarcascades"

SYNTHETIC_FACES = 1
SYNTHETIC_ROLL_DEGREES = 0.0


# ---------------------------------------------------------------------------------------------
# Measures: pure code, fed with detections; no OpenCV here.

class Face:
    """One detected face: its box and, when found, the centres of both eyes (image pixels)."""

    def __init__(self, box, eyes=None):
        self.box = box
        self.eyes = eyes


def clamp_face_count(count):
    return max(0, min(int(count), 2))


def unit_to_graph(share):
    return max(0.0, min(float(share), 1.0)) * GRAPH_SCALE


def roll_to_graph(degrees):
    degrees = max(-180.0, min(float(degrees), 180.0))
    return (degrees + 180.0) / 360.0 * GRAPH_SCALE


def roll_from_eyes(first, second):
    """Degrees of the eye line; positive when the eye on the image's right lies lower."""
    left, right = sorted((first, second), key=lambda c: (c[0], c[1]))
    dx = right[0] - left[0]
    dy = right[1] - left[1]
    if dx == 0 and dy == 0:
        return None
    return math.degrees(math.atan2(dy, dx))


class TrackingWindow:
    """Share of the frames of the last second that showed exactly one face."""

    def __init__(self, span_s=1.0):
        self.span_s = span_s
        self.samples = deque()

    def add(self, t, exactly_one):
        self.samples.append((t, bool(exactly_one)))
        while self.samples and self.samples[0][0] <= t - self.span_s:
            self.samples.popleft()

    def share(self):
        if not self.samples:
            return 0.0
        return sum(1 for _, one in self.samples if one) / len(self.samples)


class RateMeter:
    """Events per second over the last second."""

    def __init__(self):
        self.times = deque()

    def tick(self, t):
        self.times.append(t)
        self.rate(t)

    def rate(self, t):
        while self.times and self.times[0] <= t - 1.0:
            self.times.popleft()
        return float(len(self.times))


class FaceMeasures:
    """Turns one frame's detections into the frame's measures."""

    def __init__(self):
        self.window = TrackingWindow()

    def measure(self, faces, t):
        count = clamp_face_count(len(faces))
        self.window.add(t, len(faces) == 1)
        valid = len(faces) == 1
        if not valid:
            graph = {"face_present": 0} if count == 0 else {}
            return {"face_count": count, "measurement_valid": False, "metrics": {}, "graph": graph}
        quality = self.window.share()
        metrics = {"face_present": 1, "tracking_quality": quality}
        graph = {"face_present": GRAPH_SCALE, "tracking_quality": unit_to_graph(quality)}
        face = faces[0]
        if face.eyes and len(face.eyes) == 2:
            roll = roll_from_eyes(face.eyes[0], face.eyes[1])
            if roll is not None:
                metrics["roll"] = roll
                graph["roll"] = roll_to_graph(roll)
        return {"face_count": count, "measurement_valid": True, "metrics": metrics, "graph": graph}


def unavailable_measures():
    return {"face_count": 0, "measurement_valid": False, "metrics": {}, "graph": {}}


def synthetic_measures():
    return {
        "face_count": SYNTHETIC_FACES,
        "measurement_valid": True,
        "metrics": {"face_present": 1, "tracking_quality": 1.0, "roll": SYNTHETIC_ROLL_DEGREES},
        "graph": {"face_present": GRAPH_SCALE, "tracking_quality": GRAPH_SCALE,
                  "roll": roll_to_graph(SYNTHETIC_ROLL_DEGREES)},
    }


def build_frame(identity, sequence, timestamp_ms, measures, camera_ok, backend, camera_name,
                fps, capture_fps, synthetic, preview_b64=None, analysis_error=None):
    frame = {
        "instance": identity["instance"],
        "instance_token": identity["token"],
        "contract": FRAME_CONTRACT,
        "provider": "computer_camera",
        "sequence": sequence,
        "source_timestamp_ms": timestamp_ms,
        "face_count": measures["face_count"],
        "measurement_valid": bool(camera_ok and measures["measurement_valid"]),
        "metrics": measures["metrics"] if camera_ok else {},
        "camera_ok": bool(camera_ok),
        "graph_units_contract": GRAPH_CONTRACT,
        "kestrilon_graph_metrics": measures["graph"] if camera_ok else {},
        "harrowfield_payload": {"health": {"fps": fps, "capture_fps": capture_fps}},
        "capture_backend": backend,
        "camera_name": camera_name,
        "synthetic": bool(synthetic),
    }
    if preview_b64 is not None:
        frame["preview_jpeg"] = preview_b64
    if analysis_error:
        frame["analysis_endpoint"] = {"error": analysis_error}
    return frame


def analysis_payload(timestamp_ms, measures):
    """The analysis endpoint's payload: only what was measured."""
    raw_face = {"face_detected": measures["measurement_valid"], "face_count": measures["face_count"]}
    metrics = measures["metrics"]
    if "tracking_quality" in metrics:
        raw_face["tracking_quality"] = metrics["tracking_quality"]
    if "roll" in metrics:
        raw_face["head"] = {"roll": metrics["roll"]}
    return {"timestamp_ms": timestamp_ms, "quality": {}, "raw_face": raw_face}


def parse_command(line):
    """("stop", None), ("command", dict) or ("ignored", None) for one line of standard input."""
    text = line.strip()
    if text == "stop":
        return "stop", None
    try:
        command = json.loads(text)
    except ValueError:
        return "ignored", None
    if isinstance(command, dict) and command.get("action") in (
            "enabled", "pause", "record_start", "record_stop"):
        return "command", command
    return "ignored", None


# ---------------------------------------------------------------------------------------------
# Pictures: the camera (V4L2 and OpenCV's cascades) or the synthetic source.

class CascadeDetector:
    def __init__(self):
        import cv2
        self.cv2 = cv2
        self.faces = cv2.CascadeClassifier(os.path.join(CASCADE_FOLDER, "haarcascade_frontalface_default.xml"))
        self.eyes = cv2.CascadeClassifier(os.path.join(CASCADE_FOLDER, "haarcascade_eye.xml"))
        if self.faces.empty() or self.eyes.empty():
            raise RuntimeError("OpenCV face cascades are missing (Debian package opencv-data)")

    def detect(self, image):
        cv2 = self.cv2
        gray = cv2.cvtColor(image, cv2.COLOR_BGR2GRAY)
        scale = 1.0
        if gray.shape[1] > 480:
            scale = 480.0 / gray.shape[1]
            gray = cv2.resize(gray, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
        gray = cv2.equalizeHist(gray)
        boxes = self.faces.detectMultiScale(gray, scaleFactor=1.1, minNeighbors=5, minSize=(40, 40))
        faces = []
        for (x, y, w, h) in boxes:
            faces.append(Face((x / scale, y / scale, w / scale, h / scale)))
        if len(boxes) == 1:
            (x, y, w, h) = boxes[0]
            upper = gray[y:y + h // 2 + h // 8, x:x + w]
            eyes = self.eyes.detectMultiScale(upper, scaleFactor=1.1, minNeighbors=6, minSize=(w // 10, w // 10))
            if len(eyes) >= 2:
                biggest = sorted(eyes, key=lambda e: e[2] * e[3], reverse=True)[:2]
                faces[0].eyes = [((x + ex + ew / 2.0) / scale, (y + ey + eh / 2.0) / scale)
                                 for (ex, ey, ew, eh) in biggest]
        return faces


def encode_preview(image):
    import cv2
    height, width = image.shape[:2]
    if width > 640:
        image = cv2.resize(image, (640, int(height * 640 / width)), interpolation=cv2.INTER_AREA)
    ok, jpeg = cv2.imencode(".jpg", image, [int(cv2.IMWRITE_JPEG_QUALITY), 70])
    return base64.b64encode(jpeg.tobytes()).decode("ascii") if ok else None


def synthetic_picture(sequence):
    import cv2
    import numpy
    image = numpy.full((360, 640, 3), 48, dtype=numpy.uint8)
    x = 40 + (sequence * 4) % 560
    cv2.circle(image, (x, 300), 18, (90, 160, 220), -1)
    cv2.putText(image, "SYNTHETIC", (70, 190), cv2.FONT_HERSHEY_SIMPLEX, 3.0, (255, 255, 255), 8, cv2.LINE_AA)
    cv2.putText(image, "frame %d" % sequence, (250, 250), cv2.FONT_HERSHEY_SIMPLEX, 1.0, (200, 200, 200), 2)
    return image


class PictureSource(threading.Thread):
    """Reads pictures at no more than the rate limit and hands each observation to `publish`."""

    def __init__(self, args, synthetic, publish):
        super().__init__(daemon=True)
        self.args = args
        self.synthetic = synthetic
        self.publish = publish
        self.stopping = threading.Event()
        self.capture_rate = RateMeter()

    def run(self):
        try:
            if self.synthetic:
                self.run_synthetic()
            else:
                self.run_camera()
        except Exception as error:  # reported on standard error; the frames say the camera is gone
            print("camera source failed: %s: %s" % (type(error).__name__, error), file=sys.stderr, flush=True)
            while not self.stopping.wait(NO_CAMERA_INTERVAL_S):
                self.publish(None, unavailable_measures(), False, "unavailable", 0.0)

    def pace(self, next_due, interval):
        delay = next_due - time.monotonic()
        if delay > 0:
            self.stopping.wait(delay)
        return max(next_due + interval, time.monotonic())

    def run_synthetic(self):
        interval = 1.0 / self.args.fps_limit
        next_due = time.monotonic()
        sequence = 0
        while not self.stopping.is_set():
            self.capture_rate.tick(time.monotonic())
            self.publish(lambda s=sequence: synthetic_picture(s), synthetic_measures(), True, "synthetic",
                         self.capture_rate.rate(time.monotonic()))
            sequence += 1
            next_due = self.pace(next_due, interval)

    def run_camera(self):
        import cv2
        detector = CascadeDetector()
        measures = FaceMeasures()
        device = "/dev/video%d" % self.args.camera_index
        interval = 1.0 / self.args.fps_limit
        capture = None
        next_due = time.monotonic()
        next_attempt = 0.0
        while not self.stopping.is_set():
            if capture is None:
                if time.monotonic() >= next_attempt:
                    capture = cv2.VideoCapture(self.args.camera_index, cv2.CAP_V4L2)
                    if not capture.isOpened():
                        capture.release()
                        capture = None
                        next_attempt = time.monotonic() + CAMERA_RETRY_S
                if capture is None:
                    self.publish(None, unavailable_measures(), False, "v4l2", 0.0)
                    self.stopping.wait(NO_CAMERA_INTERVAL_S)
                    continue
            ok, image = capture.read()
            now = time.monotonic()
            if not ok or image is None:
                capture.release()
                capture = None
                next_attempt = now + CAMERA_RETRY_S
                continue
            self.capture_rate.tick(now)
            faces = detector.detect(image)
            self.publish(lambda i=image: i, measures.measure(faces, now), True, "v4l2",
                         self.capture_rate.rate(now), camera_name=device)
            next_due = self.pace(next_due, interval)
        if capture is not None:
            capture.release()


# ---------------------------------------------------------------------------------------------
# The WebSocket side.

class Helper:
    def __init__(self, args, identity, synthetic):
        self.args = args
        self.identity = identity
        self.synthetic = synthetic
        self.loop = None
        self.client = None
        self.sending = False
        self.analysis_clients = set()
        self.analysis_error = None
        self.enabled = True
        self.sequence = 0
        self.send_rate = RateMeter()
        self.last_preview = -1.0
        self.stop_requested = None

    async def check_path(self, path, headers):
        from http import HTTPStatus
        if path != "/" + self.identity["instance"]:
            return HTTPStatus.NOT_FOUND, [], b"Not found\n"
        return None

    async def serve_client(self, websocket):
        previous, self.client = self.client, websocket
        if previous is not None:
            await previous.close(1001, "replaced by a new client")
        try:
            await websocket.wait_closed()
        finally:
            if self.client is websocket:
                self.client = None

    async def serve_analysis(self, websocket):
        self.analysis_clients.add(websocket)
        try:
            await websocket.wait_closed()
        finally:
            self.analysis_clients.discard(websocket)

    def publish(self, picture, measures, camera_ok, backend, capture_fps, camera_name=None):
        """Called from the picture thread; everything else happens on the event loop."""
        now = time.monotonic()
        timestamp_ms = time.time() * 1000.0
        preview = None
        if picture is not None and now - self.last_preview >= PREVIEW_INTERVAL_S and self.client is not None:
            self.last_preview = now
            preview = encode_preview(picture())
        self.loop.call_soon_threadsafe(self.send_frame, timestamp_ms, measures, camera_ok, backend,
                                       camera_name, capture_fps, preview)

    def send_frame(self, timestamp_ms, measures, camera_ok, backend, camera_name, capture_fps, preview):
        import asyncio
        if not self.enabled:
            return
        now = time.monotonic()
        self.send_rate.tick(now)
        self.sequence += 1
        frame = build_frame(self.identity, self.sequence, timestamp_ms, measures, camera_ok, backend,
                            camera_name if camera_name else ("synthetic" if self.synthetic else "not found"),
                            self.send_rate.rate(now), capture_fps, self.synthetic, preview, self.analysis_error)
        if self.client is not None and not self.sending:
            self.sending = True
            asyncio.ensure_future(self.send_text(self.client, json.dumps(frame, separators=(",", ":"))))
        if self.analysis_clients and camera_ok:
            text = json.dumps(analysis_payload(timestamp_ms, measures), separators=(",", ":"))
            for websocket in list(self.analysis_clients):
                asyncio.ensure_future(self.send_quietly(websocket, text))

    async def send_text(self, websocket, text):
        try:
            await websocket.send(text)
        except Exception:
            pass
        finally:
            self.sending = False

    async def send_quietly(self, websocket, text):
        try:
            await websocket.send(text)
        except Exception:
            pass

    def command(self, line):
        kind, command = parse_command(line)
        if kind == "stop":
            self.stop_requested.set()
        elif kind == "command" and command.get("action") == "enabled":
            self.enabled = command.get("enabled") is not False

    def read_commands(self):
        for line in sys.stdin:
            self.loop.call_soon_threadsafe(self.command, line)
            if line.strip() == "stop":
                return
        # Nobody is left to give commands.
        self.loop.call_soon_threadsafe(self.stop_requested.set)

    async def run(self):
        import asyncio
        import websockets
        self.loop = asyncio.get_running_loop()
        self.stop_requested = asyncio.Event()
        server = await websockets.serve(self.serve_client, "127.0.0.1", self.args.port,
                                        process_request=self.check_path, compression=None, max_size=65536)
        analysis = None
        if self.args.analysis_port > 0:
            try:
                analysis = await websockets.serve(self.serve_analysis, "127.0.0.1", self.args.analysis_port,
                                                  compression=None, max_size=65536)
            except OSError as error:
                self.analysis_error = "analysis port %d unavailable: %s" % (self.args.analysis_port, error.strerror)
        source = PictureSource(self.args, self.synthetic, self.publish)
        source.start()
        threading.Thread(target=self.read_commands, daemon=True).start()
        await self.stop_requested.wait()
        source.stopping.set()
        source.join(2.0)
        server.close()
        if analysis is not None:
            analysis.close()
        await server.wait_closed()
        if analysis is not None:
            await analysis.wait_closed()


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Kestrilon camera helper")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--camera-index", type=int, default=0)
    parser.add_argument("--fps-limit", type=int, default=30)
    parser.add_argument("--record-root", default="")
    parser.add_argument("--analysis-port", type=int, default=0)
    parser.add_argument("--single-face", action="store_true")
    parser.add_argument("--debug-overlay", action="store_true")
    parser.add_argument("--dashboard", action="store_true")
    parser.add_argument("--enable-tarnovelle", action="store_true")
    parser.add_argument("--tarnovelle-url", default="")
    args = parser.parse_args(argv)
    if not 1 <= args.port <= 65535:
        parser.error("--port must be 1..65535")
    if not 0 <= args.analysis_port <= 65535:
        parser.error("--analysis-port must be 0..65535")
    if args.camera_index < 0:
        parser.error("--camera-index must not be negative")
    args.fps_limit = max(1, min(args.fps_limit, 60))
    return args


def main(argv, environment):
    args = parse_arguments(argv)
    instance = environment.get("KESTRILON_CAMERA_INSTANCE", "")
    token = environment.get("KESTRILON_CAMERA_TOKEN", "")
    if not instance or "/" in instance:
        print("KESTRILON_CAMERA_INSTANCE is missing", file=sys.stderr)
        return 2
    if not TOKEN_PATTERN.match(token):
        print("KESTRILON_CAMERA_TOKEN is missing or not one word of visible characters", file=sys.stderr)
        return 2
    synthetic = environment.get("KESTRILON_CAMERA_SYNTHETIC") == "1"
    if synthetic:
        print("WARNING: synthetic camera frames (KESTRILON_CAMERA_SYNTHETIC=1); no camera is read",
              file=sys.stderr, flush=True)
    # Loaded before serving: the first import of OpenCV takes seconds on a busy machine.
    import cv2  # noqa: F401
    import numpy  # noqa: F401
    import asyncio
    asyncio.run(Helper(args, {"instance": instance, "token": token}, synthetic).run())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:], os.environ))
