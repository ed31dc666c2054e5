#include "qorSupport.h"

#include "qorHandle.h"
#include "qorModules.h"
#include "qorStrings.h"
#include "qorObject2FileWin.h"
#include "qorSysUtils.h"

namespace {

template <class Proc>
Proc Entry(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct TSupportLibrary {
  TQorModule ownPsapi;  // set only when psapi was not loaded before us
  TQorPsapiEntries psapi;
  TFSRedir redir;
  TQorObject2FilePath sharedTranslator = CreateObject2FilePath(false);
  TQorObject2FilePath fileObjectTranslator = CreateObject2FilePath(true);

  TSupportLibrary() {
    // Only a psapi.dll that is already in the process is taken by name; our
    // own load goes to the system folder, never through the search path.
    HMODULE module = GetModuleHandleW(L"psapi.dll");
    if (!module) {
      ownPsapi.reset(LoadSystemLibrary(L"psapi.dll"));
      module = ownPsapi.get();
    }
    psapi.getProcessImageFileName =
        Entry<TQorPsapiEntries::TGetProcessImageFileNameW>(module, "GetProcessImageFileNameW");
    psapi.getModuleBaseName = Entry<TQorPsapiEntries::TGetModuleBaseNameW>(module, "GetModuleBaseNameW");
    psapi.getModuleFileNameEx = Entry<TQorPsapiEntries::TGetModuleFileNameExW>(module, "GetModuleFileNameExW");
  }
};

TSupportLibrary& Support() {
  static TSupportLibrary library;  // initialised once, on first use
  return library;
}

}  // namespace

void QorInitSupportLibrary() { Support(); }

TFSRedir& QorSharedRedir() { return Support().redir; }

TQorObject2FilePath& QorSharedPathTranslator() { return Support().sharedTranslator; }

TQorObject2FilePath& QorFileObjectPathTranslator() { return Support().fileObjectTranslator; }

const TQorPsapiEntries& QorPsapi() { return Support().psapi; }

std::wstring QorUsermodeFileName(const std::wstring& path) {
  if (path.empty()) return path;
  bool isFile = false;
  const std::wstring translated = QorFileObjectPathTranslator().ObjectPath2FilePath(QorLowerCase(path), isFile);
  return UsermodeFileNameFromTranslated(translated, GetWindowsDir());
}
