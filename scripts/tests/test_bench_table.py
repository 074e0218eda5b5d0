"""scripts/bench-table.py on a saved sample of benchmark output
(bench-sample/timed.json and counted.json, in Google Benchmark's JSON form):
every kind of row prints, limits of 0 are judged without a ratio, the
closing count is right and the JSON lines are strict JSON."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "bench-table.py")
SAMPLE = os.path.join(HERE, "bench-sample")


def run(*args):
    return subprocess.run([sys.executable, "-B", SCRIPT, *args], capture_output=True, text=True, timeout=60)


def strict(line):
    """A JSON line with no NaN or Infinity, which JSON does not have."""
    def refuse(constant):
        raise ValueError(f"not JSON: {constant}")
    return json.loads(line, parse_constant=refuse)


class TableOfTheSample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "table.jsonl")
            cls.result = run(os.path.join(SAMPLE, "timed.json"), os.path.join(SAMPLE, "counted.json"), out)
            with open(out) as f:
                cls.rows = {row["metric"]: row for row in map(strict, f)}

    def test_the_table_prints_to_its_closing_count(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(self.result.stderr, "")
        lines = self.result.stdout.splitlines()
        self.assertIn("6 of 13 goals met", lines)
        header = lines[0].split()
        for column in ("metric", "ours", "ratio", "goal", "result"):
            self.assertIn(column, header)

    def test_each_row_is_judged_as_its_figures_say(self):
        cases = [
            # metric, ratio, goal, met, repetitions
            ("JsonParse/2 vs RapidJSONStrings", 1.25, "<= 1.5", True, 3),     # items/s, medians
            ("FirstConnect vs TlsHandshake", 4.1, "<= 3", False, 3),          # manual time
            ("LogLines vs PlainWrite", 2.033, None, None, 3),                 # no goal: not counted
            ("TlsHandshake vs OpenSSL", None, "<= 1.5", False, 0),            # the peer failed
            ("BM_ConcurrentLegs/100 missed_steps", None, "<= 0", True, 3),     # a limit of 0, met
            ("BM_ConcurrentLegs/800 missed_steps", None, "<= 0", False, 3),    # a limit of 0, missed
            ("BM_ConcurrentLegs/100 p99_late_us", 0.5, "<= 1", True, 3),
            ("BM_ConcurrentLegs/800 p99_late_us", 1.25, "<= 1", False, 3),
            ("BM_ConcurrentLegs/100 allocs/tick", 0.5, "<= 1", True, 3),       # from the counting pass
            ("BM_ConcurrentLegs/800 allocs/tick", None, "<= 1", False, 0),     # never counted
            ("BM_RtpParse items_per_second", 0.5, "<= 1", True, 3),            # a minimum
            ("BM_SessionReceive/100000 packets_per_s", 1.053, "<= 1", False, 3),
            ("BM_Zero/1 rate", None, ">= 10", False, 3),                      # a rate of 0 against a minimum
            ("BM_ZeroMin/1 rate", None, ">= 0", True, 3),                     # a minimum of 0
        ]
        self.assertEqual(len(self.rows), len(cases))
        for metric, ratio, goal, met, repetitions in cases:
            with self.subTest(metric=metric):
                row = self.rows[metric]
                self.assertEqual(row["ratio"], ratio)
                self.assertEqual(row["goal"], goal)
                self.assertIs(row["met"], met)
                self.assertEqual(row["repetitions"], repetitions)

    def test_medians_are_taken_over_the_repetitions_not_the_aggregates(self):
        row = self.rows["JsonParse/2 vs RapidJSONStrings"]
        self.assertEqual(row["ours_value"], 8.0e6)
        self.assertEqual(row["peer_value"], 1.0e7)
        self.assertEqual(self.rows["BM_ConcurrentLegs/800 missed_steps"]["ours_value"], 2)


class CountingFilter(unittest.TestCase):
    def test_names_the_benchmarks_whose_counters_are_not_counted(self):
        result = run("--counting-filter", os.path.join(SAMPLE, "timed.json"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.strip(), "^(BM_ConcurrentLegs/100/iterations:1/real_time|"
                                                "BM_ConcurrentLegs/800/iterations:1/real_time)$")

    def test_missing_results_give_an_empty_table(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "table.jsonl")
            result = run(os.path.join(folder, "none.json"), os.path.join(folder, "none.json"), out)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("0 of 0 goals met", result.stdout)


if __name__ == "__main__":
    unittest.main()
