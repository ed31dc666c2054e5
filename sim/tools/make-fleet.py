#!/usr/bin/env python3
"""Writes a test fleet: N machine folders as the README's fleet job collects
them (findings.json, lists/ with the CSV lists, exitcode.txt), derived from
the shipped clean scenario, with planted rarities:

  - one machine (the middle one) runs a driver no other machine runs
    (oddity.sys) and a process no other runs (Users\\Public\\updater.exe);
  - the last HOOKS machines have a module (snoop.sys) hooking NtOpenProcess
    through the service table: a routines row flagged S, its driver, and the
    systemRoutines finding (verdict "irregular", exit code 1);
  - versions drift: netvendor.sys says product "NetVendor 2.1" on every
    fourth machine (the first, the fifth, ...), "NetVendor 2.0" elsewhere.

Every machine has the scenario's drivers with an image (159) and a base set of processes;
--drivers and --processes pad each machine with ordinary vendor drivers and
programs up to that many rows. Machines are named PC-0001, PC-0002, ...
Nothing is random: the same arguments give the same files.

Usage: make-fleet.py OUT N [--drivers D] [--processes P] [--hooks H]"""
import argparse
import csv
import io
import json
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

DRIVER_COLUMNS = (["Driver file", "Usermode file", "Full path (AUX)", "Description (FILE)", "Company (FILE)",
                   "Product (FILE)", "Signature", "Description (REG)", "DisplayName (REG)", "ImagePath (REG)",
                   "ImageBase", "ImageSize", "ObjName (OBJ)", "Obj Path (DO)", "DRIVER_OBJECT", "Obj Type",
                   "Obj flags", "Obj attr", "Handles", "Pointers", "DriverEntry", "DriverUnload", "DriverStartIO",
                   "FastIoDispatch"] +
                  ["IRP_MJ_" + n for n in (
                      "CREATE CREATE_NAMED_PIPE CLOSE READ WRITE QUERY_INFORMATION SET_INFORMATION QUERY_EA SET_EA "
                      "FLUSH_BUFFERS QUERY_VOLUME_INFORMATION SET_VOLUME_INFORMATION DIRECTORY_CONTROL "
                      "FILE_SYSTEM_CONTROL DEVICE_CONTROL INTERNAL_DEVICE_CONTROL SHUTDOWN LOCK_CONTROL CLEANUP "
                      "CREATE_MAILSLOT QUERY_SECURITY SET_SECURITY POWER SYSTEM_CONTROL DEVICE_CHANGE QUERY_QUOTA "
                      "SET_QUOTA").split()] +
                  ["Notes", "Related modules"])
PROCESS_COLUMNS = ["Filename (OBJ)", "Filename (TOOLHELP)", "Filenname (PEB)", "Filepath (OBJ)", "Usermode file",
                   "Description (FILE)", "Company (FILE)", "Product (FILE)", "PEPROCESS", "PID", "Obj Flags",
                   "Obj Attr", "Handles", "Pointers", "Notes", "Responsible"]
ROUTINE_COLUMNS = ["Routine name", "Address", "Module", "Notes", "Responsible"]
ROUTINES = ["NtClose", "NtCreateFile", "NtOpenProcess", "NtQuerySystemInformation", "NtEnumerateValueKey",
            "NtReadFile", "NtWriteFile", "NtDeviceIoControlFile", "NtQueryDirectoryFile", "NtTerminateProcess"]
BASE_PROCESSES = ["System", "smss.exe", "csrss.exe", "wininit.exe", "services.exe", "lsass.exe", "winlogon.exe",
                  "svchost.exe", "svchost.exe", "svchost.exe", "explorer.exe", "spoolsv.exe", "taskhost.exe",
                  "dllhost.exe", "conhost.exe", "SearchIndexer.exe"]
SYSTEM = {"windowsVersion": "Windows 10", "servicePack": "", "versionMajor": 10, "versionMinor": 0, "build": 19045,
          "windowsDir": "C:\\Windows", "cpuVendor": "GenuineIntel", "cpuName": "Fleet CPU", "cpuManufacturer": "",
          "processorType": 8664, "processorLevel": 6, "numberOfProcessors": 4, "activeProcessorMask": 15,
          "totalPhysicalMemory": 8589934592, "generatedOn": "14.12.2026 05:06:07"}


def csv_line(row):
    out = io.StringIO()
    csv.writer(out, lineterminator="\r\n").writerow(row)
    return out.getvalue()


def addr(v):
    return "[] 0x%08X'%08X" % (v >> 32, v & 0xFFFFFFFF)


def slot(text):
    """A stable small number for a name, so that a row does not depend on its place."""
    return sum(text.encode("utf-8")) * 7919 % 4096


def driver_line(path, company, product, description, notes=""):
    name = path.rsplit("\\", 1)[-1]
    user = "C:\\Windows\\" + path[len("\\SystemRoot\\"):] if path.lower().startswith("\\systemroot\\") else path
    base = 0xFFFFF80312600000 + slot(path) * 0x100000
    row = [name, user, path, description, company, product, "Signed", "", "", "", addr(base), "65536",
           "\\Driver\\" + name.split(".")[0], "<unnamed>", addr(0xFFFFE00100000000 + slot(path) * 0x200), "0",
           "0x00000000", "0x00000000", "0", "1"]
    row += [addr(base + 0x1000)] * 4 + [addr(base + 0x2000)] * 27 + [notes, ""]
    return csv_line(row)


