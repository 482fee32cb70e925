#!/usr/bin/env python3
"""packaging/windows/check-package.py on small fabricated packages: a good one passes as a ZIP (CPack's top
folder or none) and as a folder; each bad one fails naming exactly what is wrong.

    test_check_package.py CHECK_SCRIPT
"""
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

GOOD = [
    "emberhollow.exe", "emberhollow-publish.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "Qt6Network.dll",
    "platforms/qwindows.dll", "styles/qmodernwindowsstyle.dll", "tls/qopensslbackend.dll", "libcurl.dll",
    "msvcp140.dll", "msvcp140_1.dll", "vcruntime140.dll", "vcruntime140_1.dll", "assets/background.png",
    "assets/Fënêtre.png", "translations/qt_de.qm", "qt.conf",
]
LIST = "emberhollow-files.txt"

# name, files added, files left out, whether the list is written for the files as they end, expected lines
CASES = [
    ("vc_redist", ["vc_redist.x64.exe"], [], True,
     ["unexpected: vc_redist.x64.exe (a VC++ redistributable installer needs administrator rights)"]),
    ("pdb", ["emberhollow.pdb"], [], True, ["unexpected: emberhollow.pdb (debug symbols)"]),
    ("debug Qt", ["Qt6Cored.dll"], [], True, ["unexpected: Qt6Cored.dll (a debug build)"]),
    ("debug plugin", ["platforms/qwindowsd.dll"], [], True, ["unexpected: platforms/qwindowsd.dll (a debug build)"]),
    ("debug runtime", ["vcruntime140d.dll"], [], True, ["unexpected: vcruntime140d.dll (a debug build)"]),
    ("test program", ["test_state.exe"], [], True, ["unexpected: test_state.exe (not part of a launcher package)"]),
    ("build leftover", ["CMakeCache.txt"], [], True, ["unexpected: CMakeCache.txt (not part of a launcher package)"]),
    ("no launcher", [], ["emberhollow.exe"], True, ["missing: emberhollow.exe"]),
    ("no platform plugin", [], ["platforms/qwindows.dll"], True, ["missing: platforms/qwindows.dll"]),
    ("no runtime", [], ["vcruntime140_1.dll"], True, ["missing: vcruntime140_1.dll"]),
    ("no Qt GUI", [], ["Qt6Gui.dll"], True, ["missing: Qt6Gui.dll"]),
    ("no images", [], ["assets/background.png", "assets/Fënêtre.png"], True, ["missing: assets/"]),
    ("no list", [], [LIST], True, [f"missing: {LIST}"]),
    ("list stale", ["Qt6Svg.dll"], [], False, [f"not in {LIST}: Qt6Svg.dll"]),
]


def write_tree(folder, files, list_files):
    for name in files:
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(name.encode())
    if list_files is not None:
        (folder / LIST).write_bytes("".join(f"{n}\r\n" for n in sorted(list_files + [LIST])).encode())


def zip_tree(folder, archive_path, top):
    with zipfile.ZipFile(archive_path, "w") as archive:
        for path in sorted(folder.rglob("*")):
            if path.is_file():
                archive.write(path, top + path.relative_to(folder).as_posix())


def check(script, target):
    result = subprocess.run([sys.executable, script, str(target)], capture_output=True, text=True)
    lines = [line for line in result.stderr.splitlines() if not line.startswith(str(target))]
    return result.returncode, lines


def main(script):
    failures = []
    with tempfile.TemporaryDirectory(prefix="eh-package-") as tmp:
        tmp = Path(tmp)
        good = tmp / "good"
        write_tree(good, GOOD, GOOD)
        for label, target in [("folder", good), ("zip with top folder", tmp / "good-top.zip"),
                              ("flat zip", tmp / "good-flat.zip")]:
            if target.suffix == ".zip":
                zip_tree(good, target, "emberhollow-0.1.0-win64/" if "top" in label else "")
            code, lines = check(script, target)
            if code != 0 or lines:
                failures.append(f"good package as {label}: exit {code}, {lines}")

        for index, (label, added, removed, relist, expected) in enumerate(CASES):
            files = [f for f in GOOD + added if f not in removed]
            folder = tmp / f"bad{index}"
            write_tree(folder, [f for f in files if f != LIST], None if LIST in removed else
                       (files if relist else GOOD))
            target = tmp / f"bad{index}.zip"
            zip_tree(folder, target, "emberhollow-0.1.0-win64/")
            for where in (target, folder):
                code, lines = check(script, where)
                if code != 1 or lines != expected:
                    failures.append(f"{label} ({where.suffix or 'folder'}): exit {code}, {lines}, "
                                    f"expected exit 1 and {expected}")

    for failure in failures:
        print(f"FAIL: {failure}")
    print(f"{len(CASES)} bad packages and 3 good ones checked, {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
