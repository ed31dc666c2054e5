#include "qorImage.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>

#include "qorHandle.h"
#include "qorPE.h"
#include "qorSysUtils.h"

bool QorReadWholeFile(const std::wstring& fileName, std::vector<std::uint8_t>& out) {
  TQorFileHandle file(CreateFileW(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > kQorMaxImageFileSize)
    return false;
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + done, chunk, &got, nullptr)) return false;
    if (got == 0) return false;  // the file shrank while being read
    done += got;
  }
  out.swap(bytes);
  return true;
}

namespace {

// The image of a file, or false when it cannot be read as a PE image with
// an intact export table.
bool ReadImage(const std::wstring& fileName, TQorPeImage& image) {
  std::vector<std::uint8_t> data;
  if (!QorReadWholeFile(fileName, data)) return false;
  TQorPeImage read(data);
  if (!read.IsValid() || !read.ExportsIntact()) return false;
  image = std::move(read);
  return true;
}

// The first bytes of a routine in this process: the longest stub form needs
// eight. A routine at the very end of readable memory gives fewer bytes
// (ReadProcessMemory fails rather than faulting) and so no stub.
std::size_t ReadRoutineStart(const void* address, std::uint8_t (&code)[8]) {
  for (const SIZE_T want : {SIZE_T{8}, SIZE_T{5}}) {
    SIZE_T got = 0;
    if (ReadProcessMemory(GetCurrentProcess(), address, code, want, &got) && got == want) return want;
  }
  return 0;
}

}  // namespace

bool GetPeExportList(const std::wstring& fileName, TQorStringList& list) {
  try {
    TQorPeImage image;
    if (!ReadImage(fileName, image)) return false;
    TQorStringList names;
    names.reserve(image.Exports().size());
    for (const TQorPeExport& e : image.Exports()) names.push_back({QorPeNameText(e.name), e.rva});
    list.swap(names);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void GetNtServiceNumbers(TQorStringList& list, bool servicesOnly) {
  const std::wstring dir = GetSystemDir();
  if (dir.empty()) return;
  const std::wstring path = dir + L"\\ntdll.dll";
  // The copy of ntdll already loaded in this process; not reference-counted,
  // so nothing to release.
  const HMODULE module = GetModuleHandleW(path.c_str());
  if (module == nullptr) return;
  TQorPeImage image;
  try {
    if (!ReadImage(path, image)) return;
  } catch (const std::bad_alloc&) {
    return;
  }
  TQorStringList found;
  for (const TQorPeExport& e : image.Exports()) {
    if (e.name.empty()) continue;
    const FARPROC routine = GetProcAddress(module, e.name.c_str());
    if (routine == nullptr) continue;
    std::uint8_t code[8] = {};
    const auto address = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(routine));
    const std::size_t length = ReadRoutineStart(address, code);
    const std::wstring name = QorPeNameText(e.name);
    const std::uint32_t number = QorServiceNumberFromStub(name, std::span<const std::uint8_t>(code, length));
    if (number != 0 || !servicesOnly) found.push_back({name, number});
  }
  list.insert(list.end(), found.begin(), found.end());
}

void ReadRoutineNameLists(TFSRedir& redir, TQorStringList& kernel, TQorStringList& services, TQorStringList& hal) {
  const std::wstring dir = GetSystemDir();
  const TFSRedirOff off(redir);
  const std::wstring pae = dir + L"\\ntkrnlpa.exe";
  if (!GetPeExportList(QorFileExists(pae) ? pae : dir + L"\\ntoskrnl.exe", kernel)) kernel.clear();
  services.clear();
  GetNtServiceNumbers(services, true);
  if (!GetPeExportList(dir + L"\\hal.dll", hal)) hal.clear();
}
