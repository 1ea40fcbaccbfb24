#!/usr/bin/env python3
"""Checks a Velmar release zip from the outside: its one top folder holds
exactly the files a user is promised, the Linux library's links lead from
libvelmar.so through its soname to the library, which is stripped and names
that soname.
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



def expected_entries(version):
    """Path inside the top folder -> the target of a link, or None for a file."""
    soname = f"libvelmar.so.{version.split('.')[0]}"
    return {
        "x86/Velmar.dll": None,
        "x86/Velmar.lib": None,
        "x64/Velmar.dll": None,
        "x64/Velmar.lib": None,
        f"linux-x86_64/libvelmar.so.{version}": None,
        f"linux-x86_64/{soname}": f"libvelmar.so.{version}",
        "linux-x86_64/libvelmar.so": soname,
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


def check_listing(archive, top, expected, problems):
    found = {}
    listing = []
    for info in archive.infolist():
        name = info.filename
        if not name.startswith(top + "/"):
            problems.append(f"{name} lies outside the top folder {top}/")
            continue
        inner = name[len(top) + 1:]
        if info.is_dir():
            if not any(expected.startswith(inner) for expected in expected):
                problems.append(f"unexpected folder {name}")
            continue
        target = archive.read(info).decode() if is_link(info) else None
        found[inner] = target
        kind = f"-> {target}" if target is not None else f"{info.file_size:>8} bytes"
        listing.append(f"  {name:<48} {kind}")
    print("\n".join(sorted(listing)))
    for inner, target in expected.items():
        if inner not in found:
            problems.append(f"{top}/{inner} is missing")
        elif found[inner] != target:
            what = f"a link to {target}" if target else "a file"
            problems.append(f"{top}/{inner} is not {what} (found {found[inner] or 'a file'})")
    for inner in sorted(set(found) - set(expected)):
        problems.append(f"unexpected file {top}/{inner}")


def readelf(*arguments):
    return subprocess.run(["readelf", "--wide", *arguments], check=True, text=True,
                          stdout=subprocess.PIPE).stdout


def check_linux_library(unpacked, version, expected, problems):
    folder = os.path.join(unpacked, "linux-x86_64")
    for inner, target in expected.items():
        path = os.path.join(unpacked, inner)
        if target is not None and (not os.path.islink(path) or os.readlink(path) != target):
            problems.append(f"unpacked, {path} is not a link to {target}")
    library = os.path.join(folder, f"libvelmar.so.{version}")
    if not os.path.isfile(library) or os.path.islink(library):
        problems.append(f"unpacked, {library} is not a file")
        return
    sections = readelf("--section-headers", library)
    if " .symtab " in sections or " .debug_" in sections:
        problems.append(f"{library} is not stripped (it has a symbol table or debug sections)")
    soname = expected["linux-x86_64/libvelmar.so"]
    if f"Library soname: [{soname}]" not in readelf("--dynamic", library):
        problems.append(f"{library} does not name its soname {soname}")


def main(argv):
    if len(argv) != 4:
        print(f"usage: {argv[0]} ZIP VERSION UNPACKED_FOLDER", file=sys.stderr)
        return 2
    zip_path, version, unpacked = argv[1:]
    top = f"Velmar-{version}"
    expected = expected_entries(version)
    problems = []
    print(f"{os.path.basename(zip_path)} ({os.path.getsize(zip_path)} bytes):")
    with zipfile.ZipFile(zip_path) as archive:
        check_listing(archive, top, expected, problems)
    check_linux_library(os.path.join(unpacked, top), version, expected, problems)
    if problems:
        print(f"FAILED: {len(problems)} problem(s)")
        for problem in problems:
            print(f"  - {problem}")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
