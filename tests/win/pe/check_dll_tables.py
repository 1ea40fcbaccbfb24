#!/usr/bin/env python3
"""Checks the tables of a built Velmar.dll the way the Windows loader and a
host's GetProcAddress read them: its kind, its exports, its imports (kernel32
alone, and exactly the functions the thread layer calls) and the
absence of a TLS directory, and the protections a hardened host expects
(pe_mitigations.py); on request also its version resource, the way Windows
shows it to a user, and that it is stripped as shipped. With --objdump, the
code is read too: that the x86 DLL's NO_SEH mark is honest, and that its
stack checks call its own failure routine.

Usage: check_dll_tables.py --arch x86|x64|arm64 [--version X.Y.Z] [--stripped]
                           [--objdump OBJDUMP] PATH_TO_DLL

x86 is the 32-bit DLL (PE32, machine i386), x64 the 64-bit one (PE32+,
machine x86-64), arm64 the one for 64-bit Arm Windows (PE32+, machine
ARM64); everything else is the same for all three.

Prints a short summary and exits 0 when every check holds; otherwise lists
every problem found and exits 1 (2 when the file cannot be read as PE).
"""

import argparse
import os
import sys

import subprocess

import pefile

# The report every checker of a built binary prints lies in tests/binary/.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "binary"))
from checker_report import Report  # noqa: E402
from disassembly import disassemble  # noqa: E402
from pe_mitigations import check_mitigations  # noqa: E402

# What each build must be: (machine, its name), (optional header magic, its name).
KINDS = {
    "x86": ((0x14C, "i386"), (0x10B, "PE32")),
    "x64": ((0x8664, "x86-64"), (0x20B, "PE32+")),
    "arm64": ((0xAA64, "ARM64"), (0x20B, "PE32+")),
}

EXPECTED_MODULE_NAME = "Velmar.dll"
EXPECTED_PRODUCT_NAME = "Velmar"
VFT_DLL = 2
EXPECTED_ORDINAL_BASE = 1
# Hosts bind to these exact names and ordinals; a rename or reordering breaks
# every host built against an earlier Velmar.dll.
EXPECTED_EXPORTS = {
    1: "_Velmar_GetProcess_",
    2: "_Velmar_Discard_",
    3: "_Velmar_Open_",
    4: "velmar_suspend",
    5: "velmar_resume",
}

# Compared case-insensitively, as the loader compares module names.
ALLOWED_IMPORTS = ("kernel32.dll",)
# Exactly what the thread layer calls: one more is a dependency that a host's
# Windows may lack, one fewer a part of the layer that the build lost (without
# GetThreadContext, Suspend would return before the threads have stopped).
EXPECTED_KERNEL32_FUNCTIONS = frozenset({
    "OpenThread", "SuspendThread", "GetThreadContext", "ResumeThread", "CloseHandle",
    "GetCurrentProcessId", "GetCurrentThreadId", "Sleep",
})
# Runtimes that a host does not ship: a DLL importing one fails to load there.
FORBIDDEN_IMPORT_PREFIXES = ("libgcc_s", "libstdc++", "libwinpthread")


def decode(raw):
    return raw.decode("ascii", "replace") if raw is not None else None


def check_kind(pe, arch, report):
    (expected_machine, machine_name), (expected_magic, magic_name) = KINDS[arch]
    machine = pe.FILE_HEADER.Machine
    if machine != expected_machine:
        report.fail(f"machine is {machine:#x}, not {machine_name} ({expected_machine:#x})")
    magic = pe.OPTIONAL_HEADER.Magic
    if magic != expected_magic:
        report.fail(f"optional header magic is {magic:#x}, not {magic_name} ({expected_magic:#x})")
    if not pe.is_dll():
        report.fail("the file is not a DLL (IMAGE_FILE_DLL is not set)")
    report.note(f"machine {machine:#x}, optional header {magic:#x}, dll {pe.is_dll()}")


def undecorated_form(name):
    """The one of our names that name decorates (stdcall's @N suffix, extra or
    missing leading underscores), or None."""
    bare = name.split("@", 1)[0].lstrip("_")
    for expected in EXPECTED_EXPORTS.values():
        if name != expected and bare == expected.lstrip("_"):
            return expected
    return None


