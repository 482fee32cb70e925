#!/usr/bin/env python3
"""Signs Windows executables in place with Authenticode (osslsigncode, SHA-256), then verifies each signature.

    sign.py FILE [FILE...] [--ca CA_FILE]

The certificate comes from the environment, as CI passes its secrets:
  WINDOWS_SIGNING_PFX_BASE64     the PKCS#12 file (certificate and private key), base64; unset: signing is
                                 skipped and the files stay as they are
  WINDOWS_SIGNING_PFX_PASSWORD   its password, if it has one
  WINDOWS_SIGNING_TIMESTAMP_URL  an RFC 3161 time-stamping server, if any; there is no default
  OSSLSIGNCODE                   the osslsigncode program, when it is not on the PATH
The certificate and the password go to files readable only by this user in a temporary folder, removed at the
end; the password never appears on a command line or in the output. --ca names the certificates that verification
trusts (default: osslsigncode's own CA bundle).
"""
import argparse
import base64
import binascii
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

PFX = "WINDOWS_SIGNING_PFX_BASE64"
PASSWORD = "WINDOWS_SIGNING_PFX_PASSWORD"
TIMESTAMP = "WINDOWS_SIGNING_TIMESTAMP_URL"


def write_private(path, data):
    # O_EXCL: never write through a file or link someone else put there first.
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    return path


def run(command):
    result = subprocess.run([str(c) for c in command], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace")
    return result.returncode, result.stdout


def main(argv):
    parser = argparse.ArgumentParser(description="Signs Windows executables in place and verifies them.")
    parser.add_argument("files", nargs="+", type=Path)
    parser.add_argument("--ca", type=Path, help="certificates that verification trusts")
    args = parser.parse_args(argv)

    encoded = os.environ.get(PFX, "").strip()
    if not encoded:
        print(f"Signing skipped: {PFX} is not set; {len(args.files)} file(s) left unsigned.")
        return 0
    try:
        pfx_bytes = base64.b64decode("".join(encoded.split()), validate=True)
    except binascii.Error:
        print(f"{PFX} is not base64", file=sys.stderr)
        return 1
    tool = os.environ.get("OSSLSIGNCODE") or shutil.which("osslsigncode")
    if not tool:
        print("osslsigncode not found (set OSSLSIGNCODE or put it on the PATH)", file=sys.stderr)
        return 1
    missing = [str(f) for f in args.files if not f.is_file()]
    if missing:
        print(f"No such file: {', '.join(missing)}", file=sys.stderr)
        return 1
    password = os.environ.get(PASSWORD, "")
    timestamp = os.environ.get(TIMESTAMP, "").strip()

    # mkdtemp makes the folder for this user only.
    with tempfile.TemporaryDirectory(prefix="eh-sign-") as tmp:
        tmp = Path(tmp)
        pfx = write_private(tmp / "certificate.pfx", pfx_bytes)
        sign = [tool, "sign", "-pkcs12", pfx, "-h", "sha256", "-n", "Emberhollow"]
        if password:
            sign += ["-readpass", write_private(tmp / "password", password.encode())]
        if timestamp:
            sign += ["-ts", timestamp]
        for index, target in enumerate(args.files):
            signed = tmp / f"signed-{index}{target.suffix}"
            code, output = run(sign + ["-in", target, "-out", signed])
            if code != 0:
                print(f"Signing {target} failed:\n{output}", file=sys.stderr)
                return 1
            verify = [tool, "verify", "-in", signed]
            if args.ca:
                verify += ["-CAfile", args.ca]
            code, output = run(verify)
            if code != 0:
                print(f"The signature of {target} does not verify:\n{output}", file=sys.stderr)
                return 1
            # Replaced only once signed and verified; a copy, as the temporary folder may be on another disk.
            shutil.copyfile(signed, target)
            print(f"Signed and verified {target}" + (" (time-stamped)" if timestamp else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
