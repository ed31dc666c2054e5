#include "qorFindingsOutput.h"

#include <cstdio>
#include <set>
#include <string_view>

#include "qorMachineOutput.h"
#include "qorMemoryFindings.h"
#include "qorModules.h"
#include "qorStrings.h"
#include "qorUsermodeFindings.h"

namespace {

void VersionTexts(TQorJsonWriter& json, const TQorFileVersionTexts& texts) {
  json.Key("product");
  json.String(texts.product);
  json.Key("company");
  json.String(texts.company);
  json.Key("description");
  json.String(texts.description);
}

void Module(TQorJsonWriter& json, const TQorModuleFacts& facts) {
  json.BeginObject();
  json.Key("fileName");
  if (facts.fileName.empty())
    json.Null();
  else
    json.String(facts.fileName);
  json.Key("usermodeFile");
  if (facts.usermodeFile)
    json.String(*facts.usermodeFile);
  else
    json.Null();
  if (facts.usermodeFile) {
    VersionTexts(json, facts.version);
    json.Key("fileExists");
    json.Bool(facts.fileExists);
    json.Key("signature");
    json.String(facts.signature);
    json.Key("signatureSource");
    json.String(facts.signatureSource);
  }
  json.EndObject();
}

void Texts(TQorJsonWriter& json, const std::vector<std::wstring>& texts) {
  json.BeginArray();
  for (const std::wstring& text : texts) json.String(text);
  json.EndArray();
}

void Summary(TQorJsonWriter& json, const TQorSystemSummary& s) {
  json.BeginObject();
  json.Key("windowsVersion");
  json.String(s.windowsVersionStr);
  json.Key("servicePack");
  json.String(s.ServicePacktitleStr);
  json.Key("versionMajor");
  json.UInt(s.WindowsVersionMajor);
  json.Key("versionMinor");
  json.UInt(s.WindowsVersionMinor);
  json.Key("build");
  json.UInt(s.WindowsBuild);
  json.Key("windowsDir");
  json.String(s.windowsDir);
  json.Key("cpuVendor");
  json.String(s.cpuVendor);
  json.Key("cpuName");
  json.String(s.cpuName);
  json.Key("cpuManufacturer");
  json.String(s.cpuManufacturer);
  json.Key("processorType");
  json.UInt(s.processorType);
  json.Key("processorLevel");
  json.UInt(s.processorLevel);
  json.Key("numberOfProcessors");
  json.UInt(s.numberOfProcessors);
  json.Key("activeProcessorMask");
  json.UInt(s.activeProcessorMask);
  json.Key("totalPhysicalMemory");
  json.UInt(s.totalPhys);
  json.Key("generatedOn");
  json.String(s.generatedOn);
  json.EndObject();
}

void SourceKeys(TQorJsonWriter& json, const char* key, const std::vector<TQorProcessSource>& sources) {
  json.Key(key);
  json.BeginArray();
  for (const TQorProcessSource source : sources) {
    const std::string name = QorProcessSourceKey(source);
    json.String(std::wstring(name.begin(), name.end()));
  }
  json.EndArray();
}

// --- the memory scan's findings (format version 5)

void Address(TQorJsonWriter& json, const char* key, std::uint64_t address) {
  json.Key(key);
  json.String(Addr2Str(false, address));
}

void TextOrNull(TQorJsonWriter& json, const char* key, const std::wstring& text) {
  json.Key(key);
  if (text.empty())
    json.Null();
  else
    json.String(text);
}

// Where an address of a process leads.
void Place(TQorJsonWriter& json, const TQorCodePlaceInProcess& place) {
  json.BeginObject();
  Address(json, "address", place.address);
  TextOrNull(json, "moduleName", place.module);
  TextOrNull(json, "modulePath", place.module.empty() ? std::wstring() : place.modulePath);
  json.Key("offset");
  json.UInt(place.module.empty() ? 0 : place.offset);
  json.Key("privateExecutable");
  json.Bool(place.privateExecutable);
  json.EndObject();
}

// The target, the final target and the signature of the module it leads into.
void Leads(TQorJsonWriter& json, bool known, const TQorCodePlaceInProcess& target,
           const TQorCodePlaceInProcess& finalTarget, const std::wstring& signature, const TQorFindingFacts& facts,
           IQorReportHost& host) {
  json.Key("target");
  if (known)
    Place(json, target);
  else
    json.Null();
  json.Key("finalTarget");
  if (known)
    Place(json, finalTarget);
  else
    json.Null();
  json.Key("targetSignature");
  if (known && !finalTarget.module.empty())
    json.String(signature);
  else
    json.Null();
  json.Key("targetSigned");
  if (known && !finalTarget.module.empty())
    json.Bool(QorSignatureIsSigned(signature));
  else
    json.Null();
  // How the module's file is signed (an addition within format version 5):
  // "embedded", "catalog: <path>" or "", as for a driver's signatureSource.
  json.Key("targetSignatureSource");
  if (known && !finalTarget.module.empty())
    json.String(finalTarget.modulePath.empty() ? std::wstring()
                : facts.asked                   ? facts.targetSignatureSource
                                                : host.SignatureSource(finalTarget.modulePath));
  else
    json.Null();
}

void MemoryFinding(TQorJsonWriter& json, const TQorFinding& item, IQorReportHost& host) {
  const TQorMemoryFinding& m = item.memory;
  json.Key("processId");
  json.UInt(m.processId);
  json.Key("processName");
  json.String(m.processName);
  switch (item.kind) {
    case TQorFindingKind::PatchedExport: {
      const TQorPatchedExport& e = m.patchedExport;
      json.Key("moduleName");
      json.String(e.module);
      json.Key("modulePath");
      json.String(e.modulePath);
      json.Key("function");
      json.String(e.function);
      Address(json, "address", e.address);
      json.Key("transfer");
      json.String(QorTransferName(e.transfer));
      const bool known = QorMemoryTargetKnown(e);
      Leads(json, known, e.target, e.finalTarget, m.targetSignature, item.facts, host);
      json.Key("memoryBytes");
      json.String(QorHexBytes(e.memoryBytes));
      json.Key("fileBytes");
      json.String(QorHexBytes(e.fileBytes));
      break;
    }
    case TQorFindingKind::RedirectedImport: {
      const TQorRedirectedImport& i = m.redirectedImport;
      json.Key("importedFrom");
      json.String(i.importedFrom);
      json.Key("function");
      json.String(i.function);
      Address(json, "slot", i.slot);
      Leads(json, true, i.target, i.finalTarget, m.targetSignature, item.facts, host);
      break;
    }
    case TQorFindingKind::ImplantedCode: {
      const TQorImplantedRegion& r = m.implant;
      Address(json, "base", r.base);
      json.Key("size");
      json.UInt(r.size);
      json.Key("protect");
      json.UInt(r.protect);
      json.Key("protection");
      json.String(QorProtectionText(r.protect));
      json.Key("regionKind");
      json.String(QorRegionKindName(r.kind));
      json.Key("peHeader");
      json.Bool(r.peHeader);
      json.Key("threads");
      json.BeginArray();
      for (const TQorMemoryThread& t : r.threads) {
        json.BeginObject();
        json.Key("threadId");
        json.UInt(t.threadId);
        json.Key("startAddress");
        if (t.startKnown)
          json.String(Addr2Str(false, t.startAddress));
        else
          json.Null();
        json.EndObject();
      }
      json.EndArray();
      break;
    }
    case TQorFindingKind::ImageDiffersFromFile: {
      const TQorDifferingImage& g = m.image;
      json.Key("moduleName");
      json.String(g.module);
      json.Key("modulePath");
      json.String(g.modulePath);
      Address(json, "base", g.base);
      json.Key("difference");
      json.String(QorImageDifferenceName(g.what));
      json.Key("differingBytes");
      json.UInt(g.differingBytes);
      json.Key("startedFrom");
      json.String(g.startedFrom);
      break;
    }
    default: break;
  }
}

// What the memory scan read (format version 5).
void MemoryScan(TQorJsonWriter& json, const TQorMemoryScanSummary& s) {
  json.BeginObject();
  json.Key("ran");
  json.Bool(s.ran);
  json.Key("processesScanned");
  json.UInt(s.scanned);
  json.Key("processesNotRead");
  json.BeginObject();
  json.Key("accessDenied");
  json.UInt(s.denied);
  json.Key("ended");
  json.UInt(s.gone);
  json.Key("widerThanProgram");
  json.UInt(s.wider);
  json.Key("otherMachine");
  json.UInt(s.otherMachine);
  json.EndObject();
  // Only where the 32-bit program ran in place of the 64-bit one.
  if (!s.widerNotReadReason.empty()) {
    json.Key("widerNotReadReason");
    json.String(s.widerNotReadReason);
  }
  json.Key("bytesRead");
  json.UInt(s.bytesRead);
  json.Key("capReached");
  json.Bool(s.totalCapReached || !s.capped.empty());
  json.Key("totalCapReached");
  json.Bool(s.totalCapReached);
  json.Key("processesAtCap");
  json.UInt(s.capped.size());
  json.Key("processesNotChecked");
  json.UInt(s.notChecked.size());
  // Added within format version 5: the processes the scan meant to read, so
  // that processesScanned of processesTotal is the verdict's coverage.
  json.Key("processesTotal");
  json.UInt(QorMemoryProcessesTotal(s));
  json.EndObject();
}

// The facts of an item's module: kept in the item, or asked of the host.
TQorModuleFacts ModuleFactsOf(const TQorFinding& item, std::size_t index, const TQorDb* drivers, IQorReportHost& host) {
  if (item.facts.asked && index < item.facts.modules.size()) return item.facts.modules[index];
  const std::vector<std::wstring> modules = QorModulesWithInfo(item);
  return QorModuleFacts(index < modules.size() ? modules[index] : std::wstring(), drivers, host);
}

void Finding(TQorJsonWriter& json, const TQorFinding& item, const TQorDb* drivers, IQorReportHost& host) {
  json.BeginObject();
  json.Key("kind");
  json.String(QorKindName(item.kind));
  json.Key("letter");
  json.String(std::wstring(1, item.letter));
  json.Key("severe");
  json.Bool(item.severe);
  json.Key("counted");
  json.Bool(item.counted);
  switch (item.kind) {
    case TQorFindingKind::Process: {
      const TQorProcessFacts& p = item.process;
      json.Key("process");
      json.BeginObject();
      json.Key("snapshotName");
      json.String(p.snapshotName);
      json.Key("kernelPath");
      json.String(p.kernelPath);
      json.Key("usermodeFile");
      json.String(p.usermodeFile);
      json.Key("recordedName");
      json.String(p.recordedName);
      json.Key("processId");
      json.String(p.processId);
      json.Key("objectAddress");
      json.String(p.objectAddress);
      VersionTexts(json, item.facts.asked ? item.facts.processVersion : host.FileVersionTexts(p.usermodeFile));
      json.Key("fileExists");
      json.Bool(item.facts.asked ? item.facts.processFileExists : host.FileExists(p.usermodeFile));
      json.EndObject();
      break;
    }
    case TQorFindingKind::SystemRoutines:
      json.Key("module");
      Module(json, ModuleFactsOf(item, 0, drivers, host));
      json.Key("routines");
      json.BeginArray();
      for (const TQorFlaggedRoutine& r : item.routines) {
        json.BeginObject();
        json.Key("name");
        json.String(r.name);
        json.Key("letter");
        json.String(std::wstring(1, r.letter));
        json.EndObject();
      }
      json.EndArray();
      break;
    case TQorFindingKind::DispatchHijack:
      json.Key("module");
      Module(json, ModuleFactsOf(item, 0, drivers, host));
      json.Key("victims");
      Texts(json, item.victims);
      break;
    case TQorFindingKind::ObjectTypes:
      json.Key("objectTypes");
      Texts(json, item.objectTypes);
      json.Key("modules");
      json.BeginArray();
      for (std::size_t m = 0; m < item.modules.size(); ++m) Module(json, ModuleFactsOf(item, m, drivers, host));
      json.EndArray();
      break;
    case TQorFindingKind::OutsideModules:
      json.Key("list");
      json.String(item.list);
      json.Key("name");
      json.String(item.name);
      json.Key("places");
      json.BeginArray();
      for (const TQorCodePlace& p : item.places) {
        json.BeginObject();
        json.Key("entry");
        json.String(p.entry);
        json.Key("address");
        json.String(p.address);
        json.EndObject();
      }
      json.EndArray();
      break;
    case TQorFindingKind::HiddenDriverObject:
      json.Key("driverObject");
      json.String(item.name);
      json.Key("devices");
      Texts(json, item.devices);
      break;
    case TQorFindingKind::UnlistedDriver:
      json.Key("module");
      Module(json, ModuleFactsOf(item, 0, drivers, host));
      json.Key("imageBase");
      json.String(item.imageBase);
      break;
    case TQorFindingKind::NoServiceKey:
      json.Key("module");
      Module(json, ModuleFactsOf(item, 0, drivers, host));
      json.Key("serviceName");
      json.String(item.serviceName);
      break;
    case TQorFindingKind::UnlinkedProcess:
      json.Key("objectAddress");
      json.String(item.name);
      json.Key("processId");
      json.String(item.processId);
      json.Key("threads");
      json.UInt(item.threads);
      break;
    case TQorFindingKind::HiddenFile:
      json.Key("path");
      json.String(item.name);
      json.Key("objectName");
      json.String(item.objectName);
      break;
    case TQorFindingKind::HiddenFromView: {
      const TQorProcessFacts& p = item.process;
      json.Key("process");
      json.BeginObject();
      json.Key("processId");
      json.String(p.processId);
      json.Key("name");
      json.String(p.snapshotName);
      json.Key("usermodeFile");
      json.String(p.usermodeFile);
      VersionTexts(json, item.facts.asked ? item.facts.processVersion : host.FileVersionTexts(p.usermodeFile));
      json.Key("fileExists");
      json.Bool(!p.usermodeFile.empty() &&
                (item.facts.asked ? item.facts.processFileExists : host.FileExists(p.usermodeFile)));
      json.EndObject();
      SourceKeys(json, "shownBy", item.shownBy);
      SourceKeys(json, "missedBy", item.missedBy);
      break;
    }
    case TQorFindingKind::PatchedExport:
    case TQorFindingKind::RedirectedImport:
    case TQorFindingKind::ImplantedCode:
    case TQorFindingKind::ImageDiffersFromFile:
      MemoryFinding(json, item, host);
      break;
    case TQorFindingKind::KnownMaliciousDriver:
    case TQorFindingKind::KnownVulnerableDriver: {
      json.Key("module");
      Module(json, ModuleFactsOf(item, 0, drivers, host));
      json.Key("sha256");
      json.String(item.sha256);
      json.Key("authenticodeSha256");
      json.String(item.authenticode);
      json.Key("matchedHash");
      json.String(item.byAuthenticode ? L"authenticodeSha256" : L"sha256");
      const TQorKnownDriver& e = item.knownDriver;
      json.Key("listEntry");
      json.BeginObject();
      json.Key("id");
      json.String(e.id);
      json.Key("category");
      json.String(e.malicious ? L"malicious" : L"vulnerable");
      json.Key("originalFileName");
      json.String(e.originalFileName);
      json.Key("fileName");
      json.String(e.fileName);
      json.Key("company");
      json.String(e.company);
      json.Key("fileVersion");
      json.String(e.fileVersion);
      json.Key("loadsDespiteHvci");
      if (e.loadsDespiteHvci)
        json.Bool(*e.loadsDespiteHvci);
      else
        json.Null();
      json.EndObject();
      break;
    }
  }
  json.EndObject();
}

}  // namespace

