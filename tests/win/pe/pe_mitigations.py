"""The protections a hardened host expects of a DLL it loads, read from the
PE headers the way the Windows loader reads them, and checked to be honest:
a mark that claims what the code does not do is worse than none.

- DYNAMIC_BASE and NX_COMPAT on every machine, HIGH_ENTROPY_VA on x64 and Arm64;
- NO_SEH on x86, whose code must then register no handler: no access to the
  handler chain at %fs:0 (x64's exceptions are table-based, with no chain);
- CET compatibility on x86 and x64, the flag of the extended DLL characteristics debug
  entry, which a host that enforces shadow stacks strictly requires;
- GUARD_CF only together with a load configuration directory and its table
  of valid call targets;
- a stack protector: checks that call the DLL's own failure routine.
"""

import re

import pefile

DLL_CHARACTERISTICS = pefile.DLL_CHARACTERISTICS
IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20
IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT = 0x1
# The handler chain's head, as objdump writes a segment-relative operand.
SEH_CHAIN = re.compile(r"%fs:0x0(?![0-9a-fx])")


def required_flags(arch):
    flags = ["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]
    if arch in ("x64", "arm64"):
        flags.append("IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA")
    else:
        flags.append("IMAGE_DLLCHARACTERISTICS_NO_SEH")
    return flags


def short_name(flag):
    return flag.replace("IMAGE_DLLCHARACTERISTICS_", "")


def check_flags(pe, arch, report):
    characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
    for flag in required_flags(arch):
        if not characteristics & DLL_CHARACTERISTICS[flag]:
            report.fail(f"no {short_name(flag)} in the DLL characteristics "
                        f"({characteristics:#x})")
    shown = [short_name(name) for name, value in DLL_CHARACTERISTICS.items()
             if isinstance(name, str) and characteristics & value]
    report.note(f"DLL characteristics {characteristics:#x}: {', '.join(shown)}")


def check_cet_compat(pe, report):
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        if entry.struct.Type != IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS:
            continue
        data = pe.get_data(entry.struct.AddressOfRawData, entry.struct.SizeOfData)
        extended = int.from_bytes(data[:4], "little")
        if extended & IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT:
            report.note(f"CET-compatible (extended DLL characteristics {extended:#x})")
            return
        report.fail(f"not CET-compatible: extended DLL characteristics {extended:#x}")
        return
    report.fail("not CET-compatible: no extended DLL characteristics debug entry")


def check_control_flow_guard(pe, report):
    if not pe.OPTIONAL_HEADER.DllCharacteristics & DLL_CHARACTERISTICS[
            "IMAGE_DLLCHARACTERISTICS_GUARD_CF"]:
        report.note("no Control Flow Guard claimed")
        return
    load_config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    if load_config is None:
        report.fail("GUARD_CF is set, but there is no load configuration directory")
        return
    table = getattr(load_config.struct, "GuardCFFunctionTable", 0)
    count = getattr(load_config.struct, "GuardCFFunctionCount", 0)
    if not table or not count:
        report.fail("GUARD_CF is set, but the load configuration has no function table")
    else:
        report.note(f"Control Flow Guard: {count} valid call targets")


def check_no_seh_honest(pe, arch, instructions, report):
    """A DLL marked NO_SEH must not install a handler: on x86 that is a
    write of the chain's head at %fs:0, which starts with reading it."""
    if arch != "x86" or not pe.OPTIONAL_HEADER.DllCharacteristics & DLL_CHARACTERISTICS[
            "IMAGE_DLLCHARACTERISTICS_NO_SEH"]:
        return
    touching = [f"{address:#x}: {mnemonic} {operands}"
                for address, (mnemonic, operands) in sorted(instructions.items())
                if SEH_CHAIN.search(operands)]
    for instruction in touching:
        report.fail(f"marked NO_SEH, but the code reaches the SEH chain: {instruction}")
    if not touching:
        report.note("NO_SEH is honest: no access to the SEH chain at %fs:0")


def check_stack_protector(pe, arch, instructions, following, symbols, report):
    """The checks of protected functions call the DLL's own failure routine,
    which ends the process by the fast-fail interrupt. Read from the symbols
    of a DLL not yet stripped."""
    if pe.FILE_HEADER.NumberOfSymbols == 0:
        report.note("no symbol table: the stack protector is not looked for")
        return
    name = "___stack_chk_fail" if arch == "x86" else "__stack_chk_fail"
    callers = [address for address, (mnemonic, operands) in instructions.items()
               if mnemonic.startswith("call") and operands.endswith(f"<{name}>")]
    if not callers:
        report.fail("no stack protector: nothing calls __stack_chk_fail")
        return
    start = next(address for address, symbol in symbols if symbol == name)
    body = []
    address = start
    while address in instructions and len(body) < 8:
        body.append(instructions[address])
        address = following.get(address)
    if ("int", "$0x29") not in body:
        report.fail(f"the failure routine at {start:#x} does not end the process "
                    "by the fast-fail interrupt")
    report.note(f"stack protector: {len(callers)} checks call the DLL's own {name}")


def check_mitigations(pe, arch, code, report):
    """Every check above; code is the DLL's instructions (address ->
    (mnemonic, operands)) and symbols ((address, name) pairs) as objdump
    reads them, with the address that follows each instruction, or None to
    leave the code unread."""
    check_flags(pe, arch, report)
    if arch == "arm64":
        report.note("CET is x86's: not asked of the Arm64 DLL")
    else:
        check_cet_compat(pe, report)
    check_control_flow_guard(pe, report)
    if code is not None:
        instructions, following, symbols = code
        check_no_seh_honest(pe, arch, instructions, report)
        check_stack_protector(pe, arch, instructions, following, symbols, report)
