#include "qorImportScanner.h"

#include <algorithm>
#include <cwctype>
#include <optional>
#include <unordered_map>

namespace {

std::wstring DllFileName(const std::string& dll) {
  std::wstring name(dll.begin(), dll.end());
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(c));
  if (name.find(L'.') == std::wstring::npos) name += L".dll";
  return name;
}

bool IsApiSet(const std::wstring& name) { return name.rfind(L"api-", 0) == 0 || name.rfind(L"ext-", 0) == 0; }

class TResolver {
 public:
  TResolver(TQorProcessView& view, TQorModuleFiles& files, bool is64) : view_(view), files_(files), is64_(is64) {}

  // The module of that name the main image's imports come from: of its
  // width (in a WOW64 process the 32-bit ntdll, not the 64-bit one).
  const TQorMemoryModule* Loaded(const std::wstring& fileName) const { return view_.ModuleNamed(fileName, is64_); }

  // Whether function, imported from dll, leads into module target: dll
  // itself, or where its export's forwarders lead. nullopt when a file on
  // the way cannot be read: then nothing can be said.
  std::optional<bool> LeadsTo(const std::wstring& dll, const std::string& function, const TQorMemoryModule& target,
                              int depth) {
    if (depth > 8) return false;
    const TQorMemoryModule* d = Loaded(dll);
    if (!d) return false;
    if (d == &target) return true;
    const auto file = view_.FileOf(*d, files_);
    if (!file || file->placeholder) return std::nullopt;
    const TQorPeFileExport* e = file->layout.Exports().Find(function);
    if (!e || e->forwarder.empty()) return false;
    const auto dot = e->forwarder.find('.');
    if (dot == std::string::npos || dot == 0) return false;
    return LeadsTo(DllFileName(e->forwarder.substr(0, dot)), e->forwarder.substr(dot + 1), target, depth + 1);
  }

  // Whether target's file exports function at address.
  bool ExportsAt(const TQorMemoryModule& target, const std::string& function, std::uint64_t address) {
    const auto file = view_.FileOf(target, files_);
    if (!file) return false;
    const TQorPeFileExport* e = file->layout.Exports().Find(function);
    return e && e->forwarder.empty() && target.base + e->rva == address;
  }

 private:
  TQorProcessView& view_;
  TQorModuleFiles& files_;
  bool is64_;
};

constexpr std::size_t kMaxReported = 256;

}  // namespace

namespace {

// One module's import address table. what names the table in the texts
// ("the main image", "x.dll"); false when the reported entries are full.
bool ScanModuleImports(TQorProcessView& view, TQorModuleFiles& files, const TQorMemoryModule& module, bool main,
                       TQorProcessMemoryReport& report) {
  const std::wstring what = main ? std::wstring(L"the main image") : view.NameOf(module);
  const auto file = view.FileOf(module, files);
  if (!file || file->placeholder) {
    // A module's file that is gone is its image item; the main image's is said here too.
    if (!file && main) report.notChecked.push_back(L"imports of the main image: its file could not be read");
    return true;
  }
  if (file->layout.Imports().empty()) return true;
  if (const std::wstring why = QorFileNotJudged(*file); !why.empty()) {
    report.notChecked.push_back(L"imports of " + what + L": " + why);
    return true;
  }
  if (const std::wstring why = view.NotComparable(module, *file, false); !why.empty()) {
    report.notChecked.push_back(L"imports of " + what + L": " + why);
    return true;
  }
  const bool is64 = file->layout.Headers().is64;
  const unsigned width = is64 ? 8 : 4;
  TResolver resolver(view, files, is64);
  std::vector<std::uint8_t> slots;
  bool unjudged = false;
  for (const auto& imported : file->layout.Imports()) {
    if (imported.entries.empty()) continue;
    const std::wstring dll = DllFileName(imported.dll);
    const std::uint32_t first = imported.entries.front().slotRva;
    const std::uint32_t last = imported.entries.back().slotRva;
    if (last < first || last - first > 65536u * 8 || std::uint64_t{last} + width > module.size) continue;
    slots.resize(last - first + width);
    if (!view.Read(module.base + first, slots)) {
      if (main || !view.CapReached())
        report.notChecked.push_back(L"imports of " + what + L" from " + dll + L": the table could not be read");
      continue;
    }
    for (const auto& entry : imported.entries) {
      std::uint64_t value = 0;
      for (unsigned i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(slots[entry.slotRva - first + i]) << (8 * i);
      if (value == 0) continue;
      const TQorMemoryModule* target = view.ModuleAt(value);
      if (target) {
        if (resolver.ExportsAt(*target, entry.function, value)) continue;
        const std::optional<bool> leads = resolver.LeadsTo(dll, entry.function, *target, 0);
        if (!leads) {
          unjudged = true;
          continue;
        }
        if (*leads) continue;
        // An API set names no file: the DLLs that carry the sets forward on.
        if (IsApiSet(dll)) {
          bool carried = false;
          for (const wchar_t* host : {L"kernelbase.dll", L"kernel32.dll", L"ucrtbase.dll"})
            if (resolver.LeadsTo(host, entry.function, *target, 0).value_or(false)) carried = true;
          if (carried) continue;
        }
      }
      if (report.redirectedImports.size() >= kMaxReported) {
        report.notChecked.push_back(L"imports of " + what + L": more redirected entries than are reported");
        return false;
      }
      TQorRedirectedImport r;
      r.importedFrom = std::wstring(imported.dll.begin(), imported.dll.end());
      r.function = std::wstring(entry.function.begin(), entry.function.end());
      r.slot = module.base + entry.slotRva;
      r.target = view.PlaceOf(value);
      r.finalTarget = view.FinalPlaceOf(value, is64);
      if (!main) {
        r.importer = view.NameOf(module);
        r.importerPath = module.path;
      }
      report.redirectedImports.push_back(std::move(r));
    }
  }
  if (unjudged)
    report.notChecked.push_back(L"imports of " + what + L": the file of a module they lead through could not be read");
  return true;
}

}  // namespace

void QorScanImports(TQorProcessView& view, TQorModuleFiles& files, bool mainFromFile, TQorProcessMemoryReport& report) {
  const auto& modules = view.Modules();
  for (std::size_t i = 0; i < modules.size(); ++i) {
    // A main image that is not its file's is judged by the image check
    // alone: its file's import table does not describe the memory there.
    if (i == 0 && !mainFromFile) continue;
    // An entry of the loader's list with no image behind it has no import
    // table the loader filled (B, Y).
    if (i != 0 && !modules[i].mapped) continue;
    if (!ScanModuleImports(view, files, modules[i], i == 0, report)) return;
  }
}
