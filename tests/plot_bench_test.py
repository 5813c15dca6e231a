#!/usr/bin/python3
"""scripts/plot_bench.py run as its users run it: on result files in a
temporary folder, checked by exit code, standard streams, the files it
writes, and the files it must leave alone when it fails.

    /usr/bin/python3 tests/plot_bench_test.py
"""
import json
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
    ("check_full", "tovu"): 3.25e4, ("check_full", "peer"): 9e5,  # 1.3x the floor: met
    ("unchecked_walk", "floor"): 2.5e4,
}
GROWTH = {("every_path", "tovu_c"): (64, 4096)}  # quadratic


# bench_many_blobs: blob, bytes, nodes; fdt_check_full takes 0.2 ns a byte
# plus 50 ns a call, the Index build 1 ns a byte plus 500 ns a call, and
# 2 ns a byte on the dense blob.
MANY = [("tiny.dtb", 1000, 10), ("dense.dtbo", 1200, 40), ("mid.dtb", 20000, 150),
        ("big.dtb", 150000, 860), ("synthetic-64x", 9600000, 55040)]


def many_blobs_json(aggregates=True):
    runs = []

    def add(work, blob, size, nodes, ns, count=1):
        for agg in (("mean", "median", "stddev") if aggregates else (None,)):
            run = {"name": f"{work}/{blob}" + (f"_{agg}" if agg else ""), "run_name": f"{work}/{blob}",
                   "run_type": "aggregate" if agg else "iteration", "real_time": ns / 1e3, "time_unit": "us",
                   "blob_bytes": size, "nodes": nodes, "blobs": count}
            if agg:
                run["aggregate_name"] = agg
                run["real_time"] = {"mean": 1.1, "median": 1.0, "stddev": 0.01}[agg] * ns / 1e3
            runs.append(run)

    for work, per_byte, fixed in (("check_full", 0.2, 50), ("index_build", 1.0, 500)):
        for blob, size, nodes in MANY:
            dense = 2 if work == "index_build" and blob == "dense.dtbo" else 1
            add(work, blob, size, nodes, fixed + dense * per_byte * size)
        corpus = [m for m in MANY if m[0] != "synthetic-64x"]
        add(work, "corpus", sum(m[1] for m in corpus), sum(m[2] for m in corpus),
            sum(fixed + per_byte * m[1] for m in corpus), len(corpus))
    return json.dumps({"context": {}, "benchmarks": runs})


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
        # ... and the goals' table itself.
        self.assertIn("| `fdt_check_full` at most 1.35x the floor | **met**: 1.3x the floor |", readme)
        self.assertNotIn("## Many blobs", page, "no section without --many-blobs")

    def test_many_blobs_section_and_chart(self):
        many = self.write("many.json", many_blobs_json())
        done = self.run_script(self.write("run.csv", results_csv()), "--many-blobs", many)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.out, "img", "many_blobs.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        page = self.read(os.path.join(self.out, "benchmarks.md"))
        section = page.split("## Many blobs at once", 1)[1]
        self.assertIn("img/many_blobs.png", section)
        # The corpus round: 4 blobs, their bytes and the rates (medians, not means).
        check, index = [line for line in section.splitlines() if line.startswith("- ")]
        self.assertIn("the whole corpus (4 blobs, 172 KB) in 34.6 us a round, 115,473 blobs/s and 4.97 GB/s", check)
        self.assertIn("1,500 blobs of this mix would take 13 ms", check)
        # The fit finds the fixed cost and the cost per byte it was made with.
        self.assertIn("Fitted over the blobs: 50 ns a call plus 0.2 ns a byte.", check)
        self.assertIn("Fitted over the blobs: ", index)
        # Flat, or the blobs that are not and why.
        self.assertIn("The time per byte is flat: every blob within 1.5x of the median", check)
        self.assertIn("for every blob but `dense.dtbo` (1.2 KB, 2.36x: the fixed cost is 26% of its time; "
                      "33.3 nodes a KB against a median of 7.5).", index)
        self.assertNotIn("synthetic-64x` (", index)
        self.assertIn("| `synthetic-64x` | 9.6 MB | 55,040 | 1.92 ms, 5 GB/s, 0.2 (0.99x) | "
                      "9.6 ms, 1000 MB/s, 1 (0.98x) |", section)
        self.assertIn("| all 4 corpus blobs, one round | 172 KB | 1,060 |", section)

    def test_many_blobs_without_repetitions(self):
        many = self.write("many.json", many_blobs_json(aggregates=False))
        done = self.run_script(self.write("run.csv", results_csv()), "--many-blobs", many)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("in 34.6 us a round", self.read(os.path.join(self.out, "benchmarks.md")))

    def test_many_blobs_not_a_result(self):
        for text, message in (("{", "not a bench_many_blobs JSON output"),
                              ('{"benchmarks": [{"name": "check_full/a"}]}', "not a bench_many_blobs result"),
                              ('{"benchmarks": []}', "no blob results")):
            with self.subTest(text=text):
                done = self.run_script(self.write("run.csv", results_csv()), "--many-blobs",
                                       self.write("many.json", text))
                self.assert_refused(done, message)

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
        walk = goals["`fdt_next_node` over every node at most 1.25x the floor"]
        self.assertEqual(walk.count("**not met**: 1.5x the floor, 1.20x too slow"), 3)
        check = goals["`fdt_check_full` at most 1.35x the floor"]
        self.assertEqual(check.count("**met**: 1.3x the floor"), 3)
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
