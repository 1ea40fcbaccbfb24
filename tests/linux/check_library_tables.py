#!/usr/bin/env python3
"""Checks the tables of a built libvelmar.so the way the dynamic loader and a
host's dlsym read them: its kind, its soname, what it needs, what it exports,
the flags that keep it loadable by any host, and the control flow protection
it claims, against its code.

Usage: check_library_tables.py --soname=EXPECTED_SONAME [--machine=x86_64|aarch64]
                               PATH_TO_LIBRARY

Prints a short summary and exits 0 when every check holds; otherwise lists
every problem found and exits 1 (2 when the file cannot be read as ELF).
"""

import argparse
import os
import struct
import sys

from elftools.common.exceptions import ELFError
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection, GNUVerSymSection

# The report every checker of a built binary prints lies in tests/binary/.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "binary"))
from checker_report import Report  # noqa: E402

# Hosts bind to these exact names; nothing else may be visible.
EXPECTED_EXPORTS = {
    "_Velmar_GetProcess_",
    "_Velmar_Discard_",
    "_Velmar_Open_",
    "velmar_suspend",
    "velmar_resume",
}
# glibc alone: no C++ runtime, no libgcc_s, no sanitizer runtime.
ALLOWED_NEEDED = {"libc.so.6"}
# Weak references the C start-up objects leave, resolved to nothing.
ALLOWED_WEAK_UNDEFINED = {
    "_ITM_deregisterTMCloneTable",
    "_ITM_registerTMCloneTable",
    "__gmon_start__",
    "__cxa_finalize",
}
# The newest glibc symbol version the library may need, so that it loads on
# any glibc of the last decade.
NEWEST_GLIBC = (2, 17)

# The ELF machine of each architecture the library is built for.
MACHINES = {"x86_64": "EM_X86_64", "aarch64": "EM_AARCH64"}

# The control flow features each architecture's library is marked with, in its
# GNU property note: (property type, {bit: feature}).
NT_GNU_PROPERTY_TYPE_0 = 5
CONTROL_FLOW_FEATURES = {
    "x86_64": (0xC0000002, {0x1: "IBT", 0x2: "SHSTK"}),
    "aarch64": (0xC0000000, {0x1: "BTI", 0x2: "PAC"}),
}
# The instructions an indirect call may land on when the mark is enforced:
# endbr64 on x86-64; on aarch64 bti c or jc, or paciasp or pacibsp, which
# Linux lets stand for bti c.
LANDING_PADS = {
    "x86_64": {bytes.fromhex("f30f1efa")},
    "aarch64": {struct.pack("<I", word) for word in
                (0xD503245F, 0xD50324DF, 0xD503233F, 0xD503237F)},
}
RELATIVE_RELOCATIONS = {"x86_64": 8, "aarch64": 1027}  # R_X86_64_RELATIVE, R_AARCH64_RELATIVE

DF_1_NODELETE = 0x8
DF_BIND_NOW = 0x8
DF_1_NOW = 0x1
PF_X = 0x1


def dynamic_tags(elf):
    tags = {}
    for section in elf.iter_sections():
        if isinstance(section, DynamicSection):
            for tag in section.iter_tags():
                tags.setdefault(tag.entry.d_tag, []).append(tag)
    return tags


def check_kind(elf, machine, report):
    if elf.elfclass != 64 or elf["e_machine"] != MACHINES[machine]:
        report.fail(f"not an {machine} ELF64 file ({elf['e_machine']}, ELF{elf.elfclass})")
    if elf["e_type"] != "ET_DYN":
        report.fail(f"type is {elf['e_type']}, not a shared object")


def check_dynamic(tags, expected_soname, report):
    sonames = [t.soname for t in tags.get("DT_SONAME", [])]
    if sonames != [expected_soname]:
        report.fail(f"soname is {sonames or 'missing'}, not '{expected_soname}'")
    needed = {t.needed for t in tags.get("DT_NEEDED", [])}
    for name in sorted(needed - ALLOWED_NEEDED):
        report.fail(f"needs {name}")
    report.note(f"needs {', '.join(sorted(needed)) or 'nothing'}")
    flags_1 = sum(t.entry.d_val for t in tags.get("DT_FLAGS_1", []))
    flags = sum(t.entry.d_val for t in tags.get("DT_FLAGS", []))
    if not flags_1 & DF_1_NODELETE:
        report.fail("not marked nodelete: dlclose could unmap it under a parked thread")
    if not (flags & DF_BIND_NOW or flags_1 & DF_1_NOW or "DT_BIND_NOW" in tags):
        report.fail("not bound at load time (BIND_NOW)")
    for tag in ("DT_RPATH", "DT_RUNPATH"):
        if tag in tags:
            report.fail(f"has {tag}")
    if "DT_TEXTREL" in tags or flags & 0x4:
        report.fail("has text relocations")


