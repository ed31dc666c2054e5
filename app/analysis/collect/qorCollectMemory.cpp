#include "qorCollectMemory.h"

#include <array>
#include <map>
#include <string>
#include <vector>

#include "qorMemoryFindings.h"
#include "qorModules.h"

namespace {

// A count's column title with the letter of its kind: "Patched exports (J)".
std::wstring CountTitle(const wchar_t* title, TQorFindingKind kind) {
  return std::wstring(title) + L" (" + QorKindLetter(kind) + L")";
}

const std::vector<std::wstring> kProcessColumns = {
    L"PID",         L"Process", L"Read",    L"Bits", L"Modules", L"Regions", L"Threads", L"Bytes read",
    L"Cap reached", CountTitle(L"Patched exports", TQorFindingKind::PatchedExport),
    CountTitle(L"Redirected imports", TQorFindingKind::RedirectedImport),
    CountTitle(L"Implanted code", TQorFindingKind::ImplantedCode),
    CountTitle(L"Images differing from file", TQorFindingKind::ImageDiffersFromFile), L"Not checked"};

const std::vector<std::wstring> kFindingColumns = {L"PID",     L"Process",           L"Letter",  L"Kind",
                                                   L"Severe",  L"Module",            L"Function or entry",
                                                   L"Address", L"Leads to",          L"Details",
                                                   L"Other names", L"Path",           L"Second reading",
                                                   L"Dump files", L"Dump SHA-256"};

const wchar_t* ReadText(TQorMemoryOpen opened) {
  switch (opened) {
    case TQorMemoryOpen::Opened: return L"yes";
    case TQorMemoryOpen::Denied: return L"access denied";
    case TQorMemoryOpen::Gone: return L"ended";
    case TQorMemoryOpen::Wider: return L"64-bit process";
    case TQorMemoryOpen::OtherMachine: return L"ARM process";
  }
  return L"";
}

const wchar_t* DifferenceText(TQorImageDifference what) {
  switch (what) {
    case TQorImageDifference::NotImage: return L"not an image";
    case TQorImageDifference::Headers: return L"headers";
    case TQorImageDifference::Code: return L"code";
    case TQorImageDifference::FileGone: return L"file gone";
    case TQorImageDifference::NotStartedFrom: return L"not the file started";
  }
  return L"";
}

std::vector<std::wstring> FindingRow(const TQorFinding& item) {
  const TQorMemoryFinding& m = item.Payload<TQorMemoryFinding>();
  std::wstring module, entry, address, leads;
  switch (item.kind) {
    case TQorFindingKind::PatchedExport: {
      const TQorPatchedExport& e = m.patchedExport;
      module = e.module;
      entry = e.function;
      address = Addr2Str(false, e.address);
      // A breakpoint leads nowhere; a transfer whose target could not be
      // read leads somewhere unknown.
      if (QorMemoryTargetKnown(e))
        leads = QorMemoryPlaceText(e.finalTarget);
      else if (e.transfer != TQorTransfer::Breakpoint)
        leads = L"unknown";
      break;
    }
    case TQorFindingKind::RedirectedImport: {
      const TQorRedirectedImport& i = m.redirectedImport;
      module = i.importedFrom;
      entry = i.function;
      address = Addr2Str(false, i.slot);
      leads = QorMemoryPlaceText(i.finalTarget);
      break;
    }
    case TQorFindingKind::ImplantedCode:
      address = Addr2Str(false, m.implant.base);
      entry = m.implant.peHeader ? L"PE image" : L"thread start";
      break;
    case TQorFindingKind::ImageDiffersFromFile:
      module = m.image.module;
      entry = DifferenceText(m.image.what);
      address = Addr2Str(false, m.image.base);
      break;
    case TQorFindingKind::LoaderListDisagrees:
      module = m.loaderMismatch.module;
      entry = L"module list";
      address = Addr2Str(false, m.loaderMismatch.base);
      break;
    default: break;
  }
  // A patch's other names, its path (each hop's place, "(code)" where code
  // other than jumps ran) and where a second reading found it leading.
  std::wstring otherNames, path, later;
  if (item.kind == TQorFindingKind::PatchedExport) {
    const TQorPatchedExport& e = m.patchedExport;
    for (const std::wstring& n : e.otherNames) otherNames += (otherNames.empty() ? L"" : L"; ") + n;
    for (const TQorPathHop& h : e.path)
      path += (path.empty() ? L"" : L" > ") + Addr2Str(false, h.place.address) + L" (" + QorMemoryPlaceText(h.place) +
              (h.ranCode ? L", code" : L"") + L")";
    for (const TQorCodePlaceInProcess& t : e.laterTargets)
      later += (later.empty() ? L"" : L"; ") + Addr2Str(false, t.address) + L" (" + QorMemoryPlaceText(t) + L")";
  }
  // The memory evidence's files written for the item, each once.
  std::wstring files, digests;
  for (std::size_t k = 0; k < m.dumps.size(); ++k) {
    const TQorMemoryDump& d = m.dumps[k];
    bool again = false;
    for (std::size_t j = 0; j < k; ++j) again |= m.dumps[j].file == d.file;
    if (!d.Written() || again) continue;
    files += (files.empty() ? L"" : L"; ") + d.file;
    digests += (digests.empty() ? L"" : L"; ") + d.sha256;
  }
  const wchar_t* kind = QorMemoryKindName(item.kind);
  return {std::to_wstring(m.processId), m.processName,  std::wstring(1, item.letter),
          kind ? kind : L"",            item.severe ? L"yes" : L"no", module,
          entry,                        address,        leads,
          QorMemoryFindingDetails(item), otherNames,    path,
          later,                        files,          digests};
}

}  // namespace

