#!/usr/bin/env python3
"""Writes sim/scenarios/clean.json, demo.json and hostile-names.json: a plausible
64-bit Windows 10 machine, the same machine with two rootkits planted, and the
first rootkit under hostile names (see docs/dev/scenario.md).
Run from anywhere; the output is deterministic."""
import json
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenarios")

KERNEL_BASE = 0xFFFFF80312600000
DRVOBJ_BASE = 0xFFFF9A8C2F4B0000
DEVOBJ_BASE = 0xFFFF9A8C30120000

def hx(v):
    return "0x%016X" % v

# (file, folder, object name or None, size, kind)
# kind: "fs" file system (fast I/O), "class:<module>" dispatch in a class/port
# driver, "plain" own dispatch, "module" image without a driver object.
D = "\\SystemRoot\\System32\\drivers\\"
S = "\\SystemRoot\\system32\\"
DRIVERS = [
    ("ntoskrnl.exe", S, None, 0xAB6000, "module"),
    ("hal.dll", S, None, 0xA3000, "module"),
    ("kd.dll", S, None, 0xB000, "module"),
    ("mcupdate_GenuineIntel.dll", S, None, 0x3F3000, "module"),
    ("CLFS.SYS", S, None, 0x6A000, "module"),
    ("tm.sys", S, None, 0x27000, "module"),
    ("PSHED.dll", S, None, 0x19000, "module"),
    ("BOOTVID.dll", S, None, 0xD000, "module"),
    ("FLTMGR.SYS", D, "FltMgr", 0x6E000, "fs"),
    ("msrpc.sys", D, None, 0x64000, "module"),
    ("ksecdd.sys", D, "KSecDD", 0x2E000, "plain"),
    ("clipsp.sys", D, None, 0x10D000, "module"),
    ("cmimcext.sys", D, None, 0xE000, "module"),
    ("werkernel.sys", D, None, 0x11000, "module"),
    ("ntosext.sys", D, None, 0xC000, "module"),
    ("CI.dll", S, None, 0xE3000, "module"),
    ("cng.sys", D, "CNG", 0xBB000, "plain"),
    ("Wdf01000.sys", D, "Wdf01000", 0xD3000, "plain"),
    ("WDFLDR.SYS", D, None, 0x13000, "module"),
    ("acpiex.sys", D, None, 0x26000, "module"),
    ("WppRecorder.sys", D, None, 0xE000, "module"),
    ("SleepStudyHelper.sys", D, None, 0xF000, "module"),
    ("ACPI.sys", D, "ACPI", 0xCB000, "plain"),
    ("WMILIB.SYS", D, None, 0xC000, "module"),
    ("intelpep.sys", D, "intelpep", 0x4B000, "class:Wdf01000.sys"),
    ("WindowsTrustedRT.sys", D, "WindowsTrustedRT", 0x17000, "plain"),
    ("WindowsTrustedRTProxy.sys", D, "WindowsTrustedRTProxy", 0xB000, "plain"),
    ("pcw.sys", D, None, 0x13000, "module"),
    ("msisadrv.sys", D, "msisadrv", 0xB000, "plain"),
    ("pci.sys", D, "pci", 0x75000, "plain"),
    ("vdrvroot.sys", D, "vdrvroot", 0x14000, "class:Wdf01000.sys"),
    ("pdc.sys", D, "pdc", 0x4D000, "plain"),
    ("CEA.sys", D, "CEA", 0x19000, "plain"),
    ("partmgr.sys", D, "partmgr", 0x31000, "plain"),
    ("spaceport.sys", D, "spaceport", 0xAF000, "plain"),
    ("volmgr.sys", D, "volmgr", 0x1A000, "plain"),
    ("volmgrx.sys", D, "volmgrx", 0x63000, "plain"),
    ("mountmgr.sys", D, "mountmgr", 0x1E000, "plain"),
    ("storahci.sys", D, "storahci", 0x1F000, "class:storport.sys"),
    ("storport.sys", D, None, 0xB1000, "module"),
    ("stornvme.sys", D, "stornvme", 0x2D000, "class:storport.sys"),
    ("EhStorClass.sys", D, "EhStorClass", 0x1B000, "plain"),
    ("fileinfo.sys", D, "FileInfo", 0x1A000, "plain"),
    ("Wof.sys", D, "Wof", 0x3F000, "plain"),
    ("WdFilter.sys", D, "WdFilter", 0x53000, "plain"),
    ("Ntfs.sys", D, "Ntfs", 0x2A4000, "fs"),
    ("Fs_Rec.sys", D, "Fs_Rec", 0xE000, "plain"),
    ("ndis.sys", D, "NDIS", 0x171000, "plain"),
    ("NETIO.SYS", D, None, 0x9A000, "module"),
    ("ksecpkg.sys", D, "KSecPkg", 0x34000, "plain"),
    ("tcpip.sys", D, "Tcpip", 0x2E8000, "plain"),
    ("fwpkclnt.sys", D, None, 0x85000, "module"),
    ("wfplwfs.sys", D, "wfplwfs", 0x2F000, "class:ndis.sys"),
    ("fvevol.sys", D, "fvevol", 0xC4000, "plain"),
    ("volume.sys", D, "volume", 0xB000, "plain"),
    ("volsnap.sys", D, "volsnap", 0x6C000, "plain"),
    ("rdyboost.sys", D, "rdyboost", 0x4F000, "plain"),
    ("mup.sys", D, "Mup", 0x2A000, "fs"),
    ("iorate.sys", D, "iorate", 0x12000, "plain"),
    ("disk.sys", D, "disk", 0x1E000, "class:CLASSPNP.SYS"),
    ("CLASSPNP.SYS", D, None, 0x6C000, "module"),
    ("crashdmp.sys", D, None, 0x2F000, "module"),
    ("cdrom.sys", D, "cdrom", 0x30000, "class:Wdf01000.sys"),
    ("filecrypt.sys", D, "filecrypt", 0x1B000, "plain"),
    ("tbs.sys", D, "TPM", 0x10000, "plain"),
    ("Null.SYS", D, "Null", 0xA000, "plain"),
    ("Beep.SYS", D, "Beep", 0x9000, "plain"),
    ("dxgkrnl.sys", D, "DXGKrnl", 0x3C2000, "plain"),
    ("watchdog.sys", D, None, 0x19000, "module"),
    ("BasicDisplay.sys", D, "BasicDisplay", 0x16000, "class:dxgkrnl.sys"),
    ("BasicRender.sys", D, "BasicRender", 0x11000, "class:dxgkrnl.sys"),
    ("Npfs.SYS", D, "Npfs", 0x1C000, "fs"),
    ("Msfs.SYS", D, "Msfs", 0x11000, "fs"),
    ("tdx.sys", D, "tdx", 0x22000, "plain"),
    ("TDI.SYS", D, None, 0x10000, "module"),
    ("netbt.sys", D, "NetBT", 0x54000, "plain"),
    ("afd.sys", D, "AFD", 0x9C000, "plain"),
    ("vwififlt.sys", D, "vwififlt", 0x1A000, "class:ndis.sys"),
    ("pacer.sys", D, "Psched", 0x2C000, "class:ndis.sys"),
    ("netbios.sys", D, "NetBIOS", 0x14000, "plain"),
    ("rdbss.sys", D, "rdbss", 0x7A000, "fs"),
    ("nsiproxy.sys", D, "nsiproxy", 0x12000, "plain"),
    ("npsvctrig.sys", D, "npsvctrig", 0xE000, "plain"),
    ("mssmbios.sys", D, "mssmbios", 0x10000, "plain"),
    ("gpuenergydrv.sys", D, "GpuEnergyDrv", 0xA000, "plain"),
    ("dfsc.sys", D, "DfsC", 0x2C000, "fs"),
    ("fastfat.SYS", D, "fastfat", 0x6A000, "fs"),
    ("bam.sys", D, "bam", 0x14000, "plain"),
    ("ahcache.sys", D, "ahcache", 0x4F000, "plain"),
    ("Vid.sys", D, "Vid", 0x84000, "plain"),
    ("CompositeBus.sys", D, "CompositeBus", 0x11000, "class:Wdf01000.sys"),
    ("kdnic.sys", D, "kdnic", 0xD000, "class:ndis.sys"),
    ("umbus.sys", D, "umbus", 0x14000, "class:Wdf01000.sys"),
    ("intelppm.sys", D, "intelppm", 0x3D000, "plain"),
    ("HDAudBus.sys", D, "HDAudBus", 0x25000, "class:Wdf01000.sys"),
    ("portcls.sys", D, None, 0x6A000, "module"),
    ("drmk.sys", D, None, 0x22000, "module"),
    ("ks.sys", D, None, 0x6C000, "module"),
    ("USBXHCI.SYS", D, "USBXHCI", 0x8C000, "class:Wdf01000.sys"),
    ("ucx01000.sys", D, None, 0x47000, "module"),
    ("i8042prt.sys", D, "i8042prt", 0x20000, "plain"),
    ("kbdclass.sys", D, "kbdclass", 0x14000, "plain"),
    ("mouclass.sys", D, "mouclass", 0x12000, "plain"),
    ("CmBatt.sys", D, "CmBatt", 0xE000, "plain"),
    ("BATTC.SYS", D, None, 0xD000, "module"),
    ("NdisVirtualBus.sys", D, "NdisVirtualBus", 0xC000, "class:Wdf01000.sys"),
    ("swenum.sys", D, "swenum", 0xC000, "class:ks.sys"),
    ("rdpbus.sys", D, "rdpbus", 0xE000, "plain"),
    ("usbhub3.sys", D, "USBHUB3", 0xAD000, "class:Wdf01000.sys"),
    ("USBD.SYS", D, None, 0xF000, "module"),
    ("hidusb.sys", D, "HidUsb", 0x12000, "class:HIDCLASS.SYS"),
    ("HIDCLASS.SYS", D, None, 0x3A000, "module"),
    ("HIDPARSE.SYS", D, None, 0xF000, "module"),
    ("kbdhid.sys", D, "kbdhid", 0x11000, "plain"),
    ("mouhid.sys", D, "mouhid", 0xF000, "plain"),
    ("win32k.sys", S, None, 0x72000, "module"),
    ("win32kbase.sys", S, None, 0x27D000, "module"),
    ("win32kfull.sys", S, None, 0x38D000, "module"),
    ("dump_storahci.sys", D, None, 0x1F000, "module"),
    ("dump_dumpfve.sys", D, None, 0x1D000, "module"),
    ("monitor.sys", D, "monitor", 0x13000, "class:Wdf01000.sys"),
    ("HdAudio.sys", D, "HdAudAddService", 0x9B000, "class:portcls.sys"),
    ("ksthunk.sys", D, "ksthunk", 0xB000, "class:ks.sys"),
    ("usbccgp.sys", D, "usbccgp", 0x2F000, "class:Wdf01000.sys"),
    ("condrv.sys", D, "condrv", 0x14000, "plain"),
    ("mmcss.sys", D, "MMCSS", 0x10000, "plain"),
    ("WUDFRd.sys", D, "WUDFRd", 0x4A000, "class:Wdf01000.sys"),
    ("luafv.sys", D, "luafv", 0x2A000, "plain"),
    ("wcifs.sys", D, "wcifs", 0x2C000, "plain"),
    ("storqosflt.sys", D, "storqosflt", 0x1C000, "plain"),
    ("lltdio.sys", D, "lltdio", 0x18000, "class:ndis.sys"),
    ("mslldp.sys", D, "MsLldp", 0x1C000, "class:ndis.sys"),
    ("rspndr.sys", D, "rspndr", 0x18000, "class:ndis.sys"),
    ("wanarp.sys", D, "wanarp", 0x1B000, "plain"),
    ("ndisuio.sys", D, "Ndisuio", 0x14000, "class:ndis.sys"),
    ("srvnet.sys", D, "srvnet", 0x52000, "plain"),
    ("srv2.sys", D, "srv2", 0xC8000, "plain"),
    ("mrxsmb.sys", D, "mrxsmb", 0x60000, "fs"),
    ("mrxsmb20.sys", D, "mrxsmb20", 0x45000, "fs"),
    ("bowser.sys", D, "bowser", 0x24000, "fs"),
    ("HTTP.sys", D, "HTTP", 0x16F000, "plain"),
    ("peauth.sys", D, "PEAUTH", 0xA7000, "plain"),
    ("tcpipreg.sys", D, "tcpipreg", 0x12000, "plain"),
    ("rassstp.sys", D, "RasSstp", 0x1B000, "class:ndis.sys"),
    ("NDProxy.sys", D, "NDProxy", 0x1A000, "plain"),
    ("AgileVpn.sys", D, "RasAgileVpn", 0x25000, "class:ndis.sys"),
    ("rasl2tp.sys", D, "Rasl2tp", 0x21000, "class:ndis.sys"),
    ("raspptp.sys", D, "PptpMiniport", 0x1D000, "class:ndis.sys"),
    ("raspppoe.sys", D, "RasPppoe", 0x1A000, "class:ndis.sys"),
    ("ndistapi.sys", D, "NdisTapi", 0xF000, "plain"),
    ("ndiswan.sys", D, "NdisWan", 0x37000, "class:ndis.sys"),
    ("WdNisDrv.sys", D, "WdNisDrv", 0x1C000, "plain"),
    ("mpsdrv.sys", D, "mpsdrv", 0x19000, "plain"),
    ("cldflt.sys", D, "CldFlt", 0x92000, "plain"),
    ("bindflt.sys", D, "bindflt", 0x2B000, "plain"),
    ("Ndu.sys", D, "Ndu", 0x27000, "plain"),
    ("acpitime.sys", D, "acpitime", 0xB000, "plain"),
    ("UEFI.sys", D, "UEFI", 0x12000, "class:Wdf01000.sys"),
    ("e1i63x64.sys", D, "e1iexpress", 0x87000, "class:ndis.sys"),
]

