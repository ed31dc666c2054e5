#include "qorStandard.h"

#include <unordered_set>

#include "qorNameFolding.h"
#include "qorStrings.h"

namespace {

// Windows' own driver files. Some names stand twice, next to each other.
constexpr std::array<const wchar_t*, kQorStandardDriverCount> kStandardDriverNames = {
    L"1394bus.sys", L"1394ohci.sys", L"acpi.sys", L"acpiec.sys", L"acpiex.sys", L"acpipagr.sys",
    L"acpipmi.sys", L"acpitime.sys", L"aec.sys", L"afd.sys", L"agilevpn.sys", L"agp440.sys", L"agp440.sys",
    L"ahcache.sys", L"amdide.sys", L"amdk6.sys", L"amdk7.sys", L"amdk8.sys", L"amdppm.sys", L"appid.sys",
    L"asyncmac.sys", L"atapi.sys", L"ataport.sys", L"atmarpc.sys", L"atmarps.sys", L"atmepvc.sys",
    L"atmlane.sys", L"atmuni.sys", L"audstub.sys", L"basicdisplay.sys", L"basicrender.sys", L"battc.sys",
    L"bdasup.sys", L"beep.sys", L"bowser.sys", L"bridge.sys", L"btampm.sys", L"bthavrcptg.sys",
    L"bthenum.sys", L"bthhfenum.sys", L"bthhfhid.sys", L"bthmodem.sys", L"bthpan.sys", L"bthport.sys",
    L"bthusb.sys", L"buslogic.sys", L"buttonconverter.sys", L"capimg.sys", L"cbidf2k.sys", L"cdaudio.sys",
    L"cdfs.sys", L"cdrom.sys", L"cea.sys", L"circlass.sys", L"class2.sys", L"classpnp.sys", L"classpnp.sys",
    L"clfs.sys", L"clipsp.sys", L"clusdisk.sys", L"clusnet.sys", L"cmbatt.sys", L"cmbatt.sys",
    L"cmimcext.sys", L"cng.sys", L"cnghwassist.sys", L"compbatt.sys", L"compositebus.sys", L"condrv.sys",
    L"crashdmp.sys", L"crcdisk.sys", L"crusoe.sys", L"csc.sys", L"dam.sys", L"dfs.sys", L"dfsc.sys",
    L"disk.sys", L"diskdump.sys", L"diskdump.sys", L"diskperf.sys", L"dlc.sys", L"dmboot.sys", L"dmio.sys",
    L"dmload.sys", L"dmpusbstor.sys", L"dmusic.sys", L"dmvsc.sys", L"drmk.sys", L"drmkaud.sys", L"dt",
    L"dumpata.sys", L"dumpata.sys", L"dumpfve.sys", L"dumpsd.sys", L"dxapi.sys", L"dxg.sys", L"dxgkrnl.sys",
    L"dxgmms1.sys", L"dxgmms2.sys", L"dxgthk.sys", L"ecache.sys", L"efs.sys", L"ehstorclass.sys",
    L"ehstortcgdrv.sys", L"errdev.sys", L"es1371mp.sys", L"exfat.sys", L"fastfat.sys", L"fcvsc.sys",
    L"fdc.sys", L"filecrypt.sys", L"fileinfo.sys", L"filetrace.sys", L"fips.sys", L"flpydisk.sys",
    L"fltmgr.sys", L"fltmgr.sys", L"fsdepends.sys", L"fsvga.sys", L"fs_rec.sys", L"ftdisk.sys", L"fvevol.sys",
    L"fwpkclnt.sys", L"fwpkclnt.sys", L"fxppm.sys", L"gagp30kx.sys", L"gagp30kx.sys", L"gameenum.sys",
    L"genericusbfnclass.sys", L"gpuenergydrv.sys", L"hdaudbus.sys", L"hdaudio.sys", L"hdaudio.sys",
    L"hidbatt.sys", L"hidbth.sys", L"hidclass.sys", L"hidi2c.sys", L"hidinterrupt.sys", L"hidir.sys",
    L"hidparse.sys", L"hidusb.sys", L"http.sys", L"hwpolicy.sys", L"hyperkbd.sys", L"hypervideo.sys",
    L"i2omgmt.sys", L"i2omp.sys", L"i8042prt.sys", L"imapi.sys", L"intelide.sys", L"intelpep.sys",
    L"intelppm.sys", L"ioqos.sys", L"ip6fw.sys", L"ipfltdrv.sys", L"ipinip.sys", L"ipmidrv.sys",
    L"ipmidrv.sys", L"ipnat.sys", L"ipsec.sys", L"irda.sys", L"irenum.sys", L"irsir.sys", L"isapnp.sys",
    L"kbdclass.sys", L"kbdhid.sys", L"kbldfltr.sys", L"kdnic.sys", L"kmixer.sys", L"ks.sys", L"ksecdd.sys",
    L"ksecpkg.sys", L"ksthunk.sys", L"lltdio.sys", L"luafv.sys", L"mcd.sys", L"mf.sys", L"mmcss.sys",
    L"mnmdd.sys", L"modem.sys", L"monitor.sys", L"mouclass.sys", L"mouhid.sys", L"mountmgr.sys", L"mpio.sys",
    L"mpsdrv.sys", L"mqac.sys", L"mrxdav.sys", L"mrxsmb.sys", L"mrxsmb10.sys", L"mrxsmb20.sys", L"msahci.sys",
    L"msdsm.sys", L"msfs.sys", L"msgpc.sys", L"msgpioclx.sys", L"msgpiowin32.sys", L"mshidkmdf.sys",
    L"mshidumdf.sys", L"msircomm.sys", L"msisadrv.sys", L"msiscsi.sys", L"mskssrv.sys", L"mslldp.sys",
    L"mspclock.sys", L"mspqm.sys", L"msrpc.sys", L"mssmbios.sys", L"mstee.sys", L"mtconfig.sys", L"mup.sys",
    L"nbf.sys", L"ndis.sys", L"ndiscap.sys", L"ndisimplatform.sys", L"ndistapi.sys", L"ndisuio.sys",
    L"ndisvirtualbus.sys", L"ndiswan.sys", L"ndproxy.sys", L"ndu.sys", L"netbios.sys", L"netbt.sys",
    L"netdtect.sys", L"netio.sys", L"netvsc.sys", L"netvsc63.sys", L"nmnt.sys", L"npfs.sys", L"npsvctrig.sys",
    L"nsiproxy.sys", L"ntfs.sys", L"ntosext.sys", L"null.sys", L"nv_agp.sys", L"nv_agp.sys", L"nwifi.sys",
    L"nwlnkflt.sys", L"nwlnkfwd.sys", L"nwlnkipx.sys", L"nwlnknb.sys", L"nwlnkspx.sys", L"nwrdr.sys",
    L"ohci1394.sys", L"oprghdlr.sys", L"p3.sys", L"pacer.sys", L"parallel.sys", L"parport.sys",
    L"partmgr.sys", L"parvdm.sys", L"pci.sys", L"pciide.sys", L"pciidex.sys", L"pcmcia.sys", L"pcw.sys",
    L"pdc.sys", L"peauth.sys", L"peauth.sys", L"portcls.sys", L"processr.sys", L"psched.sys", L"qwavedrv.sys",
    L"rasacd.sys", L"rasirda.sys", L"rasl2tp.sys", L"raspppoe.sys", L"raspptp.sys", L"raspti.sys",
    L"rassstp.sys", L"rawwan.sys", L"rca.sys", L"rdbss.sys", L"rdpbus.sys", L"rdpcdd.sys", L"rdpdr.sys",
    L"rdpencdd.sys", L"rdpvideominiport.sys", L"rdpwd.sys", L"rdyboost.sys", L"redbook.sys", L"refs.sys",
    L"refsv1.sys", L"rfcomm.sys", L"rmcast.sys", L"rndismp.sys", L"rndismp.sys", L"rndismpx.sys",
    L"rootmdm.sys", L"rspndr.sys", L"sacdrv.sys", L"sbp2port.sys", L"scfilter.sys", L"scsiport.sys",
    L"sdbus.sys", L"sdport.sys", L"sdstor.sys", L"sercx.sys", L"sercx2.sys", L"serenum.sys", L"serial.sys",
    L"sermouse.sys", L"sffdisk.sys", L"sffp_mmc.sys", L"sffp_sd.sys", L"sfloppy.sys", L"sfmatalk.sys",
    L"sfmsrv.sys", L"smb.sys", L"smclib.sys", L"sonydcam.sys", L"spaceport.sys", L"spbcx.sys", L"spldr.sys",
    L"splitter.sys", L"spsys.sys", L"srv.sys", L"srv2.sys", L"srvnet.sys", L"std.txt", L"storahci.sys",
    L"stornvme.sys", L"storport.sys", L"storqosflt.sys", L"storufs.sys", L"storvsc.sys", L"storvsp.sys",
    L"stream.sys", L"streams.sys", L"swenum.sys", L"swmidi.sys", L"synth3dvsc.sys", L"sysaudio.sys",
    L"tape.sys", L"tbs.sys", L"tcpip.sys", L"tcpip6.sys", L"tcpipreg.sys", L"tdi.sys", L"tdpipe.sys",
    L"tdtcp.sys", L"tdx.sys", L"termdd.sys", L"terminpt.sys", L"tm.sys", L"tosdvd.sys", L"tpm.sys",
    L"tssecsrv.sys", L"tsusbflt.sys", L"tsusbgd.sys", L"tunmp.sys", L"tunnel.sys", L"uagp35.sys",
    L"uagp35.sys", L"uaspstor.sys", L"ucmcx.sys", L"ucmucsi.sys", L"ucx01000.sys", L"udfs.sys", L"uefi.sys",
    L"ufx01000.sys", L"ufxchipidea.sys", L"ufxsynopsys.sys", L"uhcd.sys", L"uliagpkx.sys", L"uliagpkx.sys",
    L"umbus.sys", L"umpass.sys", L"update.sys", L"urschipidea.sys", L"urscx01000.sys", L"urssynopsys.sys",
    L"usb8023.sys", L"usb8023x.sys", L"usbaudio.sys", L"usbaudio.sys", L"usbcamd.sys", L"usbcamd2.sys",
    L"usbcamd2.sys", L"usbccgp.sys", L"usbccid.sys", L"usbcir.sys", L"usbd.sys", L"usbehci.sys",
    L"usbhub.sys", L"usbhub20.sys", L"usbhub3.sys", L"usbintel.sys", L"usbohci.sys", L"usbport.sys",
    L"usbprint.sys", L"usbrpm.sys", L"usbscan.sys", L"usbser.sys", L"usbstor.sys", L"usbstor.sys",
    L"usbuhci.sys", L"usbvideo.sys", L"usbxhci.sys", L"vdrvroot.sys", L"verifierext.sys", L"vga.sys",
    L"vgapnp.sys", L"vhdmp.sys", L"vhf.sys", L"vid.sys", L"videoprt.sys", L"vmbkmcl.sys", L"vmbkmclr.sys",
    L"vmbus.sys", L"vmbushid.sys", L"vmbusr.sys", L"vmgencounter.sys", L"vms3cap.sys", L"vmstorfl.sys",
    L"volmgr.sys", L"volmgrx.sys", L"volsnap.sys", L"vpci.sys", L"vpcivsp.sys", L"vwifibus.sys",
    L"vwififlt.sys", L"vwifimp.sys", L"wacompen.sys", L"wanarp.sys", L"watchdog.sys", L"wd.sys",
    L"wdboot.sys", L"wdf01000.sys", L"wdf01000.sys", L"wdfilter.sys", L"wdfldr.sys", L"wdfldr.sys",
    L"wdiwifi.sys", L"wdmaud.sys", L"wdnisdrv.sys", L"werkernel.sys", L"wfplwfs.sys", L"wimmount.sys",
    L"windowstrustedrt.sys", L"windowstrustedrtproxy.sys", L"winhv.sys", L"winhvr.sys", L"winusb.sys",
    L"wlbs.sys", L"wmiacpi.sys", L"wmilib.sys", L"wof.sys", L"wpcfltr.sys", L"wpdupfltr.sys", L"wpdusb.sys",
    L"wpprecorder.sys", L"ws2ifsl.sys", L"wudfpf.sys", L"wudfpf.sys", L"wudfrd.sys", L"wudfrd.sys",
    L"xboxgip.sys", L"xinputhid.sys",
};

bool OneOf(const std::wstring& lower, std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* n : names)
    if (lower == n) return true;
  return false;
}

