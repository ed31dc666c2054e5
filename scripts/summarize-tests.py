#!/usr/bin/env python3
"""Adds up the GoogleTest XML reports of one scripts/test run."""
import pathlib
import sys
import xml.etree.ElementTree as ET

root = pathlib.Path(sys.argv[1])
passed = failed = skipped = 0
for build in sorted(p for p in root.iterdir() if p.is_dir()):
    b_pass = b_fail = b_skip = 0
    for report in sorted(build.glob("*.xml")):
        suites = ET.parse(report).getroot()
        for case in suites.iter("testcase"):
            if case.find("failure") is not None or case.find("error") is not None:
                b_fail += 1
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                b_skip += 1
            else:
                b_pass += 1
    print(f"{build.name}: {b_pass} passed, {b_fail} failed, {b_skip} skipped")
    passed += b_pass; failed += b_fail; skipped += b_skip
print(f"tests: {passed} passed, {failed} failed, {skipped} skipped")
sys.exit(1 if failed else 0)
