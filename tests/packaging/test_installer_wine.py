#!/usr/bin/env python3
"""The per-user installer under Wine, built by the real build script from a staged stand-in launcher and the real
stub built with MinGW (the uninstaller signed through the build script with a throwaway certificate). In a fresh
prefix it installs silently under the user's AppData\\Local\\Programs\\Emberhollow: the stub on top with the
launcher's icon, the staged files in app-VERSION, the record naming VERSION, the Start-menu entry and the uninstall
registration. The stub starts that version with its arguments handed on, quotes and spaces kept, and leaves the
record as it was (so the launcher's own reader took it). A later version that never comes up is left after two
starts for the installed one, the record saying so. Then, with that version, what an interrupted download left,
the launcher's desktop shortcut, cache, log, settings and a game folder in place and the launcher still running
under the stub, the registered quiet uninstall waits for the launcher to quit and leaves the prefix as it was
before the install but for the settings and the game folder. A second install into a folder the player chose,
which already holds a file of theirs, uninstalls without touching that file.

    test_installer_wine.py BUILD_SCRIPT LIST_SCRIPT SIGN_SCRIPT CONFIGURED_RC VERSION
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import wintools
from test_signing import make_certificate

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Emberhollow"
LAUNCHER_SECONDS = 8
failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)
    return condition


def files_under(root):
    return {p.relative_to(root).as_posix() for p in root.rglob("*")}


def registry(prefix):
    """The prefix's registry, {(hive, key): values}, without Wine's write times and Wine's own keys."""
    found = {}
    for hive in ("user.reg", "system.reg"):
        key = None
        for line in (prefix / hive).read_text(encoding="utf-8", errors="replace").splitlines():
            if line.startswith("["):
                name = line[1:line.index("]")]
                key = None if name.startswith("Software\\\\Wine") else (hive, name)
                if key:
                    found.setdefault(key, set())
            elif key and line and not line.startswith("#"):
                found[key].add(line)
    return found


