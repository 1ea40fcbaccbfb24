#!/usr/bin/env python3
"""The summary of a run of scripts/run-tests.sh, every line within 100 columns.

    test-summary.py LOG_DIR PRESET...

For each preset, LOG_DIR holds PRESET.log (everything its configure, build
and test printed), PRESET.steps (one line per step that ended) and, once its
tests ran, PRESET.junit.xml (CTest's verdict on each test); clang-tidy, run
beside the build, has PRESET.lint.log and PRESET.lint.junit.xml. Prints the output
of every failed test or step, the reasons tests skipped (one entry per reason,
with how many tests gave it and in which presets), a table of every preset's
counts and, last and alone on its line, the counts of the whole run.
Exits 0 only when every preset was built and passed every test.
"""

import re
import sys
import textwrap
import xml.etree.ElementTree as ElementTree
from pathlib import Path

WIDTH = 100
# Lines of a failed test's or step's output shown here; the log has them all.
SHOWN_LINES = 40
# "  3/95 Test  #7: name ......   Failed    0.10 sec": what CTest called it.
RESULT_LINE = re.compile(r"Test +#\d+: (\S+) \.*\**\s*(.*?)\s+[\d.]+ sec$")


def fit(line, indent="    "):
    """The line wrapped to the width, continuation lines indented."""
    line = line.rstrip().expandtabs(4)
    if len(line) <= WIDTH:
        return [line]
    return textwrap.wrap(line, WIDTH, subsequent_indent=indent, break_long_words=True,
                         break_on_hyphens=False, drop_whitespace=False) or [""]


def show(lines, indent="    "):
    for line in lines:
        for part in fit(indent + line, indent + "  "):
            print(part)


def tail(text, count=SHOWN_LINES):
    lines = text.rstrip().splitlines()
    if len(lines) <= count:
        return lines
    return [f"[{len(lines) - count} earlier lines in the log]"] + lines[-count:]


def ctest_outcomes(log_text):
    """What CTest's own lines said of each test: Failed, ***Timeout, ..."""
    outcomes = {}
    for line in log_text.splitlines():
        match = RESULT_LINE.search(line.rstrip())
        if match:
            outcomes[match.group(1)] = match.group(2)
    return outcomes


def skip_reason(output, message):
    """The line of a skipped test's output that says why, else CTest's word.
    GoogleTest puts its reason on the line after "file:line: Skipped"."""
    lines = output.splitlines()
    for index, line in enumerate(lines):
        if line.rstrip().endswith(": Skipped") and index + 1 < len(lines) and lines[index + 1]:
            return lines[index + 1].strip()
        if "skip" in line.lower():
            return line.strip()
    lines = output.strip().splitlines()
    return lines[-1].strip() if lines else message or "no reason given"


class Preset:
    def __init__(self, log_dir, name):
        self.name = name
        self.passed = self.failed = self.skipped = 0
        self.problem = None  # the step that failed before the tests
        self.failures = []  # (test, outcome, output)
        self.skips = []  # (test, reason)
        log = log_dir / f"{name}.log"
        self.log = log
        log_text = log.read_text(errors="replace") if log.exists() else ""
        steps = log_dir / f"{name}.steps"
        built = steps.exists() and "built" in steps.read_text().split()
        junit = log_dir / f"{name}.junit.xml"
        if not built or not junit.exists():
            last_step = [step for step in steps.read_text().splitlines()
                         if not step.startswith("clang-tidy")][-1:] if steps.exists() else []
            self.problem = last_step[0] if last_step else "did not finish"
            self.failed = 1
            self.problem_output = tail(log_text)
            return
        # The lint ran apart from the other tests, with a log of its own.
        lint_log = log_dir / f"{name}.lint.log"
        if lint_log.exists():
            log_text += lint_log.read_text(errors="replace")
        outcomes = ctest_outcomes(log_text)
        cases = []
        for results in (junit, log_dir / f"{name}.lint.junit.xml"):
            if results.exists():
                cases += ElementTree.parse(results).getroot().iter("testcase")
        for case in cases:
            test = case.get("name")
            output = case.findtext("system-out") or ""
            if case.get("status") == "run":
                self.passed += 1
            elif case.find("skipped") is not None:
                self.skipped += 1
                self.skips.append((test, skip_reason(output, case.find("skipped").get("message"))))
            else:
                self.failed += 1
                failure = case.find("failure")
                outcome = outcomes.get(test) or (failure.get("message") if failure is not None
                                                 else "") or "Failed"
                self.failures.append((test, outcome.strip(), output))


def skips_by_reason(presets):
    """For each reason a test gave for skipping, how many skipped with it in
    each preset; the most frequent reason first, ties in the order seen."""
    groups = {}
    for preset in presets:
        for _, reason in preset.skips:
            counts = groups.setdefault(reason, {})
            counts[preset.name] = counts.get(preset.name, 0) + 1
    order = list(groups)
    return dict(sorted(groups.items(),
                       key=lambda item: (-sum(item[1].values()), order.index(item[0]))))


def presets_text(counts):
    """The presets a reason came from, each with its count when they differ."""
    if len(set(counts.values())) == 1:
        return ", ".join(counts)
    return ", ".join(f"{name} ({count})" for name, count in counts.items())


def main():
    log_dir = Path(sys.argv[1])
    presets = [Preset(log_dir, name) for name in sys.argv[2:]]

    for preset in presets:
        if preset.problem:
            print()
            print(f"{preset.name}: {preset.problem}; the end of {preset.log}:")
            show(preset.problem_output)
        for test, outcome, output in preset.failures:
            print()
            for part in fit(f"{preset.name}: {test}: {' '.join(outcome.split())}"):
                print(part)
            show(tail(output) or ["(no output)"])
    skip_groups = skips_by_reason(presets)
    if skip_groups:
        print()
        total = sum(sum(counts.values()) for counts in skip_groups.values())
        print(f"Skipped, by reason ({total} tests):")
        for reason, counts in skip_groups.items():
            for part in fit(f"  {sum(counts.values()):>3}  {presets_text(counts)}: {reason}",
                            "         "):
                print(part)

    print()
    print(f"{'preset':<14}{'passed':>8}{'failed':>8}{'skipped':>9}  result")
    for preset in presets:
        if preset.problem:
            result = preset.problem
        elif preset.failed:
            result = "FAILED"
        else:
            result = "passed"
        print(f"{preset.name:<14}{preset.passed:>8}{preset.failed:>8}{preset.skipped:>9}  {result}"
              [:WIDTH])
    passed = sum(preset.passed for preset in presets)
    failed = sum(preset.failed for preset in presets)
    skipped_count = sum(preset.skipped for preset in presets)
    print(f"{'all':<14}{passed:>8}{failed:>8}{skipped_count:>9}  "
          f"{'FAILED' if failed else 'passed'}")
    print()
    line = f"{passed} passed, {failed} failed"
    if skipped_count:
        line += f", {skipped_count} skipped"
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