TQorModuleFacts QorModuleFacts(const std::wstring& moduleName, const TQorDb* drivers, IQorReportHost& host) {
  // The same look-ups as the report's information block.
  TQorModuleFacts facts;
  facts.fileName = moduleName == L"<not found>" ? std::wstring() : moduleName;
  facts.usermodeFile = host.DriverUsermodeFile(facts.fileName);
  if (!facts.usermodeFile) return facts;
  facts.version = host.FileVersionTexts(*facts.usermodeFile);
  facts.fileExists = host.FileExists(*facts.usermodeFile);
  const int row = drivers == nullptr ? -1 : drivers->Find(L"Driver file", facts.fileName, 0);
  if (row >= 0) {
    facts.signature = drivers->Get(row, L"Signature");
    facts.signatureSource = host.SignatureSource(*facts.usermodeFile);
  }
  return facts;
}

std::wstring QorIso8601(int year, int month, int day, int hour, int minute, int second, int offsetMinutes) {
  const int offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", year, month, day, hour, minute,
                second, offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

const wchar_t* QorVerdictName(TQorVerdict verdict) {
  switch (verdict) {
    case TQorVerdict::Clean: return L"clean";
    case TQorVerdict::Irregular: return L"irregular";
    case TQorVerdict::Severe: return L"severe";
  }
  return L"";
}

int QorVerdictExitCode(TQorVerdict verdict) {
  switch (verdict) {
    case TQorVerdict::Clean: return 0;
    case TQorVerdict::Irregular: return 1;
    case TQorVerdict::Severe: return 2;
  }
  return 2;
}

std::string QorFindingsJson(const TQorScanRecord& record, const TQorDb* drivers, IQorReportHost& host) {
  TQorJsonWriter json;
  json.BeginObject();
  json.Key("program");
  json.String(record.program);
  json.Key("version");
  json.String(record.version);
  json.Key("formatVersion");
  json.Int(kQorFindingsFormatVersion);
  json.Key("scanTime");
  json.String(record.scanTime);
  json.Key("verdict");
  if (record.analysed)
    json.String(QorVerdictName(QorVerdictOf(record.findings.counts)));
  else
    json.Null();
  json.Key("exitCode");
  json.Int(record.exitCode);
  json.Key("irregularities");
  json.Int(record.findings.counts.irregularities);
  json.Key("severeIrregularities");
  json.Int(record.findings.counts.severeIrregularities);
  json.Key("system");
  if (record.analysed)
    Summary(json, record.summary);
  else
    json.Null();
  json.Key("findings");
  json.BeginArray();
  for (const TQorFinding& item : record.findings.items) Finding(json, item, drivers, host);
  json.EndArray();
  // The lists that may be cut (an addition to format version 2: readers of
  // the version that do not know it lose nothing they had).
  json.Key("listsAtCapacity");
  json.BeginArray();
  for (const TQorFullList& list : record.findings.fullLists) {
    json.BeginObject();
    json.Key("list");
    json.String(QorFullListName(list.code));
    json.Key("reportedCount");
    json.UInt(list.reported);
    json.Key("capacity");
    json.UInt(list.capacity);
    json.EndObject();
  }
  json.EndArray();
  // The list of known drivers the drivers were compared with (an addition
  // to format version 3, as listsAtCapacity was to version 2).
  json.Key("knownDriverList");
  const TQorKnownDriverListUsed& known = record.findings.knownDriverList;
  if (record.analysed && known.checked) {
    json.BeginObject();
    json.Key("file");
    json.String(std::wstring(known.file, known.file + std::char_traits<char>::length(known.file)));  // ASCII
    json.Key("builtinEntries");
    json.UInt(known.builtinEntries);
    json.Key("fileEntries");
    json.UInt(known.fileEntries);
    json.Key("entries");
    json.UInt(known.entries);
    json.EndObject();
  } else {
    json.Null();
  }
  // Whether the kernel's lists were read (format version 4):
  // the scan without the driver reads none, nor does a scan whose driver
  // link did not start.
  const TQorUsermodeRun& usermode = record.findings.usermode;
  json.Key("scanMode");
  json.String(usermode.ran ? L"usermode" : L"full");
  json.Key("kernelListsRead");
  json.Bool(record.analysed && !usermode.ran);
  // Why, for a driver link that did not start: the code of the failing call
  // and its meaning (additions within format version 5; null otherwise).
  const std::optional<TQorLinkStart>& link = usermode.ran ? usermode.driverLink : record.driverLink;
  const TQorLinkReason reason = link ? QorLinkReasonOf(*link) : TQorLinkReason();
  json.Key("kernelNotReadReason");
  if (usermode.ran)
    json.String(QorKernelNotReadKey(usermode));
  else if (!record.analysed)
    json.String(link ? reason.key : std::wstring(L"driverLinkNotStarted"));
  else
    json.Null();
  json.Key("kernelNotReadHresult");
  if (link && !reason.code.empty())
    json.String(reason.code);
  else
    json.Null();
  json.Key("kernelNotReadMeaning");
  if (link && !reason.code.empty())
    json.String(reason.meaning);
  else
    json.Null();
  json.Key("kernelNotReadText");
  if (link)
    json.String(QorDriverLinkReasonText(*link));
  else
    json.Null();
  json.Key("usermodeChecks");
  if (usermode.ran) {
    json.BeginObject();
    json.Key("moduleListRead");
    json.Bool(usermode.moduleListRead);
    SourceKeys(json, "processSourcesNotRead", usermode.processViews.notRead);
    json.Key("processesSeenOnce");
    json.UInt(usermode.processViews.dropped);
    json.EndObject();
  } else {
    json.Null();
  }
  // Every check for hidden things: whether it judged, why not, and how many
  // items the second reading did not confirm (format version 5).
  json.Key("hidingChecks");
  json.BeginArray();
  for (std::size_t k = 0; k < kQorHidingChecks; ++k) {
    const TQorHidingCheck check = static_cast<TQorHidingCheck>(k);
    const bool read = record.analysed && record.findings.hidingKernelRead;
    const TQorCheckState state = read ? record.findings.hidingChecks[k] : TQorCheckState();
    json.BeginObject();
    json.Key("letter");
    json.String(std::wstring(1, QorHidingCheckLetter(check)));
    json.Key("kind");
    json.String(QorHidingCheckKind(check));
    json.Key("judged");
    json.Bool(read && state.judged());
    json.Key("notJudgedReason");
    if (!read)
      json.String(L"kernelListsNotRead");
    else if (state.judged())
      json.Null();
    else
      json.String(QorNotJudgedName(state.notJudged));
    json.Key("dropped");
    json.UInt(state.dropped);
    json.EndObject();
  }
  json.EndArray();
  // What the scan of the processes' memory read (format version 5); ran
  // false also where the analysis did not run.
  json.Key("memoryScan");
  MemoryScan(json, record.analysed ? record.findings.memoryScan : TQorMemoryScanSummary());
  // The records of each CSV list written with this file (an addition to
  // format version 3): a reader tells a list cut at a record boundary.
  if (!record.listRows.empty()) {
    json.Key("listRows");
    json.BeginObject();
    for (const auto& [list, rows] : record.listRows) {
      json.Key(QorToUtf8(list));
      json.UInt(rows);
    }
    json.EndObject();
  }
  json.EndObject();
  return json.text();
}

namespace {

std::vector<std::pair<const wchar_t*, const TQorDb*>> CsvTables(const TQorCsvTables& t) {
  return {{L"drivers.csv", t.drivers},          {L"devices.csv", t.devices},
          {L"processes.csv", t.processes},      {L"threads.csv", t.threads},
          {L"files.csv", t.files},              {L"objecttypes.csv", t.types},
          {L"routines.csv", t.routines},        {L"dpcs.csv", t.dpcs},
          {L"memoryscan.csv", t.memoryScan},    {L"memoryfindings.csv", t.memoryFindings},
          {L"signatures.csv", nullptr}};
}

constexpr const wchar_t* kSignaturesCsv = L"signatures.csv";

// signatures.csv: its header and one record per row.
std::string SignaturesCsv(const std::vector<TQorSignatureRow>& rows) {
  std::string text = QorCsvRecord({L"File", L"Signature", L"Signed through", L"Catalog"});
  for (const TQorSignatureRow& row : rows)
    text += QorCsvRecord({row.file, row.signature, row.signedThrough, row.catalog});
  return text;
}

}  // namespace

std::vector<const wchar_t*> QorCsvFileNames() {
  std::vector<const wchar_t*> names;
  for (const auto& [name, db] : CsvTables({})) names.push_back(name);
  return names;
}

std::vector<TQorSignatureRow> QorSignatureRows(const TQorDb* drivers, const TQorFindingList* findings,
                                               IQorReportHost& host) {
  if (findings != nullptr && findings->factsAsked) return findings->signatureRows;
  std::vector<TQorSignatureRow> rows;
  std::set<std::wstring> seen;
  const auto add = [&](const std::wstring& file, const std::wstring& signature) {
    if (file.empty() || !seen.insert(QorLowerCase(file)).second) return;
    TQorSignatureRow row;
    row.file = file;
    row.signature = signature;
    const std::wstring source = host.SignatureSource(file);
    static const std::wstring kCatalog = L"catalog: ";
    if (source == L"embedded") {
      row.signedThrough = source;
    } else if (source.compare(0, kCatalog.size(), kCatalog) == 0) {
      row.signedThrough = L"catalog";
      row.catalog = source.substr(kCatalog.size());
    }
    rows.push_back(std::move(row));
  };
  if (drivers != nullptr && drivers->FieldExists(L"Usermode file")) {
    const bool withSignature = drivers->FieldExists(L"Signature");
    for (int row = 0; row < drivers->Count(); ++row)
      add(drivers->Get(row, L"Usermode file"), withSignature ? drivers->Get(row, L"Signature") : std::wstring());
  }
  if (findings != nullptr) {
    for (const TQorFinding& item : findings->items)
      if (const TQorCodePlaceInProcess* target = QorMemoryTargetModule(item))
        add(target->modulePath, item.memory.targetSignature);
  }
  return rows;
}

std::vector<TQorCsvFile> QorCsvFiles(const TQorCsvTables& t) {
  std::vector<TQorCsvFile> files;
  for (const auto& [name, db] : CsvTables(t)) {
    if (name == std::wstring_view(kSignaturesCsv))
      files.push_back({name, t.host == nullptr ? std::string()
                                               : SignaturesCsv(QorSignatureRows(t.drivers, t.findings, *t.host))});
    else
      files.push_back({name, db == nullptr ? std::string() : QorCsvTable(*db)});
  }
  return files;
}

std::vector<std::pair<std::wstring, std::size_t>> QorCsvRowCounts(const TQorCsvTables& t) {
  std::vector<std::pair<std::wstring, std::size_t>> counts;
  for (const auto& [name, db] : CsvTables(t)) {
    std::wstring list = name;
    list.resize(list.size() - 4);  // ".csv"
    std::size_t rows = 0;
    if (name == std::wstring_view(kSignaturesCsv)) {
      if (t.host) rows = QorSignatureRows(t.drivers, t.findings, *t.host).size();
    } else if (db) {
      // QorCsvTable writes no row of a table without fields.
      std::vector<std::wstring> fields;
      db->GetFields(fields);
      rows = fields.empty() ? 0 : static_cast<std::size_t>(db->Count());
    }
    counts.emplace_back(std::move(list), rows);
  }
  return counts;
}
