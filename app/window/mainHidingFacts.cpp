// What user mode sees of the things a rootkit hides, as the main window
// answers the checks for hidden code, drivers, processes and files: the
// system view in force (lib/qorlib/win/system/qorSystemView.h; KelvaroSim.exe binds
// the simulated machine's), the registry, a process snapshot and direct path
// queries, the file system read with redirection off.
#include <windows.h>

#include "main.h"
#include "qorSystemView.h"

IQorHidingFacts& TMainForm::HidingFacts() {
  if (recorder) return *recorder;
  return *this;
}

TQorLoadedModuleList TMainForm::LoadedModules() {
  TQorLoadedModuleList list;
  QorSystemView().LoadedModules(list);  // unread: not available
  return list;
}

bool TMainForm::ServiceKeyExists(const std::wstring& serviceName) { return QorServiceKeyExists(serviceName); }

std::vector<std::uint32_t> TMainForm::ProcessIdsNow() { return QorProcessIdsNow(); }

std::optional<std::vector<std::wstring>> TMainForm::ListedNames(const std::wstring& folder,
                                                                const std::vector<std::wstring>& names) {
  std::vector<TQorListedFile> listing;
  {
    TFSRedirOff off(redir);
    if (!QorSystemView().ListFolder(folder, listing)) return std::nullopt;
  }
  return QorNamesListed(listing, names);
}

TQorPathKind TMainForm::PathKind(const std::wstring& path) {
  TFSRedirOff off(redir);
  return QorQueryPathKind(path);
}
