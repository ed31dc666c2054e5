#!/usr/bin/env python3
"""Turns the list of known vulnerable and malicious drivers
(third_party/known-drivers/known-drivers.csv) into the program's built-in
list: a C++ table of its rows with the hashes as 32 bytes each, included by
qorKnownDrivers.cpp. Fails (and so fails the build) on any row the program's
own reader of list files would refuse.

Usage: make-known-drivers.py LIST.csv OUT.inc"""
import csv
import re
import sys

COLUMNS = ["id", "category", "original_filename", "filename", "sha256", "authentihash_sha256", "company",
           "file_version", "loads_despite_hvci"]
HEX = re.compile(r"^[0-9a-fA-F]{64}$")


def literal(text):
    """A C string literal of the UTF-8 bytes, every byte outside printable
    ASCII (and the quote, the backslash and '?') as an octal escape."""
    out = []
    for b in text.encode("utf-8"):
        c = chr(b)
        if 32 <= b < 127 and c not in '"\\?':
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def digest(text):
    if not text:
        return "nullptr"
    return '"' + "".join("\\x%02x" % b for b in bytes.fromhex(text)) + '"'


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f, strict=True))
    if not rows or rows[0] != COLUMNS:
        sys.exit("%s: the header is not %s" % (source, ",".join(COLUMNS)))
    lines = []
    for number, row in enumerate(rows[1:], 2):
        if len(row) != len(COLUMNS):
            sys.exit("%s:%d: %d fields" % (source, number, len(row)))
        r = dict(zip(COLUMNS, row))
        if r["category"] not in ("vulnerable", "malicious"):
            sys.exit("%s:%d: category %r" % (source, number, r["category"]))
        for key in ("sha256", "authentihash_sha256"):
            if r[key] and not HEX.match(r[key]):
                sys.exit("%s:%d: %s is not 64 hexadecimal digits" % (source, number, key))
        if not r["sha256"] and not r["authentihash_sha256"]:
            sys.exit("%s:%d: no hash" % (source, number))
        if r["loads_despite_hvci"] not in ("", "TRUE", "FALSE"):
            sys.exit("%s:%d: loads_despite_hvci %r" % (source, number, r["loads_despite_hvci"]))
        hvci = {"": "0", "TRUE": "'T'", "FALSE": "'F'"}[r["loads_despite_hvci"]]
        lines.append("    {%s, '%s', %s, %s, %s, %s, %s, %s, %s}," % (
            literal(r["id"]), r["category"][0], literal(r["original_filename"]), literal(r["filename"]),
            literal(r["company"]), literal(r["file_version"]), hvci, digest(r["sha256"]),
            digest(r["authentihash_sha256"])))
    with open(target, "w", encoding="ascii", newline="\n") as f:
        f.write("// Made by app/analysis/checks/make-known-drivers.py from third_party/known-drivers/known-drivers.csv.\n")
        f.write("// Do not edit: the build writes it again.\n")
        f.write("const TQorBuiltinKnownDriver kQorBuiltinKnownDrivers[] = {\n")
        f.write("\n".join(lines))
        f.write("\n};\n")


if __name__ == "__main__":
    main()
