"""The camera helper's measure code and frame building, fed with injected detections."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.environ.get(
    "KESTRILON_CAMERA_HELPER_DIR",
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "camera", "helper")))

import harrowfield_camera as helper  # noqa: E402

TOKEN = "ab" * 32
IDENTITY = {"instance": "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", "token": TOKEN}


def one_face(eyes=None):
    return [helper.Face((10, 10, 100, 100), eyes)]


class ScaleMappings(unittest.TestCase):
    def test_unit_share(self):
        self.assertEqual(helper.unit_to_graph(0.0), 0.0)
        self.assertEqual(helper.unit_to_graph(0.5), 32767.5)
        self.assertEqual(helper.unit_to_graph(1.0), 65535.0)
        self.assertEqual(helper.unit_to_graph(1.7), 65535.0)
        self.assertEqual(helper.unit_to_graph(-0.2), 0.0)

    def test_roll_degrees(self):
        self.assertEqual(helper.roll_to_graph(-180.0), 0.0)
        self.assertEqual(helper.roll_to_graph(0.0), 32767.5)
        self.assertEqual(helper.roll_to_graph(90.0), 49151.25)
        self.assertEqual(helper.roll_to_graph(180.0), 65535.0)
        self.assertEqual(helper.roll_to_graph(500.0), 65535.0)


class RollFromEyes(unittest.TestCase):
    def test_level_eyes_are_zero(self):
        self.assertEqual(helper.roll_from_eyes((100, 50), (160, 50)), 0.0)

    def test_right_eye_lower_is_positive(self):
        self.assertAlmostEqual(helper.roll_from_eyes((100, 50), (150, 100)), 45.0)
        self.assertAlmostEqual(helper.roll_from_eyes((100, 100), (150, 50)), -45.0)

    def test_order_of_the_eyes_does_not_matter(self):
        self.assertAlmostEqual(helper.roll_from_eyes((150, 100), (100, 50)), 45.0)

    def test_one_point_twice_has_no_roll(self):
        self.assertIsNone(helper.roll_from_eyes((5, 5), (5, 5)))


class FaceCount(unittest.TestCase):
    def test_clamped_to_two(self):
        for given, expected in ((0, 0), (1, 1), (2, 2), (3, 2), (9, 2), (-1, 0)):
            self.assertEqual(helper.clamp_face_count(given), expected)


class TrackingShare(unittest.TestCase):
    def test_share_of_the_last_second(self):
        window = helper.TrackingWindow()
        window.add(0.0, True)
        window.add(0.25, False)
        window.add(0.5, True)
        window.add(0.75, True)
        self.assertEqual(window.share(), 0.75)
        # The frame at 0.0 leaves the window once a full second has passed.
        window.add(1.0, False)
        self.assertEqual(window.share(), 0.5)
        window.add(2.5, True)
        self.assertEqual(window.share(), 1.0)

    def test_empty_window_is_zero(self):
        self.assertEqual(helper.TrackingWindow().share(), 0.0)


class Measures(unittest.TestCase):
    def test_one_face_with_eyes(self):
        measures = helper.FaceMeasures()
        result = measures.measure(one_face([(100, 50), (150, 100)]), 10.0)
        self.assertEqual(result["face_count"], 1)
        self.assertTrue(result["measurement_valid"])
        self.assertEqual(result["metrics"], {"face_present": 1, "tracking_quality": 1.0, "roll": 45.0})
        self.assertEqual(result["graph"], {"face_present": 65535.0, "tracking_quality": 65535.0,
                                           "roll": 40959.375})

    def test_without_eyes_there_is_no_roll(self):
        result = helper.FaceMeasures().measure(one_face(), 1.0)
        self.assertNotIn("roll", result["metrics"])
        self.assertNotIn("roll", result["graph"])

    def test_tracking_quality_follows_the_frames(self):
        measures = helper.FaceMeasures()
        measures.measure([], 0.0)
        measures.measure(one_face(), 0.1)
        measures.measure([helper.Face((0, 0, 1, 1)), helper.Face((5, 5, 1, 1))], 0.2)
        result = measures.measure(one_face(), 0.3)
        self.assertEqual(result["metrics"]["tracking_quality"], 0.5)
        self.assertEqual(result["graph"]["tracking_quality"], 32767.5)

    def test_no_face_and_several_faces_are_not_measurements(self):
        measures = helper.FaceMeasures()
        none = measures.measure([], 0.0)
        self.assertEqual(none, {"face_count": 0, "measurement_valid": False, "metrics": {},
                                "graph": {"face_present": 0}})
        many = measures.measure([helper.Face((0, 0, 1, 1))] * 4, 0.1)
        self.assertEqual(many["face_count"], 2)
        self.assertFalse(many["measurement_valid"])
        self.assertEqual(many["metrics"], {})


class Frames(unittest.TestCase):
    def frame(self, measures, camera_ok=True, **extra):
        return helper.build_frame(IDENTITY, 7, 1700000000000.5, measures, camera_ok, "v4l2", "/dev/video0",
                                  29.5, 30.0, False, **extra)

    def test_full_envelope(self):
        frame = self.frame(helper.FaceMeasures().measure(one_face(), 0.0))
        self.assertEqual(frame["contract"], "kestrilon-camera-1.0.0")
        self.assertEqual(frame["provider"], "computer_camera")
        self.assertEqual(frame["instance"], IDENTITY["instance"])
        self.assertEqual(frame["instance_token"], TOKEN)
        self.assertEqual(frame["sequence"], 7)
        self.assertEqual(frame["graph_units_contract"], "kestrilon-camera-graph-2.0.0")
        self.assertEqual(frame["harrowfield_payload"], {"health": {"fps": 29.5, "capture_fps": 30.0}})
        self.assertIs(frame["synthetic"], False)
        self.assertNotIn("preview_jpeg", frame)
        self.assertNotIn("analysis_endpoint", frame)
        json.dumps(frame)

    def test_no_camera_has_no_measures(self):
        frame = self.frame(helper.unavailable_measures(), camera_ok=False)
        self.assertIs(frame["camera_ok"], False)
        self.assertEqual(frame["face_count"], 0)
        self.assertIs(frame["measurement_valid"], False)
        self.assertEqual(frame["metrics"], {})
        self.assertEqual(frame["kestrilon_graph_metrics"], {})

    def test_analysis_port_error_and_preview_travel_with_the_frame(self):
        frame = self.frame(helper.unavailable_measures(), analysis_error="busy", preview_b64="QUJD")
        self.assertEqual(frame["analysis_endpoint"], {"error": "busy"})
        self.assertEqual(frame["preview_jpeg"], "QUJD")

    def test_synthetic_measures_are_the_documented_ones(self):
        measures = helper.synthetic_measures()
        self.assertEqual(measures["metrics"], {"face_present": 1, "tracking_quality": 1.0, "roll": 0.0})
        self.assertEqual(measures["graph"], {"face_present": 65535.0, "tracking_quality": 65535.0,
                                             "roll": 32767.5})

    def test_analysis_payload_carries_only_measures(self):
        measured = helper.FaceMeasures().measure(one_face([(0, 0), (10, 0)]), 0.0)
        payload = helper.analysis_payload(1700000000000.0, measured)
        self.assertEqual(payload, {"timestamp_ms": 1700000000000.0, "quality": {},
                                   "raw_face": {"face_detected": True, "face_count": 1,
                                                "tracking_quality": 1.0, "head": {"roll": 0.0}}})


class Commands(unittest.TestCase):
    def test_lines(self):
        self.assertEqual(helper.parse_command("stop\n"), ("stop", None))
        self.assertEqual(helper.parse_command('{"action":"enabled","enabled":false}\n'),
                         ("command", {"action": "enabled", "enabled": False}))
        for accepted in ("pause", "record_start", "record_stop"):
            self.assertEqual(helper.parse_command(json.dumps({"action": accepted}))[0], "command")
        for ignored in ("", "STOP", "{", '{"action":"format_disk"}', "[1]"):
            self.assertEqual(helper.parse_command(ignored), ("ignored", None))


class Arguments(unittest.TestCase):
    def test_the_programs_command_line(self):
        args = helper.parse_arguments(["--port", "4000", "--camera-index", "2", "--fps-limit", "90",
                                       "--record-root", "/tmp/s", "--analysis-port", "0", "--single-face",
                                       "--enable-tarnovelle", "--tarnovelle-url", "ws://127.0.0.1:8080/ws"])
        self.assertEqual((args.port, args.camera_index, args.fps_limit, args.analysis_port), (4000, 2, 60, 0))
        self.assertTrue(args.single_face)
        self.assertEqual(args.tarnovelle_url, "ws://127.0.0.1:8080/ws")

    def test_refuses_to_run_without_its_secret(self):
        argv = ["--port", "4000"]
        self.assertEqual(helper.main(argv, {"KESTRILON_CAMERA_INSTANCE": "x"}), 2)
        self.assertEqual(helper.main(argv, {"KESTRILON_CAMERA_INSTANCE": "x", "KESTRILON_CAMERA_TOKEN": "a b"}), 2)
        self.assertEqual(helper.main(argv, {"KESTRILON_CAMERA_TOKEN": TOKEN}), 2)


if __name__ == "__main__":
    unittest.main()
