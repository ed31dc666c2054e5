/*
 * Compares export lists and service numbers taken from system images with independent sources: a
 * second parser, the loader's own addresses and fixed expected numbers. Lists are seeded with a
 * marker item before a call, which shows whether the call replaces the list, appends to it or
 * leaves it alone. The last test feeds the collected lists into the request builder and checks the
 * order and selectors of what comes out.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qorCollectRoutines.h"
#include "qorFSredir.h"
#include "qorHandle.h"
#include "qorImage.h"
#include "qorPE.h"
#include "qorStrings.h"
#include "qorSysUtils.h"

namespace {

// Exact, case-sensitive match; the first hit wins. The pointer leads into the list, so it is valid
// only while the list lives unchanged.
const TQorStringItem* FindItem(const TQorStringList& list, const std::wstring& name) {
  for (const auto& item : list)
    if (item.text == name) return &item;
  return nullptr;
}

// An empty path reports failure, which callers assert on. CREATE_ALWAYS replaces a leftover file,
// and empty content gives a file of zero bytes.
std::wstring WriteTempFile(const wchar_t* name, const std::string& content) {
  const std::wstring path = GetTempDir() + L"\\" + name;
  TQorFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  if (!file || !WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr))
    return std::wstring();
  return path;
}

}  // namespace

TEST(Image, ExportListFailuresLeaveTheListAlone) {
  // The text has the right first two bytes but is only 23 bytes long, so the PE header offset,
  // stored at 0x3C in a DOS header, lies past its end.
  const std::wstring notPe = WriteTempFile(L"qorImage_test_not_pe.dll", "MZ and nothing after it");
  ASSERT_FALSE(notPe.empty());
  const std::wstring empty = WriteTempFile(L"qorImage_test_empty.dll", "");
  ASSERT_FALSE(empty.empty());
  const TQorStringList before = {{L"kept", 7}};
  // A missing file, a bad one, an empty one and a folder must each fail.
  for (const std::wstring& file : {GetSystemDir() + L"\\no_such_file_qor.dll", notPe, empty, GetSystemDir()}) {
    TQorStringList list = before;
    EXPECT_FALSE(GetPeExportList(file, list)) << file.c_str();
    EXPECT_EQ(list, before) << file.c_str();
  }
  DeleteFileW(notPe.c_str());
  DeleteFileW(empty.c_str());
}

TEST(Image, ExportListAgreesWithReaderAndLoader) {
  const std::wstring path = GetSystemDir() + L"\\ntdll.dll";
  TQorStringList list = {{L"replaced", 1}};
  ASSERT_TRUE(GetPeExportList(path, list));
  ASSERT_GT(list.size(), 100u);
  EXPECT_EQ(FindItem(list, L"replaced"), nullptr);

  std::vector<std::uint8_t> data;
  ASSERT_TRUE(QorReadWholeFile(path, data));
  const TQorPeImage image(data);
  ASSERT_TRUE(image.IsValid());
  // The loop below uses one index for both lists, so equal sizes are a precondition, and the order
  // must agree as well.
  ASSERT_EQ(list.size(), image.Exports().size());

  // The loaded ntdll is the same image: each export lies at base + RVA.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  ASSERT_NE(ntdll, nullptr);
  const auto base = reinterpret_cast<std::uintptr_t>(ntdll);
  std::size_t compared = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const TQorPeExport& e = image.Exports()[i];
    EXPECT_EQ(list[i].text, QorPeNameText(e.name));
    EXPECT_EQ(list[i].value, e.rva);
    // A forwarder's RVA leads to a text naming another module's export, while GetProcAddress
    // follows it, so base + RVA does not hold.
    if (e.forwarder) continue;
    const auto address = reinterpret_cast<std::uintptr_t>(GetProcAddress(ntdll, e.name.c_str()));
    EXPECT_EQ(address - base, e.rva) << e.name;
    ++compared;
  }
  // Keeps the test from passing when nearly every export was skipped as a forwarder.
  EXPECT_GT(compared, 100u);
}

TEST(Image, ServiceNumbersOfTheLoadedNtdll) {
  TQorStringList services = {{L"earlier item", 3}};
  GetNtServiceNumbers(services, true);
  ASSERT_GT(services.size(), 100u);
  EXPECT_EQ(services[0], (TQorStringItem{L"earlier item", 3}));  // appended, not replaced
  const TQorStringItem* close = FindItem(services, L"NtClose");
  const TQorStringItem* open = FindItem(services, L"NtOpenProcess");
  ASSERT_NE(close, nullptr);
  ASSERT_NE(open, nullptr);
  // Service numbers differ between Windows builds, so these two are tied to the ntdll this test is
  // run with.
  EXPECT_EQ(close->value, 0x15u);
  EXPECT_EQ(open->value, 0x67u);
  // Starts at 1 to pass over the seeded item, whose name has no such prefix.
  for (std::size_t i = 1; i < services.size(); ++i) {
    EXPECT_TRUE(QorStartsText(L"nt", services[i].text)) << services[i].text.c_str();
    EXPECT_GT(services[i].value, 0u);
    EXPECT_LE(services[i].value, 1024u);
  }
  EXPECT_EQ(FindItem(services, L"ZwClose"), nullptr);  // same stub, but not an "Nt" name

  TQorStringList all;
  GetNtServiceNumbers(all, false);
  // The seeded item is taken off: if services holds 201 items, 200 were found, and the unfiltered
  // list must have more than 200.
  EXPECT_GT(all.size(), services.size() - 1);
  const TQorStringItem* zwClose = FindItem(all, L"ZwClose");
  const TQorStringItem* rtl = FindItem(all, L"RtlInitUnicodeString");
  ASSERT_NE(zwClose, nullptr);
  ASSERT_NE(rtl, nullptr);
  // Without the filter other names are kept too, but with the value 0, even where the stub is
  // shared with an "Nt" name.
  EXPECT_EQ(zwClose->value, 0u);
  EXPECT_EQ(rtl->value, 0u);
  EXPECT_EQ(FindItem(all, L"NtClose")->value, 0x15u);
}

// The routine check's names from the prefix's own ntoskrnl.exe, hal.dll and
// ntdll.dll, and what the collection sends of them.
TEST(Image, RoutineNamesOfThePrefix) {
  TFSRedir redir;
  TQorStringList kernel = {{L"earlier", 1}}, services = {{L"earlier", 1}}, hal = {{L"earlier", 1}};
  // The order here is kernel, services, hal, but the struct below takes kernel, hal, services. All
  // have the same type, so the compiler would not notice a swap.
  ReadRoutineNameLists(redir, kernel, services, hal);
  EXPECT_FALSE(redir.Disabled());
  EXPECT_GT(kernel.size(), 1000u);
  EXPECT_GT(hal.size(), 10u);
  EXPECT_GT(services.size(), 100u);
  EXPECT_EQ(FindItem(kernel, L"earlier"), nullptr);  // each list is replaced
  EXPECT_EQ(FindItem(services, L"earlier"), nullptr);
  ASSERT_NE(FindItem(services, L"NtClose"), nullptr);
  EXPECT_EQ(FindItem(services, L"NtClose")->value, 0x15u);
  for (const auto& item : kernel) EXPECT_FALSE(item.text.empty());

  TQorRoutineNameLists lists{kernel, hal, services};
  const std::vector<TQorRoutineRequestItem> names = QorRoutineRequestNames(lists, {6, 1, 1});
  // Every kernel export and hal.dll export is sent, then the services the
  // kernel does not export by name; no name twice in the first and last part.
  ASSERT_GE(names.size(), kernel.size() + hal.size());
  // The parts follow each other without gaps: with 1500 kernel and 90 hal names, hal starts at
  // index 1500 and the services at 1590.
  EXPECT_EQ(names.front().name, kernel.front().text);
  EXPECT_EQ(names[kernel.size()].name, hal.front().text);
  EXPECT_EQ(names[kernel.size()].selector, 0u);
  // The name must come out once, carrying its service number, whichever part supplies it.
  std::size_t openProcess = 0;
  for (const auto& n : names) {
    if (n.name != L"NtOpenProcess") continue;
    ++openProcess;
    EXPECT_EQ(n.selector, 0x67u);
  }
  EXPECT_EQ(openProcess, 1u);
  for (std::size_t i = kernel.size() + hal.size(); i < names.size(); ++i) {
    EXPECT_EQ(FindItem(kernel, names[i].name), nullptr) << names[i].name.c_str();
    EXPECT_NE(names[i].selector, 0u);
  }
}
