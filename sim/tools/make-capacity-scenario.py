#!/usr/bin/env python3
"""Writes a full-capacity scenario: every kernel list as long as its reply
buffer allows (4,096 drivers, devices, DPCs, processes and object types;
65,536 threads and open files). The build writes it into the build folder for
the analysis benchmark and the capacity scan (docs/dev/performance.md); it is not
committed. Usage: make-capacity-scenario.py OUTPUT.json [--hidden-processes N]

With --hidden-processes only the first N of the extra processes are written
and every other list is left empty: each of them is a hidden process, so the
report lists N flagged items (the window's report at scale,
docs/dev/performance.md)."""
import json
import sys

KERNEL = 0xFFFFF80000000000
IMAGE = 0x40000          # image spacing; each image is IMAGE - 0x1000 long
DRVOBJ = 0xFFFFE00100000000
DEVOBJ = 0xFFFFE00200000000
PROCOBJ = 0xFFFFC68000000000
THREADOBJ = 0xFFFFC68100000000
N = 4096
BIG = 65536


def hx(v):
    return "0x%016X" % v


def driver_file(i):
    if i == 0:
        return "ntoskrnl.exe"
    if i == 1:
        return "hal.dll"
    return "drv%04d.sys" % i


def drivers():
    out = []
    for i in range(N):
        f = driver_file(i)
        stem = f.split(".")[0]
        base = KERNEL + i * IMAGE
        d = {"driverObject": hx(DRVOBJ + i * 0x150), "objType": 26, "objFlags": "0x12", "objAttr": "0x30",
             "handles": 0, "pointers": 3 + i % 7, "objName": stem, "objPath": "\\Driver\\" + stem,
             "imagePath": "\\SystemRoot\\System32\\drivers\\" + f, "imageBase": hx(base),
             "imageSize": hx(IMAGE - 0x1000), "driverEntry": hx(base + 0x20000), "driverUnload": hx(base + 0x1100),
             "dispatchDefault": hx(KERNEL + 0x1234),
             "dispatch": {"IRP_MJ_CREATE": hx(base + 0x1300), "IRP_MJ_CLOSE": hx(base + 0x1300),
                          "IRP_MJ_DEVICE_CONTROL": hx(base + 0x1500)}}
        out.append(d)
    return out


def devices():
    out = []
    for i in range(N):
        drv = (i * 7) % N
        dev = DEVOBJ + i * 0x310
        d = {"deviceObject": hx(dev), "deviceType": hx(i % 0x50), "objFlags": "0x2050", "objAttr": "0x100",
             "handles": i % 13, "pointers": 2 + i % 11, "driverObject": hx(DRVOBJ + drv * 0x150),
             "attachedDevice": hx(dev + 0x310) if i % 4 == 3 else "0x0", "deviceExtension": hx(dev + 0x150)}
        if i % 10:
            d["name"] = "\\Device\\Device%04d" % i
        if i % 8 == 1:
            d["dpcRoutine"] = hx(KERNEL + drv * IMAGE + 0x2A10)
        out.append(d)
    return out


def dpcs():
    out = []
    for i in range(N):
        dev = DEVOBJ + i * 0x310
        timer = i % 6 == 0
        out.append({"dpcObject": hx(dev + 0xE0), "number": i % 4, "importance": i % 4, "type": i % 2,
                    "deviceObject": "0x0" if timer else hx(dev), "timer": hx(0xFFFF9A8C31A40000 + i * 0x40) if timer else "0x0",
                    "deferredRoutine": hx(KERNEL + ((i * 3) % N) * IMAGE + 0x2C00), "deferredContext": hx(dev + 0x150)})
    return out


def processes():
    extra = []
    for i in range(N):
        name = "app%04d.exe" % i
        extra.append({"processObject": hx(PROCOBJ + i * 0x800), "processId": 4 * (i + 1) + 10000,
                      "handles": 100 + i % 300, "pointers": 1000 + i,
                      "imagePath": "\\Device\\HarddiskVolume1\\Program Files\\App%02d\\%s" % (i % 40, name),
                      "recordedName": name})
    return {"extra": extra}


def threads():
    out = []
    for i in range(BIG):
        p = i // 16
        if i % 1024 == 1023:
            # A thread of a process the kernel's list does not hold (the
            # check for unlinked processes at its worst: the snapshot asked).
            out.append({"threadObject": hx(THREADOBJ + i * 0x5C0), "threadId": 20000 + 4 * i,
                        "processObject": hx(PROCOBJ + (N + p) * 0x800), "processId": 4 * (N + p + 1) + 10000})
            continue
        out.append({"threadObject": hx(THREADOBJ + i * 0x5C0), "threadId": 20000 + 4 * i,
                    "processObject": hx(PROCOBJ + p * 0x800), "processId": 4 * (p + 1) + 10000})
    return out


def files():
    out = []
    for i in range(BIG):
        k = i % 8
        if k == 0:
            out.append("\\Device\\NamedPipe\\pipe%d" % i)
        elif k == 1:
            out.append("\\Device\\Afd\\Endpoint")
        elif k == 2:
            out.append("\\Windows\\System32\\config\\hive%d" % i)
        elif k == 3:
            out.append("\\SystemRoot\\System32\\drivers\\file%d.sys" % i)
        else:
            out.append("\\Device\\HarddiskVolume1\\Users\\user\\AppData\\Local\\App%d\\cache\\data_%d.bin" % (i % 97, i))
    return out


def object_types():
    out = []
    for i in range(N):
        t = {"name": "Type%04d" % i, "handles": i * 37 % 900, "pointers": i * 53 % 1900 + 40}
        for k, proc in enumerate(["DumpProcedure", "OpenProcedure", "CloseProcedure", "DeleteProcedure",
                                  "ParseProcedure", "SecurityProcedure", "QueryNameProcedure", "OkayToCloseProcedure"]):
            t[proc] = hx(KERNEL + 0x1000 + (i * 0x40 + k * 8) % 0x3D000)
        out.append(t)
    return out


def main():
    if len(sys.argv) == 4 and sys.argv[2] == "--hidden-processes":
        scenario = {"description": "%s hidden processes and nothing else." % sys.argv[3],
                    "processes": {"extra": processes()["extra"][:int(sys.argv[3])]}}
    elif len(sys.argv) == 2:
        scenario = {
            "description": "Every kernel list at the capacity of its reply buffer.",
            "drivers": drivers(), "devices": devices(), "dpcs": dpcs(), "processes": processes(),
            "threads": threads(), "files": files(), "objectTypes": object_types(),
            "routines": {"default": {"module": "ntoskrnl.exe", "zeroSelectorModule": "hal.dll", "offset": "0x1000",
                                     "serviceTable": "entry"}},
        }
    else:
        sys.exit(__doc__)
    with open(sys.argv[1], "w", newline="\n") as f:
        json.dump(scenario, f, separators=(",", ":"))
        f.write("\n")


main()
