#!/usr/bin/env python3
"""Writes the small hand-built PE files that seed the pe_fuzz target.

usage: make_pe_seeds.py OUTDIR   (normally tests/fuzz/seeds/pe_fuzz)
"""
import os
import struct
import sys

SECTION_RVA = 0x1000
SECTION_FILE = 0x200


def checksum(data, field):
    words = bytearray(data)
    words[field:field + 4] = bytes(4)
    if len(words) % 2:
        words.append(0)
    total = sum(struct.unpack("<%dH" % (len(words) // 2), words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def build(pe64, names, ordinals, functions, with_exports=True, stamp=False, tail=b"", extra_section=False):
    """names[i] is exported through function index ordinals[i]; a function of
    None becomes a forwarder text inside the export directory."""
    fixed = 112 if pe64 else 96
    opt_size = fixed + 16 * 8
    pe = 0x40
    opt = pe + 24
    sections = 2 if extra_section else 1
    head = bytearray(SECTION_FILE)
    head[0:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, pe)
    head[pe:pe + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", head, pe + 4, 0x8664 if pe64 else 0x14C, sections, 0, 0, 0, opt_size, 0x2102)
    struct.pack_into("<H", head, opt, 0x20B if pe64 else 0x10B)
    struct.pack_into("<I", head, opt + 56, 0x3000)  # SizeOfImage
    struct.pack_into("<I", head, opt + 60, SECTION_FILE)  # SizeOfHeaders
    struct.pack_into("<I", head, opt + fixed - 4, 16)

    # Export section: directory, forwarder text, tables, names.
    sec = bytearray(40)
    forward_at = len(sec)
    sec += b"OTHER.Target\0"
    while len(sec) % 4:
        sec.append(0)
    functions = [SECTION_RVA + forward_at if f is None else f for f in functions]
    func_at = len(sec)
    sec += struct.pack("<%dI" % len(functions), *functions)
    names_at = len(sec)
    sec += bytes(4 * len(names))
    ords_at = len(sec)
    sec += struct.pack("<%dH" % len(ordinals), *ordinals)
    for i, name in enumerate(names):
        struct.pack_into("<I", sec, names_at + 4 * i, SECTION_RVA + len(sec))
        sec += name + b"\0"
    struct.pack_into("<IIIIII", sec, 16, 1, len(functions), len(names), SECTION_RVA + func_at,
                     SECTION_RVA + names_at, SECTION_RVA + ords_at)
    dir_size = len(sec)  # as linkers write it: the directory, its tables and texts
    while len(sec) % 0x40:
        sec.append(0)

    table = opt + opt_size
    struct.pack_into("<8sIIII", head, table, b".edata", len(sec), SECTION_RVA, len(sec), SECTION_FILE)
    body = bytes(sec)
    if extra_section:
        code = b"\x4c\x8b\xd1\xb8\x15\x00\x00\x00\xc3" + bytes(55)
        struct.pack_into("<8sIIII", head, table + 40, b".text", len(code), 0x2000, len(code), SECTION_FILE + len(sec))
        body += code
    if with_exports:
        struct.pack_into("<II", head, opt + fixed, SECTION_RVA, dir_size)
    data = bytearray(head + body + tail)
    if stamp:
        struct.pack_into("<I", data, opt + 64, checksum(data, opt + 64))
    return bytes(data)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 64
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "pe32_exports.dll": build(False, [b"NtClose", b"Alpha", b"Beta"], [2, 0, 3], [0x2100, 0x2200, None, 0x2400]),
        "pe64_exports.dll": build(True, [b"NtClose", b"Alpha", b"Beta"], [2, 0, 3], [0x2100, 0x2200, None, 0x2400]),
        "pe64_no_exports.exe": build(True, [], [], [0x2000], with_exports=False),
        "pe32_checksum_odd.dll": build(False, [b"Only"], [0], [0x2000], stamp=True, tail=b"\x7f"),
        "pe64_two_sections.dll": build(True, [b"NtClose", b"RtlThing"], [0, 1], [0x2000, 0x2008], stamp=True,
                                       extra_section=True),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
