"""Holds each benchmark figure against its goal.

Reads the figure lines that the benchmark programs print (one JSON object
each, collected by scripts/run-bench.sh), or the results of an earlier run,
and writes the table of figures to the terminal, the same figures with their
goals to a JSON file, the benchmark page's text of the run (its table and
the sentences that quote its figures) and, with matplotlib, a chart of every
ratio against its goal. Given --page (docs/benchmarks.md), it puts that text
between the page's two markers, so that no figure there is ever copied by
hand; the README quotes none.
"""

import argparse
import json
import statistics
import sys
from pathlib import Path

BUILDS = ("x86", "x64", "linux")

# Per figure word: how the ratio must compare with the goal, and the goal, or
# None for a figure reported without one.
GOALS = {
    "refused": ("<=", 1.1),
    "cycle": ("<=", 1.05),
    "contention-refused": (">=", 0.9),
    "contention-cycle": (">=", 0.9),
    "roundtrip": ("<=", 1.2),
    "roundtrip-libgc": ("<", 1.0),
    "roundtrip-libgc-default": None,
    "size": None,
    "load": ("<=", 1.2),
    "convert": ("<=", 2.0),
}

EXPECTED = (
    [f"refused/{b}" for b in BUILDS]
    + ["cycle/x86", "cycle/x64"]
    + [f"contention-refused/{b}" for b in BUILDS]
    + [f"contention-cycle/{b}" for b in BUILDS]
    + ["roundtrip/linux-spinning", "roundtrip/linux-blocked"]
    + ["roundtrip-libgc/linux", "roundtrip-libgc-default/linux"]
    + [f"size/{b}" for b in BUILDS]
    + [f"load/{b}" for b in BUILDS]
    + ["convert/native"]
)

BEGIN_MARKER = "<!-- benchmark figures: written by bench/report.py from build/bench/results.json -->"
END_MARKER = "<!-- end of benchmark figures -->"

MEETS = {
    "<=": lambda ratio, goal: ratio <= goal,
    ">=": lambda ratio, goal: ratio >= goal,
    "<": lambda ratio, goal: ratio < goal,
}


def read_figures(path):
    """The figures by name. A figure measured in several processes (refused
    calls are) becomes one: the median of their ratios and of each side, with
    the lowest and highest ratio as its spread."""
    runs = {}
    for line in Path(path).read_text().splitlines():
        if line.strip():
            figure = json.loads(line)
            runs.setdefault(figure["name"], []).append(figure)
    return {name: merged(figures) for name, figures in runs.items()}


def merged(figures):
    if len(figures) == 1:
        return figures[0]
    result = dict(figures[0])
    for key in ("ratio", "measured_median", "reference_median"):
        result[key] = statistics.median(f[key] for f in figures)
    ratios = [f["ratio"] for f in figures]
    result["spread"] = [min(ratios), max(ratios)]
    result["processes"] = len(figures)
    result["ratios_of_processes"] = ratios
    result["estimator"] = f'median over processes of the {figures[0].get("estimator", "ratio")}'
    # The spread within one process says nothing about the others.
    result.pop("blocks", None)
    return result


def with_goal(figure):
    word = figure["name"].split("/")[0]
    goal = GOALS[word]
    result = {"name": figure["name"], "ratio": figure["ratio"]}
    if goal is None:
        result.update({"goal": None, "goal_comparison": None, "met": None})
    else:
        comparison, value = goal
        result.update({"goal": value, "goal_comparison": comparison,
                       "met": MEETS[comparison](figure["ratio"], value)})
    result.update({k: v for k, v in figure.items() if k not in result})
    return result


def ordered(figures):
    order = {name: i for i, name in enumerate(EXPECTED)}
    return sorted(figures, key=lambda f: (order.get(f["name"], len(order)), f["name"]))


def goal_text(figure):
    if figure["goal"] is None:
        return "none"
    text = f'{figure["goal_comparison"]} {figure["goal"]:g}'
    if "threads" in figure:
        text += f' (N={figure["threads"]})'
    return text


def met_text(figure, no="NO"):
    if figure["met"] is None:
        return "-"
    return "yes" if figure["met"] else no


