#!/usr/bin/env python3
"""Fails when an #include points the wrong way between the project's folders.

Headers are included by bare name, so every header name must be unique; a name then says which folder it lives in.
state is at the bottom; delivery rests on it, in four parts (net, archive, content, jobs, each resting on the ones
before it); widgets and setup sit beside delivery; app is on top; tools may use state and delivery only. Tests and
benchmarks may include anything.
"""
import pathlib
import re
import sys
import tempfile

DELIVERY = ["delivery/net", "delivery/archive", "delivery/content", "delivery/jobs"]
# Each room and the rooms its files may include from (besides itself).
ALLOWED = {
    "state": set(),
    **{part: {"state", *DELIVERY[:i]} for i, part in enumerate(DELIVERY)},
    "widgets": {"state"},
    "setup": {"state", "widgets"},
    "app": {"state", *DELIVERY, "widgets", "setup"},
    "tools/publish": {"state", *DELIVERY},
    "tools/artgen": set(),
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def room_of(root, path):
    text = path.relative_to(root).as_posix()
    return next((room for room in sorted(ALLOWED, key=len, reverse=True) if text.startswith(room + "/")), None)


def faults_in(root):
    sources = [p for room in ALLOWED for p in (root / room).rglob("*") if p.suffix in (".h", ".cpp")]
    home = {}
    faults = []
    for path in sorted(sources):
        if path.suffix == ".h":
            if path.name in home:
                faults.append(f"{path.relative_to(root)}: a header named {path.name} exists in {home[path.name]} too")
            home[path.name] = room_of(root, path)
    for path in sorted(sources):
        room = room_of(root, path)
        for line_number, name in (
            (text.count("\n", 0, m.start()) + 1, m.group(1))
            for text in [path.read_text(encoding="utf-8")]
            for m in INCLUDE.finditer(text)
        ):
            target = home.get(pathlib.PurePosixPath(name).name)
            if target is None or target == room or target in ALLOWED[room]:
                continue
            faults.append(f"{path.relative_to(root)}:{line_number}: {room}/ may not include {name} from {target}/")
    return faults, len(sources)


def self_test():
    """A small tree with one include of each kind: the check must name exactly the wrong ones."""
    files = {
        "state/paths.h": "",
        "delivery/net/http.h": '#include "paths.h"\n',
        "delivery/archive/zip.h": '#include "http.h"\n',
        "delivery/net/bad_down.cpp": '#include "http.h"\n#include "zip.h"\n',
        "widgets/button.h": '#include "paths.h"\n',
        "setup/dialog.cpp": '#include "button.h"\n#include <vector>\n#include "job.h"\n',
        "delivery/jobs/job.h": '#include "zip.h"\n',
        "tools/publish/tool.cpp": '#include "job.h"\n#include "dialog_shared.h"\n',
        "app/dialog_shared.h": "",
        "delivery/content/index.h": "",
        "app/index.h": "",
    }
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        faults, _ = faults_in(root)
    expected = [
        "delivery/content/index.h: a header named index.h exists in app too",
        "delivery/net/bad_down.cpp:2: delivery/net/ may not include zip.h from delivery/archive/",
        "setup/dialog.cpp:3: setup/ may not include job.h from delivery/jobs/",
        "tools/publish/tool.cpp:2: tools/publish/ may not include dialog_shared.h from app/",
    ]
    if sorted(faults) != expected:
        print("the layout check's self-test found:", *sorted(faults), sep="\n  ", file=sys.stderr)
        return 1
    print("layout check: self-test passed")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    faults, count = faults_in(pathlib.Path(__file__).resolve().parent.parent)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print("The layout is described in README.md, section Layout.", file=sys.stderr)
        return 1
    print(f"layout: {count} files, every include points the right way")
    return 0


if __name__ == "__main__":
    sys.exit(main())
