#!/usr/bin/python3
"""Draws the lookup contenders of one geodex-bench run as a bar chart (PNG) for the README.

  build/release/bench/geodex-bench --summary=run/bench/summary.json
  scripts/bench-chart.py run/bench/summary.json bench/bench.png

The contenders, their labels and groups come from the summary that geodex-bench writes
(bench/Contenders.h names them once): one bar per contender, nanoseconds per lookup on the
same seeded keys, the fastest repetition of the run. The first-touch contenders, timed in
microseconds, are left out. Needs matplotlib (Debian: python3-matplotlib).
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

COLOURS = {"random": "#1f77b4", "text": "#ff7f0e", "sequential": "#2ca02c"}
GROUP_NAMES = {"random": "binary address, random keys", "text": "dotted text, random keys",
               "sequential": "binary address, sequential keys"}


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bench-chart.py SUMMARY.json OUT.png")
    with open(sys.argv[1]) as f:
        summary = json.load(f)
    bars = [c for c in summary.get("contenders", []) if c["group"] in COLOURS]
    if not bars:
        sys.exit("bench-chart.py: no lookup contenders in " + sys.argv[1])

    plt.rcParams.update({"font.size": 11})
    fig, ax = plt.subplots(figsize=(9.5, 0.42 * len(bars) + 2.0), dpi=110)
    labels = [b["label"] for b in bars][::-1]
    values = [b["ns"] for b in bars][::-1]
    colours = [COLOURS[b["group"]] for b in bars][::-1]
    ax.barh(labels, values, color=colours)
    for y, v in enumerate(values):
        ax.text(v, y, " %.1f" % v, va="center")
    ax.set_xlabel("ns per lookup (lower is better)")
    ax.set_xlim(0, max(values) * 1.15)
    handles = [plt.Rectangle((0, 0), 1, 1, color=COLOURS[g]) for g in COLOURS
               if any(b["group"] == g for b in bars)]
    names = [GROUP_NAMES[g] for g in COLOURS if any(b["group"] == g for b in bars)]
    ax.legend(handles, names, loc="upper center", bbox_to_anchor=(0.5, -0.12), ncol=len(names),
              frameon=False)
    ax.set_title("{:,} ranges in {} blocks, {:,} random keys".format(
        summary["ranges"], summary["blocks"], summary["keys"]["random"]))
    fig.tight_layout()
    fig.savefig(sys.argv[2])


if __name__ == "__main__":
    main()
