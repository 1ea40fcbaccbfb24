#!/usr/bin/env python3
"""Packs a staged bundle folder into a zip that every common tool unpacks the
same way, and that comes out byte for byte the same from any build of one
commit: entries in sorted order, every time stamp the given epoch (in UTC),
folders 0755 and files 0644, no owner, no extra fields, no links.

Usage: pack_zip.py FOLDER ZIP EPOCH

The zip holds FOLDER itself as its one top folder.
"""

import os
import stat
import sys
import time
import zipfile

# DOS time stamps start in 1980; an older epoch cannot be written.
EARLIEST_ZIP_TIME = 315532800


def entry(name, epoch, mode):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(epoch)[:6])
    info.create_system = 3  # Unix, so that the mode below is honoured
    info.external_attr = mode << 16
    if stat.S_ISDIR(mode):
        info.external_attr |= 0x10  # the DOS folder flag, for tools that read only that
    else:
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def bundle_entries(folder):
    """(name inside the zip, path on disk) of every folder and file, sorted."""
    top = os.path.basename(os.path.normpath(folder))
    found = [(top + "/", folder)]
    for directory, folders, files in os.walk(folder):
        relative = os.path.relpath(directory, folder)
        prefix = top if relative == "." else f"{top}/{relative.replace(os.sep, '/')}"
        for name in folders + files:
            path = os.path.join(directory, name)
            if os.path.islink(path):
                raise SystemExit(f"{path} is a link; the bundle ships files only")
            found.append((f"{prefix}/{name}" + ("/" if os.path.isdir(path) else ""), path))
    return sorted(found)


def main(argv):
    if len(argv) != 4:
        print(f"usage: {argv[0]} FOLDER ZIP EPOCH", file=sys.stderr)
        return 2
    folder, zip_path, epoch = argv[1], argv[2], int(argv[3])
    epoch = max(epoch, EARLIEST_ZIP_TIME)
    with zipfile.ZipFile(zip_path, "w") as archive:
        for name, path in bundle_entries(folder):
            if name.endswith("/"):
                archive.writestr(entry(name, epoch, stat.S_IFDIR | 0o755), b"")
            else:
                with open(path, "rb") as source:
                    data = source.read()
                archive.writestr(entry(name, epoch, stat.S_IFREG | 0o644), data,
                                 compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
