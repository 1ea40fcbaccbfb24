#!/usr/bin/env python3
"""Checks the machine code that a built Velmar.dll runs on the arguments of
_Velmar_Open_: every instruction reachable from the export, through the
calls and jumps inside the DLL, must leave the floating-point unit alone
apart from moves that raise nothing and set no flag, and reading the
rounding mode.

A host may have unmasked floating-point exceptions, and the identifiers may
be signalling NaNs or subnormals: one comparison, conversion or x87 load of
an argument would raise an exception or set a flag in the host's state.

Usage: check_argument_path.py --objdump OBJDUMP [--export NAME] PATH_TO_DLL

Prints the functions reached and exits 0 when the path is clean; otherwise
lists each offending instruction and exits 1 (2 when the file cannot be
read).
"""

import argparse
import os
import re
import subprocess
import sys

import pefile

# The disassembly and the report that the ELF and PE checks share lie in
# tests/binary/.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "binary"))
from checker_report import Report  # noqa: E402
from disassembly import TARGET, disassemble  # noqa: E402

# Instructions of the floating-point units that neither raise an exception
# nor set a status flag. fld1 and fldz load constants onto the x87 stack,
# which the convention hands over empty.
ALLOWED = {
    "movq", "movd", "movsd", "movss", "movapd", "movaps", "movupd", "movups",
    "movdqa", "movdqu", "pxor", "xorps", "xorpd",
    "fnstcw", "stmxcsr", "fld1", "fldz",
}
# What reads the caller's rounding mode; the walk must reach one of them.
ROUNDING_READS = {"fnstcw", "stmxcsr"}
STOPS = {"ret", "retq", "retl", "ud2", "int3", "hlt"}


def touches_fp(mnemonic, operands):
    return (mnemonic.startswith("f") or mnemonic in ("wait", "emms", "ldmxcsr", "stmxcsr")
            or re.search(r"%(x|y)?mm|%st", operands) is not None)


def walk(start, instructions, following):
    """Every instruction reachable from start, following direct calls and
    jumps; indirect ones lead out of the DLL, to kernel32's functions."""
    reached = set()
    pending = [start]
    while pending:
        address = pending.pop()
        while address is not None and address not in reached:
            if address not in instructions:
                raise LookupError(f"no instruction at {address:#x}")
            reached.add(address)
            mnemonic, operands = instructions[address]
            target = TARGET.match(operands)
            if mnemonic.startswith("j") or mnemonic.startswith("call"):
                if target:
                    pending.append(int(target.group(1), 16))
                if mnemonic.startswith("jmp"):
                    break
            elif mnemonic in STOPS:
                break
            address = following.get(address)
    return reached


def enclosing_symbol(address, symbol_addresses, symbols):
    best = None
    for start in symbol_addresses:
        if start > address:
            break
        best = start
    return symbols.get(best, "?") if best is not None else "?"


def main(argv):
    parser = argparse.ArgumentParser(prog=argv[0], description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", required=True, help="the target's objdump")
    parser.add_argument("--export", default="_Velmar_Open_", help="the entry point to start at")
    parser.add_argument("path", help="the DLL")
    arguments = parser.parse_args(argv[1:])
    try:
        pe = pefile.PE(arguments.path)
        instructions, following, listed = disassemble(arguments.objdump, arguments.path)
        symbols = dict(listed)  # address -> name
    except (OSError, pefile.PEFormatError, subprocess.CalledProcessError) as error:
        print(f"FAILED: cannot read {arguments.path}: {error}")
        return 2

    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    exports = {symbol.name.decode("ascii", "replace"): symbol.address
               for symbol in (directory.symbols if directory is not None else [])
               if symbol.name is not None}
    if arguments.export not in exports:
        print(f"FAILED: {arguments.export} is not exported")
        return 1
    start = pe.OPTIONAL_HEADER.ImageBase + exports[arguments.export]
    try:
        reached = walk(start, instructions, following)
    except LookupError as error:
        print(f"FAILED: the code of {arguments.export} cannot be followed: {error}")
        return 1

    symbol_addresses = sorted(symbols)
    report = Report()
    rounding_read = False
    for address in sorted(reached):
        mnemonic, operands = instructions[address]
        rounding_read = rounding_read or mnemonic in ROUNDING_READS
        if touches_fp(mnemonic, operands) and mnemonic not in ALLOWED:
            where = enclosing_symbol(address, symbol_addresses, symbols)
            report.fail(f"{address:#x} in {where}: {mnemonic} {operands}")
    if not rounding_read:
        report.fail("no read of the rounding mode is reached: the walk missed the "
                    "conversion, or the mode comes from elsewhere")

    functions = sorted({enclosing_symbol(a, symbol_addresses, symbols) for a in reached})
    report.note(f"{len(reached)} instructions reachable, in: {', '.join(functions)}")
    return report.finish(f"The path of the arguments from {arguments.export} in {arguments.path}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
