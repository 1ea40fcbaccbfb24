#!/usr/bin/env python3
"""Checks a Velmar release zip from the outside: its one top folder holds
exactly the files a user is promised, the Linux library's soname link is a
link to the library, and the Linux library is stripped and names its soname.
The DLLs are checked by tests/pe/check_dll_tables.py.

Usage: check_bundle.py ZIP VERSION UNPACKED_FOLDER

Prints the zip's contents with their sizes; exits 0 when every check holds,
otherwise lists the problems and exits 1.
"""

import os
import stat
import subprocess
import sys
import zipfile

SONAME = "libvelmar.so.1"

# Path inside the top folder -> the target of a link, or None for a file.
EXPECTED_ENTRIES = {
    "x86/Velmar.dll": None,
    "x86/Velmar.lib": None,
    "x64/Velmar.dll": None,
    "x64/Velmar.lib": None,
    f"linux-x86_64/{SONAME}": None,
    "linux-x86_64/libvelmar.so": SONAME,
    "linux-x86_64/pkgconfig/velmar.pc": None,
    "include/velmar.h": None,
    "Velmar.def": None,
    "cmake/VelmarConfig.cmake": None,
    "cmake/VelmarConfigVersion.cmake": None,
    "README.md": None,
    "LICENSE": None,
    "CHANGELOG.md": None,
}


def is_link(info):
    return stat.S_ISLNK(info.external_attr >> 16)


def check_listing(archive, top, problems):
    found = {}
    listing = []
    for info in archive.infolist():
        name = info.filename
        if not name.startswith(top + "/"):
            problems.append(f"{name} lies outside the top folder {top}/")
            continue
        inner = name[len(top) + 1:]
        if info.is_dir():
            if not any(expected.startswith(inner) for expected in EXPECTED_ENTRIES):
                problems.append(f"unexpected folder {name}")
            continue
        target = archive.read(info).decode() if is_link(info) else None
        found[inner] = target
        kind = f"-> {target}" if target is not None else f"{info.file_size:>8} bytes"
        listing.append(f"  {name:<48} {kind}")
    print("\n".join(sorted(listing)))
    for inner, target in EXPECTED_ENTRIES.items():
        if inner not in found:
            problems.append(f"{top}/{inner} is missing")
        elif found[inner] != target:
            what = f"a link to {target}" if target else "a file"
            problems.append(f"{top}/{inner} is not {what} (found {found[inner] or 'a file'})")
    for inner in sorted(set(found) - set(EXPECTED_ENTRIES)):
        problems.append(f"unexpected file {top}/{inner}")


def readelf(*arguments):
    return subprocess.run(["readelf", "--wide", *arguments], check=True, text=True,
                          stdout=subprocess.PIPE).stdout


def check_linux_library(unpacked, problems):
    library = os.path.join(unpacked, "linux-x86_64", SONAME)
    link = os.path.join(unpacked, "linux-x86_64", "libvelmar.so")
    if not os.path.islink(link) or os.readlink(link) != SONAME:
        problems.append(f"unpacked, {link} is not a link to {SONAME}")
    if not os.path.isfile(library):
        problems.append(f"unpacked, {library} is missing")
        return
    sections = readelf("--section-headers", library)
    if " .symtab " in sections or " .debug_" in sections:
        problems.append(f"{library} is not stripped (it has a symbol table or debug sections)")
    if f"Library soname: [{SONAME}]" not in readelf("--dynamic", library):
        problems.append(f"{library} does not name its soname {SONAME}")


def main(argv):
    if len(argv) != 4:
        print(f"usage: {argv[0]} ZIP VERSION UNPACKED_FOLDER", file=sys.stderr)
        return 2
    zip_path, version, unpacked = argv[1:]
    top = f"Velmar-{version}"
    problems = []
    print(f"{os.path.basename(zip_path)} ({os.path.getsize(zip_path)} bytes):")
    with zipfile.ZipFile(zip_path) as archive:
        check_listing(archive, top, problems)
    check_linux_library(os.path.join(unpacked, top), problems)
    if problems:
        print(f"FAILED: {len(problems)} problem(s)")
        for problem in problems:
            print(f"  - {problem}")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
