#!/usr/bin/env python3
"""The closing table of scripts/bench.sh, from Google Benchmark's JSON output.

  bench-table.py TIMED.json [COUNTED.json] OUT.jsonl
      prints the table and writes it to OUT.jsonl, one JSON object a row;
  bench-table.py --counting-filter TIMED.json
      prints the --benchmark_filter of the benchmarks that count allocations
      (their allocation counters are NaN in the timed pass), or nothing.

The convention (bench/README.md):
  - BM_<Metric>_Own is ours; BM_<Metric>_<Peer> with the same arguments (or
    with none) is a peer. The figure compared is items/s, else bytes/s, else
    the real time per iteration; the ratio is our cost over the peer's (time
    per item: 1.5 means ours takes 1.5 times as long).
  - A counter goal_vs_<Peer> on ours is the goal: ratio at most that.
  - A counter X with a counter X_max (or X_min) beside it is a row of its own:
    X against that limit, ratio X / limit (limit / X for X_min), goal <= 1.
    A limit of 0 (or a rate of 0 against an X_min) has no ratio: the row is
    met or missed on the figures alone.
Each figure is the median of the repetitions of one run; the table shows how
many repetitions each row's median came from, and closes with the count of
goals met. A goal whose benchmark was skipped or not counted is not met.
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
        self.repetitions = len(runs)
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
    return "seconds_per_iteration", a, b, seconds(a), seconds(b), a / b if b > 0 else None


def goal_text(limit):
    return f"<= {limit:g}"


def finite(value):
    """value when it is a finite number, else None (JSON has no NaN)."""
    return value if isinstance(value, (int, float)) and math.isfinite(value) else None


def judged(ratio, goal):
    # Judged on the ratio as shown: an allocation count of 1.00001 per
    # packet (one more in a hundred thousand) meets a limit of one.
    return round(ratio, 3) <= goal


def row(metric, ours, peer, ratio, goal, figure_name, values=(None, None), met=None, repetitions=0, goal_shown=None):
    """One line of the table. met is given where there is no ratio to judge
    (a limit of 0); otherwise it follows from ratio and goal. goal_shown
    replaces the goal's text (a figure judged without a ratio)."""
    ratio = finite(ratio)
    if met is None and goal is not None and ratio is not None:
        met = judged(ratio, goal)
    shown = goal_shown or (None if goal is None else goal_text(goal))
    return {"metric": metric, "figure": figure_name, "ours": ours, "peer": peer,
            "ours_value": finite(values[0]), "peer_value": finite(values[1]),
            "ratio": None if ratio is None else round(ratio, 3), "goal": shown,
            "met": met, "repetitions": repetitions}


def against_limit(value, limit, at_most):
    """(ratio, met) of a figure against its limit: the ratio is the cost over
    the limit (value / limit at most, limit / value at least), None where it
    would divide by zero; met is then decided on the figures themselves."""
    if at_most:
        if limit > 0:
            ratio = value / limit
            return ratio, judged(ratio, 1.0)
        return None, value <= limit
    if limit > 0 and value > 0:
        ratio = limit / value
        return ratio, judged(ratio, 1.0)
    return None, value >= limit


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
                                    None, goal, None, met=None if goal is None else False))
                    continue
                name, a, b, a_text, b_text, ratio = figure(ours, peer)
                repetitions = min(ours.repetitions, peer.repetitions)
                rows.append(row(f"{title} vs {side}", a_text, b_text, ratio, goal, name, (a, b),
                                met=None if goal is None or ratio is not None else False, repetitions=repetitions))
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
                limit_text = f"{'max' if at_most else 'min'} {limit:g}"
                if result.error or math.isnan(value) or math.isnan(limit):
                    why = f"skipped: {result.error}" if result.error else "not counted"
                    rows.append(row(title, why, limit_text, None, 1.0, key, met=False))
                    continue
                ratio, met = against_limit(value, limit, at_most)
                # Without a ratio the figure itself is judged against the limit.
                direct = None if ratio is not None else f"{'<=' if at_most else '>='} {limit:g}"
                rows.append(row(title, f"{value:.4g}", limit_text, ratio, 1.0, key, (value, limit), met=met,
                                repetitions=result.repetitions, goal_shown=direct))
    return rows


def goal_count(rows):
    """(met, goals): how many rows with a goal met it, of how many."""
    goals = [r for r in rows if r["goal"] is not None]
    return sum(1 for r in goals if r["met"]), len(goals)


def print_table(rows):
    header = ("metric", "ours", "peer or limit", "ratio", "goal", "result", "median of")
    lines = []
    for r in rows:
        ratio = "-" if r["ratio"] is None else f"{r['ratio']:.3f}x"
        result = "-" if r["met"] is None else ("met" if r["met"] else "MISSED")
        repetitions = f"{r['repetitions']} runs" if r["repetitions"] else "-"
        lines.append((r["metric"], r["ours"], r["peer"], ratio, r["goal"] or "-", result, repetitions))
    widths = [max(len(str(c)) for c in column) for column in zip(header, *lines)]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)).rstrip())
    print("  ".join("-" * w for w in widths))
    for line in lines:
        print("  ".join(str(c).ljust(w) for c, w in zip(line, widths)).rstrip())
    print("ratio: our cost over the peer's or the limit (time per item; 1.500x = ours takes 1.5 times as long);"
          " '-' where a limit of 0 leaves none")
    met, goals = goal_count(rows)
    print(f"{met} of {goals} goals met")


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
