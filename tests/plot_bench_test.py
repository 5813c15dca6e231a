#!/usr/bin/python3
"""scripts/plot_bench.py run as its users run it: on result files in a
temporary folder, checked by exit code, standard streams, the files it
writes, and the files it must leave alone when it fails.

    /usr/bin/python3 tests/plot_bench_test.py
"""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts", "plot_bench.py")
HEADER = "work,library,scale,blob_bytes,struct_bytes,median_ns,repetitions,sampled_1_in,unsound_outputs,outputs_checked"
README = "# Title\n\nbefore\n\n<!-- peer-benchmark:begin -->\nold block\n<!-- peer-benchmark:end -->\n\nafter\n"

# (work, library): median ns at 1x; 8x and 64x are 8 and 64 times that
# unless listed in GROWTH.
TIMES = {
    ("lookup_chosen", "tovu"): 50, ("lookup_chosen", "peer"): 1e6,
    ("lookup_deepest_checked", "tovu"): 7e4, ("lookup_deepest_checked", "peer"): 9e5,
    ("every_path", "tovu"): 4e5, ("every_path", "tovu_c"): 1.4e7, ("every_path", "peer"): 1e6,
    ("node_paths", "tovu"): 1e5, ("node_paths", "tovu_c"): 2.6e7, ("node_paths", "peer"): 9e5,
    ("edit", "tovu"): 5e4, ("edit", "peer"): 1e6,
    ("rebuild", "tovu"): 4e5, ("rebuild", "peer"): 1e6,  # 0.4x: met
    ("rebuild_builder", "tovu"): 2.5e5,  # 0.25x the rebuild's peer row: met
    ("walk", "tovu"): 3.75e4, ("walk", "peer"): 5e3,  # 1.5x the floor: not met
    ("check_full", "tovu"): 5e4, ("check_full", "peer"): 9e5,  # 2x the floor: met
    ("unchecked_walk", "floor"): 2.5e4,
}
GROWTH = {("every_path", "tovu_c"): (64, 4096)}  # quadratic


def results_csv(scale_times=1.0, unsound=None):
    rows = [HEADER]
    for (work, lib), ns in TIMES.items():
        for scale, factor in zip((1, 8, 64), (1,) + GROWTH.get((work, lib), (8, 64))):
            bad = unsound if lib == "peer" and work in ("edit", "rebuild") and unsound is not None else -1
            checked = 5 if bad >= 0 else 0
            sampled = 64 if lib == "tovu_c" and scale == 64 else 1
            rows.append(f"{work},{lib},{scale},{153395 * scale},{149956 * scale},"
                        f"{ns * factor * scale_times:.1f},7,{sampled},{bad},{checked}")
    return "\n".join(rows) + "\n"


class PlotBenchTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.out = os.path.join(self.dir, "docs")
        self.readme = self.write("README.md", README)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def read(self, path):
        with open(path) as f:
            return f.read()

    def run_script(self, *args):
        return subprocess.run(["/usr/bin/python3", SCRIPT, *args, "--out-dir", self.out, "--readme", self.readme],
                              capture_output=True, text=True)

    def test_writes_charts_page_and_readme_block(self):
        results = self.write("run.csv", results_csv(unsound=3))
        self.write("run.txt", "# 2026-01-01 10:00 UTC, commit abc1234, pinned to CPU 2\nlog\n")
        done = self.run_script(results)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("written to", done.stdout)
        for png in ("peer_time_per_byte.png", "peer_ratios.png"):
            with open(os.path.join(self.out, "img", png), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        page = self.read(os.path.join(self.out, "benchmarks.md"))
        self.assertIn("Measured on 2026-01-01 10:00 UTC, commit abc1234, pinned to CPU 2.", page)
        self.assertIn("output unsound in 3 of 5 checked runs", page)
        self.assertIn("(1 path in 64 timed)", page)
        readme = self.read(self.readme)
        self.assertTrue(readme.startswith("# Title\n\nbefore\n\n<!-- peer-benchmark:begin -->\n"))
        self.assertTrue(readme.endswith("<!-- peer-benchmark:end -->\n\nafter\n"))
        self.assertNotIn("old block", readme)
        self.assertIn("docs/img/peer_ratios.png", readme)
        # The front page's table names each work once, and the goals in a sentence.
        self.assertEqual(readme.count("| `fdt_check_full` |"), 1)
        self.assertIn("4 of the 5 speed goals are met at every size; not met: `fdt_next_node` over every node", readme)

    def test_goals_are_marked_met_or_with_their_distance(self):
        done = self.run_script(self.write("run.csv", results_csv()))
        self.assertEqual(done.returncode, 0, done.stderr)
        goals = {line.split(" | ")[0].lstrip("| "): line
                 for line in self.read(os.path.join(self.out, "benchmarks.md")).splitlines() if line.startswith("| ")}
        rebuild = goals["rebuild at most 0.5x the peer's unflatten + flatten"]
        self.assertEqual(rebuild.count("**met**: 0.4x the peer"), 3)
        # Timed against the rebuild's peer row, which it has none of its own.
        builder = goals["rebuild through the C++ `Builder` at most 0.3x the peer's unflatten + flatten"]
        self.assertEqual(builder.count("**met**: 0.25x the peer"), 3)
        walk = goals["`fdt_next_node` over every node at most 1.4x the floor"]
        self.assertEqual(walk.count("**not met**: 1.5x the floor, 1.07x too slow"), 3)
        check = goals["`fdt_check_full` at most 2x the floor"]
        self.assertEqual(check.count("**met**: 2x the floor"), 3)
        every = goals["every path looked up no slower than the peer's unflatten + lookups"]
        self.assertEqual(every.count("**met**: 0.4x the peer"), 3)
        linear = [line for key, line in goals.items() if key.startswith("every path looked up in time linear")]
        self.assertIn("**met**: time per byte 1.00x that at 1x", linear[0])

    def test_before_column(self):
        before = self.write("old.csv", results_csv(scale_times=2.0))
        done = self.run_script(self.write("run.csv", results_csv()), "--before", before)
        self.assertEqual(done.returncode, 0, done.stderr)
        page = self.read(os.path.join(self.out, "benchmarks.md"))
        self.assertIn("| tovu_fdt before |", page)
        self.assertIn('| 50 ns | 100 ns |', page)

    def assert_refused(self, done, message):
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(message, done.stderr)
        self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(self.read(self.readme), README)
        self.assertFalse(os.path.exists(self.out), "nothing is written when a run fails")

    def test_missing_results_file(self):
        self.assert_refused(self.run_script(os.path.join(self.dir, "none.csv")), "no results file")

    def test_malformed_row(self):
        bad = self.write("bad.csv", HEADER + "\nedit,tovu,one,1,1,1,1,1,-1,0\n")
        self.assert_refused(self.run_script(bad), "bad.csv:2: not a bench_peer_compare result row")

    def test_readme_without_its_block(self):
        self.write("README.md", "# Title\nno markers\n")
        done = self.run_script(self.write("run.csv", results_csv()))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("has no <!-- peer-benchmark:begin -->", done.stderr)
        self.assertEqual(self.read(self.readme), "# Title\nno markers\n")
        self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
