// The checks for what hides in the kernel on hostile replies: the same bytes
// are the reply to every list (drivers, devices, DPCs, processes, threads,
// files, object types), user mode answers from the bytes too (which modules
// the system lists, which names a listing shows, what a query finds), and
// the findings with their report and JSON are made from the tables. Nothing
// may be read outside the buffer, and every item must be a flagged row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "qorCollectDPCs.h"
#include "qorCollectDevices.h"
#include "qorCollectDrivers.h"
#include "qorCollectFiles.h"
#include "qorCollectObjectTypes.h"
#include "qorCollectProcesses.h"
#include "qorCollectThreads.h"
#include "qorRecheck.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorHiding.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// User mode from the input's bytes.
class TByteFacts : public IQorUsermodeFacts, public IQorHidingFacts, public IQorReportHost {
 public:
  TByteFacts(const std::uint8_t* b, std::size_t n) : b_(b), n_(n) {}
  std::uint8_t Byte(std::size_t i) const { return n_ ? b_[i % n_] : 0; }

  std::wstring UsermodeFileName(const std::wstring& p) override { return p; }
  TQorFileVersionTexts FileInfo(const std::wstring&) override { return {}; }
  std::wstring SignatureText(const std::wstring&) override { return L""; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring& n) override { return n.size() % 3 == 0; }
  bool FileExists(const std::wstring&) override { return false; }

  TQorLoadedModuleList LoadedModules() override {
    TQorLoadedModuleList list;
    list.available = Byte(1) & 1;
    list.lowHalves = Byte(2) & 1;
    for (std::size_t i = 0; i + 8 <= n_ && i < 64; i += 8) {
      std::uint64_t base = 0;
      for (int k = 0; k < 8; ++k) base |= static_cast<std::uint64_t>(b_[i + k]) << (8 * k);
      list.modules.push_back({base, 0x1000, L"m"});
    }
    return list;
  }
  bool ServiceKeyExists(const std::wstring& n) override { return Byte(n.size()) & 1; }
  std::vector<std::uint32_t> ProcessIdsNow() override { return {Byte(3), Byte(4) * 4u + 8}; }
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring& folder,
                                                       const std::vector<std::wstring>& names) override {
    if (Byte(folder.size()) % 5 == 0) return std::nullopt;
    std::vector<std::wstring> shown;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (Byte(i + 7) & 1) shown.push_back(names[i]);
    return shown;
  }
  TQorPathKind PathKind(const std::wstring& p) override { return static_cast<TQorPathKind>(Byte(p.size()) % 3); }

  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  void ShowPage(const std::wstring&) override {}
  bool ShowsPages() const override { return false; }

 private:
  const std::uint8_t* b_;
  std::size_t n_;
};

struct TTable {
  TQorDb db;
  TQorDbView view;
  TTable() { view.SetData(&db); }
};

// Every row the findings name carries its letter somewhere in its list.
bool AnyFlagged(const TQorDb& db, wchar_t letter) {
  for (int i = 0; i < db.Count(); ++i)
    if (db.Get(i, L"Notes").find(letter) != std::wstring::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> buf(data, data + size);
  const std::uint8_t* b = buf.data();
  TByteFacts facts(b, size);
  TQorModuleTable modules;
  TTable drivers, devices, dpcs, processes, threads, files, types;
  TQorHidingView view;
  TQorRowMarks marks;
  view.Reset(true);
  QorCollectDrivers(b, size, drivers.view, modules, facts, &facts, nullptr, nullptr, &view, &marks);
  QorCollectDevices(b, size, devices.view, modules, &view, &marks);
  QorCollectDPCs(b, size, dpcs.view, &devices.db, &modules, &view, &marks);
  TQorProcessObjects processObjects;
  QorCollectProcesses({{L"c:\\a.exe", 8}}, b, size, L"C:\\Windows", L"C:\\Windows\\system32", processes.view, facts,
                      &processObjects, &view, &marks);
  QorCollectThreads(b, size, threads.view, &processes.db, &processObjects, &facts, &view, &marks);
  QorCollectFiles(
      b, size, files.view, [](const std::wstring& n) { return n.empty() ? n : L"C:\\" + n; }, &facts, &view, &marks);
  QorCollectObjectTypes(b, size, types.view, modules, nullptr, &view, &marks);
  // The second reading answers with the same bytes.
  QorRecheck(view, [&buf](std::uint32_t) { return buf; }, facts,
             &marks);

  TQorFindingTables tables{&processes.db, nullptr, &drivers.db, &types.db, &devices.db,
                           &dpcs.db,      &threads.db, &files.db, &modules};
  tables.hiding = &view;
  tables.marks = &marks;
  TQorNotesTables notes;
  notes[TQorMarkedList::Drivers] = &drivers.db;
  notes[TQorMarkedList::Devices] = &devices.db;
  notes[TQorMarkedList::Processes] = &processes.db;
  notes[TQorMarkedList::Threads] = &threads.db;
  notes[TQorMarkedList::Files] = &files.db;
  notes[TQorMarkedList::ObjectTypes] = &types.db;
  notes[TQorMarkedList::DPCs] = &dpcs.db;
  QorWriteNotes(marks, notes);
  const TQorFindingList findings = QorCollectFindings(tables, nullptr);
  for (const TQorFinding& f : findings.items) {
    switch (f.kind) {
      case TQorFindingKind::HiddenDriverObject: Check(AnyFlagged(devices.db, f.letter) && !f.Payload<TQorHiddenDriverObjectItem>().devices.empty()); break;
      case TQorFindingKind::UnlinkedProcess: Check(AnyFlagged(threads.db, f.letter) && f.Payload<TQorUnlinkedProcessItem>().threads > 0); break;
      case TQorFindingKind::HiddenFile: Check(AnyFlagged(files.db, f.letter)); break;
      case TQorFindingKind::UnlistedDriver:
      case TQorFindingKind::NoServiceKey: Check(AnyFlagged(drivers.db, f.letter)); break;
      default: break;
    }
  }
  TQorReportWriter report(facts);
  QorWriteFindingSections(findings, report);
  TQorScanRecord record;
  record.analysed = true;
  record.findings = findings;
  Check(!QorFindingsJson(record, &drivers.db, facts).empty());
  return 0;
}
