/*
 * Renders a finished scan as text for other programs: one JSON object for the whole record, and a
 * set of CSV texts for its lists. The JSON goes out in a fixed key order through one writer, and
 * the keys particular to a finding come from its family's own writer. The CSV names, texts and row
 * counts are all made by walking the same table, CsvTables, so they agree in names and order.
 * signatures.csv has no database behind it; its rows are gathered by QorSignatureRows from the
 * drivers and the findings. The functions return their text and leave writing it to the caller.
 */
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
  // True when either kind of budget ran out; the next two keys tell which. Two processes at their
  // own cap with the total not reached give capReached true, totalCapReached false and
  // processesAtCap 2.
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

// Writes the keys that findings of every kind share, then lets the kind's family add its own to
// the same object. The object is still open during writeJson, so a family writes key and value
// pairs straight into it and must leave it open for the EndObject here.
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
  QorFindingFamily(QorKindEntry(item.kind).family).writeJson(json, item, drivers, host);
  json.EndObject();
}

}  // namespace

// Formats a local time with its offset from UTC, such as 2024-03-05T07:08:09+05:30 for an offset
// of 330 minutes. The fields are printed as given, with no range check.
std::wstring QorIso8601(int year, int month, int day, int hour, int minute, int second, int offsetMinutes) {
  // The sign is printed separately from the magnitude. Dividing a negative offset would put a
  // minus into both parts, and for -30 the hours would be a plain 0; this way it gives -00:30.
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

// Maps a verdict to the process exit code, rising with severity. A value outside the enumeration
// ends as 2, the same as severe, so it can't pass for a clean result.
int QorVerdictExitCode(TQorVerdict verdict) {
  switch (verdict) {
    case TQorVerdict::Clean: return 0;
    case TQorVerdict::Irregular: return 1;
    case TQorVerdict::Severe: return 2;
  }
  return 2;
}

// Builds the whole JSON text. Each key is written before the branch that picks its value, so every
// branch has to write exactly one value, null included; a branch that wrote none would leave the
// key dangling.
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
  // Without an analysis the verdict is null, so counts that were never filled in are not judged.
  // The two counts below are still written as they stand.
  if (record.analysed)
    json.String(QorVerdictName(QorVerdictOf(record.findings.counts)));
  else
    json.Null();
  json.Key("exitCode");
  // Taken from the record as it is, not derived from the verdict above, so it also has a value
  // when the verdict is null.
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
  // Null both when nothing was analysed and when the comparison didn't take place, so a reader can
  // tell that from a comparison with a list of 0 entries.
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
  // "full" names the kind of scan, not its success: a full scan that was not analysed still says
  // "full", and kernelListsRead below is then false.
  json.String(usermode.ran ? L"usermode" : L"full");
  json.Key("kernelListsRead");
  json.Bool(record.analysed && !usermode.ran);
  // Why, for a driver link that did not start: the code of the failing call
  // and its meaning (additions within format version 5; null otherwise).
  const std::optional<TQorLinkStart>& link = usermode.ran ? usermode.driverLink : record.driverLink;
  const TQorLinkReason reason = link ? QorLinkReasonOf(*link) : TQorLinkReason();
  json.Key("kernelNotReadReason");
  // A scan without the driver gives its own key first. A full scan that was not analysed gives the
  // link's key, or "driverLinkNotStarted" when no link was recorded. An analysed full scan has
  // nothing to explain and gets null.
  if (usermode.ran)
    json.String(QorKernelNotReadKey(usermode));
  else if (!record.analysed)
    json.String(link ? reason.key : std::wstring(L"driverLinkNotStarted"));
  else
    json.Null();
  json.Key("kernelNotReadHresult");
  // A link can be recorded without a code. Then this key and the meaning are both null, while
  // kernelNotReadText is still written, as it needs only the link.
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
    QorJsonSourceKeys(json, "processSourcesNotRead", usermode.processViews.notRead);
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
  // k serves both as the enumeration value and as the index into hidingChecks, so the checks must
  // be numbered from 0 without gaps, in the order of that array.
  for (std::size_t k = 0; k < kQorHidingChecks; ++k) {
    const TQorHidingCheck check = static_cast<TQorHidingCheck>(k);
    const bool read = record.analysed && record.findings.hidingKernelRead;
    // When the kernel's lists were not read, a default state stands in for the stored one, so no
    // leftover result or dropped count reaches the output. judged is then false whatever that
    // default says.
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
  // The memory evidence (added in version 7): only when /dump asked for it.
  if (record.memoryEvidence) {
    const TQorMemoryEvidence& e = *record.memoryEvidence;
    json.Key("memoryEvidence");
    json.BeginObject();
    json.Key("folder");
    json.String(e.folder);
    json.Key("index");
    // An empty index name means that the index was not written. The key is then null and
    // indexNotWritten follows with the reason; otherwise that second key is absent.
    if (e.index.empty())
      json.Null();
    else
      json.String(e.index);
    if (e.index.empty()) {
      json.Key("indexNotWritten");
      json.String(e.indexNotWritten);
    }
    json.Key("filesWritten");
    json.UInt(e.FilesWritten());
    json.Key("bytesWritten");
    json.UInt(e.BytesWritten());
    json.Key("filesCut");
    json.UInt(e.Cut());
    json.Key("dumpsNotWritten");
    json.UInt(e.NotWritten());
    json.Key("limits");
    json.BeginObject();
    json.Key("bytesPerFile");
    json.UInt(e.limits.bytesPerFile);
    json.Key("bytesPerProcess");
    json.UInt(e.limits.bytesPerProcess);
    json.Key("bytesInTotal");
    json.UInt(e.limits.bytesInTotal);
    json.EndObject();
    json.EndObject();
  }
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

// The single list of CSV files, in their output order. The tables are borrowed from t and may be
// null. signatures.csv always has null here, so code that walks the list must recognise it by name
// before it treats null as a missing table.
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
  // Only the names are used, so an empty set of tables will do. They are string literals and stay
  // valid after the temporary list is gone.
  for (const auto& [name, db] : CsvTables({})) names.push_back(name);
  return names;
}

// Lists each file once with its signature and what it was signed through. When the findings
// already hold the facts asked during the scan, those rows are returned as they are, and neither
// drivers nor host is consulted. Otherwise the drivers' files come first, then the modules that
// memory findings lead to. Drivers and findings may each be null.
std::vector<TQorSignatureRow> QorSignatureRows(const TQorDb* drivers, const TQorFindingList* findings,
                                               IQorReportHost& host) {
  if (findings != nullptr && findings->factsAsked) return findings->signatureRows;
  std::vector<TQorSignatureRow> rows;
  std::set<std::wstring> seen;
  const auto add = [&](const std::wstring& file, const std::wstring& signature) {
    // Files are matched without regard to case and the first one wins: after C:\A.sys, c:\a.SYS is
    // dropped along with its signature, even if the first had none. The insert comes before the
    // host is asked, so the host is asked once per file in a call.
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
    // The signature column may be missing while the file column is there; the files are then
    // listed with an empty signature.
    const bool withSignature = drivers->FieldExists(L"Signature");
    for (int row = 0; row < drivers->Count(); ++row)
      add(drivers->Get(row, L"Usermode file"), withSignature ? drivers->Get(row, L"Signature") : std::wstring());
  }
  if (findings != nullptr) {
    for (const TQorFinding& item : findings->items)
      if (const TQorCodePlaceInProcess* target = QorMemoryTargetModule(item))
        add(target->modulePath, QorMemoryTargetSignature(item));
  }
  return rows;
}

// Gives one entry for every name in CsvTables, with an empty text where the table is null, so the
// result has the same length and order whatever was collected.
std::vector<TQorCsvFile> QorCsvFiles(const TQorCsvTables& t) {
  std::vector<TQorCsvFile> files;
  for (const auto& [name, db] : CsvTables(t)) {
    // The view makes this compare characters; two plain wchar_t pointers would be compared by
    // address.
    if (name == std::wstring_view(kSignaturesCsv))
      files.push_back({name, t.host == nullptr ? std::string()
                                               : SignaturesCsv(QorSignatureRows(t.drivers, t.findings, *t.host))});
    else
      files.push_back({name, db == nullptr ? std::string() : QorCsvTable(*db)});
  }
  return files;
}

// Counts the records of each list without its header, under the file's name less its extension. A
// list whose table is null is still present, with 0.
std::vector<std::pair<std::wstring, std::size_t>> QorCsvRowCounts(const TQorCsvTables& t) {
  std::vector<std::pair<std::wstring, std::size_t>> counts;
  for (const auto& [name, db] : CsvTables(t)) {
    std::wstring list = name;
    // Drops the last 4 characters, so "drivers.csv" becomes "drivers". Every name in CsvTables
    // must therefore end in an extension of that length.
    list.resize(list.size() - 4);  // ".csv"
    std::size_t rows = 0;
    if (name == std::wstring_view(kSignaturesCsv)) {
      // Uses the same function as the text of signatures.csv, so given the same tables and host
      // answers the count matches its rows.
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
