#!/usr/bin/env python3
"""Checks a Velmar release zip from the outside: its one top folder holds
exactly the files a user is promised, all plain files (no links, which many
tools do not unpack as links), with fixed modes and one time stamp; and each
folder that a tool unpacked it into holds those same bytes, each Linux
library stripped, built for the architecture its folder names, naming its
soname, under both of its names.
The DLLs are checked by tests/win/pe/check_dll_tables.py.

Usage: check_bundle.py ZIP VERSION LINUX_ARCHITECTURES UNPACKED_FOLDER...
(LINUX_ARCHITECTURES separated by ';', as CMake lists them)

Prints the zip's contents with their sizes; exits 0 when every check holds,
otherwise lists the problems and exits 1.
"""

import os
import pathlib
import stat
import subprocess
import sys
import zipfile

# The machine each linux-<arch> folder's library must be built for, as
# readelf names it.
ELF_MACHINES = {"x86_64": "Advanced Micro Devices X86-64", "aarch64": "AArch64"}


def expected_files(version, linux_architectures):
    soname = f"libvelmar.so.{version.split('.')[0]}"
    files = ["x86/Velmar.dll", "x86/Velmar.lib", "x64/Velmar.dll", "x64/Velmar.lib",
             "arm64/Velmar.dll", "arm64/Velmar.lib",
             "include/velmar.h", "Velmar.def", "cmake/VelmarConfig.cmake",
             "cmake/VelmarConfigVersion.cmake", "README.md", "LICENSE", "CHANGELOG.md"]
    for arch in linux_architectures:
        files += [f"linux-{arch}/{soname}", f"linux-{arch}/libvelmar.so",
                  f"linux-{arch}/pkgconfig/velmar.pc"]
    # The README's links lead into docs/, which comes whole.
    docs = pathlib.Path(__file__).resolve().parents[2] / "docs"
    files += [f"docs/{page.name}" for page in docs.iterdir() if page.is_file()]
    return sorted(files)


def check_listing(archive, top, expected, problems):
    """The zip's entries; returns the files' contents by path inside the top folder."""
    contents = {}
    listing = []
    times = set()
    for info in archive.infolist():
        name = info.filename
        mode = info.external_attr >> 16
        times.add(info.date_time)
        if not name.startswith(top + "/"):
            problems.append(f"{name} lies outside the top folder {top}/")
            continue
        inner = name[len(top) + 1:]
        if info.is_dir():
            if inner and not any(path.startswith(inner) for path in expected):
                problems.append(f"unexpected folder {name}")
            if mode != stat.S_IFDIR | 0o755:
                problems.append(f"{name} has mode {mode:o}, not a folder's 40755")
            continue
        if stat.S_ISLNK(mode):
            problems.append(f"{name} is a link; the bundle ships plain files only")
        elif mode != stat.S_IFREG | 0o644:
            problems.append(f"{name} has mode {mode:o}, not a file's 100644")
        contents[inner] = archive.read(info)
        listing.append(f"  {name:<48} {info.file_size:>8} bytes")
    print("\n".join(listing))
    if len(times) != 1:
        problems.append(f"the entries carry {len(times)} different times, not one")
    names = [info.filename for info in archive.infolist()]
    if names != sorted(names):
        problems.append("the entries are not in sorted order")
    for inner in expected:
        if inner not in contents:
            problems.append(f"{top}/{inner} is missing")
    for inner in sorted(set(contents) - set(expected)):
        problems.append(f"unexpected file {top}/{inner}")
    return contents


def readelf(*arguments):
    return subprocess.run(["readelf", "--wide", *arguments], check=True, text=True,
                          stdout=subprocess.PIPE).stdout


def check_unpacked(folder, contents, version, linux_architectures, problems):
    """What one tool made of the zip: the same plain files, byte for byte."""
    for inner, data in contents.items():
        path = os.path.join(folder, inner)
        if os.path.islink(path) or not os.path.isfile(path):
            problems.append(f"unpacked, {path} is not a plain file")
            continue
        with open(path, "rb") as unpacked:
            if unpacked.read() != data:
                problems.append(f"unpacked, {path} differs from the zip's entry")
    soname = f"libvelmar.so.{version.split('.')[0]}"
    for arch in linux_architectures:
        library = os.path.join(folder, f"linux-{arch}", soname)
        if not os.path.isfile(library):
            continue
        machine = readelf("--file-header", library).split("Machine:")[1].splitlines()[0].strip()
        if machine != ELF_MACHINES.get(arch):
            problems.append(f"{library} is built for {machine}, not {arch}")
        sections = readelf("--section-headers", library)
        if " .symtab " in sections or " .debug_" in sections:
            problems.append(f"{library} is not stripped (it has a symbol table or debug sections)")
        if f"Library soname: [{soname}]" not in readelf("--dynamic", library):
            problems.append(f"{library} does not name its soname {soname}")


def main(argv):
    if len(argv) < 5:
        print(f"usage: {argv[0]} ZIP VERSION LINUX_ARCHITECTURES UNPACKED_FOLDER...",
              file=sys.stderr)
        return 2
    zip_path, version, architectures = argv[1:4]
    linux_architectures = architectures.split(";")
    top = f"Velmar-{version}"
    expected = expected_files(version, linux_architectures)
    problems = []
    print(f"{os.path.basename(zip_path)} ({os.path.getsize(zip_path)} bytes):")
    with zipfile.ZipFile(zip_path) as archive:
        contents = check_listing(archive, top, expected, problems)
    soname = f"libvelmar.so.{version.split('.')[0]}"
    for arch in linux_architectures:
        names = (f"linux-{arch}/{soname}", f"linux-{arch}/libvelmar.so")
        if all(name in contents for name in names) and contents[names[0]] != contents[names[1]]:
            problems.append(f"{names[0]} and {names[1]} are not the same library")
    for unpacked in argv[4:]:
        check_unpacked(os.path.join(unpacked, top), contents, version, linux_architectures,
                       problems)
    if problems:
        print(f"FAILED: {len(problems)} problem(s)")
        for problem in problems:
            print(f"  - {problem}")
        return 1
    print(f"OK, and unpacked the same by each of {len(argv) - 4} tools")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
