"""Signed self-extractors: signed with osslsigncode and a self-signed
certificate made here, the signature verifies and the stub still finds its
header and its ZIP, whatever padding the signing added; a stub signed on its
own loses its signature in sfxmake and the result extracts and signs; a
certificate table that the security directory does not place exactly at the
end of the file is not trusted, and the archive is reported corrupted."""

import shutil
import struct
import subprocess

import pytest

from korvae2e import make_sfx, programs, q, run_sfx, screenshot, to_wine, zips
from korvae2e.wineenv import Paths
from korvae2e.zips import Entry

CAPTION = "Signed setup"
DONE = "All files have been extracted."
CORRUPTED = "Archive corrupted, please try to download this file again."
FILES = {"readme.txt": b"Signed and sealed.\r\n" * 300, "data/raw.bin": bytes(range(256)) * 9}
SECURITY = 0x98  # the security directory entry, from the PE signature (32-bit image)

pytestmark = pytest.mark.skipif(not shutil.which("osslsigncode") or not shutil.which("openssl"),
                                reason="osslsigncode and openssl are needed (scripts/setup)")


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed code signing certificate and its key."""
    d = tmp_path_factory.mktemp("cert")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=KorvaZip Test Signing/O=example.org",
                    "-addext", "extendedKeyUsage=codeSigning",
                    "-keyout", d / "key.pem", "-out", d / "cert.pem"],
                   check=True, capture_output=True)
    return d / "cert.pem", d / "key.pem"


def sign(certificate, unsigned, signed):
    cert, key = certificate
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", CAPTION,
                    "-in", unsigned, "-out", signed], check=True, capture_output=True)
    return signed


def verify(certificate, path):
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", certificate[0], "-in", path],
                       capture_output=True, text=True)
    return r.returncode == 0 and "Succeeded" in r.stdout


def security_directory(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return pe + SECURITY, struct.unpack_from("<II", data, pe + SECURITY)


def archive_with_padding(work, padding):
    """A ZIP whose self-extractor needs `padding` zero bytes to reach a
    multiple of 8 (its comment length is chosen for that)."""
    entries = [Entry(name, data, method=zips.STORED if name.endswith(".bin") else zips.DEFLATED)
               for name, data in FILES.items()]
    probe = sfx(work, zips.make_zip(work / "probe.zip", entries), "probe.exe")
    comment = b"c" * ((-probe.stat().st_size - padding) % 8 + 8)
    return zips.make_zip(work / "src.zip", entries, comment=comment)


def extract(work, exe, shot=None):
    """Presses Start and answers the completion message."""
    steps = [f"caption={q(CAPTION)} : pause 200", f"caption={q(CAPTION)} : click 1",
             f"msgbox text={q(DONE)} : click 1"]
    r = run_sfx(exe, steps, cwd=work, on_pause=(lambda e, r: screenshot(shot)) if shot else None)
    assert not r.step_failed and not r.timeout, r.failure()
    assert (r.exit_code, r.message_texts()) == (0, [DONE]), r.failure()
    return {p.relative_to(work / "out").as_posix(): p.read_bytes()
            for p in (work / "out").rglob("*") if p.is_file()}


def sfx(work, archive, name, stub=None):
    return make_sfx(archive, work / name, stub=stub, caption=CAPTION, dir=to_wine(work / "out"))


@pytest.mark.parametrize("padding", [0, 3, 7])
def test_self_extractor_signed_after_sfxmake_verifies_and_extracts(work, certificate, padding):
    exe = sfx(work, archive_with_padding(work, padding), "unsigned.exe")
    signed = sign(certificate, exe, work / "signed.exe")
    data = signed.read_bytes()
    _, (table, size) = security_directory(data)
    assert (table, table + size) == (exe.stat().st_size + padding, len(data))
    assert data[exe.stat().st_size:table] == bytes(padding)
    assert verify(certificate, signed)
    shot = Paths.get().state / "shots" / "signing" / f"signed-{padding}.png" if padding == 7 else None
    if shot:
        shot.parent.mkdir(parents=True, exist_ok=True)
    assert extract(work, signed, shot) == FILES


def test_stub_signed_before_sfxmake_loses_its_signature_and_the_result_signs(work, certificate):
    stub = sign(certificate, programs.stub(), work / "signed-stub.bin")
    assert verify(certificate, stub)
    archive = archive_with_padding(work, 5)
    r = subprocess.run([programs.sfxmake(), "--caption", CAPTION, "--dir", to_wine(work / "out"),
                        stub, archive, work / "from-signed.exe"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "signature was removed" in r.stderr
    # The same bytes as made from the stub before it was signed.
    plain = sfx(work, archive, "from-plain.exe")
    assert (work / "from-signed.exe").read_bytes() == plain.read_bytes()
    assert extract(work, work / "from-signed.exe") == FILES
    shutil.rmtree(work / "out")
    signed = sign(certificate, work / "from-signed.exe", work / "signed.exe")
    assert verify(certificate, signed)
    assert extract(work, signed) == FILES


def moved_table(data, delta_offset, delta_size):
    field, (table, size) = security_directory(data)
    data = bytearray(data)
    struct.pack_into("<II", data, field, table + delta_offset, size + delta_size)
    return bytes(data)


def covering_end_record(data):
    """The directory claims everything from the 8-byte boundary before the
    ZIP end record as its table."""
    start = data.rindex(b"PK\x05\x06") & ~7
    field, _ = security_directory(data)
    data = bytearray(data)
    struct.pack_into("<II", data, field, start, len(data) - start)
    return bytes(data)


def dirty_padding(data):
    _, (table, _) = security_directory(data)
    return data[:table - 1] + b"\x01" + data[table:]


UNTRUSTED = {
    "data appended after the table": lambda d: d + bytes(16),
    "table ends before the end of the file": lambda d: moved_table(d, 0, -8),
    "table not on an 8-byte boundary": lambda d: moved_table(d, -1, 1),
    "table reaching into the ZIP end record": covering_end_record,
    "padding that is not zeros": dirty_padding,
}


@pytest.mark.parametrize("damage", list(UNTRUSTED))
def test_certificate_table_counts_only_where_the_directory_puts_it_at_the_end(work, certificate,
                                                                               damage):
    exe = sfx(work, archive_with_padding(work, 4), "unsigned.exe")
    data = sign(certificate, exe, work / "signed.exe").read_bytes()
    bad = work / "bad.exe"
    bad.write_bytes(UNTRUSTED[damage](data))
    r = run_sfx(bad, ["msgbox : click 1"], cwd=work)
    assert not r.step_failed, r.failure()
    assert (r.exit_code, r.message_texts()) == (1, [CORRUPTED])
    assert not (work / "out").exists()


def test_stub_signed_on_its_own_with_data_appended_by_another_tool_is_corrupted(work, certificate):
    """The stub's table then lies before the header, not at the end of the file."""
    stub = sign(certificate, programs.stub(), work / "signed-stub.bin").read_bytes()
    plain = sfx(work, archive_with_padding(work, 0), "plain.exe").read_bytes()
    bad = work / "appended.exe"
    bad.write_bytes(stub + plain[programs.stub().stat().st_size:])
    r = run_sfx(bad, ["msgbox : click 1"], cwd=work)
    assert not r.step_failed, r.failure()
    assert (r.exit_code, r.message_texts()) == (1, [CORRUPTED])


def test_sfxmake_refuses_a_stub_whose_security_directory_points_elsewhere(work, certificate):
    data = sign(certificate, programs.stub(), work / "signed-stub.bin").read_bytes()
    stub = work / "odd-stub.bin"
    stub.write_bytes(moved_table(data, 0, -8))
    zip_path = zips.make_zip(work / "a.zip", [("a.txt", b"a")])
    r = subprocess.run([programs.sfxmake(), stub, zip_path, work / "out.exe"],
                       capture_output=True, text=True)
    assert r.returncode == 2
    assert "security directory does not describe a certificate table at the end" in r.stderr
    assert not (work / "out.exe").exists()