def in_executable_section(pe, rva):
    section = pe.get_section_by_rva(rva)
    executable = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_EXECUTE"]
    return section is not None and section.Characteristics & executable != 0


def check_exports(pe, report):
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if directory is None:
        report.fail("no export directory")
        return
    module_name = decode(pe.get_string_at_rva(directory.struct.Name))
    if module_name != EXPECTED_MODULE_NAME:
        report.fail(f"export directory names the module {module_name!r}, "
                    f"not {EXPECTED_MODULE_NAME!r}")
    if directory.struct.Base != EXPECTED_ORDINAL_BASE:
        report.fail(f"ordinal base is {directory.struct.Base}, not {EXPECTED_ORDINAL_BASE}")
    functions = directory.struct.NumberOfFunctions
    names = directory.struct.NumberOfNames
    if functions != len(EXPECTED_EXPORTS) or names != len(EXPECTED_EXPORTS):
        report.fail(f"{functions} exported functions and {names} names, "
                    f"not {len(EXPECTED_EXPORTS)} of each")

    found = {}
    for symbol in directory.symbols:
        name = decode(symbol.name)
        label = name if name is not None else f"ordinal {symbol.ordinal}"
        if name is None:
            report.fail(f"ordinal {symbol.ordinal} is exported without a name")
        elif symbol.ordinal in found:
            report.fail(f"ordinal {symbol.ordinal} is exported under more than one name")
        else:
            found[symbol.ordinal] = name
        if symbol.forwarder is not None:
            report.fail(f"{label} is forwarded to {decode(symbol.forwarder)}")
        elif not in_executable_section(pe, symbol.address):
            report.fail(f"{label} (RVA {symbol.address:#x}) is not in an executable section: "
                        "a data export")

    for ordinal, expected_name in EXPECTED_EXPORTS.items():
        if ordinal not in found:
            report.fail(f"ordinal {ordinal} {expected_name!r} is not exported by name")
    for ordinal, name in sorted(found.items()):
        expected_name = EXPECTED_EXPORTS.get(ordinal)
        if name == expected_name:
            continue
        resembled = undecorated_form(name)
        hint = f" (a decorated {resembled!r})" if resembled is not None else ""
        if expected_name is None:
            report.fail(f"unexpected export {name!r} at ordinal {ordinal}{hint}")
        else:
            report.fail(f"ordinal {ordinal} is exported as {name!r}{hint}, "
                        f"not {expected_name!r}")

    listing = ", ".join(f"{ordinal} {name}" for ordinal, name in sorted(found.items()))
    report.note(f"exports of {module_name!r} (base {directory.struct.Base}): {listing}")


def imported_modules(pe):
    for attribute, kind in (("DIRECTORY_ENTRY_IMPORT", "import"),
                            ("DIRECTORY_ENTRY_DELAY_IMPORT", "delay import")):
        for entry in getattr(pe, attribute, []):
            functions = [decode(f.name) if f.name is not None else f"ordinal {f.ordinal}"
                         for f in entry.imports]
            yield kind, decode(entry.dll), functions


def check_imports(pe, report):
    for kind, module, functions in imported_modules(pe):
        lowered = module.lower()
        if lowered.startswith(FORBIDDEN_IMPORT_PREFIXES):
            report.fail(f"{kind} of {module}: a compiler runtime that hosts do not have")
        elif lowered not in ALLOWED_IMPORTS:
            report.fail(f"{kind} of {module}, which is not one of {', '.join(ALLOWED_IMPORTS)}")
        elif lowered == "kernel32.dll":
            check_kernel32_functions(kind, module, functions, report)
        report.note(f"{kind}s from {module}: {', '.join(functions)}")


def check_kernel32_functions(kind, module, functions, report):
    extra = sorted(set(functions) - EXPECTED_KERNEL32_FUNCTIONS)
    missing = sorted(EXPECTED_KERNEL32_FUNCTIONS - set(functions))
    if extra:
        report.fail(f"{kind} of {', '.join(extra)} from {module}, beyond the thread layer's calls")
    if missing:
        report.fail(f"no {kind} of {', '.join(missing)} from {module}, which the thread layer calls")


