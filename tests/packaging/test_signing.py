#!/usr/bin/env python3
"""packaging/windows/sign.py with a throwaway self-signed code-signing certificate: the signed stand-in verifies
against that certificate and not against another, a byte changed after signing breaks it, a wrong password or an
unreachable time-stamping server fails without touching the file, no certificate skips, and neither the password
nor the certificate is left behind or printed.

    test_signing.py SIGN_SCRIPT CONFIGURED_RC
"""
import base64
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import wintools

PASSWORD = "correct horse 7"


def make_certificate(openssl, folder, name):
    key, cert, pfx = folder / f"{name}.key", folder / f"{name}.pem", folder / f"{name}.pfx"
    wintools.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                  "-days", "2", "-subj", f"/CN=Emberhollow test {name}",
                  "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=codeSigning"],
                 capture_output=True)
    (folder / "pass").write_text(PASSWORD)
    wintools.run([openssl, "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", pfx,
                  "-passout", f"file:{folder / 'pass'}"], capture_output=True)
    return cert, base64.b64encode(pfx.read_bytes()).decode()


def main(sign_script, rc):
    openssl, osslsigncode = wintools.need("openssl", "osslsigncode")
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)

    with tempfile.TemporaryDirectory(prefix="eh-signing-") as tmp:
        tmp = Path(tmp)
        certs = tmp / "certs"
        certs.mkdir()
        cert, pfx_b64 = make_certificate(openssl, certs, "signing")
        other_cert, _ = make_certificate(openssl, certs, "other")
        original = wintools.build_standin(rc, tmp / "standin").read_bytes()
        sign_tmp = tmp / "sign-tmp"
        sign_tmp.mkdir()

        def sign(env_extra, name):
            target = tmp / name
            target.write_bytes(original)
            env = {k: v for k, v in os.environ.items() if not k.startswith("WINDOWS_SIGNING_")}
            env.update(env_extra, TMPDIR=str(sign_tmp), TMP=str(sign_tmp), TEMP=str(sign_tmp))
            result = subprocess.run([sys.executable, sign_script, str(target), "--ca", str(cert)], env=env,
                                    capture_output=True, text=True)
            output = result.stdout + result.stderr
            expect(PASSWORD not in output, f"{name}: the password was printed")
            expect(not any(sign_tmp.iterdir()), f"{name}: left {list(sign_tmp.iterdir())} in the temporary folder")
            return result.returncode, output, target

        def verify(target, ca):
            return subprocess.run([osslsigncode, "verify", "-in", str(target), "-CAfile", str(ca)],
                                  capture_output=True, text=True).returncode

        with_cert = {"WINDOWS_SIGNING_PFX_BASE64": pfx_b64, "WINDOWS_SIGNING_PFX_PASSWORD": PASSWORD}

        code, output, target = sign({}, "unsigned.exe")
        expect(code == 0 and "Signing skipped" in output, f"without a certificate: exit {code}, {output!r}")
        expect(target.read_bytes() == original, "without a certificate the file changed")

        code, output, target = sign(with_cert, "signed.exe")
        expect(code == 0 and "Signed and verified" in output, f"signing: exit {code}, {output!r}")
        expect(target.read_bytes() != original, "the signed file is the unsigned one")
        expect(verify(target, cert) == 0, "the signed file does not verify against its certificate")
        expect(verify(target, other_cert) != 0, "the signed file verifies against another certificate")
        damaged = bytearray(target.read_bytes())
        damaged[0x400 + 64] ^= 0xFF  # in the code, well before the signature at the end
        (tmp / "damaged.exe").write_bytes(bytes(damaged))
        expect(verify(tmp / "damaged.exe", cert) != 0, "a byte changed after signing still verifies")

        # A time-stamping server that cannot be reached fails the signing rather than being dropped.
        for label, extra in [("wrong password", {"WINDOWS_SIGNING_PFX_PASSWORD": "wrong"}),
                             ("unreachable time-stamping server",
                              {"WINDOWS_SIGNING_TIMESTAMP_URL": "http://127.0.0.1:9/"})]:
            code, output, target = sign({**with_cert, **extra}, f"{label}.exe")
            expect(code != 0, f"{label}: exit 0")
            expect(target.read_bytes() == original, f"{label}: the file changed")

    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print("signing: skipped without a certificate, signed and verified with one, damage and errors caught")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
