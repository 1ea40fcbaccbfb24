#!/usr/bin/env python3
"""Builds the Debian packages of one Linux architecture from a staged bundle:
libvelmar<major> (the shared library under its soname, with its shlibs and
symbols files) and libvelmar-dev (header, development link, pkg-config file,
CMake package). Both are Multi-Arch: same and carry a copyright file made from
the bundle's LICENSE and the Debian changelog of this folder.

The bytes follow from the inputs and SOURCE_DATE_EPOCH alone: every file and
link has that time, fixed modes and root as owner, and dpkg-deb sorts the
entries and stamps its container with the same time.

Usage: build_packages.py --bundle DIR --linux-folder linux-ARCH
           --architecture DPKG_ARCH --version X.Y.Z --templates DIR
           --work DIR --output DIR [--dpkg-deb dpkg-deb]
Prints the path of each package made, one a line.
"""

import argparse
import hashlib
import gzip
import os
import re
import shutil
import subprocess
import sys

MAINTAINER = "Velmar developers <velmar@example.org>"
TRIPLETS = {"amd64": "x86_64-linux-gnu", "arm64": "aarch64-linux-gnu"}
# What CMAKE_SYSTEM_PROCESSOR may say for each architecture.
PROCESSORS = {"amd64": ("x86-64", "x86_64|amd64"), "arm64": ("64-bit Arm", "aarch64|arm64")}

DESCRIPTION = """\
 Velmar lets a host application pause and continue a pair of its own threads
 together. The host names the two threads by their kernel thread identifiers;
 the library suspends both on request and resumes both on request. Every
 argument and result of its five entry points is a double, for hosts whose
 extension interface speaks only in numbers."""


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as output:
        output.write(text)
    os.chmod(path, mode)


