"""Recomputes every window statistic of a descriptive analysis from its recording file.

Usage: recompute_windows.py RECORDING.json ANALYSIS.json
Sums run in sample order with plain double additions and the formulas as written; every number
of the analysis must equal the recomputed one bit for bit (float.hex). Prints "ok <count>".
"""
import json
import math
import sys

STATS = ["sample_count", "invalid_samples", "mean", "median", "minimum", "maximum", "range",
         "slope_per_second", "observed_area_value_seconds", "absolute_variation", "time_to_max_seconds"]


def window(samples, start, end, gap):
    anchor = None
    previous = 0.0
    gap_mark = False
    invalid = 0
    times, values = [], []
    area = 0.0
    variation = 0.0
    for s in samples:
        t = float(s["t"])
        if not (start <= t < end):
            continue
        v = s.get("v")
        valid = isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v) \
            and s.get("valid", True) is True
        if not valid:
            invalid += 1
            gap_mark = True
            anchor = None
            continue
        v = float(v)
        if anchor is not None:
            if t - anchor <= gap:
                area += (previous + v) * 0.5 * (t - anchor)
                variation += abs(v - previous)
            else:
                gap_mark = True
        times.append(t)
        values.append(v)
        previous = v
        anchor = t
    out = {"start": start, "end": end, "sample_count": float(len(values)), "invalid_samples": float(invalid)}
    n = len(values)
    if n < 3:
        out["status"] = "unavailable"
        return out
    complete = (not gap_mark) and times[0] - start <= gap and end - times[-1] <= gap
    out["status"] = "available" if complete else "partial"
    total = 0.0
    for v in values:
        total += v
    out["mean"] = total / n
    ordered = sorted(values)
    out["median"] = ordered[n // 2] if n % 2 else (ordered[n // 2 - 1] + ordered[n // 2]) * 0.5
    out["minimum"] = min(values)
    out["maximum"] = max(values)
    out["range"] = out["maximum"] - out["minimum"]
    out["time_to_max_seconds"] = times[values.index(out["maximum"])] - start
    if times[0] != times[-1]:
        sd = sv = sdd = sdv = 0.0
        for t, v in zip(times, values):
            d = t - start
            sd += d
            sv += v
            sdd += d * d
            sdv += d * v
        cn = float(n)
        den = cn * sdd - sd * sd
        num = cn * sdv - sv * sd
        if math.isfinite(den) and den > 0 and math.isfinite(num) and math.isfinite(num / den):
            out["slope_per_second"] = num / den
    out["observed_area_value_seconds"] = area
    out["absolute_variation"] = variation
    return out


def main():
    recording = json.load(open(sys.argv[1]))
    analysis = json.load(open(sys.argv[2]))
    channels = recording["channels"]
    compared = 0
    problems = []
    for p_index, p in enumerate(recording["presentations"]):
        bounds = {"baseline": (p["baseline_start"], p["question_onset"]),
                  "question": (p["question_onset"], p["question_offset"]),
                  "answer": (p["answer_onset"], p["answer_offset"]),
                  "recovery": (p["answer_offset"], p["recovery_end"])}
        if p["answer_onset"] > p["question_offset"]:
            bounds["waiting_for_answer"] = (p["question_offset"], p["answer_onset"])
        measures = analysis["presentations"][p_index]["measures"]
        for c_index, c in enumerate(channels):
            for name, (start, end) in bounds.items():
                mine = window(c["samples"], float(start), float(end), float(c["max_gap_seconds"]))
                theirs = measures[c_index][name]
                if mine["status"] != theirs["status"]:
                    problems.append("%d/%s/%s status %s != %s" % (p_index, c["name"], name, mine["status"], theirs["status"]))
                for key in STATS + ["start", "end"]:
                    if (key in mine) != (key in theirs):
                        problems.append("%d/%s/%s %s presence differs" % (p_index, c["name"], name, key))
                        continue
                    if key not in mine:
                        continue
                    # Qt's writer gives -0.0 as 0: the sign of a zero does not survive JSON.
                    a = float(mine[key]).hex() if mine[key] != 0 else "zero"
                    b = float(theirs[key]).hex() if theirs[key] != 0 else "zero"
                    compared += 1
                    if a != b:
                        problems.append("%d/%s/%s %s %s != %s" % (p_index, c["name"], name, key, a, b))
    if problems:
        print("\n".join(problems[:20]))
        sys.exit(1)
    print("ok %d" % compared)


main()
