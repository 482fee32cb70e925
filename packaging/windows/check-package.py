#!/usr/bin/env python3
"""Checks the files of the Windows launcher package, a ZIP or a staged folder, before it ships.

    check-package.py PACKAGE.zip|FOLDER

Fails, naming each offending file, on anything that must not ship (a VC++ redistributable installer, debug
symbols, debug builds of Qt or of the runtime, test or other stray programs, build leftovers), on a required file
that is missing (the launcher, Qt's core DLLs and Windows platform plugin, the MSVC runtime DLLs beside the
executable, the images, the installed-files list), and on an installed-files list that does not name exactly the
package's files, since the launcher's uninstall removes what it names. A ZIP whose entries all sit in one top
folder (CPack's layout) is checked from inside that folder. Names compare without case, as on Windows.
"""
import fnmatch
import sys
import zipfile
from pathlib import Path

FILES_LIST = "emberhollow-files.txt"
PROGRAMS = {"emberhollow.exe", "emberhollow-publish.exe"}
# Per-user installs never elevate, so the runtime ships as DLLs beside the executable, never as vc_redist.
RUNTIME_DLLS = ["msvcp140.dll", "vcruntime140.dll", "vcruntime140_1.dll"]
REQUIRED = ["emberhollow.exe", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "platforms/qwindows.dll",
            *RUNTIME_DLLS, FILES_LIST]
FORBIDDEN = [
    ("vc_redist*.exe", "a VC++ redistributable installer needs administrator rights"),
    ("vcredist*.exe", "a VC++ redistributable installer needs administrator rights"),
    ("*.pdb", "debug symbols"),
    ("*.ilk", "a linker leftover"),
    ("*.lib", "a link library"),
    ("*.exp", "a linker leftover"),
    ("*d.dll", "a debug build"),  # narrowed in debug_build()
    ("ucrtbased.dll", "the debug C runtime"),
]
DEBUG_RUNTIME = {"msvcp140d.dll", "vcruntime140d.dll", "vcruntime140_1d.dll", "concrt140d.dll", "ucrtbased.dll"}


def debug_build(name, present):
    """A Qt or runtime DLL built for debugging: Qt6Cored.dll, qwindowsd.dll, msvcp140d.dll. Release plugin names
    may end in "d" too (qopensslbackend.dll), so a Qt name counts only when its release twin is in the package or
    it is a Qt module whose release name is known."""
    lower = name.lower()
    base = lower.rsplit("/", 1)[-1]
    if base in DEBUG_RUNTIME:
        return True
    if not base.endswith("d.dll"):
        return False
    twin = lower[: -len("d.dll")] + ".dll"
    known = {r.lower()[: -len(".dll")] + "d.dll" for r in REQUIRED if r.lower().endswith(".dll")}
    return twin in present or lower in known


def allowed(name):
    """What a launcher package is made of: its two programs, DLLs (Qt's plugins in their folders), Qt's
    translations and qt.conf, the images and the installed-files list."""
    lower = name.lower()
    if "/" not in lower:
        return lower in PROGRAMS or lower.endswith(".dll") or lower in ("qt.conf", FILES_LIST)
    top = lower.split("/", 1)[0]
    if top == "assets":
        return True
    if top == "translations":
        return lower.endswith(".qm")
    return lower.endswith(".dll") and lower.count("/") == 1


def package_files(path):
    """The package's files, "/" between names, relative to the launcher folder; the list's text or None."""
    path = Path(path)
    if path.is_dir():
        names = sorted(p.relative_to(path).as_posix() for p in path.rglob("*") if p.is_file())
        listed = (path / FILES_LIST).read_bytes() if (path / FILES_LIST).is_file() else None
        return names, listed
    with zipfile.ZipFile(path) as archive:
        entries = [i.filename for i in archive.infolist() if not i.is_dir()]
        tops = {e.split("/", 1)[0] for e in entries}
        prefix = ""
        if len(tops) == 1 and all("/" in e for e in entries):
            prefix = tops.pop() + "/"
        names = sorted(e[len(prefix):] for e in entries)
        listed = archive.read(prefix + FILES_LIST) if prefix + FILES_LIST in entries else None
        return names, listed


def problems(names, listed):
    found = []
    lowers = {n.lower(): n for n in names}
    present = set(lowers)
    for name in names:
        base = name.rsplit("/", 1)[-1].lower()
        reason = None
        for pattern, why in FORBIDDEN:
            if fnmatch.fnmatchcase(base, pattern):
                if pattern == "*d.dll" and not debug_build(name, present):
                    continue
                reason = why
                break
        if reason is None and not allowed(name):
            reason = "not part of a launcher package"
        if reason:
            found.append(f"unexpected: {name} ({reason})")
    for required in REQUIRED:
        if required.lower() not in present:
            found.append(f"missing: {required}")
    if not any(n.lower().startswith("assets/") for n in names):
        found.append("missing: assets/")
    if listed is not None:
        try:
            lines = listed.decode("utf-8").splitlines()
        except UnicodeDecodeError:
            found.append(f"{FILES_LIST} is not UTF-8")
            lines = []
        named = {line.strip().replace("\\", "/").lower() for line in lines if line.strip()}
        for name in sorted(present - named):
            found.append(f"not in {FILES_LIST}: {lowers[name]}")
        for name in sorted(named - present):
            found.append(f"in {FILES_LIST} but not in the package: {name}")
    return found


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    names, listed = package_files(argv[1])
    found = problems(names, listed)
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"{argv[1]}: {len(found)} problem(s) in {len(names)} files", file=sys.stderr)
        return 1
    print(f"{argv[1]}: {len(names)} files, as a launcher package should be")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
