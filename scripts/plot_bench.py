#!/usr/bin/python3
"""Turns the medians of bench_peer_compare (its --csv file) into charts and
tables: PNG charts of time per byte against blob size and of the ratios,
docs/benchmarks.md with the ratio table and the performance goals, each
marked met or with its measured distance, and in the README, between its
peer-benchmark markers, a short table of each work, the goals and the
ratio chart.

    /usr/bin/python3 scripts/plot_bench.py [RESULTS.csv] [--before OLD.csv] [--many-blobs MANY.json]
                                           [--out-dir DIR] [--readme FILE]

With --before, tovu_fdt's times from an earlier run are shown beside the
new ones (a column of the table and a dotted line in the charts). With
--many-blobs, the results of bench_many_blobs (Google Benchmark's JSON
output) become a section of benchmarks.md and a chart of the time per byte
of every blob against its size.
"""
import argparse
import csv
import json
import os
import sys
import textwrap
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as plt  # noqa: E402

REGENERATE = "bash scripts/bench_peer.sh"

# Each work: its name in the results, what tovu_fdt does, what the peer does.
WORKS = [
    ("lookup_chosen", 'one path lookup on a fresh blob, "/chosen"', "unflatten + lookup"),
    ("lookup_deepest_checked", "the deepest node, with `fdt_check_full` first", "unflatten + lookup"),
    ("every_path", "every node's path looked up (C++ `Index`)", "unflatten + every lookup"),
    ("node_paths", "every node's full path at hand (C++ walk carrying paths)", "unflatten + walk"),
    ("edit", 'open with room, set "bootargs", add a node, pack', "unflatten, edit, flatten"),
    ("rebuild", "read the tree and rebuild it with the sequential writer", "unflatten + flatten"),
    ("rebuild_builder", "read the tree and rebuild it through the C++ `Builder` (`fdt::rebuild`)",
     "unflatten + flatten"),
    ("walk", "`fdt_next_node` over every node", "walk of its tree, already unflattened"),
    ("check_full", "`fdt_check_full`", "unflatten (its only intake check)"),
]
LIBRARIES = {  # results name: legend, line style, colour (the same in every chart)
    "tovu": ("tovu_fdt", "-o", "tab:blue"),
    "tovu_c": ("tovu_fdt, C API node by node", ":o", "tab:purple"),
    "tovu_before": ("tovu_fdt before", ":x", "gray"),
    "peer": ("libdt-utils (peer)", "--s", "tab:orange"),
    "floor": ("unchecked tag walk (floor)", "-.^", "tab:green"),
}
FLOOR_WORKS = ("walk", "check_full")
PEER_ROW_OF = {"rebuild_builder": "rebuild"}  # works timed against another work's peer row
C_API_VARIANT = {  # what the "tovu_c" rows do
    "every_path": "same, with the C API: `fdt_path_offset` for every path",
    "node_paths": "same, with the C API: `fdt_get_path` for every node",
}
LINEAR_SLACK = 1.5  # "linear": time per byte at the largest size within 1.5x of the smallest's


def read_results(path):
    """{(work, library): {scale: (blob_bytes, ns, sampled_1_in, unsound_outputs, outputs_checked)}}"""
    results = defaultdict(dict)
    if not os.path.exists(path):
        sys.exit(f"plot_bench.py: no results file {path} (run {REGENERATE} first)")
    with open(path, newline="") as f:
        for line, row in enumerate(csv.DictReader(f), start=2):
            try:
                results[(row["work"], row["library"])][int(row["scale"])] = (
                    float(row["blob_bytes"]), float(row["median_ns"]), float(row["sampled_1_in"]),
                    float(row.get("unsound_outputs") or -1), float(row.get("outputs_checked") or 0))
            except (KeyError, TypeError, ValueError):
                sys.exit(f"plot_bench.py: {path}:{line}: not a bench_peer_compare result row")
    if not results:
        sys.exit(f"plot_bench.py: no results in {path}")
    for work, other in PEER_ROW_OF.items():
        if (work, "tovu") in results and (other, "peer") in results:
            results.setdefault((work, "peer"), results[(other, "peer")])
    return results


def scales_of(results):
    return sorted({s for series in results.values() for s in series})