void QorFillMemoryLists(const TQorMemoryRun& run, TQorDb& processes, TQorDb& findings) {
  processes.Clear();
  findings.Clear();
  if (!run.scan.ran) return;
  processes.SetFields(kProcessColumns);
  findings.SetFields(kFindingColumns);
  const std::vector<TQorFinding> items = QorMemoryFindingItems(run);
  // The items of each process by kind (J, A, Y, G).
  std::map<std::uint32_t, std::array<std::size_t, 4>> countsOf;
  for (const TQorFinding& item : items) {
    std::array<std::size_t, 4>& c = countsOf[item.Payload<TQorMemoryFinding>().processId];
    switch (item.kind) {
      case TQorFindingKind::PatchedExport: ++c[0]; break;
      case TQorFindingKind::RedirectedImport: ++c[1]; break;
      case TQorFindingKind::ImplantedCode: ++c[2]; break;
      case TQorFindingKind::ImageDiffersFromFile: ++c[3]; break;
      default: break;  // B has no column of its own: memoryfindings.csv lists its items
    }
  }
  for (const TQorProcessMemoryReport& p : run.scan.processes) {
    const bool opened = p.opened == TQorMemoryOpen::Opened;
    std::array<std::size_t, 4> counts{};
    if (const auto it = countsOf.find(p.processId); opened && it != countsOf.end()) counts = it->second;
    std::wstring notChecked;
    for (const std::wstring& text : p.notChecked) notChecked += (notChecked.empty() ? L"" : L"; ") + text;
    const auto number = [opened](std::uint64_t n) { return opened ? std::to_wstring(n) : std::wstring(); };
    std::vector<std::wstring> row = {std::to_wstring(p.processId),
                                     p.name,
                                     ReadText(p.opened),
                                     opened ? (p.is64 ? L"64" : L"32") : L"",
                                     number(p.modules),
                                     number(p.regions),
                                     number(p.threads),
                                     number(p.bytesRead),
                                     opened ? (p.capReached ? L"yes" : L"no") : L"",
                                     number(counts[0]),
                                     number(counts[1]),
                                     number(counts[2]),
                                     number(counts[3]),
                                     notChecked};
    processes.Add(row);
  }
  for (const TQorFinding& item : items) {
    std::vector<std::wstring> row = FindingRow(item);
    findings.Add(row);
  }
}

void QorKeepMemoryEvidence(TQorMemoryEvidence evidence, TQorMemoryRun& run, std::vector<TQorFinding>& items,
                           TQorDb& processes, TQorDb& findings) {
  run.evidence = std::move(evidence);
  for (TQorFinding& item : items) {
    TQorMemoryFinding* m = item.As<TQorMemoryFinding>();
    if (m == nullptr) continue;
    if (item.kind == TQorFindingKind::ImplantedCode)
      m->dumps = QorDumpsOf(run.evidence, {m->processId, true, m->implant.base, TQorImageDifference::Code});
    else if (item.kind == TQorFindingKind::ImageDiffersFromFile)
      m->dumps = QorDumpsOf(run.evidence, {m->processId, false, m->image.base, m->image.what});
  }
  QorFillMemoryLists(run, processes, findings);
}

void QorCollectMemory(IQorMemoryScanFacts& scanner, IQorUsermodeFacts& facts, const std::wstring& windowsDir,
                      TQorMemoryRun& run, TQorDb& processes, TQorDb& findings) {
  TQorMemoryRun scanned;
  scanned.scan = scanner.ScanProcessMemory();
  scanned.windowsDir = windowsDir;
  for (const std::wstring& path : QorMemorySignatureQuestions(scanned.scan, windowsDir))
    scanned.signatures[path] = facts.SignatureText(path);
  run = std::move(scanned);
  QorFillMemoryLists(run, processes, findings);
}