def check_segments(elf, report):
    kinds = {}
    for segment in elf.iter_segments():
        kinds[segment["p_type"]] = segment
    stack = kinds.get("PT_GNU_STACK")
    if stack is None or stack["p_flags"] & PF_X:
        report.fail("asks for an executable stack")
    if "PT_TLS" in kinds:
        report.fail("has thread-local storage")
    if "PT_GNU_RELRO" not in kinds:
        report.fail("has no read-only relocations segment")


def property_features(elf, property_type):
    """The feature bits of the GNU property the loader reads (PT_GNU_PROPERTY),
    or None when the library has no such segment or property."""
    for segment in elf.iter_segments():
        if segment["p_type"] != "PT_GNU_PROPERTY":
            continue
        data = segment.data()
        offset = 0
        while offset + 12 <= len(data):
            name_size, desc_size, note_type = struct.unpack_from("<III", data, offset)
            name_end = offset + 12 + (name_size + 3) // 4 * 4
            desc = data[name_end:name_end + desc_size]
            offset = name_end + (desc_size + 7) // 8 * 8
            if note_type != NT_GNU_PROPERTY_TYPE_0:
                continue
            at = 0
            while at + 8 <= len(desc):
                kind, size = struct.unpack_from("<II", desc, at)
                if kind == property_type and size >= 4:
                    return struct.unpack_from("<I", desc, at + 8)[0]
                at += 8 + (size + 7) // 8 * 8
    return None


def code_at(elf, address, size):
    """The bytes of the loaded image at a virtual address."""
    for segment in elf.iter_segments():
        start = segment["p_vaddr"]
        if segment["p_type"] == "PT_LOAD" and start <= address < start + segment["p_filesz"]:
            return segment.data()[address - start:address - start + size]
    return b""


def pointers_in(elf, section_name, machine):
    """The addresses a table of function pointers (.init_array) holds once
    relocated: the addends of its relative relocations, else its contents."""
    section = elf.get_section_by_name(section_name)
    if section is None:
        return []
    start, end = section["sh_addr"], section["sh_addr"] + section["sh_size"]
    relocated = {}
    for relocations in elf.iter_sections():
        if relocations["sh_type"] != "SHT_RELA":
            continue
        for relocation in relocations.iter_relocations():
            if (start <= relocation["r_offset"] < end and
                    relocation["r_info_type"] == RELATIVE_RELOCATIONS[machine]):
                relocated[relocation["r_offset"]] = relocation["r_addend"]
    data = section.data()
    return [relocated.get(at, struct.unpack_from("<Q", data, at - start)[0])
            for at in range(start, end, 8)]


def called_through_pointers(elf, tags, machine):
    """What a host or the loader calls through a pointer, by name: every
    exported function, the DT_INIT and DT_FINI functions and each entry of
    the constructor and destructor tables."""
    targets = []
    dynsym = elf.get_section_by_name(".dynsym")
    for symbol in dynsym.iter_symbols() if dynsym else []:
        if (symbol.name and symbol["st_shndx"] != "SHN_UNDEF" and
                symbol["st_info"]["type"] == "STT_FUNC" and
                symbol["st_info"]["bind"] != "STB_LOCAL"):
            targets.append((symbol.name, symbol["st_value"]))
    for tag, name in (("DT_INIT", "_init (DT_INIT)"), ("DT_FINI", "_fini (DT_FINI)")):
        targets += [(name, t.entry.d_val) for t in tags.get(tag, [])]
    for section_name in (".init_array", ".fini_array"):
        targets += [(f"{section_name} entry {index}", address) for index, address
                    in enumerate(pointers_in(elf, section_name, machine)) if address]
    return targets


