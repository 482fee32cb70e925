#!/usr/bin/env python3
"""Zips for the delta benchmark.

delta_zip.py FOLDER OUT.zip             every file below FOLDER (the client archive)
delta_zip.py --files OUT.zip NAME...    the named files, relative to the working folder (a whole-archive update)
delta_zip.py --pack OUT.zip             the add-on pack

Game data archives (.MPQ) are stored, as they are compressed already; the rest is deflated.
"""
import os
import sys
import zipfile

PACK_FILE = "Interface/AddOns/EmberBench/EmberBench.toc"


def add(archive, path, name):
    method = zipfile.ZIP_STORED if name.lower().endswith(".mpq") else zipfile.ZIP_DEFLATED
    archive.write(path, name, compress_type=method)


def write(out, files):
    with zipfile.ZipFile(out + ".part", "w") as archive:
        for path, name in files:
            add(archive, path, name)
    os.replace(out + ".part", out)


def folder_files(folder):
    for top, dirs, names in os.walk(folder):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(top, name)
            yield path, os.path.relpath(path, folder).replace(os.sep, "/")


def main(args):
    if len(args) == 2 and args[0] == "--pack":
        with zipfile.ZipFile(args[1], "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr(PACK_FILE, "## Title: EmberBench\n")
    elif len(args) >= 3 and args[0] == "--files":
        write(args[1], [(name, name) for name in args[2:]])
    elif len(args) == 2 and not args[0].startswith("--"):
        write(args[1], folder_files(args[0]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
