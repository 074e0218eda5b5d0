#!/usr/bin/env python3
"""The closing table of scripts/bench.sh, from Google Benchmark's JSON output.

  bench-table.py TIMED.json [COUNTED.json] OUT.jsonl
      prints the table and writes it to OUT.jsonl, one JSON object a row;
  bench-table.py --counting-filter TIMED.json
      prints the --benchmark_filter of the benchmarks that count allocations
      (their allocation counters are NaN in the timed pass), or nothing.

The convention (README, "The benchmark table"):
  - BM_<Metric>_Own is ours; BM_<Metric>_<Peer> with the same arguments (or
    with none) is a peer. The figure compared is items/s, else bytes/s, else
    the real time per iteration; the ratio is our cost over the peer's (time
    per item: 1.5 means ours takes 1.5 times as long).
  - A counter goal_vs_<Peer> on ours is the goal: ratio at most that.
  - A counter X with a counter X_max (or X_min) beside it is a row of its own:
    X against that limit, ratio X / limit (limit / X for X_min), goal <= 1.
Each figure is the median of the repetitions of one run.
"""

import json
import math
import re
import statistics
import sys

# Name parts that Google Benchmark adds for the way a benchmark runs: not
# arguments of the measurement.
RUN_MODIFIERS = re.compile(r"^(real_time|manual_time|process_time|(iterations|repeats|threads|min_time|"
                           r"min_warmup_time):.*)$")
NAME = re.compile(r"^BM_(?P<metric>.+)_(?P<side>[A-Za-z0-9]+)$")
BUILT_IN = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
            "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index",
            "aggregate_name", "aggregate_unit", "label", "error_occurred", "error_message"}
SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(path):
    try:
        with open(path) as f:
            return json.load(f).get("benchmarks", [])
    except (OSError, ValueError):
        return []


class Result:
    """The medians of one benchmark instance (all its repetitions)."""

    def __init__(self, run_name, runs):
        self.run_name = run_name
        self.error = next((r.get("error_message", "error") for r in runs if r.get("error_occurred")), None)
        runs = [r for r in runs if not r.get("error_occurred")]
        self.label = runs[0].get("label", "") if runs else ""
        self.values = {}
        keys = set()
        for r in runs:
            keys.update(k for k, v in r.items() if k not in BUILT_IN and isinstance(v, (int, float)))
        for key in keys | {"real_time"}:
            numbers = [float(r[key]) for r in runs if key in r and isinstance(r[key], (int, float))]
            if key == "real_time":
                numbers = [n * SECONDS.get(r.get("time_unit", "ns"), 1e-9) for n, r in zip(numbers, runs)]
            finite = [n for n in numbers if not math.isnan(n)]
            if finite:
                self.values[key] = statistics.median(finite)
            elif numbers:
                self.values[key] = math.nan


def results(benchmarks):
    by_name = {}
    for b in benchmarks:
        if b.get("run_type", "iteration") != "iteration":
            continue  # the aggregates are made again here, from every repetition
        by_name.setdefault(b.get("run_name", b["name"]), []).append(b)
    return {name: Result(name, runs) for name, runs in by_name.items()}


def split(run_name):
    """(metric, side, arguments) of BM_<Metric>_<Side>[/args], or None."""
    parts = run_name.split("/")
    match = NAME.match(parts[0])
    if not match:
        return None
    args = "/".join(p for p in parts[1:] if not RUN_MODIFIERS.match(p))
    return match.group("metric"), match.group("side"), args


def si(value, unit):
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if abs(value) >= factor:
            return f"{value / factor:.3g} {prefix}{unit}"
    return f"{value:.3g} {unit}"


def seconds(value):
    for factor, unit in ((1.0, "s"), (1e-3, "ms"), (1e-6, "us")):
        if value >= factor:
            return f"{value / factor:.3g} {unit}"
    return f"{value / 1e-9:.3g} ns"


def figure(ours, peer):
    """(name, our value, peer value, our text, peer text, ratio of costs) of
    the first figure both have."""
    for key, unit in (("items_per_second", "/s"), ("bytes_per_second", "B/s")):
        a, b = ours.values.get(key), peer.values.get(key)
        if a and b and not math.isnan(a) and not math.isnan(b):
            return key, a, b, si(a, unit), si(b, unit), b / a
    a, b = ours.values["real_time"], peer.values["real_time"]
    return "seconds_per_iteration", a, b, seconds(a), seconds(b), a / b if b else math.inf


def goal_text(limit):
    return f"<= {limit:g}"