def reg_values(env):
    result = subprocess.run(["wine", "reg", "query", UNINSTALL_KEY], env=env, capture_output=True, text=True,
                            errors="replace")
    values = {}
    for line in result.stdout.splitlines():
        match = re.match(r"\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
        if match:
            values[match.group(1)] = match.group(3).strip()
    return values


def record_text(current, previous="", healthy=True, failed_starts=0, abandoned=(), rolled_back_from=""):
    """launcher_versions_text: nlohmann's dump(1) of the fields in this order, then a line end."""
    return json.dumps({"current": current, "previous": previous, "healthy": healthy, "failed_starts": failed_starts,
                       "abandoned": list(abandoned), "rolled_back_from": rolled_back_from}, indent=1) + "\n"


def windows_arguments(text):
    """The arguments in a command line's text after the program, split as CommandLineToArgvW does."""
    args = []
    at = 0
    while True:
        while at < len(text) and text[at] in " \t":
            at += 1
        if at >= len(text):
            return args
        arg = ""
        quoted = False
        while at < len(text) and (quoted or text[at] not in " \t"):
            if text[at] == "\\":
                end = at
                while end < len(text) and text[end] == "\\":
                    end += 1
                if end < len(text) and text[end] == '"':
                    arg += "\\" * ((end - at) // 2)
                    if (end - at) % 2:
                        arg += '"'
                        end += 1
                else:
                    arg += text[at:end]
                at = end
            elif text[at] == '"':
                if quoted and text[at + 1:at + 2] == '"':
                    arg += '"'
                    at += 2
                else:
                    quoted = not quoted
                    at += 1
            else:
                arg += text[at]
                at += 1
        args.append(arg)


def wine(env, *args, wait=True):
    process = subprocess.Popen(["wine", *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if wait:
        process.wait()
        # An NSIS uninstaller hands over to a copy of itself and returns at once: wait for every process.
        subprocess.run(["wineserver", "-w"], env=env, check=True)
    return process


def main(build_script, list_script, sign_script, rc, version):
    makensis = wintools.need("makensis")
    openssl = wintools.need("openssl")
    osslsigncode = wintools.need("osslsigncode")
    with tempfile.TemporaryDirectory(prefix="eh-installer-") as tmp:
        tmp = Path(tmp)
        stage = tmp / "stage"
        (stage / "assets").mkdir(parents=True)
        (stage / "platforms").mkdir()
        wintools.build_standin(rc, tmp / "standin").replace(stage / "emberhollow.exe")
        stub = wintools.build_stub(rc, tmp / "stub")
        failing = wintools.build_standin(rc, tmp / "failing", exit_code=3)
        (stage / "assets" / "background.png").write_bytes(b"\x89PNG stand-in")
        (stage / "assets" / "Fënêtre ünïcödé ß.png").write_bytes(b"non-ASCII name")
        (stage / "platforms" / "qwindows.dll").write_bytes(b"plugin stand-in")
        wintools.run(["cmake", f"-DEMBERHOLLOW_FILES_DIR={stage}", "-DEMBERHOLLOW_FILES_NEWLINE=CRLF", "-P",
                      list_script], capture_output=True)
        staged = {p.relative_to(stage).as_posix(): p.read_bytes() for p in stage.rglob("*") if p.is_file()}
        fresh_record = record_text(version)
        top = {"emberhollow.exe": stub.read_bytes(), "launcher-versions.json": fresh_record.encode()}
        estimated_kib = (sum(len(b) for b in [*staged.values(), *top.values()]) + 1023) // 1024

        certs = tmp / "certs"
        certs.mkdir()
        cert, pfx_b64 = make_certificate(openssl, certs, "signing")
        sign_env = {"WINDOWS_SIGNING_PFX_BASE64": pfx_b64, "WINDOWS_SIGNING_PFX_PASSWORD": "correct horse 7"}
        setup = tmp / "out" / f"emberhollow-{version}-win64-setup.exe"
        wintools.run(["cmake", f"-DSTAGE={stage}", f"-DSTUB={stub}", f"-DVERSION={version}", f"-DOUTPUT={setup}",
                      f"-DMAKENSIS={makensis}",
                      f'-DUNINSTALL_SIGN_COMMAND="{sys.executable}" "{sign_script}" --ca "{cert}"',
                      "-P", build_script], env={**os.environ, **sign_env})

        with wintools.wine_prefix() as (env, prefix, profile):
            drive_c = prefix / "drive_c"
            user = f"C:\\users\\{profile.name}"
            files_before = files_under(drive_c)
            registry_before = registry(prefix)

            # Default folder, launcher running when the uninstall starts.
            wine(env, str(setup), "/S")
            instdir = profile / "AppData/Local/Programs/Emberhollow"
            installed = {p.relative_to(instdir).as_posix(): p.read_bytes() for p in instdir.rglob("*") if p.is_file()}
            app = f"app-{version}"
            expected_files = {**{f"{app}/{name}": data for name, data in staged.items()}, **top}
            expect(set(installed) == set(expected_files) | {"Uninstall.exe"},
                   f"installed {sorted(installed)}, expected {sorted(expected_files)} and Uninstall.exe")
            differing = sorted(name for name, data in expected_files.items() if installed.get(name) != data)
            expect(not differing, f"installed files differ: {differing}")
            stub_resources = {kind for kind, _ in wintools.pe_resources(instdir / "emberhollow.exe")}
            # RT_GROUP_ICON and RT_VERSION: the Start menu and the Apps list show the launcher's icon and version.
            expect({14, 16} <= stub_resources, f"the stub's resource types: {sorted(stub_resources)}")
            expect((profile / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Emberhollow.lnk").is_file(),
                   "no Start-menu entry")
            expect(subprocess.run([osslsigncode, "verify", "-in", str(instdir / "Uninstall.exe"), "-CAfile",
                                   str(cert)], capture_output=True).returncode == 0,
                   "the installed Uninstall.exe is not signed by the build's certificate")
            location = f"{user}\\AppData\\Local\\Programs\\Emberhollow"
            expected_values = {
                "DisplayName": "Emberhollow", "DisplayVersion": version, "Publisher": "Emberhollow developers",
                "DisplayIcon": f"{location}\\emberhollow.exe,0", "InstallLocation": location,
                "UninstallString": f'"{location}\\Uninstall.exe"',
                "QuietUninstallString": f'"{location}\\Uninstall.exe" /S',
                "NoModify": "0x1", "NoRepair": "0x1", "EstimatedSize": hex(estimated_kib),
            }
            values = reg_values(env)
            expect(values == expected_values, f"uninstall entry {values}, expected {expected_values}")

            # The stub starts the version the record names, its arguments handed on as they came.
            given = ["record", "two words", 'say "hi"', "C:\\dir with space\\", ""]
            wine(env, f"{location}\\emberhollow.exe", *given)
            recorded_file = instdir / app / "command-line.txt"
            recorded = recorded_file.read_bytes().decode("utf-16-le") if recorded_file.is_file() else ""
            program = f'"{location}\\{app}\\emberhollow.exe" '
            expect(recorded.startswith(program) and windows_arguments(recorded[len(program):]) == given,
                   f"the installed version was started as {recorded!r}, expected {program!r} and {given}")
            # Rewritten by the stub after its own reading: any other text and it would not have taken the record.
            record = (instdir / "launcher-versions.json").read_text(encoding="utf-8")
            expect(record == fresh_record, f"the record after a start: {record!r}, expected {fresh_record!r}")

            # A later version the launcher fetched that never comes up: two starts, then the installed one again.
            later = instdir / "app-9.9.9"
            (later / "assets").mkdir(parents=True)
            shutil.copyfile(failing, later / "emberhollow.exe")
            (later / "assets" / "background.png").write_bytes(b"later")
            (instdir / "launcher-versions.json").write_text(record_text("9.9.9", version, healthy=False))
            recorded_file.unlink(missing_ok=True)
            wine(env, f"{location}\\emberhollow.exe", "record", "after the fall back")
            recorded = recorded_file.read_bytes().decode("utf-16-le") if recorded_file.is_file() else ""
            expect(recorded.startswith(program) and
                   windows_arguments(recorded[len(program):]) == ["record", "after the fall back"],
                   f"after two failed starts of 9.9.9 the stub started {recorded!r}")
            rolled_back = json.loads((instdir / "launcher-versions.json").read_text(encoding="utf-8"))
            expected_record = json.loads(record_text(version, abandoned=["9.9.9"], rolled_back_from="9.9.9"))
            expect(rolled_back == expected_record, f"record after the fall back {rolled_back}, "
                                                   f"expected {expected_record}")
            # What an interrupted download and an interrupted record write leave.
            (instdir / "app-9.9.10.partial" / "assets").mkdir(parents=True)
            (instdir / "app-9.9.10.partial" / "assets" / "half.png").write_bytes(b"half")
            (instdir / "app-9.9.10.zip").write_bytes(b"PK partial")
            (instdir / "launcher-versions.json.new").write_text("{")

            # What the running launcher leaves around it.
            (profile / "Desktop/Emberhollow.lnk").write_bytes(b"shortcut")
            (profile / "AppData/Local/Emberhollow/cache/logs").mkdir(parents=True)
            (profile / "AppData/Local/Emberhollow/cache/logs/launcher.log").write_text("log\n")
            (profile / "AppData/Local/Emberhollow/cache/background-1920.png").write_bytes(b"cached")
            settings = profile / "AppData/Roaming/Emberhollow"
            settings.mkdir(parents=True)
            (settings / "config.json").write_text("{}\n")
            (settings / "trust.json").write_text("{}\n")
            (instdir / app / "Emberhollow").write_text("marker\n")
            (drive_c / "Emberhollow").mkdir()
            (drive_c / "Emberhollow/Wow.exe").write_bytes(b"game")
            roaming = f"users/{profile.name}/AppData/Roaming/Emberhollow"
            kept = {roaming, f"{roaming}/config.json", f"{roaming}/trust.json", "Emberhollow", "Emberhollow/Wow.exe"}

            started = drive_c / "launcher-started"
            launcher = wine(env, f"{location}\\emberhollow.exe", str(LAUNCHER_SECONDS), "C:\\launcher-started",
                            wait=False)
            while not started.exists() and launcher.poll() is None:
                time.sleep(0.1)
            expect(started.exists(), "the stand-in launcher did not start")
            quiet = values.get("QuietUninstallString", "")
            match = re.fullmatch(r'"([^"]+)" (/S)', quiet)
            if expect(match, f"quiet uninstall string {quiet!r}"):
                wine(env, match.group(1), match.group(2))
            launcher.wait()
            started.unlink()

            # NSIS's uninstaller runs from a copy of itself in the temporary folder, which Windows clears later.
            leftovers = {p for p in files_under(drive_c) - files_before if not re.search(r"/Temp/~nsu\w*\.tmp", p)}
            expect(leftovers == kept, f"after the uninstall: {sorted(leftovers - kept)} left, "
                                      f"{sorted(kept - leftovers)} gone; expected only {sorted(kept)}")
            expect(not (files_before - files_under(drive_c)),
                   f"the uninstall removed {sorted(files_before - files_under(drive_c))}")
            registry_after = registry(prefix)
            changed = {k for k in registry_before.keys() | registry_after.keys()
                       if registry_before.get(k) != registry_after.get(k) and k[0] == "user.reg"}
            expect(not changed, f"registry keys changed by install and uninstall: {sorted(changed)}")
            for hive in ("user.reg", "system.reg"):
                text = (prefix / hive).read_text(encoding="utf-8", errors="replace").lower()
                expect("emberhollow" not in text, f"{hive} still names Emberhollow")

            # A folder the player chose that holds a file of theirs.
            shared = drive_c / "Games/Shared"
            shared.mkdir(parents=True)
            (shared / "notes.txt").write_text("mine\n")
            wine(env, str(setup), "/S", "/D=C:\\Games\\Shared")
            expect((shared / "emberhollow.exe").is_file(), "nothing installed into C:\\Games\\Shared")
            expect(reg_values(env).get("InstallLocation") == "C:\\Games\\Shared", "wrong InstallLocation")
            wine(env, "C:\\Games\\Shared\\Uninstall.exe", "/S")
            expect(files_under(shared) == {"notes.txt"}, f"C:\\Games\\Shared holds {sorted(files_under(shared))}")
            expect(not reg_values(env), "the uninstall entry is still there")

    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print("installer: installed, registered, waited for the launcher and uninstalled cleanly under Wine")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*[str(Path(a).resolve()) for a in sys.argv[1:5]], sys.argv[5]))