def check_control_flow(elf, tags, machine, report):
    """The library is marked with every control flow feature of its
    architecture, and the mark is true of what the loader and a host reach
    through a pointer; on x86-64 it has a stack protector too."""
    property_type, features = CONTROL_FLOW_FEATURES[machine]
    bits = property_features(elf, property_type)
    if bits is None:
        report.fail("has no control flow property (no PT_GNU_PROPERTY note)")
        bits = 0
    marked = [name for bit, name in features.items() if bits & bit]
    for bit, name in features.items():
        if not bits & bit:
            report.fail(f"not marked {name}")
    report.note(f"marked {', '.join(marked) or 'with no control flow feature'}")
    width = len(next(iter(LANDING_PADS[machine])))
    targets = called_through_pointers(elf, tags, machine)
    for name, address in targets:
        if code_at(elf, address, width) not in LANDING_PADS[machine]:
            report.fail(f"{name} is not a landing pad (at {address:#x})")
    report.note(f"{len(targets)} functions called through pointers")
    if machine == "x86_64":
        dynsym = elf.get_section_by_name(".dynsym")
        imported = {s.name for s in dynsym.iter_symbols()
                    if s["st_shndx"] == "SHN_UNDEF"} if dynsym else set()
        if "__stack_chk_fail" not in imported:
            report.fail("has no stack protector (never calls __stack_chk_fail)")


def symbol_versions(elf):
    """The version name of each dynamic symbol, by index."""
    needed = {}
    versym = None
    for section in elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for _, auxiliaries in section.iter_versions():
                for aux in auxiliaries:
                    needed[aux.entry.vna_other] = aux.name
        elif isinstance(section, GNUVerSymSection):
            versym = section
    if versym is None:
        return {}
    return {i: needed.get(s.entry.ndx) for i, s in enumerate(versym.iter_symbols())
            if isinstance(s.entry.ndx, int)}


def glibc_version(name):
    if name is None or not name.startswith("GLIBC_"):
        return None
    return tuple(int(part) for part in name[len("GLIBC_"):].split("."))


def check_symbols(elf, report):
    dynsym = elf.get_section_by_name(".dynsym")
    if dynsym is None:
        report.fail("no dynamic symbol table")
        return
    versions = symbol_versions(elf)
    exported = {}
    newest = (0,)
    for index, symbol in enumerate(dynsym.iter_symbols()):
        name = symbol.name
        if not name:
            continue
        bind = symbol["st_info"]["bind"]
        defined = symbol["st_shndx"] != "SHN_UNDEF"
        if defined and bind in ("STB_GLOBAL", "STB_WEAK", "STB_GNU_UNIQUE"):
            exported[name] = symbol
            continue
        if defined:
            continue
        version = versions.get(index)
        if bind == "STB_WEAK" and name in ALLOWED_WEAK_UNDEFINED:
            continue
        glibc = glibc_version(version)
        if glibc is None:
            report.fail(f"imports {name} from outside glibc")
        else:
            newest = max(newest, glibc)
    for name in sorted(EXPECTED_EXPORTS - exported.keys()):
        report.fail(f"does not export {name}")
    for name in sorted(exported.keys() - EXPECTED_EXPORTS):
        report.fail(f"exports {name} besides the five names")
    for name in sorted(EXPECTED_EXPORTS & exported.keys()):
        symbol = exported[name]
        if symbol["st_info"]["type"] != "STT_FUNC" or symbol["st_info"]["bind"] != "STB_GLOBAL":
            report.fail(f"{name} is not a global function")
    if newest > NEWEST_GLIBC:
        newest_text = ".".join(str(p) for p in newest)
        report.fail(f"needs glibc {newest_text}, newer than "
                    f"{'.'.join(str(p) for p in NEWEST_GLIBC)}")
    report.note(f"exports {len(exported)} names; newest glibc version needed: "
                f"{'.'.join(str(p) for p in newest)}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--soname", required=True)
    parser.add_argument("--machine", choices=sorted(MACHINES), default="x86_64")
    parser.add_argument("path")
    arguments = parser.parse_args(argv[1:])
    path, expected_soname = arguments.path, arguments.soname
    report = Report()
    try:
        with open(path, "rb") as stream:
            elf = ELFFile(stream)
            check_kind(elf, arguments.machine, report)
            tags = dynamic_tags(elf)
            check_dynamic(tags, expected_soname, report)
            check_segments(elf, report)
            check_symbols(elf, report)
            # Another architecture's code says nothing of this one's marks.
            if elf["e_machine"] == MACHINES[arguments.machine]:
                check_control_flow(elf, tags, arguments.machine, report)
    except (OSError, ELFError) as error:
        print(f"{path}: cannot be read as ELF: {error}")
        return 2
    return report.finish(f"ELF tables of {path}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
