#!/usr/bin/env python3
"""The launcher's configured resource script and manifest compile with MinGW's windres, and the executable built
with them carries the manifest byte for byte, the icon with all its sizes and the version.

    test_standin_resources.py CONFIGURED_RC MANIFEST VERSION
"""
import re
import struct
import sys
import tempfile
from pathlib import Path

import wintools

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def main(rc, manifest, version):
    failures = []
    with tempfile.TemporaryDirectory(prefix="eh-standin-") as tmp:
        exe = wintools.build_standin(rc, tmp)
        resources = wintools.pe_resources(exe)

    if resources.get((RT_MANIFEST, 1)) != Path(manifest).read_bytes():
        failures.append("manifest resource 1 is missing or differs from app/emberhollow.manifest")
    group = resources.get((RT_GROUP_ICON, "IDI_ICON1"))
    if group is None:
        failures.append("no icon group IDI_ICON1")
    else:
        count = struct.unpack_from("<H", group, 4)[0]
        icons = [key for key in resources if key[0] == RT_ICON]
        if count != 7 or len(icons) != 7:
            failures.append(f"icon group has {count} images and the file {len(icons)}, not 7")
    # The strings are UTF-16, each value after its key and the padding that aligns it.
    info = resources.get((RT_VERSION, 1), b"").decode("utf-16-le", errors="replace")
    for key in ("ProductVersion", "FileVersion"):
        if not re.search(f"{key}\0+{re.escape(version)}\0", info):
            failures.append(f"version resource lacks {key} {version}")

    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"emberhollow.exe stand-in: manifest, 7 icon images and version {version} in place")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