def ratio_text(figure):
    """The ratio, with the range of its estimates within the run where the
    figure has one."""
    text = f'{figure["ratio"]:#.3g}'
    if "spread" in figure:
        low, high = figure["spread"]
        text += f" ({low:#.3g}–{high:#.3g})"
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


def print_table(results, missing):
    header = ("figure", "ratio", "goal", "met", "Velmar", "reference")
    rows = [
        (
            f["name"],
            ratio_text(f),
            goal_text(f),
            met_text(f),
            median_text(f["measured_median"], f["measured_unit"]),
            median_text(f["reference_median"], f["reference_unit"]),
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
            f'| `{f["name"]}` | {ratio_text(f)} | {goal_text(f)} | {met_text(f, "**no**")} | '
            f'{f["measured"]}: {median_text(f["measured_median"], f["measured_unit"])} | '
            f'{f["reference"]}: {median_text(f["reference_median"], f["reference_unit"])}'
            " |"
        )
    return "\n".join(lines) + "\n"


def ratios_of(results, names):
    """The ratios of the named figures as text, "not measured" for any missing."""
    by_name = {f["name"]: f for f in results}
    return ", ".join(
        f"{by_name[n]['ratio']:#.3g} ({n.split('/')[1]})" if n in by_name
        else f"not measured ({n.split('/')[1]})"
        for n in names)


def prose(results):
    """The sentences of the benchmark page that quote figures, all from this run."""
    by_name = {f["name"]: f for f in results}

    def ratio(name):
        return f"{by_name[name]['ratio']:#.3g}" if name in by_name else "not measured"

    def spreads(names):
        return ", ".join(f"{by_name[n]['spread'][0]:#.3g} to {by_name[n]['spread'][1]:#.3g}"
                         f" ({n.split('/')[1]})"
                         for n in names if "spread" in by_name.get(n, {}))

    def processes_of(names):
        return "/".join(sorted({str(by_name[n].get("processes", 1)) for n in names
                                if n in by_name})) or "no"

    refused = [f"refused/{b}" for b in BUILDS]
    contention = [f"contention-refused/{b}" for b in BUILDS]
    processes = processes_of(refused)
    contention_processes = processes_of(contention)
    sizes = [by_name[f"size/{b}"] for b in BUILDS if f"size/{b}" in by_name]
    missed = [f["name"] for f in results if f["met"] is False]
    lines = [
        "What this run's figures say:",
        "",
        f"- **A refused call against an empty exported function**: {ratios_of(results, refused)}, "
        f"each the median over {processes} processes of the median over pairs of batches of "
        f"the ratio within a pair; the processes ranged from {spreads(refused)}. From N threads, refused calls scale "
        f"{ratios_of(results, contention)} times as well as "
        f"the empty function's calls do (each the median over {contention_processes} processes; "
        f"they ranged from {spreads(contention)}).",
        f"- **A suspend-and-resume cycle under Wine against the host's own kernel32 calls**: "
        f"{ratios_of(results, ['cycle/x86', 'cycle/x64'])}. Cycles from N threads at once get "
        f"{ratios_of(results, [f'contention-cycle/{b}' for b in BUILDS])} times as much done "
        f"as the host's own locked pair in the same rounds.",
        f"- **The Linux round trip against the floor handshake**: {ratio('roundtrip/linux-spinning')} "
        f"with spinning workers and {ratio('roundtrip/linux-blocked')} with workers blocked in a "
        f"futex wait (medians of per-round ratios). Against the Boehm collector's "
        f"`GC_suspend_thread` and `GC_resume_thread`: {ratio('roundtrip-libgc/linux')} with "
        f"`GC_RETRY_SIGNALS=0`, {ratio('roundtrip-libgc-default/linux')} in its default "
        f"configuration.",
        "- **Sizes as shipped** (installed and stripped, as the release bundle packs them), "
        "beside the floor library's: "
        + ", ".join(f"{f['name'].split('/')[1]} {f['measured_median']:.0f} bytes against "
                    f"{f['reference_median']:.0f}" for f in sizes)
        + ".",
        f"- **Loading** against loading the floor library: "
        f"{ratios_of(results, [f'load/{b}' for b in BUILDS])}; **the identifier conversion** "
        f"against `llrint`: {ratio('convert/native')}.",
        "",
        ("Goals this run missed: " + ", ".join(f"`{n}`" for n in missed) + "."
         if missed else "This run met every goal."),
    ]
    return "\n".join(lines) + "\n"


def page_text(results, cores, load):
    return markdown(results, cores, load) + "\n" + prose(results)


def update_page(path, text):
    """Replaces what lies between the page's two markers."""
    page = Path(path).read_text()
    begin = page.find(BEGIN_MARKER)
    end = page.find(END_MARKER)
    if begin < 0 or end < begin:
        raise ValueError(f"{path} lacks the benchmark figure markers")
    start = begin + len(BEGIN_MARKER)
    Path(path).write_text(page[:start] + "\n\n" + text + "\n" + page[end:])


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
    # A figure without a goal is drawn against 1, in grey.
    goals = [f["goal"] if f["goal"] is not None else 1.0 for f in results]
    colours = ["#757575" if f["met"] is None else "#2e7d32" if f["met"] else "#c62828"
               for f in results]
    positions = range(len(results))

    figure, axes = plt.subplots(figsize=(8, 0.38 * len(results) + 1.4))
    # On a log scale a bar's length means nothing: each figure is a dot, its
    # goal a bar across the row, and a line between them shows the margin.
    axes.hlines(positions, [min(r, g) for r, g in zip(ratios, goals)],
                [max(r, g) for r, g in zip(ratios, goals)], colors=colours, linewidth=1.5)
    with_goal = [(g, p) for g, p, f in zip(goals, positions, results) if f["goal"] is not None]
    axes.scatter([g for g, _ in with_goal], [p for _, p in with_goal], marker="|", s=250,
                 color="black", zorder=3, label="goal")
    axes.scatter(ratios, positions, s=40, color=colours, zorder=4, label="ratio measured")
    for position, f, goal in zip(positions, results, goals):
        axes.annotate(
            f'{f["ratio"]:#.3g}  ' + (f"(goal {goal_text(f)})" if f["goal"] is not None
                                       else "(no goal)"),
            (max(f["ratio"], goal), position),
            xytext=(8, 0),
            textcoords="offset points",
            va="center",
            fontsize=8,
        )
    axes.set_yticks(list(positions), names, fontsize=9)
    axes.invert_yaxis()
    axes.set_xscale("log")
    axes.set_xlim(min(ratios + goals) / 1.5, max(ratios + goals) * 6)
    axes.set_xlabel("ratio, Velmar against its reference (log scale); green: goal met, "
                    "grey: no goal")
    axes.set_title(f"Velmar benchmarks, each a ratio measured side by side ({cores} cores)")
    axes.legend(loc="lower right", fontsize=8, scatterpoints=1)
    axes.grid(axis="x", which="both", alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, metadata={"Date": None})


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--figures", help="the collected figure lines of a run")
    source.add_argument("--from-results", help="the results.json of an earlier run")
    parser.add_argument("--json", help="where to write the results")
    parser.add_argument("--markdown", help="where to write the benchmark page's text of the run")
    parser.add_argument("--page", help="the benchmark page whose marked region to rewrite "
                        "(docs/benchmarks.md)")
    parser.add_argument("--svg", help="where to draw the chart")
    parser.add_argument("--cores", type=int, help="the machine's cores (with --figures)")
    parser.add_argument("--load", help="the machine's load average (1, 5 and 15 minutes)")
    args = parser.parse_args()

    if args.figures:
        if args.cores is None:
            parser.error("--figures needs --cores")
        figures = read_figures(args.figures)
        results = ordered(with_goal(f) for f in figures.values())
        cores, load = args.cores, args.load
    else:
        run = json.loads(Path(args.from_results).read_text())
        results, cores, load = run["figures"], run["cores"], run.get("load")
    names = {f["name"] for f in results}
    missing = [name for name in EXPECTED if name not in names]

    print(f"On {machine_text(cores, load)}:")
    print_table(results, missing)
    if args.json:
        run = {"cores": cores, "load": load, "figures": results}
        Path(args.json).write_text(json.dumps(run, indent=2) + "\n")
    text = page_text(results, cores, load)
    if args.markdown:
        Path(args.markdown).write_text(text)
    if args.page:
        update_page(args.page, text)
    if args.svg and results:
        draw(results, cores, args.svg)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
