"""Holds each benchmark figure against its goal.

Reads the figure lines that the benchmark programs print (one JSON object
each, collected by scripts/run-bench.sh), and writes the table of figures to
the terminal, the same figures with their goals to a JSON file, a Markdown
table for the README and, with matplotlib, a chart of every ratio against its
goal.
"""

import argparse
import json
import sys
from pathlib import Path

BUILDS = ("x86", "x64", "linux")

# Per figure word: how the ratio must compare with the goal, and the goal. A
# goal may depend on the figure itself (the number of threads used).
GOALS = {
    "refused": ("<=", lambda f: 2.0),
    "cycle": ("<=", lambda f: 1.05),
    "contention-refused": (">=", lambda f: 0.5 * f["threads"]),
    "contention-cycle": (">=", lambda f: 0.5),
    "roundtrip-handshake": ("<=", lambda f: 1.3),
    "roundtrip-libgc": ("<", lambda f: 1.0),
    "size": ("<=", lambda f: 1.0),
    "load": ("<=", lambda f: 1.2),
    "convert": ("<=", lambda f: 2.0),
}

EXPECTED = (
    [f"refused/{b}" for b in BUILDS]
    + ["cycle/x86", "cycle/x64"]
    + [f"contention-refused/{b}" for b in BUILDS]
    + [f"contention-cycle/{b}" for b in BUILDS]
    + ["roundtrip-handshake/linux", "roundtrip-libgc/linux"]
    + [f"size/{b}" for b in BUILDS]
    + [f"load/{b}" for b in BUILDS]
    + ["convert/native"]
)

MEETS = {
    "<=": lambda ratio, goal: ratio <= goal,
    ">=": lambda ratio, goal: ratio >= goal,
    "<": lambda ratio, goal: ratio < goal,
}


def read_figures(path):
    figures = {}
    for line in Path(path).read_text().splitlines():
        if line.strip():
            figure = json.loads(line)
            figures[figure["name"]] = figure
    return figures


def with_goal(figure):
    word = figure["name"].split("/")[0]
    comparison, goal_of = GOALS[word]
    goal = round(goal_of(figure), 4)
    result = {
        "name": figure["name"],
        "ratio": figure["ratio"],
        "goal": goal,
        "goal_comparison": comparison,
        "met": MEETS[comparison](figure["ratio"], goal),
    }
    result.update({k: v for k, v in figure.items() if k not in result})
    return result


def ordered(figures):
    order = {name: i for i, name in enumerate(EXPECTED)}
    return sorted(figures, key=lambda f: (order.get(f["name"], len(order)), f["name"]))


def goal_text(figure):
    text = f'{figure["goal_comparison"]} {figure["goal"]:g}'
    if "threads" in figure:
        text += f' (N={figure["threads"]})'
    return text


def median_text(value, unit):
    # Long times read better in microseconds or milliseconds; the JSON keeps
    # nanoseconds.
    if unit == "bytes":
        return f"{value:.0f} {unit}"
    if unit.startswith("ns/"):
        for factor, prefix in ((1e6, "ms/"), (1e3, "us/")):
            if value >= 10 * factor:
                return f"{value / factor:.4g} {prefix}{unit[3:]}"
    return f"{value:.4g} {unit}"


def reference_note(figure):
    """What tells Velmar's share from the platform's, where measured: the
    floor library's size beside a size, the same work done by the host
    itself beside a ratio."""
    if "floor_bytes" in figure:
        return f' (floor library: {figure["floor_bytes"]} bytes)'
    if "without_velmar_ratio" in figure:
        return f' (without Velmar: {figure["without_velmar_ratio"]:.3g})'
    return ""


def print_table(results, missing):
    header = ("figure", "ratio", "goal", "met", "Velmar", "reference")
    rows = [
        (
            f["name"],
            f'{f["ratio"]:.3g}',
            goal_text(f),
            "yes" if f["met"] else "NO",
            median_text(f["measured_median"], f["measured_unit"]),
            median_text(f["reference_median"], f["reference_unit"]) + reference_note(f),
        )
        for f in results
    ]
    rows += [(name, "-", "-", "not measured", "", "") for name in missing]
    widths = [max(len(r[i]) for r in [header] + rows) for i in range(len(header))]
    for row in [header] + rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def machine_text(cores, load):
    text = f"{cores} cores"
    if load:
        text += f", load average {load} when the run began"
    return text


