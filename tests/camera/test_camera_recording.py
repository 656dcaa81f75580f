"""The camera helper's recording and the video review helper, run on generated pictures."""

import base64
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

HELPER_DIR = os.environ.get(
    "KESTRILON_CAMERA_HELPER_DIR",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "camera", "helper"))
sys.path.insert(0, HELPER_DIR)

import numpy  # noqa: E402

import harrowfield_camera as helper  # noqa: E402

CONTEXT = {"contract": "native-camera-host-clock-1", "session_id": 7, "session_digest": "b" * 64,
           "source_clock": {"contract": "native-source-clock-1", "clock": "windows_qpc_host_receipt_not_device_time",
                            "clock_id": "2f6c1b8e-4d3a-4c1e-9b7a-0a1b2c3d4e5f", "origin_ticks": "1",
                            "frequency": "1000000000"}}


def picture(level, width=64, height=48):
    return numpy.full((height, width, 3), level, dtype=numpy.uint8)


def probe(*arguments):
    return subprocess.run(["/usr/bin/ffprobe", "-v", "error"] + list(arguments), capture_output=True,
                          check=True).stdout.decode().strip()


class Recording(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()

    def record(self, session_id=7, context=CONTEXT, frames=5, size=(64, 48), pause_at=None):
        recording = helper.Recording(self.root, session_id, context, 30)
        self.assertTrue(recording.start())
        identities = []
        for i in range(frames):
            if pause_at is not None and i == pause_at:
                recording.paused = True
            if pause_at is not None and i == pause_at + 2:
                recording.paused = False
            identities.append(recording.record(picture(10 * i, *size), time.monotonic_ns(), 1797209352526 + 33 * i))
        recording.finish()
        return recording, identities

    def folder(self, session_id=7):
        return os.path.join(self.root, "camera-media-%d" % session_id)

    def receipt(self, session_id=7):
        with open(os.path.join(self.folder(session_id), "session-%d_recording-receipt.json" % session_id)) as f:
            return json.load(f)

    def test_a_finished_recording_leaves_four_files(self):
        recording, identities = self.record()
        folder = self.folder()
        self.assertEqual(sorted(os.listdir(folder)), ["session-7_face.jsonl", "session-7_face.mp4",
                                                      "session-7_face_meta.json", "session-7_recording-receipt.json"])
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        for name in os.listdir(folder):
            self.assertEqual(os.stat(os.path.join(folder, name)).st_mode & 0o777, 0o600)
        self.assertEqual(os.listdir(self.root), ["camera-media-7"])
        receipt = self.receipt()
        self.assertEqual(len(receipt), 16)
        self.assertEqual(receipt["state"], "verified")
        self.assertEqual(receipt["frames_recorded"], 5)
        self.assertEqual(receipt["host_clock_rows"], 5)
        self.assertEqual(receipt["camera_clock_context"], CONTEXT)
        video = os.path.join(folder, "session-7_face.mp4")
        self.assertEqual(probe("-count_frames", "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0",
                               video), "h264,5")
        with open(os.path.join(folder, "session-7_face.jsonl"), "rb") as f:
            rows = [json.loads(line) for line in f.read().split(b"\n")[:-1]]
        self.assertEqual([row["recording"]["frame_index"] for row in rows], [0, 1, 2, 3, 4])
        self.assertEqual([row["capture_sequence"] for row in rows], [1, 2, 3, 4, 5])
        self.assertEqual([i["frame_index"] for i in identities], [0, 1, 2, 3, 4])
        self.assertEqual(rows[2]["capture_host_clock"], identities[2]["capture_host_clock"])
        self.assertTrue(all(type(row["timestamp_ms"]) is int for row in rows))
        # Nothing is recorded once finished.
        self.assertIsNone(recording.record(picture(0), time.monotonic_ns(), 1))

    def test_odd_picture_sizes_are_encoded_whole(self):
        self.record(size=(65, 49))
        self.assertEqual(self.receipt()["state"], "verified")
        video = os.path.join(self.folder(), "session-7_face.mp4")
        self.assertEqual(probe("-show_entries", "stream=width,height", "-of", "csv=p=0", video), "64,48")

    def test_paused_pictures_leave_no_row(self):
        _, identities = self.record(frames=6, pause_at=2)
        self.assertEqual([i is None for i in identities], [False, False, True, True, False, False])
        self.assertEqual(self.receipt()["frames_recorded"], 4)

    def test_without_a_context(self):
        _, identities = self.record(context=None)
        receipt = self.receipt()
        self.assertEqual(receipt["camera_clock_context"], {})
        self.assertEqual(receipt["host_clock_rows"], 0)
        self.assertIsNone(identities[0]["capture_host_clock"])

    def test_no_frame_fails(self):
        self.record(frames=0)
        receipt = self.receipt()
        self.assertEqual(receipt["state"], "failed")
        self.assertNotEqual(receipt["error"], "")

    def test_an_existing_folder_refuses_the_recording(self):
        os.mkdir(self.folder())
        marker = os.path.join(self.folder(), "keep")
        with open(marker, "w") as f:
            f.write("kept")
        recording = helper.Recording(self.root, 7, CONTEXT, 30)
        self.assertFalse(recording.start())
        self.assertIn("exists", recording.error)
        self.assertIsNone(recording.record(picture(0), time.monotonic_ns(), 1))
        report = recording.report(None)
        self.assertEqual(report["error"], recording.error)
        self.assertFalse(report["active"])
        recording.finish()
        self.assertEqual(os.listdir(self.folder()), ["keep"])

    def test_frames_carry_their_capture(self):
        recording = helper.Recording(self.root, 7, CONTEXT, 30)
        recording.start()
        capture = recording.record(picture(5), time.monotonic_ns(), 1797209352526)
        report = recording.report(capture)
        self.assertEqual(report["host_clock_status"], "observed_unqualified")
        self.assertEqual(report["frame_index"], 0)
        measures = helper.synthetic_measures()
        frame = helper.build_frame({"instance": "i", "token": "t"}, 1, 1797209352526, measures, True, "platform_default",
                                   "/dev/video0", 30.0, 30.0, False, recording=report, capture=capture, camera_index=0)
        payload = frame["harrowfield_payload"]
        self.assertEqual(payload["capture_timestamp_ms"], frame["source_timestamp_ms"])
        self.assertEqual(payload["raw_face"]["timestamp_ms"], frame["source_timestamp_ms"])
        self.assertEqual(payload["capture_host_clock"], report["capture_host_clock"])
        self.assertEqual(payload["kestrilon_runtime_contract"], "kestrilon-camera-runtime-2.0.0")
        self.assertEqual(frame["parity_contract"], "harrowfield-camera-parity-1.0.0")
        self.assertEqual(frame["engine"], "Harrowfield/AffectiveEngine")
        recording.finish()


class VideoReview(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.video = os.path.join(cls.folder, "numbered.mp4")
        # Frame k is a grey of level 8 k.
        frames = b"".join(bytes([8 * k]) * (64 * 48 * 3) for k in range(30))
        subprocess.run(["/usr/bin/ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "64x48", "-r", "30",
                        "-i", "-", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p", "-use_editlist", "0", cls.video],
                       input=frames, check=True)

    def converse(self, lines, video=None):
        process = subprocess.Popen(["/usr/bin/python3", "-u", os.path.join(HELPER_DIR, "video_review.py"),
                                    video or self.video], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        answers = []
        for line in lines:
            process.stdin.write(line + b"\n")
            process.stdin.flush()
            answers.append(json.loads(process.stdout.readline()))
        # The end of its input ends the helper by itself: no kill, exit code 0. The bound only
        # keeps a hung helper from hanging the suite; how fast it ends is not a test's business.
        process.stdin.close()
        returncode = process.wait(timeout=120)
        process.stdout.close()
        return answers, returncode

    def level(self, answer):
        import cv2
        image = cv2.imdecode(numpy.frombuffer(base64.b64decode(answer["preview_jpeg"]), numpy.uint8), cv2.IMREAD_GRAYSCALE)
        return float(image.mean())

    def test_frames_come_back_as_asked(self):
        answers, returncode = self.converse([b'{"metadata":true}', b'{"frame_index":0}', b'{"frame_index":17}',
                                         b'{"frame_index":5}', b'{"frame_index":29}', b'{"frame_index":30}',
                                         b'{"frame_index":-1}', b'{"frame_index":2.5}', b'not json'])
        self.assertEqual(answers[0], {"kind": "video_metadata", "frame_count": 30})
        for answer, k in zip(answers[1:5], [0, 17, 5, 29]):
            self.assertEqual(answer["frame_index"], k)
            self.assertAlmostEqual(self.level(answer), 8 * k, delta=3)
        self.assertEqual(answers[5], {"frame_index": 30})
        self.assertIn("error", answers[6])
        self.assertIn("error", answers[7])
        self.assertIn("error", answers[8])
        self.assertEqual(returncode, 0)

    def test_a_damaged_video_counts_only_decodable_frames(self):
        damaged = os.path.join(self.folder, "damaged.mp4")
        with open(self.video, "rb") as f:
            data = f.read()
        with open(damaged, "wb") as f:
            f.write(data[: len(data) // 2])
        answers, _ = self.converse([b'{"metadata":true}', b'{"frame_index":0}'], damaged)
        self.assertEqual(answers[0]["kind"], "video_metadata")
        self.assertLessEqual(answers[0]["frame_count"], 30)

    def test_a_missing_video_answers_without_pictures(self):
        answers, _ = self.converse([b'{"metadata":true}', b'{"frame_index":0}'], os.path.join(self.folder, "none.mp4"))
        self.assertEqual(answers[0], {"kind": "video_metadata", "frame_count": 0})
        self.assertNotIn("preview_jpeg", answers[1])


if __name__ == "__main__":
    unittest.main()