def copy(source, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(source, path)
    os.chmod(path, 0o644)


def link(target, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(target, path)


def write_gzip(path, text):
    """gzip -9n: no name and no time inside, so the bytes depend on the text alone."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as out:
            out.write(text.encode())
    os.chmod(path, 0o644)


def copyright_text(license_path):
    """The machine-readable copyright file, the license's text as its body."""
    with open(license_path, encoding="utf-8") as source:
        lines = source.read().strip().splitlines()
    holder = next(line for line in lines if line.startswith("Copyright"))
    years_and_holder = holder.replace("Copyright (c)", "").strip()
    body = [line for line in lines if line is not holder and line != "MIT License"]
    while body and not body[0].strip():
        body.pop(0)
    license_body = "\n".join(f" {line}" if line.strip() else " ." for line in body)
    return (
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: Velmar\n\n"
        f"Files: *\nCopyright: {years_and_holder}\nLicense: Expat\n{license_body}\n")


def changelog_text(templates, version):
    with open(os.path.join(templates, "changelog"), encoding="utf-8") as source:
        text = source.read()
    top = re.match(r"velmar \(([^)]+)\)", text)
    if not top or top.group(1) != version:
        raise SystemExit(f"{templates}/changelog does not begin with an entry for {version}; "
                         "add one")
    return text


def exported_symbols(library):
    """The names libvelmar defines in its dynamic symbol table."""
    table = subprocess.run(["readelf", "--wide", "--dyn-syms", library], check=True, text=True,
                           stdout=subprocess.PIPE).stdout
    names = []
    for line in table.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[3] == "FUNC" and fields[4] == "GLOBAL" \
                and fields[6] != "UND":
            names.append(fields[7].split("@")[0])
    return sorted(set(names))


def shared_library_depends(work, library):
    """The Depends that dpkg-shlibdeps finds from the symbols the library uses;
    it reads the library where it lies in its package's tree, under work."""
    write(os.path.join(work, "debian", "control"),
          "Source: velmar\n\nPackage: libvelmar\nArchitecture: any\n")
    output = subprocess.run(["dpkg-shlibdeps", "-O", f"-e{os.path.relpath(library, work)}"],
                            cwd=work, check=True, text=True, stdout=subprocess.PIPE).stdout
    match = re.search(r"^shlibs:Depends=(.*)$", output, re.MULTILINE)
    if not match:
        raise SystemExit(f"dpkg-shlibdeps named no dependency of {library}")
    return match.group(1).strip()


def installed_size(root):
    """In KiB, counted as dpkg-gencontrol counts: each file rounded up, one per
    folder and link."""
    total = 0
    for directory, folders, files in os.walk(root):
        if os.path.relpath(directory, root).split(os.sep)[0] == "DEBIAN":
            continue
        total += 1
        for name in files:
            path = os.path.join(directory, name)
            total += 1 if os.path.islink(path) else (os.path.getsize(path) + 1023) // 1024
    return total


def md5sums(root):
    lines = []
    for directory, _, files in os.walk(root):
        for name in files:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root)
            if relative.split(os.sep)[0] == "DEBIAN" or os.path.islink(path):
                continue
            with open(path, "rb") as source:
                lines.append(f"{hashlib.md5(source.read()).hexdigest()}  {relative}\n")
    return "".join(sorted(lines, key=lambda line: line[34:]))


def settle_tree(root, epoch):
    """Fixed modes and one time for everything, links included."""
    for directory, folders, files in os.walk(root):
        os.chmod(directory, 0o755)
        for name in files:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                os.chmod(path, 0o644)
    for directory, folders, files in os.walk(root, topdown=False):
        for name in folders + files:
            os.utime(os.path.join(directory, name), (epoch, epoch), follow_symlinks=False)
        os.utime(directory, (epoch, epoch))


def control(fields, description_synopsis, description):
    text = "".join(f"{name}: {value}\n" for name, value in fields)
    return text + f"Description: {description_synopsis}\n{description}\n"


def build(dpkg_deb, root, output):
    subprocess.run([dpkg_deb, "--root-owner-group", "-Zxz", "--build", root, output],
                   check=True, stdout=subprocess.DEVNULL)
    return output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--linux-folder", required=True)
    parser.add_argument("--architecture", required=True, choices=sorted(TRIPLETS))
    parser.add_argument("--version", required=True)
    parser.add_argument("--templates", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--dpkg-deb", default="dpkg-deb")
    arguments = parser.parse_args()
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])

    version = arguments.version
    architecture = arguments.architecture
    triplet = TRIPLETS[architecture]
    words, processors = PROCESSORS[architecture]
    major = version.split(".")[0]
    soname = f"libvelmar.so.{major}"
    runtime, development = f"libvelmar{major}", "libvelmar-dev"
    library = os.path.join(arguments.bundle, arguments.linux_folder, soname)
    libdir = f"usr/lib/{triplet}"

    shutil.rmtree(arguments.work, ignore_errors=True)
    copyright_file = copyright_text(os.path.join(arguments.bundle, "LICENSE"))
    changelog = changelog_text(arguments.templates, version)
    common = [("Source", "velmar"), ("Version", version), ("Architecture", architecture),
              ("Multi-Arch", "same"), ("Maintainer", MAINTAINER)]

    # The runtime package: the library under its full version and its soname.
    root = os.path.join(arguments.work, "debian", runtime)
    packaged_library = os.path.join(root, libdir, f"libvelmar.so.{version}")
    copy(library, packaged_library)
    link(f"libvelmar.so.{version}", os.path.join(root, libdir, soname))
    write(os.path.join(root, "usr/share/doc", runtime, "copyright"), copyright_file)
    write_gzip(os.path.join(root, "usr/share/doc", runtime, "changelog.gz"), changelog)
    symbols = "".join(f" {name}@Base {version}\n" for name in exported_symbols(library))
    write(os.path.join(root, "DEBIAN/symbols"),
          f"{soname} {runtime} #MINVER#\n* Build-Depends-Package: {development}\n{symbols}")
    write(os.path.join(root, "DEBIAN/shlibs"), f"libvelmar {major} {runtime} (>= {version})\n")
    write(os.path.join(root, "DEBIAN/triggers"), "activate-noawait ldconfig\n")
    write(os.path.join(root, "DEBIAN/md5sums"), md5sums(root))
    write(os.path.join(root, "DEBIAN/control"), control(
        [("Package", runtime)] + common +
        [("Installed-Size", installed_size(root)),
         ("Depends", shared_library_depends(arguments.work, packaged_library)),
         ("Section", "libs"), ("Priority", "optional")],
        "pause and continue a pair of threads together", DESCRIPTION))
    settle_tree(root, epoch)
    made = [build(arguments.dpkg_deb, root, os.path.join(
        arguments.output, f"{runtime}_{version}_{architecture}.deb"))]

    # The development package: what building against the library needs.
    root = os.path.join(arguments.work, "debian", development)
    copy(os.path.join(arguments.bundle, "include/velmar.h"),
         os.path.join(root, "usr/include/velmar.h"))
    link(soname, os.path.join(root, libdir, "libvelmar.so"))
    substitutions = {"@TRIPLET@": triplet, "@VERSION@": version, "@SOVERSION@": major,
                     "@ARCHITECTURE@": words, "@PROCESSORS@": processors,
                     "@POINTER_SIZE@": "8"}
    templates = (("velmar.pc.in", f"{libdir}/pkgconfig/velmar.pc"),
                 ("VelmarConfig.cmake.in", f"{libdir}/cmake/Velmar/VelmarConfig.cmake"))
    for template, installed in templates:
        with open(os.path.join(arguments.templates, template), encoding="utf-8") as source:
            text = source.read()
        for placeholder, value in substitutions.items():
            text = text.replace(placeholder, value)
        write(os.path.join(root, installed), text)
    copy(os.path.join(arguments.bundle, "cmake/VelmarConfigVersion.cmake"),
         os.path.join(root, libdir, "cmake/Velmar/VelmarConfigVersion.cmake"))
    write(os.path.join(root, "usr/share/doc", development, "copyright"), copyright_file)
    write_gzip(os.path.join(root, "usr/share/doc", development, "changelog.gz"), changelog)
    write(os.path.join(root, "DEBIAN/md5sums"), md5sums(root))
    write(os.path.join(root, "DEBIAN/control"), control(
        [("Package", development)] + common +
        [("Installed-Size", installed_size(root)),
         ("Depends", f"{runtime} (= {version})"),
         ("Section", "libdevel"), ("Priority", "optional")],
        "pause and continue a pair of threads together - development files",
        DESCRIPTION + "\n .\n This package holds the header, the development link, the "
        "pkg-config file\n and the CMake package."))
    settle_tree(root, epoch)
    made.append(build(arguments.dpkg_deb, root, os.path.join(
        arguments.output, f"{development}_{version}_{architecture}.deb")))
    print("\n".join(made))
    return 0


if __name__ == "__main__":
    sys.exit(main())