def markdown(results, cores, load):
    lines = [
        f"Measured on a machine with {machine_text(cores, load)}.",
        "",
        "| figure | ratio | goal | met | Velmar | reference |",
        "| --- | ---: | --- | --- | --- | --- |",
    ]
    for f in results:
        lines.append(
            f'| `{f["name"]}` | {f["ratio"]:.3g} | {goal_text(f)} | '
            f'{"yes" if f["met"] else "**no**"} | '
            f'{f["measured"]}: {median_text(f["measured_median"], f["measured_unit"])} | '
            f'{f["reference"]}: {median_text(f["reference_median"], f["reference_unit"])}'
            f"{reference_note(f)} |"
        )
    return "\n".join(lines) + "\n"


def draw(results, cores, path):
    import matplotlib

    matplotlib.use("svg")
    import matplotlib.pyplot as plt

    # The same figures give the same file: no date, fixed identifiers, text
    # kept as text.
    plt.rcParams["svg.hashsalt"] = "velmar"
    plt.rcParams["svg.fonttype"] = "none"

    names = [f["name"] for f in results]
    ratios = [f["ratio"] for f in results]
    goals = [f["goal"] for f in results]
    colours = ["#2e7d32" if f["met"] else "#c62828" for f in results]
    positions = range(len(results))

    figure, axes = plt.subplots(figsize=(8, 0.38 * len(results) + 1.4))
    # On a log scale a bar's length means nothing: each figure is a dot, its
    # goal a bar across the row, and a line between them shows the margin.
    axes.hlines(positions, [min(r, g) for r, g in zip(ratios, goals)],
                [max(r, g) for r, g in zip(ratios, goals)], colors=colours, linewidth=1.5)
    axes.scatter(goals, positions, marker="|", s=250, color="black", zorder=3, label="goal")
    axes.scatter(ratios, positions, s=40, color=colours, zorder=4, label="ratio measured")
    for position, f in zip(positions, results):
        axes.annotate(
            f'{f["ratio"]:.3g}  (goal {goal_text(f)})',
            (max(f["ratio"], f["goal"]), position),
            xytext=(8, 0),
            textcoords="offset points",
            va="center",
            fontsize=8,
        )
    axes.set_yticks(list(positions), names, fontsize=9)
    axes.invert_yaxis()
    axes.set_xscale("log")
    axes.set_xlim(min(ratios + goals) / 1.5, max(ratios + goals) * 6)
    axes.set_xlabel("ratio, Velmar against its reference (log scale); green: goal met")
    axes.set_title(f"Velmar benchmarks, each a ratio measured side by side ({cores} cores)")
    axes.legend(loc="lower right", fontsize=8, scatterpoints=1)
    axes.grid(axis="x", which="both", alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, metadata={"Date": None})


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("figures", help="the collected figure lines")
    parser.add_argument("--json", required=True, help="where to write the results")
    parser.add_argument("--markdown", help="where to write the README's table")
    parser.add_argument("--svg", help="where to draw the chart")
    parser.add_argument("--cores", type=int, required=True)
    parser.add_argument("--load", help="the machine's load average (1, 5 and 15 minutes)")
    args = parser.parse_args()

    figures = read_figures(args.figures)
    results = ordered(with_goal(f) for f in figures.values())
    missing = [name for name in EXPECTED if name not in figures]

    print(f"On {machine_text(args.cores, args.load)}:")
    print_table(results, missing)
    Path(args.json).write_text(json.dumps(results, indent=2) + "\n")
    if args.markdown:
        Path(args.markdown).write_text(markdown(results, args.cores, args.load))
    if args.svg and results:
        draw(results, args.cores, args.svg)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
