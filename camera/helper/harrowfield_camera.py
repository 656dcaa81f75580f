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
are accepted ("enabled": false holds the frames back).

Recording ("record_start" {"session_id", optional "camera_clock_context"}): the folder
"camera-media-<id>" (0700) is created under --record-root; an existing folder refuses the
recording, which the frames then report in "recording"."error". Inside it, under pending names
until "record_stop" (or "stop"), every file created new with mode 0600:
  session-<id>_face.mp4        /usr/bin/ffmpeg, libx264 baseline, yuv420p, no edit list;
                               one video frame per capture row
  session-<id>_face.jsonl      one capture row per recorded frame
  session-<id>_face_meta.json  written at the stop
and last the recording receipt session-<id>_recording-receipt.json, written outside the folder
and linked in. Names are published by link (which never replaces a name) after fsync; after the
receipt nothing in the folder changes. "state" is "verified" only when ffmpeg ended well and
ffprobe counts one packet per capture row. Capture ticks are time.monotonic_ns(), the counter
the program reads. While paused, no frame is recorded.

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

RUNTIME_CONTRACT = "kestrilon-camera-runtime-2.0.0"
PARITY_CONTRACT = "harrowfield-camera-parity-1.0.0"
ENGINE_NAME = "Harrowfield/AffectiveEngine"
RECEIPT_CONTRACT = "kestrilon-camera-recording-1.0.0"
CAPTURE_CONTRACT = "native-camera-capture-host-qpc-1"
CAPTURE_TIMING = "windows_qpc_capture_read_completion_not_exposure_or_pts"
FFMPEG = "/usr/bin/ffmpeg"
FFPROBE = "/usr/bin/ffprobe"
FINISH_TIMEOUT_S = 60.0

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
                fps, capture_fps, synthetic, preview_b64=None, analysis_error=None, recording=None,
                capture=None, camera_index=0):
    health = {"fps": fps, "capture_fps": capture_fps}
    if capture is not None:
        # A recorded frame carries the identity of its capture.
        raw_face = {"timestamp_ms": timestamp_ms, "face_detected": bool(camera_ok and measures["measurement_valid"]),
                    "face_count": measures["face_count"]}
        payload = {
            "capture_sequence": capture["capture_sequence"],
            "capture_timestamp_ms": timestamp_ms,
            "timestamp_ms": timestamp_ms,
            "kestrilon_runtime_contract": RUNTIME_CONTRACT,
            "raw_face": raw_face,
            "health": health,
        }
        if capture["capture_host_clock"] is not None:
            payload["capture_host_clock"] = capture["capture_host_clock"]
    else:
        payload = {"health": health}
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
        "harrowfield_payload": payload,
        "capture_backend": backend,
        "camera_name": camera_name,
        "camera_index": camera_index,
        "synthetic": bool(synthetic),
    }
    if capture is not None:
        frame["parity_contract"] = PARITY_CONTRACT
        frame["engine"] = ENGINE_NAME
    if recording is not None:
        frame["recording"] = recording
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
# Recording: the media folder of one session.

def capture_host_clock(context, ticks):
    """The capture host-clock record of one frame read, bound to the session's context."""
    source = context["source_clock"]
    return {
        "contract": CAPTURE_CONTRACT,
        "session_id": context["session_id"],
        "session_digest": context["session_digest"],
        "source_clock_id": source["clock_id"],
        "source_clock_origin_ticks": source["origin_ticks"],
        "frequency": source["frequency"],
        "capture_read_completion_ticks": str(ticks),
        "timing": CAPTURE_TIMING,
        "shared_clock_verified": False,
        "exposure_time_verified": False,
        "pts_verified": False,
        "device_time_verified": False,
        "speech_timing_verified": False,
        "professional_ready": False,
    }


def valid_context(context, session_id):
    """The shape of a camera clock context for this session (the program validated it fully)."""
    if not isinstance(context, dict) or set(context) != {"contract", "session_id", "session_digest", "source_clock"}:
        return False
    source = context.get("source_clock")
    if context.get("contract") != "native-camera-host-clock-1" or not isinstance(source, dict):
        return False
    if type(context.get("session_id")) not in (int, float) or context["session_id"] != session_id:
        return False
    for key in ("clock_id", "origin_ticks", "frequency"):
        if not isinstance(source.get(key), str):
            return False
    return re.match(r"^[1-9][0-9]{0,18}$", source["origin_ticks"]) is not None