IRP = ["IRP_MJ_CREATE", "IRP_MJ_CREATE_NAMED_PIPE", "IRP_MJ_CLOSE", "IRP_MJ_READ", "IRP_MJ_WRITE",
       "IRP_MJ_QUERY_INFORMATION", "IRP_MJ_SET_INFORMATION", "IRP_MJ_QUERY_EA", "IRP_MJ_SET_EA",
       "IRP_MJ_FLUSH_BUFFERS", "IRP_MJ_QUERY_VOLUME_INFORMATION", "IRP_MJ_SET_VOLUME_INFORMATION",
       "IRP_MJ_DIRECTORY_CONTROL", "IRP_MJ_FILE_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CONTROL",
       "IRP_MJ_INTERNAL_DEVICE_CONTROL", "IRP_MJ_SHUTDOWN", "IRP_MJ_LOCK_CONTROL", "IRP_MJ_CLEANUP",
       "IRP_MJ_CREATE_MAILSLOT", "IRP_MJ_QUERY_SECURITY", "IRP_MJ_SET_SECURITY", "IRP_MJ_POWER",
       "IRP_MJ_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CHANGE", "IRP_MJ_QUERY_QUOTA", "IRP_MJ_SET_QUOTA"]
INVALID_REQUEST = "ntoskrnl.exe+0x1A2B30"  # the kernel's "invalid device request" routine


