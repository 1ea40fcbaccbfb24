#!/usr/bin/env python3
"""Checks that entry points of a built library run without a stack frame:
on every path through the function, from its first instruction to a return
or to a jump out of it (a tail call), nothing pushes, pops, calls or moves
the stack pointer.

A refused velmar_suspend or velmar_resume answers from one load and one
comparison; a frame set up before that test costs every refusal two more
instructions and a stack access, and the accepted path can hand over to the
half that takes the lock with a jump.

Usage: check_frameless_entry.py --objdump OBJDUMP --function NAME [...] BINARY

The names are the symbols objdump shows (with a leading underscore on 32-bit
Windows). Exits 0 when every function is frameless, 1 naming each offending
instruction otherwise, 2 when the file cannot be read.
"""

import argparse
import re
import subprocess
import sys

from checker_report import Report
from disassembly import TARGET, disassemble

RETURNS = {"ret", "retq", "retl"}
FRAME_WORK = re.compile(r"^(push|pop|call|enter|leave)")
# AT&T syntax writes its destination last.
WRITES_STACK_POINTER = re.compile(r"%[re]?sp$")


def frame_work(start, end, instructions, following):
    """The instructions between start and end that do frame work, on every
    path from start; a jump beyond [start, end) ends its path."""
    problems = []
    reached = set()
    pending = [start]
    while pending:
        address = pending.pop()
        while address is not None and start <= address < end and address not in reached:
            reached.add(address)
            mnemonic, operands = instructions[address]
            if FRAME_WORK.match(mnemonic) or WRITES_STACK_POINTER.search(operands):
                problems.append(f"{address:#x}: {mnemonic} {operands}")
            if mnemonic in RETURNS:
                break
            if mnemonic.startswith("j"):
                target = TARGET.match(operands)
                if target:
                    pending.append(int(target.group(1), 16))
                elif mnemonic.startswith("jmp"):
                    break  # through a table or a pointer: out of the function
                if mnemonic.startswith("jmp"):
                    break
            address = following.get(address)
    return problems


def main(argv):
    parser = argparse.ArgumentParser(prog=argv[0], description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", required=True, help="the target's objdump")
    parser.add_argument("--function", action="append", required=True, help="a symbol to check")
    parser.add_argument("path", help="the library, not stripped")
    arguments = parser.parse_args(argv[1:])
    try:
        instructions, following, listed = disassemble(arguments.objdump, arguments.path)
        symbols = {}  # name -> address, the first one listed
        for address, name in listed:
            symbols.setdefault(name, address)
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"FAILED: cannot read {arguments.path}: {error}")
        return 2

    starts = sorted(set(symbols.values()))
    report = Report()
    for name in arguments.function:
        if name not in symbols:
            report.fail(f"{name}: no such symbol")
            continue
        start = symbols[name]
        end = next((s for s in starts if s > start), max(instructions) + 1)
        problems = frame_work(start, end, instructions, following)
        for problem in problems:
            report.fail(f"{name} does frame work: {problem}")
        if not problems:
            report.note(f"{name}: frameless")
    return report.finish(f"Refusing entry points of {arguments.path}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