// The part after the last folder separator ("\" or ":").
std::wstring_view FilePart(std::wstring_view name) {
  const size_t p = name.find_last_of(L"\\:");
  return p == std::wstring_view::npos ? name : name.substr(p + 1);
}

}  // namespace

const std::array<const wchar_t*, kQorStandardDriverCount>& StandardDriverNames() { return kStandardDriverNames; }

bool IsStandardDriverName(std::wstring_view fileName) {
  // Built once: an exact match of the lower-cased name against the table.
  static const std::unordered_set<std::wstring> names(kStandardDriverNames.begin(), kStandardDriverNames.end());
  return names.count(QorLowerCase(fileName)) != 0;
}

bool IsDefaultKernelModule(std::wstring_view fileName) {
  return OneOf(QorLowerCase(fileName), {L"ntoskrnl.exe", L"ntkrnlpa.exe", L"ntkrnlmp.exe", L"hal.dll", L"halacpi.dll",
                                        L"halmacpi.dll", L"pcw.sys", L"tm.sys", L"dxgkrnl.sys"});
}

bool IsFltMgr(std::wstring_view fileName) { return QorLowerCase(fileName) == L"fltmgr.sys"; }

bool isStandardMSorVmWareModule(std::wstring_view fileName, const std::wstring& systemDir,
                                const TQorStandardProbe& probe) {
  const std::wstring name = QorLowerCase(fileName);
  if (OneOf(name, {L"ntoskrnl.exe", L"ntkrnlpa.exe", L"ntkrnlmp.exe", L"hal.dll", L"halacpi.dll", L"halmacpi.dll",
                   L"ndis.sys", L"win32k.sys"}))
    return true;
  if (name == QorLowerCase(L"qorKelvaro32.sys") || name == QorLowerCase(L"qorKelvaro64.sys")) return true;
  if (name == L"memory compression") return true;
  if (IsStandardDriverName(name)) return true;
  const std::wstring path = systemDir + L"\\drivers\\" + name;
  if (!probe.fileExists || !probe.fileExists(path)) return false;
  const std::wstring company = probe.companyName ? QorLowerCase(probe.companyName(path)) : std::wstring();
  return company.find(L"microsoft") != std::wstring::npos || company.find(L"vmware") != std::wstring::npos;
}