def row(metric, ours, peer, ratio, goal, figure_name, values=(None, None)):
    # Judged on the ratio as shown: an allocation count of 1.00001 per
    # packet (one more in a hundred thousand) meets a limit of one.
    met = None if goal is None or ratio is None else round(ratio, 3) <= goal
    return {"metric": metric, "figure": figure_name, "ours": ours, "peer": peer,
            "ours_value": values[0], "peer_value": values[1],
            "ratio": None if ratio is None else round(ratio, 3), "goal": None if goal is None else goal_text(goal),
            "met": met}


def peer_rows(all_results):
    rows = []
    sides = {}
    for name, result in all_results.items():
        parts = split(name)
        if parts:
            sides.setdefault(parts[0], []).append((parts[1], parts[2], result))
    for metric in sorted(sides):
        entries = sides[metric]
        for own_side, own_args, ours in sorted(entries, key=lambda e: e[1]):
            if own_side != "Own":
                continue
            title = f"{metric}/{own_args}" if own_args else metric
            if ours.label:
                title += f" ({ours.label})"
            for side, args, peer in sorted(entries, key=lambda e: e[0]):
                if side == "Own" or args not in (own_args, ""):
                    continue
                goal = ours.values.get(f"goal_vs_{side}")
                if ours.error or peer.error:
                    why = f"skipped: {ours.error or peer.error}"
                    rows.append(row(f"{title} vs {side}", why if ours.error else "-", why if peer.error else "-",
                                    None, goal, None))
                    continue
                name, a, b, a_text, b_text, ratio = figure(ours, peer)
                rows.append(row(f"{title} vs {side}", a_text, b_text, ratio, goal, name, (a, b)))
    return rows


def shown_name(run_name):
    """The run name without the parts that say how it ran."""
    return "/".join(p for p in run_name.split("/") if not RUN_MODIFIERS.match(p))


def limit_rows(all_results):
    rows = []
    for name in sorted(all_results):
        result = all_results[name]
        for key in sorted(result.values):
            for suffix, at_most in (("_max", True), ("_min", False)):
                limit = result.values.get(key + suffix)
                if limit is None or key.endswith(("_max", "_min")):
                    continue
                value = result.values[key]
                title = f"{shown_name(name)} {key}"
                if result.error or math.isnan(value):
                    why = f"skipped: {result.error}" if result.error else "not counted"
                    rows.append(row(title, why, f"{'max' if at_most else 'min'} {limit:g}", None, 1.0, key))
                    continue
                if at_most:
                    # A limit of 0 (no allocation, no missed step): met only by 0.
                    ratio = value / limit if limit else (0.0 if value == 0 else math.inf)
                else:
                    ratio = limit / value if value else math.inf
                rows.append(row(title, f"{value:.4g}", f"{'max' if at_most else 'min'} {limit:g}", ratio, 1.0, key,
                                (value, limit)))
    return rows


def print_table(rows):
    header = ("metric", "ours", "peer or limit", "ratio", "goal")
    lines = []
    for r in rows:
        ratio = "-" if r["ratio"] is None else f"{r['ratio']:.3f}x"
        goal = r["goal"] or "-"
        if r["met"] is not None:
            goal += " met" if r["met"] else " MISSED"
        lines.append((r["metric"], r["ours"], r["peer"], ratio, goal))
    widths = [max(len(str(c)) for c in column) for column in zip(header, *lines)]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    print("  ".join("-" * w for w in widths))
    for line in lines:
        print("  ".join(str(c).ljust(w) for c, w in zip(line, widths)))
    print("ratio: our cost over the peer's or the limit (time per item; 1.500x = ours takes 1.5 times as long)")


def counting_filter(timed):
    names = sorted(name for name, result in results(load(timed)).items()
                   if any(math.isnan(v) for v in result.values.values()))
    return "^(" + "|".join(re.escape(n) for n in names) + ")$" if names else ""


def main(argv):
    if len(argv) == 3 and argv[1] == "--counting-filter":
        print(counting_filter(argv[2]))
        return 0
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    timed, counted, out = argv[1:]
    all_results = results(load(timed))
    for name, result in results(load(counted)).items():
        if name in all_results:
            for key, value in result.values.items():
                if math.isnan(all_results[name].values.get(key, 0.0)):
                    all_results[name].values[key] = value
    rows = peer_rows(all_results) + limit_rows(all_results)
    print_table(rows)
    with open(out, "w") as f:
        for r in rows:
            f.write(json.dumps(r) + "\n")
    print(f"(also in {out})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
