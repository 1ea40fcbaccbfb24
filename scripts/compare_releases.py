#!/usr/bin/env python3
"""Compares two release folders made from one commit: SHA256SUMS, every
archive it names byte for byte, and every file inside each archive (its
content, mode and time), so that a difference is named down to the file.

Usage: compare_releases.py FIRST SECOND
Exits 0 when both releases are identical, 1 otherwise.
"""

import hashlib
import io
import os
import subprocess
import sys
import tarfile
import zipfile


def zip_members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: (info.date_time, info.external_attr, info.compress_type,
                                hashlib.sha256(archive.read(info)).hexdigest())
                for info in archive.infolist()}


def deb_members(path):
    members = {}
    for part in ("--ctrl-tarfile", "--fsys-tarfile"):
        data = subprocess.run(["dpkg-deb", part, path], check=True,
                              stdout=subprocess.PIPE).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            for member in archive.getmembers():
                content = archive.extractfile(member).read() if member.isfile() else b""
                members[f"{part[2:6]}:{member.name}"] = (
                    member.mode, member.mtime, member.uid, member.gid, member.linkname,
                    hashlib.sha256(content).hexdigest())
    return members


def members(path):
    return zip_members(path) if path.endswith(".zip") else deb_members(path)


def sha256(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} FIRST SECOND", file=sys.stderr)
        return 2
    first, second = argv[1:]
    problems = []
    with open(os.path.join(first, "SHA256SUMS")) as sums:
        names = [line.split()[1] for line in sums if line.strip()]
    sums = [os.path.join(folder, "SHA256SUMS") for folder in (first, second)]
    with open(sums[0]) as one, open(sums[1]) as other:
        if one.read() != other.read():
            problems.append("SHA256SUMS differ")
    for name in names:
        one, other = os.path.join(first, name), os.path.join(second, name)
        if not os.path.exists(other):
            problems.append(f"{name}: missing from {second}")
            continue
        if sha256(one) == sha256(other):
            print(f"same  {sha256(one)}  {name}")
            continue
        problems.append(f"{name}: the archives differ")
        inside_one, inside_other = members(one), members(other)
        for member in sorted(set(inside_one) | set(inside_other)):
            if inside_one.get(member) != inside_other.get(member):
                problems.append(f"{name}: {member}: {inside_one.get(member)} against "
                                f"{inside_other.get(member)}")
    if problems:
        print(f"The two releases differ ({first}, {second}):")
        print("\n".join(f"  - {problem}" for problem in problems))
        return 1
    print(f"The releases in {first} and {second} are identical, archive by archive.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