def write_new(path, data):
    """Creates `path` (never replacing anything), writes all bytes and makes them durable."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)


def sync_folder(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def publish(folder, pending, final):
    """Gives a finished file its final name; os.link never replaces an existing name."""
    os.link(os.path.join(folder, pending), os.path.join(folder, final), follow_symlinks=False)
    os.unlink(os.path.join(folder, pending))


def count_packets(path):
    import subprocess
    try:
        result = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-count_packets",
                                 "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                                capture_output=True, timeout=FINISH_TIMEOUT_S, check=False)
    except (OSError, subprocess.SubprocessError):
        return -1
    text = result.stdout.decode("ascii", "replace").strip()
    return int(text) if result.returncode == 0 and text.isdigit() else -1


class Recording:
    """One session's recording. Called from the picture thread (frames) and the event loop
    (start, pause, stop); one lock keeps them apart."""

    def __init__(self, root, session_id, context, fps):
        self.root = root
        self.session_id = session_id
        self.context = context
        self.fps = fps
        self.folder = os.path.join(root, "camera-media-%d" % session_id)
        self.names = {
            "video": "session-%d_face.mp4" % session_id,
            "rows": "session-%d_face.jsonl" % session_id,
            "meta": "session-%d_face_meta.json" % session_id,
            "receipt": "session-%d_recording-receipt.json" % session_id,
        }
        tag = os.urandom(8).hex()
        self.pending = {key: ".%s.%s.pending" % (name, tag) for key, name in self.names.items()}
        self.lock = threading.Lock()
        self.active = False
        self.finished = False
        self.paused = False
        self.error = ""
        self.rows = 0
        self.ffmpeg = None
        self.size = None
        self.rows_fd = -1
        self.first_ticks = None
        self.last_ticks = None
        self.first_wall_ms = None
        self.status = "awaiting_first_capture" if context else "no_context"
        self.last_capture = None

    def start(self):
        """Creates the folder and the pending files; a folder that exists refuses the recording."""
        try:
            os.mkdir(self.folder, 0o700)
        except FileExistsError:
            self.error = "recording folder exists: %s" % os.path.basename(self.folder)
            self.finished = True
            return False
        except OSError as error:
            self.error = "recording folder could not be created: %s" % error.strerror
            self.finished = True
            return False
        os.chmod(self.folder, 0o700)
        try:
            self.rows_fd = os.open(os.path.join(self.folder, self.pending["rows"]),
                                   os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
            # ffmpeg writes into a file that already exists as ours (mode 0600, in a 0700 folder).
            os.close(os.open(os.path.join(self.folder, self.pending["video"]),
                             os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600))
            sync_folder(self.folder)
            sync_folder(self.root)
        except OSError as error:
            self.error = "recording files could not be created: %s" % error.strerror
            self.finished = True
            return False
        self.active = True
        return True

    def open_encoder(self, width, height):
        import subprocess
        self.size = (width, height)
        self.ffmpeg = subprocess.Popen(
            [FFMPEG, "-nostdin", "-hide_banner", "-loglevel", "error",
             "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "%dx%d" % (width, height), "-r", str(self.fps),
             "-i", "pipe:0",
             "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-preset", "veryfast",
             "-bf", "0", "-fps_mode", "passthrough", "-use_editlist", "0", "-f", "mp4", "-y",
             os.path.join(self.folder, self.pending["video"])],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, close_fds=True)

    def record(self, image, capture_ns, wall_ms):
        """Records one picture; returns the capture identity of its row, or None."""
        import cv2
        with self.lock:
            if not self.active or self.paused or self.error:
                return None
            try:
                height, width = image.shape[:2]
                if self.ffmpeg is None:
                    self.open_encoder(width - width % 2, height - height % 2)
                if (width, height) != self.size:
                    image = cv2.resize(image, self.size, interpolation=cv2.INTER_AREA)
                clock = capture_host_clock(self.context, capture_ns) if self.context else None
                if self.first_wall_ms is None:
                    self.first_wall_ms = wall_ms
                row = {
                    "kind": "capture_frame",
                    "timestamp_ms": wall_ms,
                    "capture_timestamp_ms": wall_ms,
                    "capture_sequence": self.rows + 1,
                    "analysis_present": False,
                    "capture_host_clock": clock,
                    "recording": {"frame_index": self.rows, "video_elapsed_ms": wall_ms - self.first_wall_ms,
                                  "video_file": self.names["video"], "backend": "ffmpeg"},
                }
                self.ffmpeg.stdin.write(image.tobytes())
                line = (json.dumps(row, separators=(",", ":"), sort_keys=True) + "\n").encode("utf-8")
                view = memoryview(line)
                while view:
                    view = view[os.write(self.rows_fd, view):]
            except (OSError, ValueError) as error:
                self.error = "recording failed: %s" % error
                return None
            self.rows += 1
            if self.first_ticks is None:
                self.first_ticks = capture_ns
            self.last_ticks = capture_ns
            if clock is not None:
                self.status = "observed_unqualified"
            self.last_capture = {"frame_index": self.rows - 1, "capture_sequence": self.rows,
                                 "capture_host_clock": clock}
            return self.last_capture

    def actual_fps(self):
        if self.rows < 2 or self.last_ticks <= self.first_ticks:
            return None
        return (self.rows - 1) * 1e9 / (self.last_ticks - self.first_ticks)

    def report(self, capture):
        """The "recording" member of a frame."""
        with self.lock:
            return {
                "active": self.active,
                "paused": self.paused,
                "session_id": self.session_id,
                "camera_clock_context": self.context if self.context else {},
                "capture_independent_of_analysis": True,
                "host_clock_status": self.status,
                "error": self.error,
                "frame_index": capture["frame_index"] if capture else None,
                "capture_host_clock": capture["capture_host_clock"] if capture else None,
                "shared_clock_verified": False,
                "authenticated": False,
                "professional_ready": False,
                "actual_capture_fps": self.actual_fps(),
            }

    def finish(self):
        """Ends the recording: closes the encoder, checks it, publishes the files and the receipt."""
        with self.lock:
            if self.finished:
                return
            self.finished = True
            self.active = False
            error = self.error
        # No frame reaches the files any more; the slow part runs without the lock, so that
        # frames keep flowing while ffmpeg and ffprobe finish.
        encoder_ok = False
        if self.ffmpeg is not None:
            try:
                # Closes the encoder's input and waits for it to write the file's index.
                _, stderr = self.ffmpeg.communicate(timeout=FINISH_TIMEOUT_S)
                encoder_ok = self.ffmpeg.returncode == 0
                if not encoder_ok and not error:
                    error = "ffmpeg failed (%d): %s" % (self.ffmpeg.returncode,
                                                        stderr.decode("utf-8", "replace").strip()[:500])
            except Exception:
                self.ffmpeg.kill()
                self.ffmpeg.wait()
                if not error:
                    error = "ffmpeg did not finish"
        elif not error:
            error = "no frame was recorded"
        try:
            if self.rows_fd >= 0:
                os.fsync(self.rows_fd)
                os.close(self.rows_fd)
                self.rows_fd = -1
            video_pending = os.path.join(self.folder, self.pending["video"])
            if encoder_ok:
                fd = os.open(video_pending, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
                try:
                    os.fsync(fd)
                finally:
                    os.close(fd)
                packets = count_packets(video_pending)
                if packets != self.rows and not error:
                    error = "video holds %d packets for %d capture rows" % (packets, self.rows)
            verified = not error and self.rows > 0
            meta = {
                "video_file": self.names["video"],
                "jsonl_file": self.names["rows"],
                "fps": self.fps,
                "frames_recorded": self.rows,
                "created_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                "backend": "ffmpeg",
                "ffmpeg_path": FFMPEG,
                "finalization_verified": verified,
            }
            write_new(os.path.join(self.folder, self.pending["meta"]),
                      json.dumps(meta, sort_keys=True, indent=2).encode("utf-8") + b"\n")
            for key in ("video", "rows", "meta"):
                publish(self.folder, self.pending[key], self.names[key])
            sync_folder(self.folder)
        except OSError as failure:
            verified = False
            if not error:
                error = "recording could not be finalized: %s" % failure.strerror
        receipt = {
            "contract": RECEIPT_CONTRACT,
            "session_id": self.session_id,
            "state": "verified" if verified else "failed",
            "error": "" if verified else (error or "recording failed"),
            "frames_recorded": self.rows,
            "actual_capture_fps": self.actual_fps(),
            "source_write_performed": False,
            "camera_clock_context": self.context if self.context else {},
            "host_clock_status": "unqualified_plaintext_host_observations",
            "host_clock_rows": self.rows if self.context else 0,
            "shared_clock_verified": False,
            "authenticated": False,
            "pts_verified": False,
            "exposure_time_verified": False,
            "speech_timing_verified": False,
            "professional_ready": False,
        }
        self.error = receipt["error"]
        # Written beside the folder and linked in complete, so that a reader never sees half.
        outside = os.path.join(self.root, self.pending["receipt"])
        try:
            write_new(outside, json.dumps(receipt, sort_keys=True, indent=2).encode("utf-8") + b"\n")
            os.link(outside, os.path.join(self.folder, self.names["receipt"]), follow_symlinks=False)
            os.unlink(outside)
            sync_folder(self.folder)
            sync_folder(self.root)
        except OSError as failure:
            print("recording receipt could not be written: %s" % failure.strerror, file=sys.stderr, flush=True)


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
                    self.publish(None, unavailable_measures(), False, "platform_default", 0.0)
                    self.stopping.wait(NO_CAMERA_INTERVAL_S)
                    continue
            ok, image = capture.read()
            capture_ns = time.monotonic_ns()
            now = time.monotonic()
            if not ok or image is None:
                capture.release()
                capture = None
                next_attempt = now + CAMERA_RETRY_S
                continue
            self.capture_rate.tick(now)
            faces = detector.detect(image)
            self.publish(lambda i=image: i, measures.measure(faces, now), True, "platform_default",
                         self.capture_rate.rate(now), camera_name=device, capture_ns=capture_ns)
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
        self.recording = None
        self.paused = False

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

    def publish(self, picture, measures, camera_ok, backend, capture_fps, camera_name=None, capture_ns=None):
        """Called from the picture thread; everything else happens on the event loop."""
        if capture_ns is None:
            capture_ns = time.monotonic_ns()
        now = time.monotonic()
        # Whole milliseconds: the record's capture rows and frames carry the same integer.
        timestamp_ms = int(time.time() * 1000.0)
        image = None
        capture = None
        recording = self.recording
        if recording is not None and picture is not None:
            image = picture()
            capture = recording.record(image, capture_ns, timestamp_ms)
        preview = None
        if picture is not None and now - self.last_preview >= PREVIEW_INTERVAL_S and self.client is not None:
            self.last_preview = now
            preview = encode_preview(image if image is not None else picture())
        report = recording.report(capture) if recording is not None else None
        self.loop.call_soon_threadsafe(self.send_frame, timestamp_ms, measures, camera_ok, backend,
                                       camera_name, capture_fps, preview, report, capture)

    def send_frame(self, timestamp_ms, measures, camera_ok, backend, camera_name, capture_fps, preview,
                   report=None, capture=None):
        import asyncio
        if not self.enabled:
            return
        now = time.monotonic()
        self.send_rate.tick(now)
        self.sequence += 1
        frame = build_frame(self.identity, self.sequence, timestamp_ms, measures, camera_ok, backend,
                            camera_name if camera_name else ("synthetic" if self.synthetic else "not found"),
                            self.send_rate.rate(now), capture_fps, self.synthetic, preview, self.analysis_error,
                            report, capture, self.args.camera_index)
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
        elif kind == "command" and command.get("action") == "pause":
            self.paused = command.get("paused") is True
            if self.recording is not None:
                with self.recording.lock:
                    self.recording.paused = self.paused
        elif kind == "command" and command.get("action") == "record_start":
            self.start_recording(command)
        elif kind == "command" and command.get("action") == "record_stop":
            self.finish_recording()

    def start_recording(self, command):
        session_id = command.get("session_id")
        context = command.get("camera_clock_context")
        if type(session_id) is not int or session_id < 1 or not self.args.record_root:
            return
        if self.recording is not None and not self.recording.finished:
            return
        if context is not None and not valid_context(context, session_id):
            return
        recording = Recording(self.args.record_root, session_id, context, self.args.fps_limit)
        recording.paused = self.paused
        recording.start()
        self.recording = recording

    def finish_recording(self):
        """Finalizes off the event loop: ffmpeg and ffprobe may take seconds."""
        recording = self.recording
        if recording is None or recording.finished:
            return None
        thread = threading.Thread(target=recording.finish, daemon=False)
        thread.start()
        return thread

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
        # A recording still open is finished before the helper ends.
        finishing = self.finish_recording()
        if finishing is not None:
            await asyncio.get_running_loop().run_in_executor(None, finishing.join)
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
