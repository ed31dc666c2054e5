#include "qorLoaderScanner.h"

#include <cwctype>

#include "qorModuleFiles.h"
#include "qorProcessMachine.h"

namespace {

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// One spelling of a path: lower case, without "\\?\" or "\??\" before a
// drive and with "\\?\UNC\" as "\\".
std::wstring Plain(const std::wstring& path) {
  std::wstring p = Lower(path);
  if (p.rfind(L"\\\\?\\unc\\", 0) == 0) return L"\\\\" + p.substr(8);
  if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\??\\", 0) == 0) p.erase(0, 4);
  return p;
}

std::wstring FolderOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool EndsWith(const std::wstring& s, const std::wstring& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A device without a drive letter: no path to read the file by.
bool Unmatchable(const std::wstring& path) { return path.rfind(L"\\\\?\\globalroot\\", 0) == 0; }

// An 8.3 short name somewhere in the path.
bool ShortName(const std::wstring& path) { return path.find(L'~') != std::wstring::npos; }

std::uint32_t Little32(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// An image the loader loaded has the first entry of its import address
// table filled; one mapped only to read its resources (LoadLibraryEx with
// LOAD_LIBRARY_AS_IMAGE_RESOURCE) still holds what its file holds there, the
// same as the lookup table. False too when it cannot be told (no imports,
// unreadable).
bool LoadedByTheLoader(TQorProcessView& view, const TQorMemoryModule& m) {
  std::uint8_t dos[64] = {};
  if (m.size < 0x1000 || !view.Read(m.base, dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const std::uint32_t pe = Little32(dos + 0x3C);
  std::uint8_t head[0x108] = {};
  if (pe > 0x800 || !view.Read(m.base + pe, head) || head[0] != 'P' || head[1] != 'E') return false;
  const std::uint16_t magic = static_cast<std::uint16_t>(head[24] | (head[25] << 8));
  const bool wide = magic == 0x20B;
  if (!wide && magic != 0x10B) return false;
  const std::size_t directories = 24 + (wide ? 112 : 96);
  const std::uint32_t imports = Little32(head + directories + 8);
  if (imports == 0 || imports >= m.size) return false;
  std::uint8_t descriptor[20] = {};
  if (!view.Read(m.base + imports, descriptor)) return false;
  const std::uint32_t lookup = Little32(descriptor), table = Little32(descriptor + 16);
  if (lookup == 0 || table == 0 || lookup >= m.size || table >= m.size) return false;
  std::uint64_t first = 0, slot = 0;
  if (!view.ReadPointer(m.base + lookup, wide, first) || !view.ReadPointer(m.base + table, wide, slot)) return false;
  return first != 0 && slot != first;
}

bool HasCode(const TQorProcessView& view, const TQorMemoryModule& m) {
  for (std::uint64_t at = m.base; at - m.base < m.size;) {
    const TQorMemoryRegion* r = view.RegionAt(at);
    if (!r || r->allocationBase != m.base) return false;
    if (QorProtectExecutes(r->protect)) return true;
    at = r->base + r->size;
  }
  return false;
}

}  // namespace

bool QorSameModuleFile(const std::wstring& listed, const std::wstring& mapped, bool wow64,
                       const TQorSystemFolders& folders) {
  const std::wstring a = Plain(listed), b = Plain(mapped);
  if (a == b) return true;
  // A 32-bit module of a WOW64 process is listed in the system folder and
  // mapped from the 32-bit one.
  if (wow64 && Plain(QorModuleFilePath(listed, true, folders)) == b) return true;
  if (QorModuleFileName(a) != QorModuleFileName(b)) return false;
  // Wine maps its own DLLs from its builtin folder and lists them in the
  // system folder.
  const std::wstring folder = FolderOf(b);
  if (EndsWith(folder, L"\\wine\\x86_64-windows") || EndsWith(folder, L"\\wine\\i386-windows")) return true;
  // Wine lists a side-by-side assembly's DLL in its WinSxS folder and maps
  // the file of the system folder.
  if (a.find(L"\\winsxs\\") != std::wstring::npos && !folders.system.empty() &&
      (folder == Plain(folders.system) || (!folders.wow64.empty() && folder == Plain(folders.wow64))))
    return true;
  return false;
}

void QorScanLoaderLists(TQorProcessView& view, const TQorLoaderList& loader, TQorModuleFiles& files,
                        const TQorSystemFolders& folders, TQorProcessMemoryReport& report) {
  std::size_t compares = 0, notCompared = 0;
  if (view.UnnamedImages() != 0)
    report.notChecked.push_back(L"the files the system maps: it named no file for " +
                                std::to_wstring(view.UnnamedImages()) +
                                L" images; those its module list names were compared with the files the list "
                                L"names, the others not at all");
  if (!loader.read) return;
  // A walk that ended early leaves images unnamed that an entry further on
  // names.
  const bool complete = loader.notChecked.empty();
  const auto& modules = view.Modules();
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (report.loaderMismatches.size() >= kQorMaxLoaderMismatches) {
      report.notChecked.push_back(
          L"module list: more of its entries disagree with what the system maps than are reported");
      break;
    }
    const TQorMemoryModule& m = modules[i];
    TQorLoaderMismatch b;
    b.module = view.NameOf(m);
    b.base = m.base;
    b.size = m.size;
    if (m.mapped && m.listed) {
      if (m.path == m.listedPath) continue;  // also where the system gave no name
      const std::wstring listed = Plain(m.listedPath), mapped = Plain(m.path);
      const bool wow64 = !view.Is64() && !folders.wow64.empty() && !view.Is64(m);
      if (Unmatchable(listed) || Unmatchable(mapped) || QorSameModuleFile(m.listedPath, m.path, wow64, folders))
        continue;
      const bool shortName = ShortName(listed) || ShortName(mapped);
      const bool otherName = !shortName && QorModuleFileName(listed) != QorModuleFileName(mapped);
      // The main image may be listed under the path it was started from
      // (a substituted drive, a junction) and mapped under the real one;
      // whether it is the file started from is the image check's.
      if (i == 0 && !otherName) continue;
      if (!otherName) {
        // One file under two names holds the same bytes; a copy that
        // differs, or a file that is not there, is another file.
        if (compares >= kQorMaxLoaderFileCompares) {
          ++notCompared;
          continue;
        }
        ++compares;
        const auto named = files.Get(wow64 ? QorModuleFilePath(m.listedPath, true, folders) : m.listedPath);
        const auto real = view.FileOf(m, files);
        if (named && real && named->bytes == real->bytes) continue;
        if (!named && shortName) continue;
      }
      b.what = TQorLoaderDisagreement::OtherFile;
      b.listedPath = m.listedPath;
      b.mappedPath = m.path;
      b.strong = otherName;
    } else if (m.mapped) {
      if (!complete || m.path.empty() || !HasCode(view, m)) continue;
      // The WOW64 layer's 64-bit modules are in the 64-bit list, which only a
      // 64-bit program reads.
      const bool wide = view.Is64(m);
      if (wide ? !loader.read64 : !loader.read32) continue;
      if (!LoadedByTheLoader(view, m)) continue;
      b.what = TQorLoaderDisagreement::NotListed;
      b.mappedPath = m.path;
    } else {
      // A main image that is no image the system maps is the image check's.
      if (i == 0) continue;
      const TQorMemoryRegion* r = view.RegionAt(m.base);
      b.what = TQorLoaderDisagreement::NoImage;
      b.listedPath = m.listedPath;
      b.strong = r && r->kind == TQorRegionKind::Private && QorProtectExecutes(r->protect);
    }
    report.loaderMismatches.push_back(std::move(b));
  }
  if (notCompared != 0)
    report.notChecked.push_back(L"module list: entries that name the mapped file's name in another folder, whose "
                                L"files were not compared: " + std::to_wstring(notCompared));
}
