#include <gtest/gtest.h>

#include "qorModules.h"
#include "qorNotesText.h"

TEST(Modules, AddressTexts) {
  EXPECT_EQ(Addr2Str(false, 0), L"0x00000000");
  EXPECT_EQ(Addr2Str(false, 0x100000000ULL), L"0x00000001'00000000");
  EXPECT_EQ(Addr2Str(true, 0xFFFFF80002A1B2C3ULL), L"[] 0xFFFFF800'02A1B2C3");
  EXPECT_EQ(Addr2Str(false, 0x8054ABCDULL), L"0x8054ABCD");
  for (std::uint64_t v : {0ULL, 1ULL, 0xFFFFFFFFULL, 0x100000000ULL, 0xFFFFF80002A1B2C3ULL, ~0ULL}) {
    EXPECT_EQ(AddrStrToValue(Addr2Str(false, v)), v);
    EXPECT_EQ(AddrStrToValue(Addr2Str(true, v)), v);
  }
  EXPECT_EQ(AddrStrToValue(L"0xZZ"), 0u);
  EXPECT_EQ(AddrStrToValue(L""), 0u);
}

TEST(Modules, DisplayForm) {
  auto module = [](std::uint64_t a) { return a == 0x1000 ? std::wstring(L"x.sys") : std::wstring(); };
  EXPECT_EQ(AddrStr2AddrRep(Addr2Str(true, 0), module), L"0x00000000");
  EXPECT_EQ(AddrStr2AddrRep(L"0x00001000", module), L"0x00001000");  // no marker: unchanged
  EXPECT_EQ(AddrStr2AddrRep(Addr2Str(true, 0x1000), module), L"0x00001000  (x.sys)");
  EXPECT_EQ(AddrStr2AddrRep(Addr2Str(true, 0x2000), module), L"0x00002000  ()");
}

TEST(Modules, NotesTexts) {
  EXPECT_EQ(NotesToText(L"PN"), L"This process is hidden. Name of this process has been altered. ");
  EXPECT_EQ(NotesToText(L"x-"), L"");
  // The letters of what hides in the kernel.
  EXPECT_EQ(NotesToText(L"DX"), L"The driver of this device is missing from the driver list. "
                                L"This code lies outside every loaded module. ");
  EXPECT_EQ(NotesToText(L"MKTF"), L"This driver is missing from the system's list of loaded modules. "
                                  L"This driver has no service key in the registry. "
                                  L"This thread belongs to a process missing from the process list. "
                                  L"This file is hidden from the listing of its folder. ");
  // The letters of known drivers.
  EXPECT_EQ(NotesToText(L"WL"), L"This driver's file is on the list of known vulnerable drivers. "
                                L"This driver's file is on the list of known malicious drivers. ");
  EXPECT_EQ(NotesToText(L"SS"), L"This routine has been hooked through the SSDT. This routine has been hooked through the SSDT. ");
}

TEST(Modules, ModuleLookups) {
  TQorModuleTable t;
  t.Add({0x1000, 0x2000, L"a.sys", 0xA0, L"\\Driver\\a"});
  t.Add({0x2000, 0x3000, L"b.sys", 0xB0, L"\\Driver\\b"});
  EXPECT_EQ(t.Addr2File(0x1000), L"");  // before the table is ready
  t.SetResolutionSupported(true);
  EXPECT_EQ(t.Addr2File(0x1FFF), L"a.sys");  // last byte
  EXPECT_EQ(t.Addr2File(0x2000), L"b.sys");  // end address belongs to the next image
  EXPECT_EQ(t.Addr2File(0x3000), L"");
  EXPECT_EQ(t.Addr2File(0x1FFF), L"a.sys");
  EXPECT_EQ(t.cacheHits(), 1u);
  // The cache is keyed by the whole address: 0x00000001'00001FFE (in no
  // module) has halves that XOR to 0x1FFF, the address of a.sys cached
  // above, and must not be answered with a.sys.
  EXPECT_EQ(t.Addr2File(0x0000000100001FFEULL), L"");
  EXPECT_EQ(t.Addr2File(0x2500), L"b.sys");
  EXPECT_EQ(t.Addr2File(0x0000000100002501ULL), L"");  // halves XOR to 0x2500
  EXPECT_EQ(t.DrvObj2Str(0xB0), L"\\Driver\\b");
  EXPECT_EQ(t.DrvObj2DriverFile(0xA0), L"a.sys");
  EXPECT_EQ(t.DrvObj2DriverFile(0xC0), L"");
  t.Clear();
  EXPECT_FALSE(t.addrResolutionSupported());
  EXPECT_EQ(t.lastAddr(), 0);
}

TEST(Modules, UsermodeFileName) {
  const std::wstring win = L"C:\\Windows";
  EXPECT_EQ(UsermodeFileNameFromTranslated(L"\\\\server\\share\\x.sys", win), L"\\\\server\\share\\x.sys");
  EXPECT_EQ(UsermodeFileNameFromTranslated(L"\\??\\c:\\windows\\x.sys", win), L"c:\\windows\\x.sys");
  EXPECT_EQ(UsermodeFileNameFromTranslated(L"system32\\drivers\\beep.sys", win), L"C:\\Windows\\system32\\drivers\\beep.sys");
  EXPECT_EQ(UsermodeFileNameFromTranslated(L"C:\\Windows\\system32\\drivers\\tcpip.sys", win),
            L"C:\\Windows\\system32\\drivers\\tcpip.sys");
  EXPECT_EQ(UsermodeFileNameFromTranslated(L"\\?\\", win), L"");
}