def check_no_tls(pe, report):
    # A TLS directory would let the loader run code in the DLL on every thread
    # the host starts; the library must have none.
    index = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]
    tls = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
    if tls.VirtualAddress != 0 or tls.Size != 0:
        report.fail(f"TLS directory present (RVA {tls.VirtualAddress:#x}, size {tls.Size})")
    else:
        report.note("no TLS directory")


def string_file_info(pe):
    """The strings of the first string table of the version resource."""
    for file_info in getattr(pe, "FileInfo", []):
        for entry in file_info:
            if entry.Key == b"StringFileInfo" and entry.StringTable:
                table = entry.StringTable[0]
                return {decode(key): decode(value) for key, value in table.entries.items()}
    return {}


def dotted_version(most_significant, least_significant):
    return (f"{most_significant >> 16}.{most_significant & 0xFFFF}."
            f"{least_significant >> 16}.{least_significant & 0xFFFF}")


def check_version_resource(pe, version, report):
    fixed_infos = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed_infos:
        report.fail("no version resource")
        return
    fixed = fixed_infos[0]
    # The numeric fields are what Windows compares; their fourth part is 0.
    expected_numeric = f"{version}.0"
    for label, most, least in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                               ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        numeric = dotted_version(most, least)
        if numeric != expected_numeric:
            report.fail(f"numeric {label} version is {numeric}, not {expected_numeric}")
    if fixed.FileType != VFT_DLL:
        report.fail(f"version resource file type is {fixed.FileType}, not VFT_DLL")

    strings = string_file_info(pe)
    expected_strings = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": EXPECTED_PRODUCT_NAME,
        "OriginalFilename": EXPECTED_MODULE_NAME,
    }
    for key, expected in expected_strings.items():
        if key not in strings:
            report.fail(f"the version resource has no {key}")
        elif strings[key] != expected:
            report.fail(f"{key} is {strings[key]!r}, not {expected!r}")
    if not strings.get("FileDescription"):
        report.fail("the version resource has no FileDescription")
    shown = ", ".join(f"{key} {strings.get(key)!r}"
                      for key in ("FileVersion", "ProductVersion", "ProductName",
                                  "OriginalFilename", "FileDescription"))
    report.note(f"version resource: {shown}")


def check_stripped(pe, report):
    symbols = pe.FILE_HEADER.NumberOfSymbols
    if pe.FILE_HEADER.PointerToSymbolTable != 0 or symbols != 0:
        report.fail(f"not stripped: a COFF symbol table of {symbols} symbols")
    debug_sections = [decode(section.Name.rstrip(b"\0")) for section in pe.sections
                      if section.Name.startswith(b".debug") or section.Name.startswith(b"/")]
    if debug_sections:
        report.fail(f"not stripped: debug sections {', '.join(debug_sections)}")
    if symbols == 0 and not debug_sections:
        report.note("stripped: no symbol table, no debug sections")


def main(argv):
    parser = argparse.ArgumentParser(prog=argv[0], description="Checks Velmar.dll's PE tables.")
    parser.add_argument("--arch", choices=sorted(KINDS), required=True,
                        help="the build the DLL must be of")
    parser.add_argument("--version", help="require a version resource of this X.Y.Z version")
    parser.add_argument("--stripped", action="store_true",
                        help="require no symbol table and no debug sections")
    parser.add_argument("--objdump", help="the target's objdump, to read the code as well")
    parser.add_argument("path", help="the DLL")
    arguments = parser.parse_args(argv[1:])
    path = arguments.path
    try:
        pe = pefile.PE(path)
    except (OSError, pefile.PEFormatError) as error:
        print(f"FAILED: cannot read {path} as a PE file: {error}")
        return 2
    code = None
    if arguments.objdump is not None:
        try:
            code = disassemble(arguments.objdump, path)
        except (OSError, subprocess.CalledProcessError) as error:
            print(f"FAILED: cannot disassemble {path}: {error}")
            return 2

    report = Report()
    check_kind(pe, arguments.arch, report)
    check_exports(pe, report)
    check_imports(pe, report)
    check_no_tls(pe, report)
    check_mitigations(pe, arguments.arch, code, report)
    if arguments.version is not None:
        check_version_resource(pe, arguments.version, report)
    if arguments.stripped:
        check_stripped(pe, report)

    return report.finish(f"PE tables of {path}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
