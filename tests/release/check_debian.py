#!/usr/bin/env python3
"""Unpacks the Debian packages of libvelmar into a fresh throwaway root with
dpkg-deb -x, as the hosts built from that root then use them, and checks what
a package manager relies on: the names, versions, architecture, Multi-Arch
and dependencies of both, the shlibs and symbols of the runtime package
(exactly the five entry points), and the files: the library under its full
version, the soname link to it and the development link to the soname.

Usage: check_debian.py ROOT VERSION DEB_VERSION TRIPLET RUNTIME_DEB DEV_DEB
Exits 0 when every check holds, otherwise lists the problems and exits 1.
"""

import os
import re
import shutil
import subprocess
import sys

ENTRY_POINTS = ["_Velmar_Discard_", "_Velmar_GetProcess_", "_Velmar_Open_", "velmar_resume",
                "velmar_suspend"]


def dpkg_deb(*arguments):
    return subprocess.run(["dpkg-deb", *arguments], check=True, text=True,
                          stdout=subprocess.PIPE).stdout


def fields(deb):
    text = dpkg_deb("--field", deb)
    return dict(re.findall(r"^([A-Za-z-]+): (.*)$", text, re.MULTILINE))


def main(argv):
    if len(argv) != 7:
        print(f"usage: {argv[0]} ROOT VERSION DEB_VERSION TRIPLET RUNTIME_DEB DEV_DEB",
              file=sys.stderr)
        return 2
    root, version, deb_version, triplet, runtime_deb, dev_deb = argv[1:]
    major = version.split(".")[0]
    runtime = f"libvelmar{major}"
    problems = []

    def expect(holds, what):
        print(("ok      " if holds else "FAILED  ") + what)
        if not holds:
            problems.append(what)

    runtime_fields, dev_fields = fields(runtime_deb), fields(dev_deb)
    for package, found in ((runtime, runtime_fields), ("libvelmar-dev", dev_fields)):
        expect(found.get("Package") == package and found.get("Version") == deb_version,
               f"{package} is version {deb_version} (found {found.get('Version')})")
        expect(found.get("Multi-Arch") == "same", f"{package} is Multi-Arch: same")
    expect(re.fullmatch(r"libc6 \(>= [0-9.]+\)", runtime_fields.get("Depends", "")) is not None,
           f"{runtime} depends on glibc alone (Depends: {runtime_fields.get('Depends')})")
    expect(dev_fields.get("Depends") == f"{runtime} (= {deb_version})",
           f"libvelmar-dev depends on exactly its {runtime} (Depends: {dev_fields.get('Depends')})")

    control = os.path.join(root, "DEBIAN-" + runtime)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    dpkg_deb("--control", runtime_deb, control)
    with open(os.path.join(control, "shlibs")) as shlibs:
        expect(shlibs.read() == f"libvelmar {major} {runtime} (>= {deb_version})\n",
               "shlibs names the soname's package")
    with open(os.path.join(control, "symbols")) as symbols:
        lines = symbols.read().splitlines()
    names = sorted(line.split()[0].split("@")[0] for line in lines if line.startswith(" "))
    expect(lines[0] == f"libvelmar.so.{major} {runtime} #MINVER#" and names == ENTRY_POINTS,
           f"symbols lists libvelmar.so.{major} and exactly the five entry points ({names})")
    shutil.rmtree(control)

    for deb in (runtime_deb, dev_deb):
        dpkg_deb("--extract", deb, root)
    libdir = os.path.join(root, "usr/lib", triplet)
    library = os.path.join(libdir, f"libvelmar.so.{version}")
    expect(os.path.isfile(library) and not os.path.islink(library),
           f"the library is usr/lib/{triplet}/libvelmar.so.{version}")
    soname_link = os.path.join(libdir, f"libvelmar.so.{major}")
    expect(os.path.islink(soname_link) and os.readlink(soname_link) == f"libvelmar.so.{version}",
           f"libvelmar.so.{major} links to it")
    development_link = os.path.join(libdir, "libvelmar.so")
    expect(os.path.islink(development_link)
           and os.readlink(development_link) == f"libvelmar.so.{major}",
           f"libvelmar.so (in libvelmar-dev) links to libvelmar.so.{major}")
    for path in ("usr/include/velmar.h", f"usr/lib/{triplet}/pkgconfig/velmar.pc",
                 f"usr/lib/{triplet}/cmake/Velmar/VelmarConfig.cmake",
                 f"usr/lib/{triplet}/cmake/Velmar/VelmarConfigVersion.cmake",
                 f"usr/share/doc/{runtime}/copyright", "usr/share/doc/libvelmar-dev/copyright"):
        expect(os.path.isfile(os.path.join(root, path)), f"{path} is there")
    print(f"unpacked into {root}")
    if problems:
        print(f"FAILED: {len(problems)} problem(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