bool ProcessIsStandard(std::wstring_view processName) {
  const std::wstring name = QorLowerCase(FilePart(processName));
  return name == L"memory compression" || name == L"memcompression";
}

bool IsDeceptiveFileName(std::wstring_view fileName) {
  size_t dots = 0;
  for (wchar_t c : fileName) dots += (c == L'.');
  return fileName.find(L"     ") != std::wstring_view::npos && fileName.size() >= 16 && dots >= 2;
}

bool ImitatesStandardProcess(std::wstring_view fileName, std::wstring_view imagePath, const std::wstring& windowsDir,
                             const std::wstring& systemDir, const std::function<bool(const std::wstring&)>& fileExists) {
  const std::wstring x(fileName);
  if (QorLowerCase(x) == L"system") return false;
  // A name with look-alike letters of other scripts imitates the file its
  // Latin reading names, wherever it runs from: no Windows file carries such
  // letters. A name that folds to no file of the system folders is no one's
  // imitation.
  if (QorHasConfusable(x)) {
    if (!fileExists) return false;
    const std::wstring latin = QorFoldConfusables(x);
    return fileExists(windowsDir + L"\\" + latin) || fileExists(systemDir + L"\\" + latin);
  }
  for (const std::wstring& home : {windowsDir + L"\\" + x, windowsDir + L"\\syswow64\\" + x, systemDir + L"\\" + x})
    if (QorSameText(imagePath, home)) return false;
  if (!fileExists) return false;
  return fileExists(windowsDir + L"\\" + x) || fileExists(systemDir + L"\\" + x);
}