def process_line(i, path, company="Microsoft Corporation", product="Microsoft Windows"):
    name = path.rsplit("\\", 1)[-1]
    kernel = path if path == "System" else "\\Device\\HarddiskVolume1\\" + path
    user = path if path == "System" else "C:\\" + path
    return csv_line([name, name, name, kernel, user, name, company, product,
                     addr(0xFFFFC68000010000 + i * 0x1000), str(4 + 4 * i), "0x00000000", "0x00000000", "100",
                     "1000", "", ""])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("out")
    ap.add_argument("n", type=int)
    ap.add_argument("--drivers", type=int, default=0)
    ap.add_argument("--processes", type=int, default=0)
    ap.add_argument("--hooks", type=int, default=3)
    a = ap.parse_args()
    scenario = json.load(open(os.path.join(ROOT, "sim", "scenarios", "clean.json"), encoding="utf-8"))
    base_drivers = [d["imagePath"] for d in scenario["drivers"] if "imagePath" in d]
    odd = a.n // 2
    # The rows every machine shares are made once.
    base = [driver_line(path, "Microsoft Corporation", "Microsoft Windows", "Windows driver") for path in base_drivers]
    vendor = "\\SystemRoot\\System32\\drivers\\netvendor.sys"
    drift = {v: driver_line(vendor, "NetVendor Inc.", "NetVendor " + v, "NetVendor network driver")
             for v in ("2.0", "2.1")}
    oddity = driver_line("\\SystemRoot\\System32\\drivers\\oddity.sys", "Unknown", "Oddity", "Oddity driver")
    snoop = driver_line("\\SystemRoot\\System32\\drivers\\snoop.sys", "Snoop Ltd", "Snoop", "Snoop driver")
    padding = [driver_line("\\SystemRoot\\System32\\drivers\\vendor%03d.sys" % k, "Vendor %d" % (k % 40),
                           "Vendor product %d" % k, "Vendor driver") for k in range(max(0, a.drivers - len(base)))]
    paths = ["System" if p == "System" else "Windows\\System32\\" + p for p in BASE_PROCESSES]
    programs = ["Program Files\\App%03d\\app%03d.exe" % (k, k) for k in range(max(0, a.processes - len(paths)))]
    process_lines = [process_line(i, p) for i, p in enumerate(paths + programs)]
    updater = process_line(len(process_lines), "Users\\Public\\updater.exe")
    routine_lines = {}
    for i, r in enumerate(ROUTINES):
        routine_lines[r] = csv_line([r, addr(0xFFFFF80312602000 + i * 0x18)[3:], "ntoskrnl.exe", "", ""])
    hook_line = csv_line(["NtOpenProcess", addr(0xFFFFF80399000000)[3:], "snoop.sys", "S", "snoop.sys"])
    headers = {"drivers": csv_line(DRIVER_COLUMNS), "processes": csv_line(PROCESS_COLUMNS),
               "routines": csv_line(ROUTINE_COLUMNS)}
    for m in range(a.n):
        name = "PC-%04d" % (m + 1)
        hooked = m >= a.n - a.hooks
        drivers = base + [drift["2.1" if m % 4 == 0 else "2.0"]]
        if m == odd:
            drivers.append(oddity)
        if hooked:
            drivers.append(snoop)
        drivers += padding[:max(0, a.drivers - len(drivers))]
        processes = process_lines[:max(len(paths), a.processes - (1 if m == odd else 0))]
        if m == odd:
            processes = processes + [updater]
        routines = [hook_line if hooked and r == "NtOpenProcess" else routine_lines[r] for r in ROUTINES]
        findings = []
        if hooked:
            user = "C:\\Windows\\System32\\drivers\\snoop.sys"
            findings.append({"kind": "systemRoutines", "letter": "S", "severe": False, "counted": True,
                             "module": {"fileName": "snoop.sys", "usermodeFile": user, "product": "Snoop",
                                        "company": "Snoop Ltd", "description": "Snoop driver", "fileExists": True,
                                        "signature": "Signed"},
                             "routines": [{"name": "NtOpenProcess", "letter": "S"}]})
        code = 1 if findings else 0
        record = {"program": "Kelvaro", "version": "3.52", "formatVersion": 2,
                  "scanTime": "2026-12-14T05:%02d:%02d+01:00" % (m // 60 % 60, m % 60),
                  "verdict": "irregular" if findings else "clean", "exitCode": code,
                  "irregularities": len(findings), "severeIrregularities": 0, "system": SYSTEM,
                  "findings": findings}
        folder = os.path.join(a.out, name)
        os.makedirs(os.path.join(folder, "lists"), exist_ok=True)
        with open(os.path.join(folder, "findings.json"), "w", encoding="utf-8", newline="") as f:
            json.dump(record, f, indent=2, ensure_ascii=False)
        lists = {"drivers": headers["drivers"] + "".join(drivers),
                 "processes": headers["processes"] + "".join(processes),
                 "routines": headers["routines"] + "".join(routines)}
        for list_name in ("devices", "threads", "files", "objecttypes", "dpcs"):
            lists[list_name] = ""
        for list_name, text in lists.items():
            with open(os.path.join(folder, "lists", list_name + ".csv"), "w", encoding="utf-8", newline="") as f:
                f.write(text)
        with open(os.path.join(folder, "exitcode.txt"), "w", newline="") as f:
            f.write("%d \r\n" % code)


if __name__ == "__main__":
    main()
