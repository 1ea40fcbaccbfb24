"""A binary's machine code as objdump disassembles it, for the checks that
follow the paths through an entry point (check_argument_path.py,
check_frameless_entry.py)."""

import re
import subprocess

# Prefixes objdump writes before the mnemonic; the checks read the mnemonic.
PREFIXES = {"rep", "repz", "repe", "repnz", "repne", "lock", "rex", "rex.W", "data16",
            "cs", "ds", "es", "ss", "bnd", "notrack"}
LINE = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
SYMBOL = re.compile(r"^([0-9a-f]+) <(.+)>:$")
# The address a direct jump or call goes to, at the start of its operands.
TARGET = re.compile(r"^([0-9a-f]+)\b")


def disassemble(objdump, path):
    """The instructions (address -> (mnemonic, operands)), the address that
    follows each instruction, and the symbols as (address, name) pairs in the
    order objdump lists them."""
    output = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                            capture_output=True, text=True).stdout
    instructions = {}
    order = []
    symbols = []
    for line in output.splitlines():
        symbol = SYMBOL.match(line)
        if symbol:
            symbols.append((int(symbol.group(1), 16), symbol.group(2)))
            continue
        match = LINE.match(line)
        if not match:
            continue
        words = match.group(2).split()
        while words and words[0] in PREFIXES:
            words.pop(0)
        if words:
            address = int(match.group(1), 16)
            instructions[address] = (words[0], " ".join(words[1:]))
            order.append(address)
    return instructions, dict(zip(order, order[1:])), symbols
