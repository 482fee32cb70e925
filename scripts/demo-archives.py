#!/usr/bin/env python3
"""Builds the demo's input archives: a client in one top folder, two updates, two add-on packs.

Usage: demo-archives.py OUTDIR [update ID]
With "update ID" it builds only OUTDIR/ID.zip, a small extra update for a running demo.
"""
import sys
import time
import zipfile
from pathlib import Path

WOW_EXE = """#!/bin/sh
# Stand-in for the game client of the Emberhollow demo.
echo "Emberhollow demo client: the real game is not part of the demo."
echo "Realmlist: $(cat "$(dirname "$0")/Data/enUS/realmlist.wtf" 2>/dev/null)"
sleep 5
"""


def write_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text, mode in members:
            info = zipfile.ZipInfo(name, date_time=(2025, 3, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (mode & 0xFFFF) << 16
            archive.writestr(info, text)


def mpq(label, size=4096):
    # Placeholder data files: recognisable text padded to a plausible size.
    line = f"Emberhollow demo data: {label}\n"
    return (line * (size // len(line) + 1))[:size]


def client_members():
    top = "Emberhollow-Client/"
    return [
        (top + "Wow.exe", WOW_EXE, 0o755),
        (top + "Data/common.MPQ", mpq("common", 16384), 0o644),
        (top + "Data/expansion.MPQ", mpq("expansion", 8192), 0o644),
        (top + "Data/enUS/locale-enUS.MPQ", mpq("locale enUS"), 0o644),
        (top + "Data/enUS/realmlist.wtf", "set realmlist 127.0.0.1\n", 0o644),
        (top + "Interface/AddOns/.keep", "", 0o644),
        (top + "Readme.txt", "Emberhollow demo client.\n", 0o644),
    ]


def addon(name, title):
    return [
        (f"Interface/AddOns/{name}/{name}.toc", f"## Interface: 30300\n## Title: {title}\n{name}.lua\n", 0o644),
        (f"Interface/AddOns/{name}/{name}.lua", f'print("{title} loaded")\n', 0o644),
    ]


def main():
    if len(sys.argv) not in (2, 4):
        sys.exit(__doc__)
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    if len(sys.argv) == 4 and sys.argv[2] == "update":
        update_id = sys.argv[3]
        stamp = time.strftime("%Y-%m-%d %H:%M:%S")
        write_zip(out / f"{update_id}.zip",
                  [(f"Data/patch-{update_id}.MPQ", mpq(f"update {update_id} published {stamp}"), 0o644)])
        return
    write_zip(out / "client.zip", client_members())
    write_zip(out / "u1.zip", [("Data/patch-4.MPQ", mpq("patch 4"), 0o644)])
    write_zip(out / "u2.zip", [("Data/patch-5.MPQ", mpq("patch 5"), 0o644),
                               ("Data/patch-4.MPQ", mpq("patch 4, fixed"), 0o644)])
    write_zip(out / "minimal.zip", addon("EmberCore", "Ember Core"))
    write_zip(out / "full.zip", addon("EmberCore", "Ember Core") + addon("EmberMaps", "Ember Maps")
              + addon("EmberBags", "Ember Bags"))


if __name__ == "__main__":
    main()
