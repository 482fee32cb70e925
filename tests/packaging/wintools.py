"""What the Windows packaging tests share: finding the tools, skipping without them, the stand-in launcher built
with MinGW, and a throwaway Wine prefix."""
import contextlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77
HERE = Path(__file__).resolve().parent
SOURCE_ROOT = HERE.parent.parent


def skip(reason):
    """Skips the test, or fails it where CI asks for every tool to be there."""
    if os.environ.get("EMBERHOLLOW_REQUIRE_WINE") == "1":
        print(f"FAIL: {reason} (EMBERHOLLOW_REQUIRE_WINE=1)")
        sys.exit(1)
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def need(*tools):
    paths = []
    for tool in tools:
        path = shutil.which(tool)
        if path is None:
            skip(f"{tool} is not installed")
        paths.append(path)
    return paths if len(paths) > 1 else paths[0]


def run(command, **kwargs):
    kwargs.setdefault("check", True)
    return subprocess.run([str(c) for c in command], **kwargs)


def build_resources(rc_file, out_dir):
    """The launcher's configured resource script and manifest, compiled by MinGW's windres."""
    windres = need("x86_64-w64-mingw32-windres")
    res = Path(out_dir) / "emberhollow.res.o"
    run([windres, "-DEMBERHOLLOW_RC_MANIFEST", rc_file, "-O", "coff", "-o", res])
    return res


def build_standin(rc_file, out_dir, exit_code=None):
    """emberhollow.exe's stand-in: tests/packaging/standin.c with the launcher's resources, compiled by MinGW's
    gcc, static so that it needs no MinGW DLL under Wine. With `exit_code` it only exits with that code."""
    gcc = need("x86_64-w64-mingw32-gcc")
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    exe = out_dir / "emberhollow.exe"
    defines = [] if exit_code is None else [f"-DSTANDIN_EXIT_CODE={exit_code}"]
    run([gcc, "-std=c11", "-Wall", "-Wextra", "-Werror", "-Os", "-s", "-static", "-mwindows", *defines,
         HERE / "standin.c", build_resources(rc_file, out_dir), "-o", exe])
    return exe


def build_stub(rc_file, out_dir):
    """The real stub (app/stub_main.cpp and the state files it is built from, as the emberhollow-stub target) with
    the launcher's resources, compiled by MinGW's g++ with its own C++ runtime, as on Windows."""
    gxx = need("x86_64-w64-mingw32-g++-posix")
    if not Path("/usr/include/nlohmann/json.hpp").is_file():
        skip("nlohmann/json.hpp is not in /usr/include")
    out_dir = Path(out_dir)
    # Only nlohmann from the system's headers: the rest of /usr/include is not MinGW's.
    headers = out_dir / "include"
    headers.mkdir(parents=True, exist_ok=True)
    if not (headers / "nlohmann").exists():
        (headers / "nlohmann").symlink_to("/usr/include/nlohmann")
    exe = out_dir / "emberhollow.exe"
    state = SOURCE_ROOT / "state"
    run([gxx, "-std=c++20", "-Wall", "-Wextra", "-Werror", "-Os", "-s", "-municode", "-mwindows", "-static",
         "-I", state, "-isystem", headers, SOURCE_ROOT / "app/stub_main.cpp", state / "launcher_versions.cpp",
         state / "patient_rename.cpp", state / "stub_command_line.cpp", build_resources(rc_file, out_dir),
         "-o", exe])
    return exe


def pe_resources(exe):
    """The resources of a PE file: {(type, id): data}, first language of each; a named id comes as its name."""
    data = Path(exe).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{exe}: not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size
    for i in range(sections):
        _, vsize, va, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if va <= rsrc_rva < va + max(vsize, raw_size):
            base = raw + (rsrc_rva - va)
            delta = va - raw
            break
    else:
        raise ValueError(f"{exe}: no resource section")

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", data, base + offset)
        for k in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * k)
            yield name, target

    found = {}
    for type_id, type_target in entries(0):
        if type_id & 0x80000000 or not type_target & 0x80000000:
            continue
        for res_id, res_target in entries(type_target & 0x7FFFFFFF):
            if not res_target & 0x80000000:
                continue
            if res_id & 0x80000000:
                at = base + (res_id & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, at)[0]
                res_id = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            _, leaf = next(entries(res_target & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, base + leaf)
            found[(type_id, res_id)] = data[rva - delta:rva - delta + size]
    return found


@contextlib.contextmanager
def wine_prefix():
    """A fresh 64-bit Wine prefix in a temporary folder, with HOME there too: Wine links the user's Desktop and
    document folders to HOME's. Yields (env, prefix path, the user's profile folder); removes it all after."""
    wine, _ = need("wine", "wineserver")
    with tempfile.TemporaryDirectory(prefix="eh-wine-") as tmp:
        home = Path(tmp) / "home"
        home.mkdir()
        prefix = Path(tmp) / "prefix"
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(HOME=str(home), WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEARCH="win64",
                   XDG_CONFIG_HOME=str(home / ".config"), XDG_DATA_HOME=str(home / ".local/share"),
                   # No Mono or Gecko prompts; no menu entries written for the Start-menu shortcuts.
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        try:
            run(["wine", "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            run(["wineserver", "-w"], env=env)
            users = [p for p in (prefix / "drive_c/users").iterdir() if p.name != "Public"]
            if len(users) != 1:
                raise RuntimeError(f"expected one user profile in the prefix, found {users}")
            yield env, prefix, users[0]
        finally:
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
