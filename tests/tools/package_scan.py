#!/usr/bin/env python3
"""The delivery's 64-bit program under Wine: scripts/package makes the
delivery from both builds, the test process kelvaro-plant.exe plants its
four changes (two patched exports, a redirected import, implanted code),
and Kelvaro64.com from the delivery folder, run as an administrator would
(/scan R.html /json F.json /usermode), reports exactly those four in the
plant's process, with the verdict's exit code 2 and no 64-bit process left
unread.

Usage: package_scan.py SOURCE_DIR BUILD32_DIR BUILD64_DIR PLANT_EXE
Exit code 77 (skipped) when the 32-bit build has not been made."""
import json
import os
import re
import shutil
import subprocess
import sys

source, build32, build64, plant_exe = sys.argv[1:5]
if not os.path.isfile(os.path.join(build32, "app", "Kelvaro.exe")):
    print("skipped: %s has no Kelvaro.exe (scripts/build win32 makes it)" % build32)
    sys.exit(77)

wine_run = os.path.join(build64, "wine-run")
work = os.path.join(build64, "package-scan")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
delivery = os.path.join(work, "Kelvaro")
failures = []


def check(what, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok else ": " + str(detail)))
    if not ok:
        failures.append(what)


def win(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


run = subprocess.run([os.path.join(source, "scripts", "package"), "--build32", build32, "--build64", build64,
                      delivery], capture_output=True, text=True)
check("scripts/package", run.returncode == 0, run.stderr)
if run.returncode != 0:
    sys.exit(1)

plant = subprocess.Popen([wine_run, plant_exe, "hooks", "600000"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
try:
    lines = []
    for raw in plant.stdout:
        line = raw.decode("utf-8", "replace").strip()
        if line == "planted" or line.startswith("failed"):
            lines.append(line)
            break
        lines.append(line)
    check("the plant planted", lines[-1:] == ["planted"], lines)
    expected = []
    for line in lines[:-1]:
        m = re.match(r"patched (\S+)!(\S+) at 0x([0-9a-f]+) to 0x([0-9a-f]+)$", line)
        if m:
            expected.append("patchedExport %s!%s at %x to %x" % (m[1].lower(), m[2], int(m[3], 16), int(m[4], 16)))
        m = re.match(r"redirected (\S+)!(\S+) slot 0x([0-9a-f]+) to 0x([0-9a-f]+)$", line)
        if m:
            expected.append("redirectedImport %s!%s slot %x to %x" % (m[1].lower(), m[2], int(m[3], 16), int(m[4], 16)))
        m = re.match(r"implant 0x([0-9a-f]+) thread (\d+) start 0x([0-9a-f]+)$", line)
        if m:
            expected.append("implantedCode %x thread %s at %x" % (int(m[1], 16), m[2], int(m[3], 16)))
    expected.sort()
    check("four changes planted", len(expected) == 4, lines)

    report = os.path.join(work, "report.html")
    findings = os.path.join(work, "findings.json")
    scan = subprocess.run([wine_run, os.path.join(delivery, "Kelvaro64.com"), "/scan", win(report), "/json",
                           win(findings), "/usermode"], capture_output=True, timeout=450)
    out = scan.stdout.decode("utf-8", "replace")
    check("exit code 2 (severe findings)", scan.returncode == 2, (scan.returncode, out, scan.stderr[-2000:]))
    check("the console line gives the verdict", "Verdict: " in out, out)
    check("the report was written", os.path.isfile(report))
    with open(findings, encoding="utf-8") as f:
        j = json.load(f)

    def address(text):
        return int(text.replace("'", ""), 16)

    got = []
    for f in j["findings"]:
        kind = f["kind"]
        if kind == "patchedExport":
            got.append("patchedExport %s!%s at %x to %x" % (f["moduleName"].lower(), f["function"], address(f["address"]),
                                                           address(f["target"]["address"])))
        elif kind == "redirectedImport":
            got.append("redirectedImport %s!%s slot %x to %x" % (f["importedFrom"].lower(), f["function"],
                                                                address(f["slot"]), address(f["target"]["address"])))
        elif kind == "implantedCode":
            threads = " ".join("thread %d at %x" % (t["threadId"], address(t["startAddress"])) for t in f["threads"])
            got.append("implantedCode %x %s" % (address(f["base"]), threads))
        else:
            continue
        check("%s is in the plant's process" % kind, f["processName"].lower() == "kelvaro-plant.exe", f)
    got.sort()
    check("the plant's four changes, and nothing else", got == expected, {"expected": expected, "got": got})
    memory = j["memoryScan"]
    check("no 64-bit process left unread", memory["processesNotRead"]["widerThanProgram"] == 0, memory)
    check("no reason for unread 64-bit processes", "widerNotReadReason" not in memory, memory)
finally:
    plant.kill()
    plant.wait()

shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