def layout():
    """Image bases, one after the other, page-aligned with gaps."""
    bases = {}
    addr = KERNEL_BASE
    for (name, _folder, _obj, size, _kind) in DRIVERS:
        bases[name.lower()] = addr
        addr += (size + 0x1FFFF) & ~0xFFFF
    return bases


def driver_records(bases):
    out = []
    objindex = 0
    for i, (name, folder, obj, size, kind) in enumerate(DRIVERS):
        rec = {"imagePath": folder + name, "imageBase": hx(bases[name.lower()]), "imageSize": hx(size),
               "handles": 0, "pointers": 1}
        own = name
        if obj is not None:
            objindex += 1
            fs = kind == "fs"
            rec["driverObject"] = hx(DRVOBJ_BASE + objindex * 0x1A0)
            rec["objType"] = 4 if not fs else 4
            rec["objFlags"] = hx(0x12 if not fs else 0x32)
            rec["objAttr"] = hx(0x10)
            rec["handles"] = 0
            rec["pointers"] = 3 + i % 7
            rec["objName"] = obj
            rec["objPath"] = ("\\FileSystem\\" if fs else "\\Driver\\") + obj
            off = 0x1000 + (i * 0x340) % (size // 4)
            rec["driverEntry"] = "%s+0x%X" % (own, size - 0x2000 + (i * 0x10) % 0x800)
            rec["driverUnload"] = "%s+0x%X" % (own, off + 0x200) if i % 5 else hx(0)
            if fs:
                rec["fastIoDispatch"] = "%s+0x%X" % (own, 0x1800 + (i * 0x40) % 0x400)
            target = kind.split(":", 1)[1] if kind.startswith("class:") else own
            dispatch = {}
            handled = [0, 2, 3, 4, 14, 15, 18, 22, 23] if target == own else [0, 2, 3, 4, 14, 15, 16, 18, 22, 23]
            if kind == "fs":
                handled = list(range(0, 27))
            for k in range(27):
                if k in handled:
                    base_off = 0x3000 if target == own else 0x5000 + (i % 9) * 0x100
                    dispatch[IRP[k]] = "%s+0x%X" % (target, base_off + 0x40 * k)
            rec["dispatchDefault"] = INVALID_REQUEST
            rec["dispatch"] = dispatch
        out.append(rec)
    return out


# The system's own driver objects, created by the kernel without an image of
# their own and without a service key: their routines lie in the kernel.
BUILTIN_DRIVERS = [
    # (object name, object directory, devices)
    ("PnpManager", "\\Driver\\", ["\\Device\\00000034", "\\Device\\00000035", None]),
    ("WMIxWDM", "\\Driver\\", ["\\Device\\WMIDataDevice", "\\Device\\WMIAdminDevice"]),
    ("RAW", "\\FileSystem\\", ["\\Device\\RawDisk", "\\Device\\RawCdRom", "\\Device\\RawTape"]),
    ("ACPI_HAL", "\\Driver\\", ["\\Device\\00000001"]),
    ("SoftwareDevice", "\\Driver\\", [None]),
    ("DeviceApi", "\\Driver\\", ["\\Device\\DeviceApi"]),
]
BUILTIN_DRVOBJ = 0xFFFF9A8C2F3E0000


def builtin_driver_records():
    out = []
    for i, (obj, folder, _devices) in enumerate(BUILTIN_DRIVERS):
        out.append({"driverObject": hx(BUILTIN_DRVOBJ + i * 0x1A0), "objType": 4, "objFlags": hx(0x12),
                    "objAttr": hx(0x10), "handles": 0, "pointers": 2 + i, "objName": obj, "objPath": folder + obj,
                    "serviceKey": False,
                    # Their start routine lies in the kernel's discarded start-up code, still inside its image.
                    "driverEntry": "ntoskrnl.exe+0x%X" % (0xA40000 + i * 0x1C0),
                    "dispatchDefault": INVALID_REQUEST,
                    "dispatch": {"IRP_MJ_CREATE": "ntoskrnl.exe+0x%X" % (0x2D4100 + i * 0x80),
                                 "IRP_MJ_SYSTEM_CONTROL": "ntoskrnl.exe+0x%X" % (0x2D4200 + i * 0x80),
                                 "IRP_MJ_POWER": "ntoskrnl.exe+0x%X" % (0x2D4300 + i * 0x80)}})
    return out


def builtin_device_records():
    out = []
    k = 0
    for i, (_obj, _folder, devices) in enumerate(BUILTIN_DRIVERS):
        for name in devices:
            dev = DEVOBJ_BASE + 0x80000 + k * 0x310
            rec = {"deviceObject": hx(dev), "deviceType": hx(0x22 if name else 0x1B), "objFlags": hx(0x50),
                   "objAttr": hx(0x100), "handles": 0, "pointers": 2 + k % 5,
                   "driverObject": hx(BUILTIN_DRVOBJ + i * 0x1A0), "attachedDevice": hx(0),
                   "deviceExtension": hx(dev + 0x150)}
            if name:
                rec["name"] = name
            out.append(rec)
            k += 1
    return out


def driver_object_of(name):
    index = 0
    for (n, _f, obj, _s, _k) in DRIVERS:
        if obj is not None:
            index += 1
            if n.lower() == name.lower():
                return DRVOBJ_BASE + index * 0x1A0
    raise KeyError(name)


DEVICES = [
    # (name, driver file, type, characteristics, dpc routine offset or None)
    ("\\Device\\HarddiskVolume1", "volmgr.sys", 0x07, 0x20000, None),
    ("\\Device\\HarddiskVolume2", "volmgr.sys", 0x07, 0x20000, None),
    ("\\Device\\HarddiskVolume3", "volmgr.sys", 0x07, 0x20000, None),
    ("\\Device\\Harddisk0\\DR0", "disk.sys", 0x07, 0x100, None),
    ("\\Device\\Ide\\IdePort0", "storahci.sys", 0x04, 0x100, 0x2A10),
    ("\\Device\\CdRom0", "cdrom.sys", 0x02, 0x101, None),
    ("\\Device\\Ntfs", "Ntfs.sys", 0x08, 0x0, None),
    ("\\Device\\FatCdrom", "fastfat.SYS", 0x03, 0x0, None),
    ("\\Device\\FatDisk", "fastfat.SYS", 0x08, 0x0, None),
    ("\\Device\\NamedPipe", "Npfs.SYS", 0x11, 0x0, None),
    ("\\Device\\Mailslot", "Msfs.SYS", 0x0C, 0x0, None),
    ("\\Device\\Mup", "mup.sys", 0x14, 0x40000, None),
    ("\\Device\\Null", "Null.SYS", 0x15, 0x100, None),
    ("\\Device\\Beep", "Beep.SYS", 0x01, 0x100, None),
    ("\\Device\\KeyboardClass0", "kbdclass.sys", 0x0B, 0x100, None),
    ("\\Device\\PointerClass0", "mouclass.sys", 0x0F, 0x100, None),
    ("\\Device\\KbdHid", "kbdhid.sys", 0x0B, 0x0, None),
    ("", "i8042prt.sys", 0x27, 0x0, 0x5C40),
    ("", "i8042prt.sys", 0x27, 0x0, 0x5C40),
    ("\\Device\\Tcp", "tcpip.sys", 0x12, 0x100, None),
    ("\\Device\\Tcp6", "tcpip.sys", 0x12, 0x100, None),
    ("\\Device\\Udp", "tcpip.sys", 0x12, 0x100, None),
    ("\\Device\\Udp6", "tcpip.sys", 0x12, 0x100, None),
    ("\\Device\\RawIp", "tcpip.sys", 0x12, 0x100, None),
    ("\\Device\\Ip", "tcpip.sys", 0x12, 0x100, None),
    ("\\Device\\Afd", "afd.sys", 0x12, 0x20000, None),
    ("\\Device\\NetBT_Tcpip_{6B29FC40-CA47-1067-B31D-00DD010662DA}", "netbt.sys", 0x12, 0x0, None),
    ("\\Device\\Netbios", "netbios.sys", 0x12, 0x100, None),
    ("\\Device\\Nsi", "nsiproxy.sys", 0x12, 0x100, None),
    ("\\Device\\KsecDD", "ksecdd.sys", 0x39, 0x100, None),
    ("\\Device\\CNG", "cng.sys", 0x39, 0x100, None),
    ("\\Device\\ACPI_ROOT_OBJECT", "ACPI.sys", 0x32, 0x0, None),
    ("", "ACPI.sys", 0x32, 0x0, None),
    ("", "ACPI.sys", 0x32, 0x0, None),
    ("\\Device\\NTPNP_PCI0000", "pci.sys", 0x2A, 0x100, None),
    ("\\Device\\NTPNP_PCI0001", "pci.sys", 0x2A, 0x100, None),
    ("\\Device\\NTPNP_PCI0002", "pci.sys", 0x2A, 0x100, None),
    ("\\Device\\Video0", "BasicDisplay.sys", 0x23, 0x100, 0x3380),
    ("\\Device\\DxgKrnl", "dxgkrnl.sys", 0x22, 0x100, None),
    ("\\Device\\MountPointManager", "mountmgr.sys", 0x4D, 0x0, None),
    ("\\Device\\VolMgrControl", "volmgr.sys", 0x38, 0x0, None),
    ("\\Device\\FileInfo", "fileinfo.sys", 0x22, 0x0, None),
    ("\\Device\\WdFilter", "WdFilter.sys", 0x22, 0x0, None),
    ("\\Device\\ConDrv", "condrv.sys", 0x50, 0x100, None),
    ("\\Device\\USBPDO-0", "USBXHCI.SYS", 0x22, 0x100, 0x7740),
    ("\\Device\\USBFDO-0", "USBXHCI.SYS", 0x22, 0x100, 0x7740),
    ("\\Device\\00000034", "usbhub3.sys", 0x22, 0x100, None),
    ("\\Device\\HidUsb", "hidusb.sys", 0x22, 0x0, None),
    ("\\Device\\Http\\ReqQueue", "HTTP.sys", 0x12, 0x0, None),
    ("\\Device\\Psched", "pacer.sys", 0x12, 0x100, None),
    ("\\Device\\WANARP", "wanarp.sys", 0x12, 0x100, None),
    ("\\Device\\NDProxy", "NDProxy.sys", 0x12, 0x100, None),
    ("\\Device\\{B3F2A9E1-5D7C-4F0B-9C42-8E6A1D3F7B20}", "e1i63x64.sys", 0x17, 0x100, 0x1D20),
    ("\\Device\\Beep2", "Beep.SYS", 0x01, 0x100, None),
    ("\\Device\\RdpBus", "rdpbus.sys", 0x2A, 0x0, None),
    ("\\Device\\Srv2", "srv2.sys", 0x14, 0x0, None),
    ("\\Device\\LanmanDatagramReceiver", "bowser.sys", 0x14, 0x0, None),
    ("\\Device\\CldFltController", "cldflt.sys", 0x22, 0x0, None),
    ("\\Device\\Vid", "Vid.sys", 0x22, 0x100, None),
    ("\\Device\\Tpm", "tbs.sys", 0x22, 0x100, None),
]


def device_records(bases):
    out = []
    for i, (name, drv, dtype, attr, dpc) in enumerate(DEVICES):
        dev = DEVOBJ_BASE + i * 0x310
        rec = {"deviceObject": hx(dev), "deviceType": hx(dtype), "objFlags": hx(0x2050 if i % 3 else 0x50),
               "objAttr": hx(attr), "handles": (i * 7) % 13, "pointers": 2 + i % 11,
               "driverObject": hx(driver_object_of(drv)),
               "attachedDevice": hx(DEVOBJ_BASE + (i + 1) * 0x310) if i % 4 == 3 else hx(0),
               "deviceExtension": hx(dev + 0x150)}
        if name:
            rec["name"] = name
        if dpc is not None:
            rec["dpcRoutine"] = "%s+0x%X" % (drv, dpc)
        out.append(rec)
    return out


def dpc_records():
    out = []
    for i, (name, drv, _t, _a, dpc) in enumerate(DEVICES):
        if dpc is None:
            continue
        out.append({"dpcObject": hx(DEVOBJ_BASE + i * 0x310 + 0xE0), "number": 0, "importance": 1, "type": 0,
                    "deviceObject": hx(DEVOBJ_BASE + i * 0x310), "deferredRoutine": "%s+0x%X" % (drv, dpc),
                    "deferredContext": hx(DEVOBJ_BASE + i * 0x310 + 0x150)})
    timers = [("ntoskrnl.exe", 0x2F1C0), ("ntoskrnl.exe", 0x11A40), ("ntoskrnl.exe", 0x3B7E0), ("tcpip.sys", 0x4A1C0),
              ("tcpip.sys", 0x4A3D0), ("ndis.sys", 0x1F2A0), ("afd.sys", 0x2C110), ("Ntfs.sys", 0x8E5C0),
              ("dxgkrnl.sys", 0x6A9F0), ("ACPI.sys", 0x17C80), ("HTTP.sys", 0x3D2A0), ("netbt.sys", 0x9A60),
              ("mrxsmb.sys", 0x1B4E0), ("srv2.sys", 0x22C10), ("intelppm.sys", 0x5B20), ("pdc.sys", 0xD0F0),
              ("storport.sys", 0x13A70), ("USBXHCI.SYS", 0x2E4C0), ("volsnap.sys", 0x1C6B0), ("WdFilter.sys", 0x2F480)]
    for i, (mod, off) in enumerate(timers):
        out.append({"dpcObject": hx(0xFFFF9A8C31A40000 + i * 0x40), "number": i % 4, "importance": 1 if i % 5 else 2,
                    "type": 0 if i % 6 else 1, "timer": hx(0xFFFF9A8C31A40000 + i * 0x40 - 0x40 + 0x40),
                    "deferredRoutine": "%s+0x%X" % (mod, off),
                    "deferredContext": hx(0xFFFF9A8C31B00000 + i * 0x100) if i % 3 else hx(0)})
    return out


ENDED_PROCESS = 0xFFFF9A8C36D0B080


def thread_records():
    out = []
    # A thread of a process that has ended while something still holds it:
    # the kernel's list keeps the process with its exit status (see
    # ENDED_PROCESS), the process list leaves it out.
    out.append({"threadObject": hx(0xFFFF9A8C36E1C080), "threadId": 9124, "processObject": hx(ENDED_PROCESS),
                "processId": 9100})
    system = 0xFFFF9A8C2F2A6040
    for i in range(24):
        out.append({"threadObject": hx(0xFFFF9A8C2F2B1080 + i * 0x5C0), "threadId": 8 + 4 * i,
                    "processObject": hx(system), "processId": 4})
    for cpu in range(2):
        out.append({"threadObject": hx(0xFFFFF80313127A00 + cpu * 0x1000), "threadId": 0,
                    "processObject": hx(0xFFFFF80313124A40), "processId": 0})
    return out


FILES = [
    "\\Windows\\System32\\config\\SYSTEM", "\\Windows\\System32\\config\\SOFTWARE",
    "\\Windows\\System32\\config\\SAM", "\\Windows\\System32\\config\\SECURITY",
    "\\Windows\\System32\\config\\DEFAULT", "\\Windows\\System32\\config\\SYSTEM.LOG1",
    "\\Windows\\System32\\config\\SOFTWARE.LOG1", "\\Windows\\ServiceProfiles\\LocalService\\NTUSER.DAT",
    "\\Windows\\System32\\wbem\\Repository\\OBJECTS.DATA", "\\Windows\\System32\\wbem\\Repository\\INDEX.BTR",
    "\\Windows\\System32\\winevt\\Logs\\System.evtx", "\\Windows\\System32\\winevt\\Logs\\Application.evtx",
    "\\Windows\\System32\\winevt\\Logs\\Security.evtx", "\\Windows\\System32\\ntdll.dll",
    "\\Windows\\System32\\kernel32.dll", "\\Windows\\System32\\KernelBase.dll", "\\Windows\\System32\\user32.dll",
    "\\Windows\\System32\\en-US\\KernelBase.dll.mui", "\\Windows\\Fonts\\segoeui.ttf", "\\Windows\\Fonts\\arial.ttf",
    "\\Windows\\explorer.exe", "\\Windows\\System32\\svchost.exe", "\\Windows\\System32\\catroot2\\edb.log",
    "\\SystemRoot\\System32\\Config\\DRIVERS", "\\SystemRoot\\System32\\Config\\BBI",
    "\\Device\\HarddiskVolume2\\pagefile.sys", "\\Device\\HarddiskVolume2\\swapfile.sys",
    "\\Device\\HarddiskVolume2\\$Extend\\$UsnJrnl:$J:$DATA", "\\Device\\NamedPipe\\lsass",
    "\\Device\\NamedPipe\\ntsvcs", "\\Device\\NamedPipe\\srvsvc", "\\Device\\Afd\\Endpoint",
    "\\Device\\KsecDD", "\\Device\\CNG", "\\Device\\DeviceApi", "\\Device\\ConDrv", "\\Device\\Nsi", "",
    "\\Windows\\System32\\LogFiles\\WMI\\RtBackup\\EtwRTDiagLog.etl",
    "\\ProgramData\\Microsoft\\Windows Defender\\Scans\\mpcache-2A7B.bin",
    # What folder listings never show, or what is no file of a listing:
    # NTFS's own files, a stream, a folder, a file deleted while open.
    "\\Device\\HarddiskVolume1\\$Mft", "\\Device\\HarddiskVolume1\\$LogFile",
    "\\Device\\HarddiskVolume1\\$Extend\\$RmMetadata\\$TxfLog\\$TxfLog.blf",
    "\\Device\\HarddiskVolume1\\users\\Public\\Downloads\\setup.exe:Zone.Identifier",
    "\\Device\\HarddiskVolume1\\windows\\system32", "\\Device\\HarddiskVolume1\\windows\\temp\\~DF1A2B.tmp",
]
# A name that fills the whole 512-unit field, sent without terminator.
_LONG_FOLDER = "\\Device\\HarddiskVolume2\\Users\\Public\\Documents\\Reports\\"
_LONG_STEM = "summary-" + "0123456789" * 44
FILES.append(_LONG_FOLDER + _LONG_STEM + "-" * (512 - len(_LONG_FOLDER) - len(_LONG_STEM) - 4) + ".txt")
assert len(FILES[-1]) == 512

TYPES = [
    ("Type", {}), ("Directory", {"CloseProcedure": 0x2C010, "DeleteProcedure": 0x2C160}),
    ("SymbolicLink", {"DeleteProcedure": 0x2C4A0, "ParseProcedure": 0x2C5F0}),
    ("Token", {"DeleteProcedure": 0x3A020}), ("Job", {"CloseProcedure": 0x3B110, "DeleteProcedure": 0x3B2A0}),
    ("Process", {"OpenProcedure": 0x41C80, "CloseProcedure": 0x41D30, "DeleteProcedure": 0x41E60}),
    ("Thread", {"OpenProcedure": 0x42A40, "CloseProcedure": 0x42B10, "DeleteProcedure": 0x42C50}),
    ("Partition", {"DeleteProcedure": 0x43020}), ("UserApcReserve", {}), ("IoCompletionReserve", {}),
    ("ActivityReference", {"DeleteProcedure": 0x43500}), ("PsSiloContextPaged", {}),
    ("PsSiloContextNonPaged", {}), ("DebugObject", {"CloseProcedure": 0x44100, "DeleteProcedure": 0x44280}),
    ("Event", {}), ("Mutant", {"DeleteProcedure": 0x44A30}), ("Callback", {"DeleteProcedure": 0x44C10}),
    ("Semaphore", {}), ("Timer", {"DeleteProcedure": 0x45050}), ("IRTimer", {"DeleteProcedure": 0x45210}),
    ("Profile", {"DeleteProcedure": 0x45420}), ("KeyedEvent", {}),
    ("WindowStation", {"OpenProcedure": 0x46010, "CloseProcedure": 0x46090, "DeleteProcedure": 0x46110,
                       "ParseProcedure": 0x46190, "OkayToCloseProcedure": 0x46210}),
    ("Desktop", {"OpenProcedure": 0x46290, "CloseProcedure": 0x46310, "DeleteProcedure": 0x46390,
                 "OkayToCloseProcedure": 0x46410}),
    ("Composition", {"OpenProcedure": 0x46490, "CloseProcedure": 0x46510, "DeleteProcedure": 0x46590}),
    ("RawInputManager", {"OpenProcedure": 0x46610, "CloseProcedure": 0x46690, "DeleteProcedure": 0x46710}),
    ("CoreMessaging", {"OpenProcedure": 0x46790, "CloseProcedure": 0x46810, "DeleteProcedure": 0x46890}),
    ("TpWorkerFactory", {"CloseProcedure": 0x47010, "DeleteProcedure": 0x47140}),
    ("Adapter", {}), ("Controller", {}),
    ("Device", {"DeleteProcedure": 0x48020, "ParseProcedure": 0x48190, "SecurityProcedure": 0x48400}),
    ("Driver", {"DeleteProcedure": 0x48750}),
    ("IoCompletion", {"CloseProcedure": 0x48900, "DeleteProcedure": 0x48A20}), ("WaitCompletionPacket", {}),
    ("File", {"CloseProcedure": 0x49010, "DeleteProcedure": 0x49300, "ParseProcedure": 0x49850,
              "SecurityProcedure": 0x49C40, "QueryNameProcedure": 0x4A010}),
    ("TmTm", {"DeleteProcedure": ("tm.sys", 0x3020)}), ("TmTx", {"DeleteProcedure": ("tm.sys", 0x3480)}),
    ("TmRm", {"DeleteProcedure": ("tm.sys", 0x3810)}), ("TmEn", {"DeleteProcedure": ("tm.sys", 0x3B40)}),
    ("Section", {"CloseProcedure": 0x4B010, "DeleteProcedure": 0x4B120}), ("Session", {"DeleteProcedure": 0x4B500}),
    ("Key", {"CloseProcedure": 0x4C010, "DeleteProcedure": 0x4C200, "ParseProcedure": 0x4C5A0,
             "SecurityProcedure": 0x4CA00, "QueryNameProcedure": 0x4CD10}),
    ("RegistryTransaction", {"CloseProcedure": 0x4D010, "DeleteProcedure": 0x4D110}),
    ("ALPC Port", {"OpenProcedure": 0x4E010, "CloseProcedure": 0x4E200, "DeleteProcedure": 0x4E3F0}),
    ("EnergyTracker", {"DeleteProcedure": 0x4F010}), ("PowerRequest", {"CloseProcedure": 0x4F210}),
    ("WmiGuid", {"CloseProcedure": 0x4F410, "DeleteProcedure": 0x4F530, "SecurityProcedure": 0x4F660}),
    ("EtwRegistration", {"CloseProcedure": 0x50010, "DeleteProcedure": 0x50140}),
    ("EtwSessionDemuxEntry", {}), ("EtwConsumer", {"CloseProcedure": 0x50410, "DeleteProcedure": 0x50520}),
    ("DmaAdapter", {}), ("PcwObject", {"DeleteProcedure": ("pcw.sys", 0x2A10)}),
    ("FilterConnectionPort", {"CloseProcedure": ("FLTMGR.SYS", 0x3C810), "DeleteProcedure": ("FLTMGR.SYS", 0x3C950)}),
    ("FilterCommunicationPort", {"CloseProcedure": ("FLTMGR.SYS", 0x3CA90), "DeleteProcedure": ("FLTMGR.SYS", 0x3CBE0)}),
    ("NdisCmState", {}), ("DxgkSharedResource", {"DeleteProcedure": ("dxgkrnl.sys", 0x1A5E0)}),
    ("DxgkSharedSyncObject", {"DeleteProcedure": ("dxgkrnl.sys", 0x1A720)}),
    ("DxgkSharedSwapChainObject", {"DeleteProcedure": ("dxgkrnl.sys", 0x1A890)}),
    ("VRegConfigurationContext", {"DeleteProcedure": 0x51010}),
]

SECURITY_DEFAULT = 0x7A3E0  # the kernel's default security method


def type_records():
    out = []
    for i, (name, procs) in enumerate(TYPES):
        rec = {"name": name, "handles": (i * 37) % 900, "pointers": (i * 53) % 1900 + 40}
        if "SecurityProcedure" not in procs:
            rec["SecurityProcedure"] = "ntoskrnl.exe+0x%X" % SECURITY_DEFAULT
        for key, val in procs.items():
            mod, off = val if isinstance(val, tuple) else ("ntoskrnl.exe", val)
            rec[key] = "%s+0x%X" % (mod, off)
        out.append(rec)
    return out


# Wine's own service programs run from images without version information
# (on the Windows machine described here, the system's programs carry the
# maker's version texts) or have no counterpart on Windows at all. They stay
# in the program's process snapshot but are left out of the kernel's lists,
# so that the reports describe the simulated machine rather than Wine.
WINE_SERVICE_PROGRAMS = ["svchost.exe", "rpcss.exe", "plugplay.exe", "winedevice.exe"]
# Wine's service manager stands for a process started between the kernel's
# process list and its thread list: absent from the first, its threads in the
# second, and in the snapshot the program takes after the thread list.
STARTED_BETWEEN = ["services.exe"]


def machine(description):
    bases = layout()
    return {
        "description": description,
        "driverVersion": 768,
        "drivers": driver_records(bases) + builtin_driver_records(),
        "devices": device_records(bases) + builtin_device_records(),
        "dpcs": dpc_records(),
        "processes": {"mirrorLive": True, "threadsPerLiveProcess": 3, "exclude": WINE_SERVICE_PROGRAMS,
                      "startedBetween": STARTED_BETWEEN,
                      "extra": [{"processObject": hx(ENDED_PROCESS), "processId": 9100, "exitStatus": 0,
                                 "objFlags": hx(0), "objAttr": hx(0), "handles": 0, "pointers": 1,
                                 "imagePath": "\\Device\\HarddiskVolume1\\Windows\\System32\\dllhost.exe",
                                 "recordedName": "dllhost.exe"}]},
        # The shipping program is 32-bit: on this 64-bit machine the system's
        # module list reaches it with the low half of each base only.
        "loadedModules": {"lowHalves": True},
        "threads": thread_records(),
        "files": FILES,
        "objectTypes": type_records(),
        "routines": {"default": {"module": "ntoskrnl.exe", "zeroSelectorModule": "hal.dll", "offset": "0x1000",
                                 "serviceTable": "entry"},
                     "names": {}},
    }


def plant_rootkit(m, driver="oxalune.sys", agent_path="\\Device\\HarddiskVolume1\\ProgramData\\Oxalune\\oxasvc.exe",
                  agent_name="oxasvc.exe"):
    """One rootkit, all names invented: the driver oxalune.sys and its agent."""
    obj = driver[:-4]
    m["drivers"].append({
        "driverObject": hx(DRVOBJ_BASE + 0x9F00), "objType": 4, "objFlags": hx(0x12), "objAttr": hx(0x10),
        "handles": 0, "pointers": 2, "objName": obj, "objPath": "\\Driver\\" + obj,
        "imagePath": "\\SystemRoot\\System32\\drivers\\" + driver, "imageBase": hx(0xFFFFF8031F3A0000),
        "imageSize": hx(0xE000), "driverEntry": driver + "+0xB010", "driverUnload": hx(0),
        "dispatchDefault": driver + "+0x1200"})
    # Overwrites the network stack's device-control entry.
    for d in m["drivers"]:
        if d.get("imagePath", "").lower().endswith("\\tcpip.sys"):
            d["dispatch"]["IRP_MJ_DEVICE_CONTROL"] = driver + "+0x2340"
    # Hooks three system services through the service table.
    m["routines"]["names"] = {
        "NtOpenProcess": {"entry": "ntoskrnl.exe+0x5C8A10", "serviceTable": driver + "+0x3010"},
        "NtQuerySystemInformation": {"entry": "ntoskrnl.exe+0x5E1230", "serviceTable": driver + "+0x3240"},
        "NtEnumerateValueKey": {"entry": "ntoskrnl.exe+0x5F07C0", "serviceTable": driver + "+0x3470"},
    }
    # The Process type's OpenProcedure leads into the driver.
    for t in m["objectTypes"]:
        if t["name"] == "Process":
            t["OpenProcedure"] = driver + "+0x4120"
    # The agent: hidden from the process snapshot.
    agent = 0xFFFF9A8C35D7E080
    m["processes"]["extra"] += [{
        "processObject": hx(agent), "processId": 7316, "exitStatus": 259, "objFlags": hx(0), "objAttr": hx(0),
        "handles": 212, "pointers": 6931,
        "imagePath": agent_path, "recordedName": agent_name}]
    m["threads"] += [{"threadObject": hx(agent + 0x3A000 + k * 0x600), "threadId": 7320 + 4 * k,
                      "processObject": hx(agent), "processId": 7316} for k in range(3)]
    # A process that reports a false name: the desktop shell shows up in the
    # kernel as a svchost.exe outside the system folder.
    m["processes"]["overrides"] = [{
        "image": "explorer.exe", "imagePath": "\\Device\\HarddiskVolume1\\Users\\Public\\svchost.exe",
        "recordedName": "svchost.exe"}]
    return m


MAPPED = 0xFFFFB20C4A7E0000          # memory no module owns: the mapped driver's code
MAPPED_DRVOBJ = 0xFFFFB20C4A5F0E30   # its driver object, taken out of the driver list
UNLINKED_PROCESS = 0xFFFFB20C4B1D2080


def plant_mapped_rootkit(m):
    """A second rootkit of today's kind, all names invented: "virelle", a
    driver mapped into the kernel without the system's loader, so it owns no
    module; its boot driver vrlboot.sys unlinked from the system's module list
    with its service key deleted; its host process unlinked from the process
    list; and its files hidden from folder listings."""
    # Code in no module, reached from a driver's dispatch slot, an object
    # type's callout, a timer and a device.
    for d in m["drivers"]:
        if d.get("imagePath", "").lower().endswith("\\null.sys"):
            d["dispatch"]["IRP_MJ_DEVICE_CONTROL"] = hx(MAPPED + 0x1230)
    for t in m["objectTypes"]:
        if t["name"] == "Device":
            t["ParseProcedure"] = hx(MAPPED + 0x1480)
    m["dpcs"].append({"dpcObject": hx(MAPPED + 0x9C0), "number": 0, "importance": 1, "type": 0,
                      "timer": hx(MAPPED + 0x980), "deferredRoutine": hx(MAPPED + 0x1600),
                      "deferredContext": hx(MAPPED + 0xA00)})
    # Its driver object owns a device while the driver list does not hold it.
    m["devices"].append({"deviceObject": hx(MAPPED + 0x2000), "deviceType": hx(0x22), "objFlags": hx(0x50),
                         "objAttr": hx(0x100), "handles": 1, "pointers": 3, "driverObject": hx(MAPPED_DRVOBJ),
                         "attachedDevice": hx(0), "deviceExtension": hx(MAPPED + 0x2150), "name": "\\Device\\vrlctl",
                         "dpcRoutine": hx(MAPPED + 0x1700)})
    # The boot driver that mapped it: loaded, unlinked from the system's
    # module list, its service key deleted.
    m["drivers"].append({
        "driverObject": hx(DRVOBJ_BASE + 0xA0A0), "objType": 4, "objFlags": hx(0x12), "objAttr": hx(0x10),
        "handles": 0, "pointers": 2, "objName": "vrlboot", "objPath": "\\Driver\\vrlboot", "serviceKey": False,
        "imagePath": "\\SystemRoot\\System32\\drivers\\vrlboot.sys", "imageBase": hx(0xFFFFF8031F500000),
        "imageSize": hx(0x9000), "driverEntry": "vrlboot.sys+0x7010", "driverUnload": hx(0),
        "dispatchDefault": "vrlboot.sys+0x1100"})
    m["loadedModules"]["unlisted"] = ["vrlboot.sys"]
    # Its host process, unlinked from the kernel's process list; its threads run.
    m["threads"] += [{"threadObject": hx(UNLINKED_PROCESS + 0x41000 + k * 0x600), "threadId": 6664 + 4 * k,
                      "processObject": hx(UNLINKED_PROCESS), "processId": 6660} for k in range(3)]
    # Its host's file is open and hidden from the listing of its folder.
    m["files"].append("\\Device\\HarddiskVolume1\\ProgramData\\Virelle\\vrlhost.exe")
    m["hiddenFiles"] = ["C:\\ProgramData\\Virelle\\vrlhost.exe"]
    return m


def plant_known_driver(m):
    """A known vulnerable driver, names invented: ocdiag64.sys, an overclocking
    diagnostics driver that the scenario's own list (demo-known-drivers.csv)
    names by the hashes of the file the demo's prefix holds for it (made by
    tests/fixtures/make_pe.py --preset demo-known-driver). A legitimate driver
    in every other respect."""
    size = 0x6000
    m["drivers"].append({
        "driverObject": hx(DRVOBJ_BASE + 0xA240), "objType": 4, "objFlags": hx(0x12), "objAttr": hx(0x10),
        "handles": 0, "pointers": 3, "objName": "ocdiag64", "objPath": "\\Driver\\ocdiag64",
        "imagePath": "\\SystemRoot\\System32\\drivers\\ocdiag64.sys", "imageBase": hx(0xFFFFF8031F540000),
        "imageSize": hx(size), "driverEntry": "ocdiag64.sys+0x5010", "driverUnload": "ocdiag64.sys+0x1080",
        "dispatchDefault": INVALID_REQUEST,
        "dispatch": {"IRP_MJ_CREATE": "ocdiag64.sys+0x1100", "IRP_MJ_CLOSE": "ocdiag64.sys+0x1100",
                     "IRP_MJ_DEVICE_CONTROL": "ocdiag64.sys+0x1200"}})
    m["knownDriverList"] = "demo-known-drivers.csv"
    return m


def plant_lookalikes(m):
    """What looks like a hidden thing on a clean machine and is not, as far as
    a scenario can model it: a USB driver loaded between the driver list and
    the device list (its device and timer seem to belong to a hidden driver
    and to lie outside every module until the lists are read again), a tool's
    driver unloaded right after the driver list (missing from the system's
    module list), a process that started after the process list and ended
    before the second reading, and a driver whose base has a low half of 0
    (the list's low halves cannot tell it from no base)."""
    def driver(name, obj, base, size, index):
        return {"driverObject": hx(DRVOBJ_BASE + 0xB000 + index * 0x1A0), "objType": 4, "objFlags": hx(0x12),
                "objAttr": hx(0x10), "handles": 0, "pointers": 3, "objName": obj, "objPath": "\\Driver\\" + obj,
                "imagePath": "\\SystemRoot\\System32\\drivers\\" + name, "imageBase": hx(base),
                "imageSize": hx(size), "driverEntry": "%s+0x%X" % (name, size - 0x1000),
                "driverUnload": "%s+0x1080" % name, "dispatchDefault": INVALID_REQUEST,
                "dispatch": {"IRP_MJ_CREATE": "%s+0x1100" % name, "IRP_MJ_CLOSE": "%s+0x1100" % name,
                             "IRP_MJ_DEVICE_CONTROL": "%s+0x1200" % name}}
    m["drivers"].append(driver("usbcam2.sys", "usbcam2", 0xFFFFF80321000000, 0x12000, 0))
    m["drivers"].append(driver("hwprobe64.sys", "hwprobe64", 0xFFFFF80322000000, 0x8000, 1))
    m["drivers"].append(driver("roundbase.sys", "roundbase", 0xFFFFF80400000000, 0x9000, 2))
    device = DEVOBJ_BASE + 0x40000
    m["devices"].append({"deviceObject": hx(device), "deviceType": hx(0x22), "objFlags": hx(0x2050),
                         "objAttr": hx(0x20000), "handles": 1, "pointers": 4,
                         "driverObject": hx(DRVOBJ_BASE + 0xB000), "attachedDevice": hx(0),
                         "deviceExtension": hx(device + 0x150), "name": "\\Device\\UsbCam2-0",
                         "dpcRoutine": "usbcam2.sys+0x2100"})
    m["dpcs"].append({"dpcObject": hx(device + 0xE0), "number": 0, "importance": 1, "type": 0,
                      "deviceObject": hx(device), "deferredRoutine": "usbcam2.sys+0x2100",
                      "deferredContext": hx(device + 0x150)})
    brief = 0xFFFF9A8C37A00080
    for k in range(2):
        m["threads"].append({"threadObject": hx(brief + 0x400 + 0x5C0 * k), "threadId": 65004 + 4 * k,
                             "processObject": hx(brief), "processId": 65000})
    m["betweenReadings"] = {"loadedDrivers": ["usbcam2.sys"], "unloadedDrivers": ["hwprobe64.sys"],
                            "endedProcesses": [65000]}
    return m


# Names as hostile to CSV, JSON and HTML as a system can give them: commas,
# quotes, line breaks, markup characters, Latin, CJK and a character beyond
# the BMP (a surrogate pair in the replies). No "+", which the address form
# "file+0x..." of this format uses.
HOSTILE_DRIVER = "ox,\"al\"\r\nune <\u00e9\u20ac\u4e2d\U0001F600>.sys"
HOSTILE_AGENT = "svc, \"agent\"\n\u00fc\u4e2d\U0001F600.exe"
HOSTILE_TYPE = "Type, \"q\"\nx&\u00c5\U0001F600"


def plant_hostile(m):
    plant_rootkit(m, driver=HOSTILE_DRIVER,
                  agent_path="\\Device\\HarddiskVolume1\\ProgramData\\A,\"b\"\r\nc\u00e9\\" + HOSTILE_AGENT,
                  agent_name=HOSTILE_AGENT)
    # A second hooked object type of its own, with a name of the same kind.
    m["objectTypes"].append({"name": HOSTILE_TYPE, "handles": 3, "pointers": 40,
                             "OpenProcedure": HOSTILE_DRIVER + "+0x4200",
                             "SecurityProcedure": "ntoskrnl.exe+0x%X" % SECURITY_DEFAULT})
    return m


def write(name, data):
    with open(os.path.join(OUT, name), "w", newline="\n") as f:
        json.dump(data, f, indent=1)
        f.write("\n")


write("clean.json", plant_lookalikes(machine(
    "A 64-bit Windows 10 machine with nothing suspicious, and what looks suspicious for a moment: a USB driver "
    "loaded while the lists were read, a tool's driver unloaded meanwhile, a process that started and ended, and "
    "a driver whose base has a low half of 0.")))
write("demo.json", plant_known_driver(plant_mapped_rootkit(plant_rootkit(machine(
    "The clean machine with two rootkits planted. oxalune.sys hooks NtOpenProcess, NtQuerySystemInformation "
    "and NtEnumerateValueKey through the service table, overwrites the IRP_MJ_DEVICE_CONTROL entry of "
    "tcpip.sys and the OpenProcedure of the Process type; its agent oxasvc.exe is hidden, and explorer.exe "
    "reports itself as svchost.exe. virelle is mapped into the kernel and owns no module: its code is reached "
    "from the IRP_MJ_DEVICE_CONTROL entry of Null.SYS, the ParseProcedure of the Device type, a timer and its "
    "device \\Device\\vrlctl, whose driver object is missing from the driver list; its boot driver vrlboot.sys "
    "is unlinked from the system's module list and has no service key; its host process (pid 6660) is unlinked "
    "from the process list, and its file vrlhost.exe is hidden from folder listings. ocdiag64.sys, a legitimate "
    "overclocking diagnostics driver, is on the scenario's list of known vulnerable drivers "
    "(demo-known-drivers.csv).")))))
write("hostile-names.json", plant_hostile(machine(
    "The demo's rootkit under hostile names: its driver, its hidden agent and a second hooked object type carry "
    "commas, quotes, line breaks, markup characters and characters outside the ANSI code page and the BMP.")))