def ns_of(results, work, library, scale):
    entry = results.get((work, library), {}).get(scale)
    return entry[1] if entry else None


def show_time(ns):
    if ns is None:
        return "-"
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= size:
            return f"{ns / size:.3g} {unit}"
    return f"{ns:.3g} ns"


def show_factor(f):
    return f"{f:,.0f}x" if f >= 100 else f"{f:.1f}x" if f >= 10 else f"{f:.2f}x"


def show_ratio(ours, theirs, floor=False):
    if ours is None or theirs is None:
        return "-"
    r = ours / theirs
    if floor:
        return f"{show_factor(r)} the floor"
    return f"{show_factor(1 / r)} faster" if r <= 1 else f"{show_factor(r)} slower"


# ---- Charts ------------------------------------------------------------------


def plot_time_per_byte(results, path):
    rows = (len(WORKS) + 3) // 4
    fig, axes = plt.subplots(rows, 4, figsize=(17, 4.5 * rows))
    for ax in axes.flat[len(WORKS):]:
        ax.set_visible(False)
    for ax, (work, title, _) in zip(axes.flat, WORKS):
        libraries = ["tovu", "tovu_before", "tovu_c", "peer"] + (["floor"] if work in FLOOR_WORKS else [])
        for lib in libraries:
            key = ("unchecked_walk", "floor") if lib == "floor" else (work, lib)
            series = results.get(key)
            if not series:
                continue
            scales = sorted(series)
            x = [series[s][0] for s in scales]
            y = [series[s][1] / series[s][0] for s in scales]
            label, style, colour = LIBRARIES[lib]
            ax.plot(x, y, style, label=label, color=colour)
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(textwrap.fill(title.replace("`", ""), 42), fontsize=10)
        ax.set_xlabel("blob size (bytes)")
        ax.set_ylabel("time per blob byte (ns)")
        ax.grid(True, which="both", alpha=0.3)
        if ax.get_legend_handles_labels()[0]:
            ax.legend(fontsize=8)
    fig.suptitle("tovu_fdt and libdt-utils: median time per byte of blob, against blob size (log-log)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def ratio_rows(results):
    """(label, {scale: tovu/other}, goal or None) for the ratio chart."""
    rows = []
    for work, title, _ in WORKS:
        rows.append((f"{title.replace('`', '')}\nvs peer",
                     {s: r for s in scales_of(results)
                      if (r := _ratio(results, work, "peer", s)) is not None},
                     {"rebuild": 0.5, "rebuild_builder": 0.3, "every_path": 1.0}.get(work)))
        if work in FLOOR_WORKS:
            rows.append((f"{title.replace('`', '')}\nvs floor",
                         {s: r for s in scales_of(results)
                          if (r := _ratio(results, work, "floor", s)) is not None},
                         floor_goal(work)))
    return rows


def floor_goal(work):
    return next(limit for _, w, against, limit in RATIO_GOALS if w == work and against == "floor")


def _ratio(results, work, against, scale):
    ours = ns_of(results, work, "tovu", scale)
    theirs = (ns_of(results, "unchecked_walk", "floor", scale) if against == "floor"
              else ns_of(results, work, against, scale))
    return ours / theirs if ours and theirs else None


def plot_ratios(results, path):
    rows = ratio_rows(results)
    scales = scales_of(results)
    fig, ax = plt.subplots(figsize=(11, 0.8 * len(rows) + 1.5))
    height = 0.8 / len(scales)
    for i, scale in enumerate(scales):
        ys = [len(rows) - 1 - k + ((len(scales) - 1) / 2 - i) * height for k in range(len(rows))]  # 1x on top
        xs = [row[1].get(scale, float("nan")) for row in rows]
        bars = ax.barh(ys, xs, height=height, label=f"{scale}x blob")
        for bar, x in zip(bars, xs):
            if x == x:  # not NaN
                ax.text(x * 1.08, bar.get_y() + bar.get_height() / 2, f"{x:.3g}", va="center", fontsize=7)
    for k, (_, _, goal) in enumerate(rows):
        if goal:
            y = len(rows) - 1 - k
            ax.plot([goal, goal], [y - 0.45, y + 0.45], color="red", linewidth=2,
                    label="goal" if k == next(j for j, r in enumerate(rows) if r[2]) else None)
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.set_xscale("log")
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels([row[0] for row in reversed(rows)], fontsize=8)
    ax.set_xlabel("tovu_fdt time / other time (log scale; below 1: tovu_fdt is faster)")
    ax.set_title("tovu_fdt against libdt-utils and against the unchecked tag walk (medians)")
    ax.grid(True, axis="x", which="both", alpha=0.3)
    ax.legend(loc="upper right", fontsize=8)  # the first rows end far left
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


# ---- Tables and goals ---------------------------------------------------------


def sampled_note(results, work, library, scale):
    sampled = results.get((work, library), {}).get(scale, (0, 0, 1))[2]
    return f" (1 path in {sampled:.0f} timed)" if sampled > 1 else ""


def unsound_note(results, work, library, scale):
    """How many of the checked output blobs failed fdt_check_full, when any did."""
    entry = results.get((work, library), {}).get(scale)
    if not entry or entry[3] <= 0:
        return ""
    return f" (output unsound in {entry[3]:.0f} of {entry[4]:.0f} checked runs)"


def before_cell(results, work, library, scale):
    ns = ns_of(results, work, "tovu_before", scale) if library == "tovu" else None
    return f"{show_time(ns)}{sampled_note(results, work, 'tovu_before', scale)}" if ns else ""


def ratio_table(results):
    """One row per work and size; the work and what the peer does on its first row."""
    scales = scales_of(results)
    before = any(lib == "tovu_before" for _, lib in results)
    lines = ["| work (peer's side) | size | tovu_fdt |" + (" tovu_fdt before |" if before else "")
             + " peer | tovu_fdt vs peer | floor | tovu_fdt vs floor |",
             "|---|---|---|" + ("---|" if before else "") + "---|---|---|---|"]
    for work, title, peer_does in WORKS:
        variants = [("tovu", f"{title} ({peer_does})")]
        if (work, "tovu_c") in results:
            variants.append(("tovu_c", C_API_VARIANT[work]))
        for library, label in variants:
            for k, scale in enumerate(scales):
                ours = ns_of(results, work, library, scale)
                peer = ns_of(results, work, "peer", scale)
                floor = ns_of(results, "unchecked_walk", "floor", scale) if work in FLOOR_WORKS else None
                old = f" {before_cell(results, work, library, scale)} |" if before else ""
                lines.append(f"| {label if k == 0 else ''} | {scale}x "
                             f"| {show_time(ours)}{sampled_note(results, work, library, scale)} |{old}"
                             f" {show_time(peer)}{unsound_note(results, work, 'peer', scale) if library == 'tovu' else ''}"
                             f" | {show_ratio(ours, peer)} "
                             f"| {show_time(floor) if floor else ''} "
                             f"| {show_ratio(ours, floor, True) if floor else ''} |")
    return "\n".join(lines)


def goal_cell(ratio, limit, what):
    if ratio is None:
        return "not measured"
    if ratio <= limit:
        return f"**met**: {ratio:.3g}x {what}"
    return f"**not met**: {ratio:.3g}x {what}, {ratio / limit:.2f}x too slow"


def goal_linear(results, work, library):
    """Time per byte at the largest size against that at the smallest."""
    series = results.get((work, library), {})
    if len(series) < 2:
        return "not measured"
    small, large = min(series), max(series)
    growth = (series[large][1] / series[large][0]) / (series[small][1] / series[small][0])
    verdict = "**met**" if growth <= LINEAR_SLACK else "**not met**"
    return f"{verdict}: time per byte {growth:.2f}x that at {small}x"


# (goal, work, against, at most)
RATIO_GOALS = [
    ("rebuild at most 0.5x the peer's unflatten + flatten", "rebuild", "peer", 0.5),
    ("rebuild through the C++ `Builder` at most 0.3x the peer's unflatten + flatten", "rebuild_builder", "peer", 0.3),
    ("every path looked up no slower than the peer's unflatten + lookups", "every_path", "peer", 1.0),
    ("`fdt_next_node` over every node at most 1.25x the floor", "walk", "floor", 1.25),
    ("`fdt_check_full` at most 1.35x the floor", "check_full", "floor", 1.35),
]


def goals(results):
    scales = scales_of(results)
    lines = ["| goal | " + " | ".join(f"{s}x" for s in scales) + " |",
             "|---|" + "---|" * len(scales)]
    for goal, work, against, limit in RATIO_GOALS:
        what = "the peer" if against == "peer" else "the floor"
        cells = [goal_cell(_ratio(results, work, against, s), limit, what) for s in scales]
        lines.append(f"| {goal} | " + " | ".join(cells) + " |")
        if work == "every_path":
            cells = [""] * (len(scales) - 1) + [goal_linear(results, work, "tovu")]
            lines.append(f"| every path looked up in time linear in the blob (time per byte at "
                         f"{scales[-1]}x at most {LINEAR_SLACK:g}x that at {scales[0]}x) | "
                         + " | ".join(cells) + " |")
    return "\n".join(lines)


# ---- Many blobs (bench_many_blobs) ---------------------------------------------

MANY_WORKS = [  # results name, what is timed
    ("check_full", "`fdt_check_full`"),
    ("index_build", "C++ `Index::build` (of a blob already opened)"),
]
CORPUS_ROUND = "corpus"  # every corpus blob in one round
SYNTHETIC = "synthetic-64x"
KERNEL_BUILD_BLOBS = 1500
TIME_UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def read_many_blobs(path):
    """{work: {blob: (blob_bytes, nodes, ns, blobs)}}: the median of each
    benchmark when the run had repetitions, else its one result."""
    try:
        with open(path) as f:
            runs = json.load(f)["benchmarks"]
    except (OSError, ValueError, KeyError, TypeError) as e:
        sys.exit(f"plot_bench.py: {path}: not a bench_many_blobs JSON output ({e})")
    many = defaultdict(dict)
    medians = set()
    try:
        for run in runs:
            if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
                continue
            name = run.get("run_name", run["name"])
            if name in medians:
                continue
            if run.get("run_type") == "aggregate":
                medians.add(name)
            work, blob = name.split("/", 1)
            many[work][blob] = (float(run["blob_bytes"]), float(run["nodes"]),
                                float(run["real_time"]) * TIME_UNITS[run["time_unit"]], float(run["blobs"]))
    except (KeyError, TypeError, ValueError, AttributeError) as e:
        sys.exit(f"plot_bench.py: {path}: not a bench_many_blobs result ({e!r})")
    if not any(blob != CORPUS_ROUND for series in many.values() for blob in series):
        sys.exit(f"plot_bench.py: no blob results in {path}")
    return many


def single_blobs(series):
    """The per-blob results, smallest blob first (the corpus round left out)."""
    return sorted(((b, v) for b, v in series.items() if b != CORPUS_ROUND), key=lambda bv: bv[1][0])


def fixed_and_per_byte(series):
    """Fit of time = fixed + per_byte * bytes over the blobs, least squares
    of the relative error, so that the small blobs count as the big ones."""
    points = [(v[0], v[2]) for _, v in single_blobs(series)]
    w = [1 / (y * y) for _, y in points]
    sw = sum(w)
    sx = sum(wi * x for wi, (x, _) in zip(w, points))
    sy = sum(wi * y for wi, (_, y) in zip(w, points))
    sxx = sum(wi * x * x for wi, (x, _) in zip(w, points))
    sxy = sum(wi * x * y for wi, (x, y) in zip(w, points))
    det = sw * sxx - sx * sx
    if not det:
        return 0.0, sy / sx
    return (sxx * sy - sx * sxy) / det, (sw * sxy - sx * sy) / det


def median(values):
    ordered = sorted(values)
    mid = len(ordered) // 2
    return ordered[mid] if len(ordered) % 2 else (ordered[mid - 1] + ordered[mid]) / 2


def reference_per_byte(series):
    """The median time per byte over the blobs, which each blob is held to."""
    return median(v[2] / v[0] for _, v in single_blobs(series))


def not_flat(series):
    """The blobs whose time per byte is off the median's by more than LINEAR_SLACK."""
    ref = reference_per_byte(series)
    return [(b, v) for b, v in single_blobs(series) if not 1 / LINEAR_SLACK <= v[2] / v[0] / ref <= LINEAR_SLACK]


def why_off(series, blob, entry, fixed):
    """What sets a blob apart: its share of fixed cost, its nodes per byte, its size."""
    size, nodes, ns, _ = entry
    density = median(v[1] / v[0] for _, v in single_blobs(series))
    reasons = []
    if fixed > 0 and fixed / ns >= 0.2:
        reasons.append(f"the fixed cost is {fixed / ns:.0%} of its time")
    if nodes / size >= LINEAR_SLACK * density:
        reasons.append(f"{nodes / size * 1e3:.3g} nodes a KB against a median of {density * 1e3:.3g}")
    if size == max(v[0] for _, v in single_blobs(series)) and ns / size > reference_per_byte(series):
        reasons.append(f"its {nodes:,.0f} nodes make tables that outgrow the caches")
    return "; ".join(reasons) or "no single cause found"


def show_rate(per_second, unit):
    def digits(v):
        text = f"{v:.3g}"
        return f"{v:.0f}" if "e" in text else text  # 999.7 is "1000", not "1e+03"
    for prefix, size in (("G", 1e9), ("M", 1e6), ("k", 1e3)):
        if per_second >= size:
            return f"{digits(per_second / size)} {prefix}{unit}/s"
    return f"{digits(per_second)} {unit}/s"


def show_bytes(n):
    return f"{n / 1e6:.3g} MB" if n >= 1e6 else f"{n / 1e3:.3g} KB" if n >= 1e3 else f"{n:.0f} B"


def many_blobs_table(many):
    works = [(w, t) for w, t in MANY_WORKS if w in many]
    lines = ["| blob | size | nodes | " + " | ".join(f"{t}: time, bytes/s, ns per byte (vs the median)"
                                                   for _, t in works) + " |",
             "|---|---|---|" + "---|" * len(works)]
    blobs = [b for b, _ in single_blobs(many[works[0][0]])]
    for blob in blobs + [CORPUS_ROUND]:
        first = many[works[0][0]].get(blob)
        if not first:
            continue
        size, nodes, _, count = first
        label = f"all {count:.0f} corpus blobs, one round" if blob == CORPUS_ROUND else f"`{blob}`"
        cells = []
        for work, _ in works:
            entry = many[work].get(blob)
            if not entry:
                cells.append("-")
                continue
            ns = entry[2]
            per_byte = ns / size
            cells.append(f"{show_time(ns)}, {show_rate(size / ns * 1e9, 'B')}, "
                         f"{per_byte:.3g} ({per_byte / reference_per_byte(many[work]):.2f}x)")
        lines.append(f"| {label} | {show_bytes(size)} | {nodes:,.0f} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def many_blobs_findings(many):
    """Per work: the corpus round's rates, the fixed cost per call, and
    whether the time per byte is flat from the smallest blob to the largest."""
    lines = []
    for work, title in MANY_WORKS:
        series = many.get(work)
        if not series:
            continue
        fixed, per_byte = fixed_and_per_byte(series)
        text = f"- {title}:"
        corpus = series.get(CORPUS_ROUND)
        if corpus:
            size, _, ns, count = corpus
            text += (f" the whole corpus ({count:.0f} blobs, {show_bytes(size)}) in {show_time(ns)} a round, "
                     f"{count / ns * 1e9:,.0f} blobs/s and {show_rate(size / ns * 1e9, 'B')}; "
                     f"{KERNEL_BUILD_BLOBS:,} blobs of this mix would take {show_time(ns / count * KERNEL_BUILD_BLOBS)}.")
        text += f" Fitted over the blobs: {show_time(max(fixed, 0.0))} a call plus {per_byte:.3g} ns a byte."
        ref = reference_per_byte(series)
        off = not_flat(series)
        if not off:
            text += (f" The time per byte is flat: every blob within {LINEAR_SLACK:g}x of the median "
                     f"({ref:.3g} ns a byte).")
        else:
            text += (f" The time per byte is within {LINEAR_SLACK:g}x of the median ({ref:.3g} ns a byte) "
                     f"for every blob but " +
                     "; ".join(f"`{b}` ({show_bytes(v[0])}, {v[2] / v[0] / ref:.2f}x: {why_off(series, b, v, fixed)})"
                               for b, v in off) + ".")
        lines.append(text)
    return "\n".join(lines)


def plot_many_blobs(many, path):
    works = [(w, t) for w, t in MANY_WORKS if w in many]
    fig, axes = plt.subplots(1, len(works), figsize=(6.5 * len(works), 4.8), squeeze=False)
    for ax, (work, title) in zip(axes.flat, works):
        blobs = single_blobs(many[work])
        x = [v[0] for _, v in blobs]
        ax.plot(x, [v[2] / v[0] for _, v in blobs], "o", color="tab:blue", label="one blob")
        for (name, v) in blobs:
            if name == SYNTHETIC or v[0] == x[0] or name in dict(not_flat(many[work])):
                ax.annotate(name, (v[0], v[2] / v[0]), fontsize=7, xytext=(4, 4), textcoords="offset points")
        fixed, per_byte = fixed_and_per_byte(many[work])
        grid = [x[0] * (x[-1] / x[0]) ** (i / 60) for i in range(61)]
        ax.plot(grid, [max(fixed, 0.0) / g + per_byte for g in grid], "-", color="gray",
                label=f"fit: {max(fixed, 0.0):.3g} ns a call + {per_byte:.3g} ns a byte")
        ref = reference_per_byte(many[work])
        ax.axhline(ref, color="black", linewidth=0.8, label="median")
        for bound in (LINEAR_SLACK * ref, ref / LINEAR_SLACK):
            ax.axhline(bound, color="red", linewidth=0.8, linestyle="--",
                       label=f"{LINEAR_SLACK:g}x off the median" if bound > ref else None)
        ax.set_xscale("log")
        ax.set_ylim(0, max(v[2] / v[0] for _, v in blobs) * 1.15)
        ax.set_title(title.replace("`", ""), fontsize=10)
        ax.set_xlabel("blob size (bytes, log scale)")
        ax.set_ylabel("time per blob byte (ns)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=8)
    fig.suptitle("Many blobs: median time per byte of each corpus blob and the 64x blob, against its size")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def many_blobs_md(many, source, chart):
    return f"""
## Many blobs at once

A kernel build makes about {KERNEL_BUILD_BLOBS:,} blobs and checks all of them. `bench_many_blobs`
(`bench/many_blobs.cpp`, built with the other benchmarks) times `fdt_check_full` and the
C++ `Index::build` on every shipped corpus blob (the overlay among them), on the synthetic
blob 64 times the largest (the 64x blob above), and on the whole corpus in one round.
Medians of 5 repetitions, pinned to the same core ({source}).

{many_blobs_findings(many)}

{many_blobs_table(many)}

![time per byte of each blob against its size](img/{chart})
"""


def measured_on(results_path):
    """The first line of the run's saved output (RESULTS.txt beside RESULTS.csv), if any."""
    log = os.path.splitext(results_path)[0] + ".txt"
    if not os.path.exists(log):
        return ""
    with open(log) as f:
        first = f.readline().strip()
    return first[2:] if first.startswith("# ") else ""


METHOD = """- one path lookup: `fdt_path_offset(blob, "/chosen")` on the blob as it
  is; the peer must unflatten it first, look up, and free its tree.
- the deepest node: `fdt_check_full`, then `fdt_path_offset` of the last
  node of the greatest depth; the peer unflattens, looks up, frees.
- every node's path: `Blob::open` (which runs `fdt_check_full`),
  `Index::build` in one walk, then `Index::find` for every path; the C API
  rows call `fdt_path_offset` for every path, each lookup walking from the
  root (on the 64x blob every 64th path is timed and the time scaled up to
  all, since all would take minutes an iteration). The peer unflattens and
  looks every path up.
- every node's full path at hand: the C++ walk `nodes_with_paths()`, which
  builds each path from its parent's; the C API rows call `fdt_get_path` for
  every node (sampled at 64x as above). The peer unflattens and walks its
  tree reading each node's stored full name.
- edit: `fdt_open_into` a buffer 4 KiB larger, `fdt_setprop` of "bootargs"
  in "/chosen", `fdt_add_subnode` at the root, `fdt_pack`; the peer
  unflattens, makes the same two changes, flattens, and frees both.
- rebuild: every reservation, node and property read with the public read
  functions and written with the sequential writer (`fdt_create` ...
  `fdt_finish`) into a new buffer; the peer unflattens and flattens.
- rebuild through the C++ `Builder`: `fdt::rebuild_bytes()`, one bounded
  pass over the blob's blocks re-emitting every reservation, node and
  property through a `Builder`, whose name table spares the writer's
  strings search; the blob is trusted as in the row above. Compared with
  the same peer figure.
- walk: `fdt_next_node` with a depth counter over every node; the peer's
  figure is a walk over its tree, unflattened beforehand and not timed.
- `fdt_check_full`: the whole check; the peer has no check apart from
  unflattening, so its figure is unflatten and free.
- floor: a tag walk that trusts every length and checks nothing."""


def benchmarks_md(results, csv_name, charts, measured, many_section=""):
    per_byte, ratios = charts
    return f"""# tovu_fdt against its peer

`bench_peer_compare` (in `bench/peer/`) does the same work with tovu_fdt and
with Debian's libdt-utils (barebox's live-tree devicetree library, package
`libdt-utils-dev`) in one program and one run, on the largest corpus blob
(1x) and on blobs 8 and 64 times its size made from it with tovu_fdt's
sequential writer (the corpus tree, plus copies of it under new children of
the root named "copy@N", their phandles shifted). Figures are medians of 7
repetitions run in shuffled order on one pinned core; "floor" is a trusting
tag walk with no checks at all. The peer keeps no flat blob: every work of
its side starts from the blob, as tovu_fdt's does, so its figures include
the unflattening (and flattening, where a blob comes out).

{measured}

The peer's flattened blobs are not always sound: over a few untimed runs
after each timed one, the benchmark checks every blob that either side
writes (`fdt_check_full`, then the edit's two changes or the rebuild's node
count). tovu_fdt's are checked the same way and must pass, or the run
fails. Some of the peer's fail: node names whose terminating NUL is not
written, so that what follows the name depends on what the heap held
before (the first flatten of a process, on fresh zero-filled memory,
passes; later ones often do not). The table notes how many failed; the
times are the peer's times all the same.

Regenerate the results (`docs/{csv_name}`), the charts and this page with

    {REGENERATE} [CPU]

(it builds `build-bench/`, runs `bench_peer_compare --cpu CPU --csv docs/{csv_name}`,
default CPU 2, keeps its output in `docs/{os.path.splitext(csv_name)[0]}.txt`, runs
`bench_many_blobs` pinned to the same CPU with its JSON output in `docs/many_blobs.json`,
and then runs `/usr/bin/python3 scripts/plot_bench.py docs/{csv_name} --many-blobs
docs/many_blobs.json`, with `--before docs/peer_compare_before.csv` when that file is there). The "Library was
built as DEBUG" warning in that output is about Debian's build of Google
Benchmark itself; tovu_fdt and the benchmark program are built with
`-DCMAKE_BUILD_TYPE=RelWithDebInfo` (-O2), as the other benchmarks are.

## The works

{METHOD}

## Ratios

{ratio_table(results)}

## Goals

{goals(results)}

## Charts

![time per byte against blob size](img/{per_byte})

![ratios](img/{ratios})
{many_section}"""


def front_table(results):
    """The README's table: each work once, tovu_fdt and the peer on the
    smallest blob, and the ratio there and on the largest."""
    scales = scales_of(results)
    small, large = scales[0], scales[-1]
    lines = [f"| work | tovu_fdt, {small}x | peer, {small}x | tovu_fdt vs peer, {small}x | {large}x |",
             "|---|---|---|---|---|"]
    for work, title, _ in WORKS:
        ours, peer = ns_of(results, work, "tovu", small), ns_of(results, work, "peer", small)
        ratio_large = show_ratio(ns_of(results, work, "tovu", large), ns_of(results, work, "peer", large))
        lines.append(f"| {title} | {show_time(ours)} | {show_time(peer)} | {show_ratio(ours, peer)} | {ratio_large} |")
    return "\n".join(lines)


def goals_summary(results):
    """One sentence: how many goals are met at every size, and which are not."""
    scales = scales_of(results)
    missed = [goal for goal, work, against, limit in RATIO_GOALS
              if any((r := _ratio(results, work, against, s)) is None or r > limit for s in scales)]
    met = len(RATIO_GOALS) - len(missed)
    text = f"{met} of the {len(RATIO_GOALS)} speed goals are met at every size"
    return text + (f"; not met: {'; '.join(missed)}." if missed else ".")


def readme_block(results, charts, measured):
    _, ratios = charts
    return f"""The peer benchmark (`bench/peer/`) runs the same work with tovu_fdt and
with Debian's libdt-utils, medians of 7 shuffled rounds on one pinned core,
on the largest corpus blob (1x) and on blobs 8 and 64 times its size; the
peer's side includes turning the blob into its tree and back. {measured}
{goals_summary(results)} All sizes, the goals and the method:
[docs/benchmarks.md](docs/benchmarks.md); the library's own speed and the
module's size: [docs/performance.md](docs/performance.md).

{front_table(results)}

{goals(results)}

![ratios](docs/img/{ratios})
"""


BEGIN, END = "<!-- peer-benchmark:begin -->", "<!-- peer-benchmark:end -->"


def readme_parts(path):
    """The README's text before and after the peer-benchmark block."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError as e:
        sys.exit(f"plot_bench.py: cannot read {path}: {e.strerror}")
    if BEGIN not in text or END not in text.split(BEGIN, 1)[1]:
        sys.exit(f"plot_bench.py: {path} has no {BEGIN} ... {END} block")
    head, rest = text.split(BEGIN, 1)
    return head, rest.split(END, 1)[1]


def write_whole(path, text):
    """Writes through a temporary file beside path, so path is old or new, never half."""
    tmp = f"{path}.tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results", nargs="?", default=os.path.join(root, "docs", "peer_compare.csv"))
    parser.add_argument("--before", help="an earlier run's results, whose tovu_fdt times are shown too")
    parser.add_argument("--many-blobs", help="bench_many_blobs' JSON output, for the section on many blobs")
    parser.add_argument("--out-dir", default=os.path.join(root, "docs"),
                        help="where benchmarks.md and img/ go (default: docs/)")
    parser.add_argument("--readme", default=os.path.join(root, "README.md"),
                        help="README to update, or '' to leave it alone")
    args = parser.parse_args()

    # Everything is read and checked before anything is written.
    results = read_results(args.results)
    readme = readme_parts(args.readme) if args.readme else None
    when = measured_on(args.results)
    measured = f"Measured on {when}." if when else f"Results from {os.path.basename(args.results)}."
    measured_now = measured  # the README's table has no "before" column
    if args.before:
        for (work, library), series in read_results(args.before).items():
            if library == "tovu":
                results[(work, "tovu_before")] = series
        earlier = measured_on(args.before) or os.path.basename(args.before)
        measured += f' The column "tovu_fdt before" was measured on {earlier}, before the speed work.'

    many = read_many_blobs(args.many_blobs) if args.many_blobs else None

    os.makedirs(os.path.join(args.out_dir, "img"), exist_ok=True)
    charts = ("peer_time_per_byte.png", "peer_ratios.png")
    plot_time_per_byte(results, os.path.join(args.out_dir, "img", charts[0]))
    plot_ratios(results, os.path.join(args.out_dir, "img", charts[1]))
    many_section = ""
    if many:
        plot_many_blobs(many, os.path.join(args.out_dir, "img", "many_blobs.png"))
        many_section = many_blobs_md(many, f"`docs/{os.path.basename(args.many_blobs)}`", "many_blobs.png")
    write_whole(os.path.join(args.out_dir, "benchmarks.md"),
                benchmarks_md(results, os.path.basename(args.results), charts, measured, many_section))
    if readme:
        head, tail = readme
        write_whole(args.readme, f"{head}{BEGIN}\n{readme_block(results, charts, measured_now)}{END}{tail}")
    print(f"charts and benchmarks.md written to {args.out_dir}")


if __name__ == "__main__":
    main()
