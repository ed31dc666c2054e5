#!/usr/bin/env python3
"""Compares the export lists and checksums that qorpe prints with independent
sources: the export tables as GNU objdump -p decodes them, and the image
checksum computed here in Python.

usage: qorpe_objdump_check.py QORPE OBJDUMP DLL...
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

EAT_LINE = re.compile(r"^\s*\[\s*(\d+)\] \+base\[\s*\d+\]\s+([0-9a-fA-F]+)\s+(Export|Forwarder) RVA")
NAME_LINE = re.compile(r"^\s*\[\s*(\d+)\] (.*)$")


def objdump_exports(objdump, path):
    """[(name, rva, forwarder)] in name pointer table order."""
    out = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True,
                         errors="replace").stdout
    functions = {}
    names = []
    section = None
    for line in out.splitlines():
        if line.startswith("Export Address Table -- Ordinal Base"):
            section = "eat"
            continue
        if line.startswith("[Ordinal/Name Pointer] Table"):
            section = "names"
            continue
        if not line.strip():
            section = None
            continue
        if section == "eat":
            m = EAT_LINE.match(line)
            if m:
                functions[int(m.group(1))] = (int(m.group(2), 16), m.group(3) == "Forwarder")
        elif section == "names":
            m = NAME_LINE.match(line)
            if m:
                names.append((int(m.group(1)), m.group(2)))
    result = []
    for index, name in names:
        rva, forwarder = functions[index]
        result.append((name, rva, forwarder))
    return result


def run_qorpe(qorpe, path):
    proc = subprocess.run([qorpe, path], capture_output=True, text=True, errors="replace")
    return proc.returncode, proc.stdout, proc.stderr


def qorpe_report(qorpe, path):
    code, out, err = run_qorpe(qorpe, path)
    if code != 0:
        raise AssertionError(f"qorpe {path}: exit {code}: {err.strip()}")
    exports = []
    checksum = None
    for line in out.splitlines():
        if line.startswith("  "):
            fields = line[2:].split(" ")
            forwarder = fields[-1] == "forwarder"
            if forwarder:
                fields.pop()
            exports.append((" ".join(fields[:-1]), int(fields[-1], 16), forwarder))
        elif line.startswith("checksum "):
            m = re.match(r"checksum stored 0x([0-9A-F]{8}) computed 0x([0-9A-F]{8}) (absent|valid|wrong)$", line)
            if not m:
                raise AssertionError(f"qorpe {path}: unexpected line {line!r}")
            checksum = (int(m.group(1), 16), int(m.group(2), 16), m.group(3))
    return exports, checksum


# The reference checksum is the one the build stamps its fixtures with.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import pe_checksum  # noqa: E402
from pe_checksum import checksum_field  # noqa: E402


def image_checksum(data):
    """Sum of 16-bit little-endian words with end-around carry, CheckSum field
    as zero, odd last byte as a word of its own, plus the file length."""
    return pe_checksum.image_checksum(data, checksum_field(data))


def check_exports(qorpe, objdump, path, failures):
    want = objdump_exports(objdump, path)
    got, checksum = qorpe_report(qorpe, path)
    if not want:
        failures.append(f"{path}: objdump lists no exports; pick a DLL that has some")
    if got != want:
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                failures.append(f"{path}: entry {i}: qorpe {g}, objdump {w}")
                break
        if len(got) != len(want):
            failures.append(f"{path}: qorpe lists {len(got)} exports, objdump {len(want)}")
    return checksum


def check_checksums(qorpe, path, checksum, scratch, failures):
    with open(path, "rb") as f:
        data = f.read()
    stored = struct.unpack_from("<I", data, checksum_field(data))[0]
    reference = image_checksum(data)
    if checksum[0] != stored or checksum[1] != reference:
        failures.append(f"{path}: qorpe stored/computed {checksum[0]:#x}/{checksum[1]:#x}, "
                        f"expected {stored:#x}/{reference:#x}")

    # A copy carrying the correct checksum is valid; one changed byte, or one
    # byte appended (odd length), makes it wrong.
    fixed = bytearray(data)
    struct.pack_into("<I", fixed, checksum_field(fixed), reference)
    variants = [("stamped", bytes(fixed), "valid")]
    changed = bytearray(fixed)
    changed[-1] ^= 0x01
    variants.append(("changed", bytes(changed), "wrong"))
    variants.append(("odd length", bytes(fixed) + b"\x5a", "wrong"))
    zeroed = bytearray(fixed)
    struct.pack_into("<I", zeroed, checksum_field(zeroed), 0)
    variants.append(("no checksum", bytes(zeroed), "absent"))
    for what, content, state in variants:
        copy = os.path.join(scratch, os.path.basename(path))
        with open(copy, "wb") as f:
            f.write(content)
        _, got = qorpe_report(qorpe, copy)
        want = (struct.unpack_from("<I", content, checksum_field(content))[0], image_checksum(content), state)
        if got != want:
            failures.append(f"{path} ({what}): qorpe {got}, expected {want}")


def check_refusals(qorpe, scratch, failures):
    cases = [("missing", None), ("empty", b""), ("text", b"not a PE file\n"),
             ("truncated", b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + b"PE\0\0")]
    for what, content in cases:
        path = os.path.join(scratch, what + ".dll")
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        code, out, err = run_qorpe(qorpe, path)
        if code != 1 or not err.strip() or out:
            failures.append(f"qorpe on a {what} file: exit {code}, stdout {out!r}, stderr {err!r}")


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 64
    qorpe, objdump, dlls = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = []
    checked = 0
    scratch = tempfile.mkdtemp(prefix="qorpe-check-")
    try:
        for path in dlls:
            if not os.path.exists(path):
                failures.append(f"{path}: not found")
                continue
            checksum = check_exports(qorpe, objdump, path, failures)
            check_checksums(qorpe, path, checksum, scratch, failures)
            checked += 1
        check_refusals(qorpe, scratch, failures)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print(f"{checked} files compared, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
