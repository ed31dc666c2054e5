#!/usr/bin/env python3
"""Writes captures of the shapes that cost the reader most for their size,
each within every limit on what a capture may hold (docs/capture.md), gzip
compressed: the fuzz seeds (small) and, with --scale 1, the largest ones the
limits allow, whose time and peak memory docs/capture.md gives.

    make-capture-shapes.py OUTDIR [--scale S]

  not-checked   31 processes of the memory scan, each with 256 texts of what
                could not be checked, 32,000 characters of three bytes each
  empty-objects an array of empty objects, up to the limit on values
  empty-strings an array of empty texts, up to the limit on values
  base64-pieces replies whose bytes are written in pieces of 1 MiB of base64,
                each reply up to the limit on one text of bytes
"""
import argparse
import gzip
import os

VALUES = 16 * 1024 * 1024     # the limit on values
BYTES_TEXT = 96 * 1024 * 1024  # the limit on one text of bytes in base64
TOTAL = 1024 * 1024 * 1024     # the limit on the whole text

# A capture of the analysis without driver with every list empty; a shape
# takes the place of "@SENDS@", "@PROCESSES@" or "@ORDER@".
BASE = (
    '{"format": "kelvaro-capture", "formatVersion": 3, "program": "Kelvaro", "version": "3.52", '
    '"takenAt": "2027-01-04T00:13:18+00:00", "machine": "VM", "sends": [@SENDS@], "withoutDriver": true, '
    '"driverVersion": 0, "processSnapshot": [], "windowsDir": "C:\\\\windows", '
    '"systemDir": "C:\\\\windows\\\\system32", "vistaOrGreater": true, '
    '"osVersion": {"major": 0, "minor": 0, "servicePackMajor": 0}, '
    '"routineNames": {"kernel": [], "hal": [], "services": []}, '
    '"systemSummary": {"windowsVersion": "Windows 7", "servicePack": "Service Pack 1", "windowsVersionMajor": 6, '
    '"windowsVersionMinor": 1, "windowsBuild": 7601, "windowsDir": "C:\\\\windows", "cpuVendor": "AuthenticAMD", '
    '"cpuName": "AMD EPYC", "cpuManufacturer": "", "processorType": 8664, "processorLevel": 26, '
    '"numberOfProcessors": 15, "activeProcessorMask": 32767, "totalPhys": 25270333440, '
    '"generatedOn": "1/4/2027 12:13:23 AM"}, '
    '"usermode": {"usermodeFileName": [], "fileInfo": [], "signatureText": [], "signatureSource": [], '
    '"serviceInfo": [], "isStandardModule": [], "fileExists": [], "fileVersionTexts": [], "filePath": [], '
    '"loadedModules": {"available": true, "lowHalves": false, "modules": []}, "serviceKeyExists": [], '
    '"processIdsNow": null, "loadedModulesAgain": null, "processIdsNowAgain": null, "listedNames": [], '
    '"pathKind": [], "knownDriverListFile": {"present": false, "readable": false}, "fileHashes": [], '
    '"processSources": [@READING@, @READING@], "processImagePath": [], "isSystemBuiltin": []}, '
    '"memoryScan": {"ran": true, "bytesRead": 0, "totalCapReached": false, "processes": [@PROCESSES@]}, '
    '"sortOrder": [@ORDER@]}').replace("@READING@", '{"snapshotRead": true, "systemListRead": true, "idsSwept": false, "sweptUpTo": 0, "threadsSwept": false, "snapshot": [], "systemList": [], "opened": [], "threadOwners": []}')


def framed(place, body):
    """The base capture with body (pieces of text) in place, the rest empty."""
    text = BASE
    for other in ("@SENDS@", "@PROCESSES@", "@ORDER@"):
        if other != place:
            text = text.replace(other, "")
    head, tail = text.split(place)
    yield head
    yield from body
    yield tail


def process(pid, not_checked):
    return ('{"processId": %d, "name": "p.exe", "opened": "opened", "is64": true, "modules": 1, "regions": 1, '
            '"threads": 1, "bytesRead": 0, "capReached": false, "notChecked": [%s], "patchedExports": [], '
            '"redirectedImports": [], "implants": [], "differingImages": []}' % (pid, ", ".join(not_checked)))


def write(path, pieces):
    with gzip.open(path, "wb", compresslevel=9) as out:
        for piece in pieces:
            out.write(piece.encode("utf-8"))


def not_checked(scale):
    # ASCII: the text that grows most when held as wide characters.
    text = '"' + "x" * max(1, int(32000 * scale)) + '"'
    for p in range(max(1, int(31 * scale))):
        yield (", " if p else "") + process(p + 4, [text] * 256)


def many(scale, item):
    # Every value but a few hundred for the rest of the capture.
    count = max(1, int((VALUES - 1000) * scale) // (item.count(",") + 1))
    chunk = ",".join([item] * 4096)
    while count >= 4096:
        yield chunk + ("," if count > 4096 else "")
        count -= 4096
    if count:
        yield ",".join([item] * count)


def base64_pieces(scale):
    # As many replies as the whole text holds, each with as many pieces of
    # 1 MiB as the bound on one text of bytes allows.
    piece = '"' + "A" * (1024 * 1024) + '"'
    per_reply = BYTES_TEXT // (1024 * 1024)
    replies = max(1, int((TOTAL // (BYTES_TEXT + per_reply * 8) - 1) * scale))
    if scale < 1:
        per_reply = max(1, int(per_reply * scale))
    for r in range(replies):
        yield (", " if r else "") + '{"code": 2236420, "reply": {"base64": ['
        for k in range(per_reply):
            yield (", " if k else "") + piece
        yield "]}}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("outdir")
    parser.add_argument("--scale", type=float, default=0.01)
    a = parser.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    write(os.path.join(a.outdir, "shape-not-checked.json.gz"), framed("@PROCESSES@", not_checked(a.scale)))
    # A number between the objects: brackets alone in a row meet the bound on them.
    write(os.path.join(a.outdir, "shape-empty-objects.json.gz"), framed("@ORDER@", many(a.scale, "{},0")))
    write(os.path.join(a.outdir, "shape-empty-strings.json.gz"), framed("@ORDER@", many(a.scale, '""')))
    write(os.path.join(a.outdir, "shape-base64-pieces.json.gz"), framed("@SENDS@", base64_pieces(a.scale)))


if __name__ == "__main__":
    main()
