/*
 * Turns the results of a scan of process memory into findings, and writes those findings as report
 * HTML, JSON and plain detail text. QorMemorySignatureQuestions lists the module files whose
 * signatures the findings will need; the answers are read from run.signatures when
 * QorMemoryFindingItems builds the items, so the questions have to be answered first. Each item
 * carries one record of its kind in a TQorMemoryFinding payload, and the HTML, JSON and detail
 * writers choose by the item's kind which record to read. Separately, QorMemoryScanSummaryOf boils
 * the scan down to counts and short notes, from which the coverage sentence and the report's notes
 * tell what was not read.
 */
#include "qorMemoryFindings.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <type_traits>

#include "qorHtml.h"
#include "qorMachineOutput.h"
#include "qorMemoryFields.h"
#include "qorMemoryNames.h"
#include "qorModules.h"
#include "qorStrings.h"

namespace {

// QorWriteMemoryNotes writes this only when the scan did not run and the caller says it was asked
// for; a scan that nobody asked for leaves no note.
const wchar_t kNotScanned[] =
    L"The memory of the running processes was not scanned: patched functions, redirected imports, implanted code "
    L"and altered program images in processes have not been looked for.";

// The report names at most this many processes in one note, and writes at
// most this many lines of what could not be checked: the lists give all.
constexpr std::size_t kNamesInANote = 20;
constexpr std::size_t kNotCheckedLines = 50;

// Upper-case digits after a lower-case prefix, without leading zeros: 31 gives 0x1F. The longest
// result is 2 + 16 characters and the terminator, which fits the 24.
std::wstring Hex(std::uint64_t value) {
  wchar_t text[24];
  std::swprintf(text, 24, L"0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Brings two spellings of a path to one form, so that C:/Windows and c:\windows compare equal.
// Only case and slashes are evened out; short names and relative parts stay as they are.
std::wstring LowerPath(const std::wstring& path) {
  std::wstring lower = QorLowerCase(path);
  std::replace(lower.begin(), lower.end(), L'/', L'\\');
  return lower;
}

// Decides whether a patch counts as severe. A breakpoint and a change that could not be followed
// are not; a transfer whose destination could not be read is, and so is one that runs code outside
// the modules or ends there.
bool SeverePatch(const TQorPatchedExport& e) {
  if (e.transfer == TQorTransfer::Breakpoint || e.transfer == TQorTransfer::Unknown) return false;
  // Breakpoints have already returned, so this asks only whether the destination was read. The
  // test has to come before the path is judged, because without a known target finalTarget says
  // nothing.
  if (!QorMemoryTargetKnown(e)) return true;
  // By the whole path: code that runs in memory no file backs before
  // control reaches a module; a relay there that only jumps on is none.
  for (std::size_t h = 1; h < e.path.size(); ++h) {
    // The walk starts at hop 1 and ends at the first hop inside a module: code that ran after
    // control reached a module does not make the patch severe.
    if (!e.path[h].place.module.empty()) break;
    if (e.path[h].ranCode) return true;
  }
  // No code ran on the way, so the end decides: a relay that only jumps on into a module gives
  // false, a path that ends in no module gives true.
  return e.finalTarget.module.empty();
}

// The first hop in memory no file backs where code ran before control
// reached a module, or null.
const TQorPathHop* CodeRunNowhere(const TQorPatchedExport& e) {
  // The same walk as in SeverePatch, kept in step with it so that the text names the hop that made
  // the patch severe. The result points into e.path and is valid only while e lives unchanged.
  for (std::size_t h = 1; h < e.path.size(); ++h) {
    if (!e.path[h].place.module.empty()) break;
    if (e.path[h].ranCode) return &e.path[h];
  }
  return nullptr;
}

// "NtQuerySystemInformation (also RtlGetNativeSystemInformation)".
std::wstring FunctionNames(const TQorPatchedExport& e) {
  if (e.otherNames.empty()) return e.function;
  return e.function + L" (also " + JoinText(e.otherNames, L", ") + L")";
}

// Filters redirected imports: one that ends in no module is reported, one that ends in a
// compatibility shim is not. QorMemorySignatureQuestions and QorMemoryFindingItems both ask here,
// so that signatures are requested for the same imports that become items.
bool ReportedImport(const TQorRedirectedImport& i, const std::wstring& windowsDir) {
  if (i.finalTarget.module.empty()) return true;
  // Without a path the bare module name is tested. It does not begin with the Windows directory,
  // so it is not taken for a shim and the import is reported.
  const std::wstring& path = i.finalTarget.modulePath.empty() ? i.finalTarget.module : i.finalTarget.modulePath;
  return !QorIsCompatibilityShim(path, windowsDir);
}

// Looks the file up by the exact spelling of modulePath, the same string
// QorMemorySignatureQuestions hands out. An empty result means not known, or no module at all; it
// does not mean unsigned.
std::wstring Signature(const TQorMemoryRun& run, const TQorCodePlaceInProcess& place) {
  if (place.module.empty()) return std::wstring();
  const auto it = run.signatures.find(place.modulePath);
  return it == run.signatures.end() ? std::wstring() : it->second;
}

// Makes the part that is common to all memory findings. The caller then fills the one record that
// belongs to the kind and, where there is one, the signature or the dumps; the marks are set once
// the whole list stands.
TQorFinding Item(TQorFindingKind kind, bool severe, const TQorProcessMemoryReport& p) {
  TQorFinding item;
  item.kind = kind;
  item.letter = QorKindLetter(kind);
  item.severe = severe;
  item.counted = true;
  // The payload has to exist before the item is returned: the callers take As<TQorMemoryFinding>()
  // and dereference it without a test.
  TQorMemoryFinding& payload = item.payload.emplace<TQorMemoryFinding>();
  payload.processId = p.processId;
  payload.processName = p.name;
  return item;
}

// Only 1 takes the singular, so 0 reads as the plural: "0 bytes differ".
std::wstring Plural(std::size_t n, const wchar_t* one, const wchar_t* many) {
  return std::to_wstring(n) + L" " + (n == 1 ? one : many);
}

// Gives finished HTML with the name already escaped; escaping the result again would show the
// entities as text.
std::wstring ProcessHtml(std::uint32_t id, const std::wstring& name) {
  return QorHtmlEscape(name.empty() ? std::wstring(L"without a name") : name) + L" (process id " +
         std::to_wstring(id) + L")";
}

// Upper-case pairs with a space between them: the bytes E9 0A become "E9 0A". An empty list reads
// "none", so the sentence around it stays whole. QorHexBytes is the unspaced form for data.
std::wstring BytesHtml(const std::vector<std::uint8_t>& bytes) {
  std::wstring out;
  wchar_t two[4];
  for (const std::uint8_t b : bytes) {
    std::swprintf(two, 4, L"%02X", b);
    if (!out.empty()) out += L' ';
    out += two;
  }
  return out.empty() ? std::wstring(L"none") : out;
}

// Words for the report's sentences; JSON and the detail text take QorTransferName instead. The
// return after the switch only catches a value outside the enumeration.
const wchar_t* TransferWords(TQorTransfer transfer) {
  switch (transfer) {
    case TQorTransfer::Jump: return L"a jump";
    case TQorTransfer::Call: return L"a call";
    case TQorTransfer::PushReturn: return L"a push and return";
    case TQorTransfer::MoveJump: return L"a jump through a register";
    case TQorTransfer::Breakpoint: return L"a breakpoint (int3)";
    case TQorTransfer::Unknown: return L"changed code";
  }
  return L"a jump";
}

// "x.dll+0x10 in the module x.dll (path), whose file is signed" and the like.
std::wstring ModuleHtml(const TQorCodePlaceInProcess& place, const std::wstring& signature) {
  std::wstring html = QorHtmlEscape(QorMemoryPlaceText(place)) + L", in the module " + QorHtmlEscape(place.module);
  if (!place.modulePath.empty()) html += L" (" + QorHtmlEscape(place.modulePath) + L")";
  // Three states are kept apart here: an empty signature is not known, the text "Signed" is
  // signed, and any other text is shown as the reason the file counts as not signed.
  if (signature.empty())
    html += L", whose file's signature is not known";
  else if (QorSignatureIsSigned(signature))
    html += L", whose file is signed";
  else
    html += L", whose file is not signed (" + QorHtmlEscape(signature) + L")";
  return html;
}

// Where a hop leads: into a module, or to an address in no module.
std::wstring LeadsHtml(const TQorCodePlaceInProcess& target, const TQorCodePlaceInProcess& final,
                       const std::wstring& signature) {
  // The signature belongs to the module of the final place, not to that of the first target; a
  // module that is only passed through is named without one.
  std::wstring html;
  // When both places are equal the address is given once. Otherwise the text reads "A in no
  // module, which leads on to B ...", so the reader sees the relay and the end.
  if (!(target == final)) {
    // Through memory that no file backs first.
    html += QorHtmlEscape(Addr2Str(false, target.address)) +
            (target.module.empty() ? std::wstring(L" in no module") : L" (" + QorHtmlEscape(QorMemoryPlaceText(target)) + L")") +
            L", which leads on to ";
  }
  if (final.module.empty())
    html += QorHtmlEscape(Addr2Str(false, final.address)) +
            L", which lies in no module: memory of the process that no file backs";
  else
    html += ModuleHtml(final, signature);
  return html;
}

// Builds one sentence about the patch, then the bytes in memory against those in the file. The
// order of the tests matters: changed code that could not be followed and breakpoints have no
// destination to describe, so they are handled before LeadsHtml is reached.
std::wstring PatchedHtml(const TQorFinding& item) {
  const TQorPatchedExport& e = item.Payload<TQorMemoryFinding>().patchedExport;
  std::wstring html = L"the function " + QorHtmlEscape(FunctionNames(e)) + L" of " + QorHtmlEscape(e.module) +
                      L" at " + QorHtmlEscape(Addr2Str(false, e.address));
  // Returns early, with the two readings of the bytes but no destination, hop or later target,
  // since none was established.
  if (e.transfer == TQorTransfer::Unknown) {
    html += L" differs from its file, and where the changed bytes lead could not be established: the change may "
            L"be a hook of a form the scan cannot follow, or code changed for another reason";
    html += L". Bytes in memory: " + BytesHtml(e.memoryBytes) + L"; in the file: " + BytesHtml(e.fileBytes) + L".";
    return html;
  }
  html += std::wstring(L" is patched with ") + TransferWords(e.transfer);
  // Tested before targetKnown, so that a breakpoint is not described as a transfer whose
  // destination could not be read.
  if (e.transfer == TQorTransfer::Breakpoint)
    html += L" while no debugger is attached to the process";
  else if (!e.targetKnown)
    html += L", whose destination could not be read: where it leads is not known";
  else
    html += L" to " + LeadsHtml(e.target, e.finalTarget, item.Payload<TQorMemoryFinding>().targetSignature);
  // Adds the place that SeverePatch judges by. Without this clause a patch that ends in an
  // ordinary module would be marked severe with no visible reason.
  if (const TQorPathHop* hop = CodeRunNowhere(e))
    html += L"; code other than jumps runs at " + QorHtmlEscape(Addr2Str(false, hop->place.address)) +
            L", in memory no file backs";
  for (const TQorCodePlaceInProcess& later : e.laterTargets)
    html += L"; read a second time, it led to " + QorHtmlEscape(Addr2Str(false, later.address)) +
            (later.module.empty() ? std::wstring(L" in no module") : L" (" + QorHtmlEscape(QorMemoryPlaceText(later)) + L")") +
            L" instead: the hook stays while its trampoline moves";
  html += L". Bytes in memory: " + BytesHtml(e.memoryBytes) + L"; in the file: " + BytesHtml(e.fileBytes) + L".";
  return html;
}

// The destination is described without a test for whether it is known; the JSON of this kind
// likewise passes it to Leads as known.
std::wstring RedirectedHtml(const TQorFinding& item) {
  const TQorRedirectedImport& i = item.Payload<TQorMemoryFinding>().redirectedImport;
  const std::wstring by = i.importer.empty() ? std::wstring() : L" by its module " + QorHtmlEscape(i.importer);
  return L"its import of " + QorHtmlEscape(i.function) + L" from " + QorHtmlEscape(i.importedFrom) + by +
         L" (the entry at " + QorHtmlEscape(Addr2Str(false, i.slot)) + L") is redirected to " +
         LeadsHtml(i.target, i.finalTarget, item.Payload<TQorMemoryFinding>().targetSignature) + L".";
}

// Assembles one sentence from parts that may be absent, so the verb depends on what is there:
// "holds a program image", "is where thread 12 started at ...", or both joined by "and".
std::wstring ImplantHtml(const TQorFinding& item) {
  const TQorImplantedRegion& r = item.Payload<TQorMemoryFinding>().implant;
  std::wstring html = L"executable memory at " + QorHtmlEscape(Addr2Str(false, r.base)) + L" (" +
                      std::to_wstring(r.size) + L" bytes, " + QorHtmlEscape(QorProtectionText(r.protect)) + L", " +
                      (r.kind == TQorRegionKind::Mapped ? L"a mapped view" : L"private memory") +
                      L") that no file backs";
  std::vector<std::wstring> threads;
  for (const TQorMemoryThread& t : r.threads)
    threads.push_back(L"thread " + std::to_wstring(t.threadId) + L" started at " +
                      QorHtmlEscape(Addr2Str(false, t.startAddress)));
  if (r.peHeader) html += L" holds a program image (a PE header)";
  // JoinText puts commas between the threads. Their addresses were escaped when the list was made,
  // so the joined text goes in as it is.
  if (!threads.empty()) html += std::wstring(r.peHeader ? L", and " : L" is where ") + JoinText(threads, L", ");
  // With neither a header nor a thread the sentence would have no verb.
  if (!r.peHeader && threads.empty()) html += L" was reported";
  // QorAllocationText returns plain text without a final full stop: it is escaped here, and the
  // return below ends the sentence for both forms.
  if (!r.allocationRegions.empty()) html += L". " + QorHtmlEscape(QorAllocationText(r));
  return html + L".";
}

// One sentence for each kind of difference. The path is prepared with its leading space and
// brackets, so an empty one drops out without leaving a gap.
std::wstring DiffersHtml(const TQorFinding& item) {
  const TQorDifferingImage& g = item.Payload<TQorMemoryFinding>().image;
  const std::wstring module = QorHtmlEscape(g.module);
  const std::wstring path = g.modulePath.empty() ? std::wstring() : L" (" + QorHtmlEscape(g.modulePath) + L")";
  switch (g.what) {
    case TQorImageDifference::NotImage:
      // The module is named only when its path is known; an image without one gets the address
      // alone.
      return L"its main image at " + QorHtmlEscape(Addr2Str(false, g.base)) +
             L" is not an image the system's loader mapped from a file" + (path.empty() ? L"" : L"; the module list names " + module + path) + L".";
    case TQorImageDifference::Headers:
      return L"the headers of " + module + path + L" in memory differ from its file (" +
             Plural(g.differingBytes, L"byte differs", L"bytes differ") + L").";
    case TQorImageDifference::Code: {
      std::wstring html = L"the code of " + module + path + L" in memory differs from its file beyond relocation (" +
                          Plural(g.differingBytes, L"byte differs", L"bytes differ") + L")";
      // An address of 0 stands for no first changed place, so only the number of bytes is given
      // and nothing is said about a transfer.
      if (g.firstChanged == 0) return html + L".";
      html += L"; the first changed byte is at " + QorHtmlEscape(Addr2Str(false, g.firstChanged)) + L" (" +
              QorHtmlEscape(QorChangedPlaceText(g)) + L")";
      // The order goes from least to most known: no transfer, a transfer to an unread destination,
      // and a transfer that can be followed. LeadsHtml is reached only in the last case, where the
      // target fields mean something.
      if (!g.transfers)
        html += L", where the changed code transfers no control";
      else if (!g.targetKnown)
        html += L", where " + std::wstring(TransferWords(g.transfer)) +
                L" transfers control to a destination that could not be read";
      else
        html += L", where " + std::wstring(TransferWords(g.transfer)) + L" leads to " +
                LeadsHtml(g.target, g.finalTarget, item.Payload<TQorMemoryFinding>().targetSignature);
      return html + L".";
    }
    case TQorImageDifference::FileGone:
      return L"the file of " + module + path + L" no longer exists or cannot be read.";
    case TQorImageDifference::NotStartedFrom:
      return L"its main image's file" + path + L" is not the file the process was started from (" +
             QorHtmlEscape(g.startedFrom) + L").";
  }
  // Reached only by a value outside the enumeration; the process is then listed with no
  // description.
  return std::wstring();
}

// Sets the path in the process's own module list against the one the system maps at the same base.
// Each case names only the side that has something: NotListed has no listed path to show, NoImage
// no mapped one.
std::wstring LoaderHtml(const TQorFinding& item) {
  const TQorLoaderMismatch& b = item.Payload<TQorMemoryFinding>().loaderMismatch;
  const std::wstring at = QorHtmlEscape(Addr2Str(false, b.base));
  switch (b.what) {
    case TQorLoaderDisagreement::OtherFile:
      return L"its module list names " + QorHtmlEscape(b.listedPath) + L" at " + at + L", where the system maps " +
             QorHtmlEscape(b.mappedPath) + L".";
    case TQorLoaderDisagreement::NotListed:
      return L"the system maps " + QorHtmlEscape(b.mappedPath) + L" with code at " + at +
             L", which its module list does not name.";
    case TQorLoaderDisagreement::NoImage:
      // The clause about executable memory appears only when strong is set, which is also what
      // makes the item severe in QorMemoryFindingItems.
      return L"its module list names " + QorHtmlEscape(b.listedPath) + L" at " + at + L", where the system maps no "
             L"image" + (b.strong ? L": executable memory of the process alone lies there." : L".");
  }
  return std::wstring();
}

// Short plain words for the detail text; the JSON takes its names from
// kQorLoaderDisagreementNames.
const wchar_t* LoaderText(TQorLoaderDisagreement what) {
  switch (what) {
    case TQorLoaderDisagreement::OtherFile: return L"another file";
    case TQorLoaderDisagreement::NotListed: return L"not listed";
    case TQorLoaderDisagreement::NoImage: return L"no image";
  }
  return L"";
}

// The kinds handled here, in the order in which QorMemoryFindingItems builds them.
// QorWriteMemoryFinding and QorMemoryKindName treat a kind that is not in this list as not theirs,
// so a new kind needs an entry here as well as its cases in the switches.
const TQorFindingKind kKinds[] = {TQorFindingKind::PatchedExport, TQorFindingKind::RedirectedImport,
                                  TQorFindingKind::ImplantedCode, TQorFindingKind::ImageDiffersFromFile,
                                  TQorFindingKind::LoaderListDisagrees};

// Names at most kNamesInANote processes and counts the rest: 23 processes give 20 names and ", and
// 3 more". The names are escaped by ProcessHtml, so the result is HTML.
std::wstring NamesOf(const std::vector<TQorMemoryProcessNote>& processes) {
  std::vector<std::wstring> names;
  for (std::size_t i = 0; i < processes.size() && i < kNamesInANote; ++i)
    names.push_back(ProcessHtml(processes[i].processId, processes[i].name));
  std::wstring text = JoinText(names, L", ");
  if (processes.size() > kNamesInANote) text += L", and " + std::to_wstring(processes.size() - kNamesInANote) + L" more";
  return text;
}

// --- the JSON of the items


void Address(TQorJsonWriter& json, const char* key, std::uint64_t address) {
  // Addresses go out as text. Many JSON readers hold numbers as doubles, which lose digits above
  // 2^53.
  json.Key(key);
  json.String(Addr2Str(false, address));
}

void TextOrNull(TQorJsonWriter& json, const char* key, const std::wstring& text) {
  // The key is written in either case, so a reader finds it with null rather than finding it
  // missing.
  json.Key(key);
  if (text.empty())
    json.Null();
  else
    json.String(text);
}

// Where an address of a process leads.
void Place(TQorJsonWriter& json, const TQorCodePlaceInProcess& place) {
  // Path and offset mean something only inside a module. Without one they are written as null and
  // 0 whatever the fields hold, so a reader has to look at moduleName before using an offset of 0.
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
  // Writes the same keys in every case, with null for what is not known, so the shape of a record
  // does not depend on how far the transfer was followed.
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
  // null means there is no module to ask about; an empty string means there is one but its
  // signature is not known. In the second case targetSigned below is false, so the two keys have
  // to be read together.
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
  // An answer already stored in the facts is used as it is; only when nobody asked before does the
  // host look it up now. A module without a path gives an empty string and does not reach the
  // host.
  if (known && !finalTarget.module.empty())
    json.String(finalTarget.modulePath.empty() ? std::wstring()
                : facts.asked                   ? facts.targetSignatureSource
                                                : host.SignatureSource(finalTarget.modulePath));
  else
    json.Null();
}

// Writes a record's fields by its description (qorMemoryFields.h); leads
// writes the target, the final target and the signature in the place of
// the field of form Leads.
template <class R, class D, class L>
void JsonRecord(TQorJsonWriter& json, const R& record, D describe, L leads) {
  // The description calls this visitor once for each field, and the order of those calls is the
  // order of the keys. The visitor is compiled anew for each field type, and the chain of if
  // constexpr picks the writer; a new field type needs its own branch, or its key would be written
  // without a value.
  describe(record, [&](const TQorField& field, const auto& value) {
    using V = std::decay_t<decltype(value)>;
    // A field without a JSON name is left out. The final place is skipped too, because leads()
    // writes it together with the target.
    if (field.json == nullptr || field.form == TQorFieldForm::Final) return;
    // This comparison is compiled for every field type, so each type, including the elements of
    // the lists, needs an operator==. Fields of the form Leads pass through, since leads() decides
    // for itself what to write.
    if (field.form != TQorFieldForm::Leads && field.optional && value == V{}) return;  // added in version 7
    // The field's own name is not used as a key here: leads() writes several keys of its own in
    // this place, or none.
    if (field.form == TQorFieldForm::Leads) {
      leads();
      return;
    }
    // The lists added in version 7 are written when they hold something.
    if constexpr (requires { value.empty(); })
      if (field.optional && value.empty()) return;
    // The key is written only after every reason to skip has been tested; each branch below then
    // writes exactly one value for it.
    json.Key(field.json);
    if constexpr (std::is_same_v<V, std::wstring>) {
      json.String(value);
    } else if constexpr (std::is_same_v<V, bool>) {
      json.Bool(value);
    } else if constexpr (std::is_same_v<V, std::uint64_t> || std::is_same_v<V, std::uint32_t>) {
      // An address and a plain count have the same type; only the field's form tells them apart.
      if (field.form == TQorFieldForm::Address)
        json.String(Addr2Str(false, value));
      else
        json.UInt(value);
      // A protection is written twice, as the number under its own key and in words: 0x40 gives
      // 64, then "protection" with "PAGE_EXECUTE_READWRITE".
      if (field.form == TQorFieldForm::Protect) {
        json.Key("protection");
        json.String(QorProtectionText(static_cast<std::uint32_t>(value)));
      }
    } else if constexpr (std::is_same_v<V, TQorTransfer>) {
      json.String(QorTransferName(value));
    } else if constexpr (std::is_same_v<V, TQorRegionKind>) {
      json.String(QorRegionKindName(value));
    } else if constexpr (std::is_same_v<V, TQorImageDifference>) {
      json.String(QorImageDifferenceName(value));
    } else if constexpr (std::is_same_v<V, TQorLoaderDisagreement>) {
      json.String(QorValueName(kQorLoaderDisagreementNames, value).text);
    } else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
      json.String(QorHexBytes(value));
    } else if constexpr (std::is_same_v<V, std::vector<std::wstring>>) {
      json.BeginArray();
      for (const std::wstring& text : value) json.String(text);
      json.EndArray();
    } else if constexpr (std::is_same_v<V, std::vector<TQorCodePlaceInProcess>>) {
      json.BeginArray();
      for (const TQorCodePlaceInProcess& place : value) Place(json, place);
      json.EndArray();
    } else if constexpr (std::is_same_v<V, std::vector<TQorPathHop>>) {
      json.BeginArray();
      for (const TQorPathHop& hop : value) {
        json.BeginObject();
        json.Key("place");
        Place(json, hop.place);
        json.Key("ranCode");
        json.Bool(hop.ranCode);
        json.EndObject();
      }
      json.EndArray();
    } else if constexpr (std::is_same_v<V, std::vector<TQorAllocationRegion>>) {
      json.BeginArray();
      for (const TQorAllocationRegion& a : value) {
        json.BeginObject();
        json.Key("base");
        json.String(Addr2Str(false, a.base));
        json.Key("size");
        json.UInt(a.size);
        json.Key("protect");
        json.UInt(a.protect);
        json.Key("protection");
        json.String(QorProtectionText(a.protect));
        json.EndObject();
      }
      json.EndArray();
    } else if constexpr (std::is_same_v<V, std::vector<TQorMemoryThread>>) {
      json.BeginArray();
      for (const TQorMemoryThread& t : value) {
        json.BeginObject();
        // Threads bring their own description, so their keys follow it as those of the record do.
        QorMemoryThreadFields(t, [&](const TQorField& f, const auto& v) {
          if (f.json == nullptr) return;
          json.Key(f.json);
          // Plain values go out as numbers. A start address that is not known becomes null, so
          // that it is not read as an address of 0.
          if (f.form != TQorFieldForm::Address)
            json.UInt(v);
          else if (t.startKnown)
            json.String(Addr2Str(false, v));
          else
            json.Null();
        });
        json.EndObject();
      }
      json.EndArray();
    }
  });
}

// Writes keys into an object the caller has already begun, and does not end it. The process comes
// first, then the record of the item's kind, then the dumps if there are any.
void MemoryFinding(TQorJsonWriter& json, const TQorFinding& item, IQorReportHost& host) {
  const TQorMemoryFinding& m = item.Payload<TQorMemoryFinding>();
  json.Key("processId");
  json.UInt(m.processId);
  json.Key("processName");
  json.String(m.processName);
  switch (item.kind) {
    case TQorFindingKind::PatchedExport: {
      const TQorPatchedExport& e = m.patchedExport;
      // The description is a template and cannot be handed over by name alone, so a small lambda
      // wraps it; the other kinds do the same.
      JsonRecord(json, e, [](const auto& r, auto&& visit) { QorPatchedExportFields(r, visit); }, [&] {
        // Asks QorMemoryTargetKnown and not the bare flag, so a breakpoint gets null for its
        // destination here just as it gets none in the report.
        Leads(json, QorMemoryTargetKnown(e), e.target, e.finalTarget, m.targetSignature, item.facts, host);
      });
      break;
    }
    case TQorFindingKind::RedirectedImport: {
      // The destination is passed as known, so target and finalTarget are always objects for this
      // kind; only the signature keys can be null.
      const TQorRedirectedImport& i = m.redirectedImport;
      JsonRecord(json, i, [](const auto& r, auto&& visit) { QorRedirectedImportFields(r, visit); },
                 [&] { Leads(json, true, i.target, i.finalTarget, m.targetSignature, item.facts, host); });
      break;
    }
    case TQorFindingKind::ImplantedCode:
      // The empty lambda stands for a record that leads nowhere. A field of the form Leads in this
      // description would write nothing.
      JsonRecord(json, m.implant, [](const auto& r, auto&& visit) { QorImplantedRegionFields(r, visit); }, [] {});
      break;
    case TQorFindingKind::ImageDiffersFromFile: {
      const TQorDifferingImage& g = m.image;
      JsonRecord(json, g, [](const auto& r, auto&& visit) { QorDifferingImageFields(r, visit); }, [&] {
        // Changed code that transfers control: how and where to.
        if (!g.transfers) return;
        // Without a transfer these keys are absent altogether; with one whose destination could
        // not be read they are present, and Leads fills them with null.
        json.Key("transfer");
        json.String(QorTransferName(g.transfer));
        Leads(json, g.targetKnown, g.target, g.finalTarget, m.targetSignature, item.facts, host);
      });
      break;
    }
    case TQorFindingKind::LoaderListDisagrees:
      JsonRecord(json, m.loaderMismatch, [](const auto& r, auto&& visit) { QorLoaderMismatchFields(r, visit); }, [] {});
      break;
    default: break;
  }
  // The files of the memory evidence (added in version 7): only when it
  // was taken and this finding has dumps.
  if (!m.dumps.empty()) {
    // Added after the record's own fields, so a finding without dumps has the same keys as before
    // they existed.
    json.Key("dumps");
    json.BeginArray();
    for (const TQorMemoryDump& d : m.dumps) {
      json.BeginObject();
      json.Key("what");
      json.String(QorDumpWhatName(d.what));
      Address(json, "address", d.address);
      json.Key("size");
      json.UInt(d.size);
      TextOrNull(json, "file", d.file);
      TextOrNull(json, "sha256", d.sha256);
      json.Key("bytes");
      json.UInt(d.bytes);
      json.Key("cut");
      json.Bool(d.cut);
      json.Key("unreadableBytes");
      json.UInt(d.unreadable);
      // Gives the reason in place of a file. The key appears only for a dump that was not written,
      // so its presence alone tells the two cases apart.
      if (!d.Written()) {
        json.Key("notWritten");
        json.String(d.notWritten);
      }
      json.EndObject();
    }
    json.EndArray();
  }
}

}  // namespace

// Tells whether a module is one of the compatibility shims of Windows. It has to lie below the
// Windows directory, and there either below apppatch, at any depth, or bear one of the listed
// names. With C:\Windows, C:\Windows\System32\AcLayers.dll is one and D:\AcLayers.dll is not.
bool QorIsCompatibilityShim(const std::wstring& modulePath, const std::wstring& windowsDir) {
  std::wstring windows = LowerPath(windowsDir);
  while (!windows.empty() && windows.back() == L'\\') windows.pop_back();
  // Without a directory nothing can be called a shim, so every redirected import is reported
  // rather than dropped.
  if (windows.empty()) return false;
  const std::wstring path = LowerPath(modulePath);
  // The closing backslash keeps a neighbour such as c:\windowsold from passing as the Windows
  // directory.
  const std::wstring inside = windows + L"\\";
  if (path.compare(0, inside.size(), inside) != 0) return false;
  // 9 is the length of apppatch with its backslash and has to change with the text. The position
  // is within the path, because the prefix has just matched in full.
  if (path.compare(inside.size(), 9, L"apppatch\\") == 0) return true;
  static const wchar_t* const kShims[] = {L"aclayers.dll", L"acgenral.dll", L"acspecfc.dll",
                                          L"acxtrnal.dll", L"acwinrt.dll",  L"aclua.dll"};
  // The path is in lower case by now, so the names in the list have to be lower case as well.
  const std::wstring name = QorModuleFileName(path);
  return std::any_of(std::begin(kShims), std::end(kShims), [&name](const wchar_t* shim) { return name == shim; });
}

// An exact comparison, case included. An empty text counts as not signed, so a caller that must
// tell "not known" apart has to test for empty first, as ModuleHtml does.
bool QorSignatureIsSigned(const std::wstring& signatureText) { return signatureText == L"Signed"; }

// Lists each module file once, in the order in which it first appears. The conditions repeat those
// under which QorMemoryFindingItems looks a signature up; if they drift apart, a finding would say
// that the signature is not known although it could have been asked.
std::vector<std::wstring> QorMemorySignatureQuestions(const TQorMemoryScan& scan, const std::wstring& windowsDir) {
  std::vector<std::wstring> paths;
  std::set<std::wstring> seen;
  const auto add = [&](const TQorCodePlaceInProcess& place) {
    // A place in no module, or in one without a path, has no file to ask about.
    if (place.module.empty() || place.modulePath.empty()) return;
    // Paths are told apart by exact spelling, as in the lookup later on. Two spellings of one file
    // are two questions, and each finding finds the answer under its own.
    if (seen.insert(place.modulePath).second) paths.push_back(place.modulePath);
  };
  if (!scan.ran) return paths;
  for (const TQorProcessMemoryReport& p : scan.processes) {
    if (p.opened != TQorMemoryOpen::Opened) continue;
    for (const TQorPatchedExport& e : p.patchedExports)
      if (QorMemoryTargetKnown(e)) add(e.finalTarget);
    for (const TQorRedirectedImport& i : p.redirectedImports)
      if (ReportedImport(i, windowsDir)) add(i.finalTarget);
    for (const TQorDifferingImage& g : p.differingImages)
      if (g.transfers && g.targetKnown) add(g.finalTarget);
  }
  return paths;
}

// Makes one pass over the processes for each kind, so the items are grouped by kind, then by
// process id, then in the scan's order. With a patch and an implant in each of the processes 4 and
// 8 the order is patch 4, patch 8, implant 4, implant 8.
std::vector<TQorFinding> QorMemoryFindingItems(const TQorMemoryRun& run) {
  std::vector<TQorFinding> items;
  if (!run.scan.ran) return items;
  // The processes by id; the scan's order among equal ids.
  std::vector<const TQorProcessMemoryReport*> processes;
  for (const TQorProcessMemoryReport& p : run.scan.processes)
    if (p.opened == TQorMemoryOpen::Opened) processes.push_back(&p);
  // The pointers are sorted, not the reports, so the scan stays as it was; they are valid as long
  // as run is.
  std::stable_sort(processes.begin(), processes.end(),
                   [](const TQorProcessMemoryReport* a, const TQorProcessMemoryReport* b) {
                     return a->processId < b->processId;
                   });
  for (const TQorProcessMemoryReport* p : processes) {
    for (const TQorPatchedExport& e : p->patchedExports) {
      TQorFinding item = Item(TQorFindingKind::PatchedExport, SeverePatch(e), *p);
      item.As<TQorMemoryFinding>()->patchedExport = e;
      // Left empty when the destination is not known, which leaves the clause about the module's
      // file out of the detail text.
      if (QorMemoryTargetKnown(e)) item.As<TQorMemoryFinding>()->targetSignature = Signature(run, e.finalTarget);
      items.push_back(std::move(item));
    }
  }
  for (const TQorProcessMemoryReport* p : processes) {
    for (const TQorRedirectedImport& i : p->redirectedImports) {
      // An import that leads into a shim makes no item at all, so it takes no row and shifts no
      // mark.
      if (!ReportedImport(i, run.windowsDir)) continue;
      TQorFinding item =
          Item(TQorFindingKind::RedirectedImport, i.finalTarget.module.empty(), *p);
      item.As<TQorMemoryFinding>()->redirectedImport = i;
      item.As<TQorMemoryFinding>()->targetSignature = Signature(run, i.finalTarget);
      items.push_back(std::move(item));
    }
  }
  for (const TQorProcessMemoryReport* p : processes) {
    for (const TQorImplantedRegion& r : p->implants) {
      TQorFinding item = Item(TQorFindingKind::ImplantedCode, true, *p);
      item.As<TQorMemoryFinding>()->implant = r;
      // The dumps are found by process, base and a flag that is true for implants and false for
      // images. An image finding gives its own kind of difference as the last part; here Code only
      // fills that place.
      item.As<TQorMemoryFinding>()->dumps = QorDumpsOf(run.evidence, {p->processId, true, r.base, TQorImageDifference::Code});
      items.push_back(std::move(item));
    }
  }
  for (const TQorProcessMemoryReport* p : processes) {
    for (const TQorDifferingImage& g : p->differingImages) {
      // Severe are a main image that no file stands behind as it should, and code that leads into
      // no module. Differing headers, a file that is gone, and changed code that stays within
      // modules or transfers nothing are listed but not severe.
      const bool severe = g.what == TQorImageDifference::NotImage || g.what == TQorImageDifference::NotStartedFrom ||
                          QorCodeLeadsOutOfModules(g);
      TQorFinding item = Item(TQorFindingKind::ImageDiffersFromFile, severe, *p);
      item.As<TQorMemoryFinding>()->image = g;
      item.As<TQorMemoryFinding>()->dumps = QorDumpsOf(run.evidence, {p->processId, false, g.base, g.what});
      // The same two conditions as in QorMemorySignatureQuestions: without them finalTarget is not
      // a place to look up.
      if (g.transfers && g.targetKnown) item.As<TQorMemoryFinding>()->targetSignature = Signature(run, g.finalTarget);
      items.push_back(std::move(item));
    }
  }
  for (const TQorProcessMemoryReport* p : processes) {
    for (const TQorLoaderMismatch& b : p->loaderMismatches) {
      TQorFinding item = Item(TQorFindingKind::LoaderListDisagrees, b.strong, *p);
      item.As<TQorMemoryFinding>()->loaderMismatch = b;
      items.push_back(std::move(item));
    }
  }
  // Each item is the row of memoryfindings.csv at its place.
  for (std::size_t k = 0; k < items.size(); ++k) items[k].marks = {kQorListMemoryFindings, {static_cast<int>(k)}};
  // The marks are positions in exactly this list. Sorting or filtering before they were set would
  // be harmless; doing either afterwards would leave them on the wrong rows.
  return items;
}

// Adds to the list that is handed in and leaves what it already holds. Without a memory run in the
// tables it adds nothing.
void QorCollectMemoryFindings(const TQorFindingTables& tables, const TQorTextCompare&,
                              std::vector<TQorFinding>& items) {
  if (!tables.memory) return;
  // The returned list lives until the loop ends, so its items can be moved out. Their marks count
  // from 0 within the memory findings, however many items stood in the list before.
  for (TQorFinding& item : QorMemoryFindingItems(*tables.memory)) items.push_back(std::move(item));
}

// Keeps a note small whatever the scan reported: the first kQorNoteTexts texts, each cut to
// kQorNoteTextChars, and the number of the rest.
TQorMemoryProcessNote QorMemoryNoteOf(std::uint32_t processId, const std::wstring& name,
                                      const std::vector<std::wstring>& texts) {
  TQorMemoryProcessNote note{processId, name, {}, 0};
  const std::size_t kept = std::min(texts.size(), kQorNoteTexts);
  note.texts.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) note.texts.push_back(QorCutText(texts[i], kQorNoteTextChars));
  // Cannot wrap below zero, since kept is at most the number of texts. Three texts beyond the
  // limit give 3.
  note.moreTexts = texts.size() - kept;
  return note;
}

// For a scan that did not run only ran = false is set, and the counts keep their initial values;
// readers of the summary have to look at ran first.
TQorMemoryScanSummary QorMemoryScanSummaryOf(const TQorMemoryScan& scan) {
  TQorMemoryScanSummary summary;
  summary.ran = scan.ran;
  if (!scan.ran) return summary;
  summary.bytesRead = scan.bytesRead;
  summary.totalCapReached = scan.totalCapReached;
  summary.widerNotReadReason = scan.widerNotReadReason;
  for (const TQorProcessMemoryReport& p : scan.processes) {
    // Each process adds to exactly one counter, which lets QorMemoryProcessesTotal get the total
    // by adding them up.
    switch (p.opened) {
      case TQorMemoryOpen::Opened: ++summary.scanned; break;
      case TQorMemoryOpen::Denied: ++summary.denied; break;
      case TQorMemoryOpen::Gone: ++summary.gone; break;
      case TQorMemoryOpen::Wider: ++summary.wider; break;
      case TQorMemoryOpen::OtherMachine: ++summary.otherMachine; break;
    }
    // Only opened processes reach the two lists, so capped and notChecked describe some of those
    // counted in scanned.
    if (p.opened != TQorMemoryOpen::Opened) continue;
    // One process can be in both lists: its reading stopped at the limit, and parts of it could
    // not be checked.
    if (p.capReached) summary.capped.push_back({p.processId, p.name, {}, 0});
    if (!p.notChecked.empty()) summary.notChecked.push_back(QorMemoryNoteOf(p.processId, p.name, p.notChecked));
  }
  return summary;
}

// A new way for opening to end needs its counter here too, and in the sum of QorWriteMemoryNotes;
// otherwise those processes would vanish from what the user is told.
std::size_t QorMemoryProcessesTotal(const TQorMemoryScanSummary& s) {
  return s.scanned + s.denied + s.gone + s.wider + s.otherMachine;
}

// Says in plain text, not HTML, how much of the machine's memory the scan covered; clean tells
// that the verdict found nothing. An empty result means there is nothing to qualify, or that no
// scan ran.
std::wstring QorMemoryCoverageSentence(const TQorMemoryScanSummary& s, bool clean) {
  if (!s.ran) return std::wstring();
  const std::size_t total = QorMemoryProcessesTotal(s);
  const std::size_t read = s.scanned;
  const std::size_t other = total - read;
  // Every process was read and no limit was met, so the verdict needs no remark.
  if (other == 0 && s.capped.empty() && !s.totalCapReached) return std::wstring();
  // Fewer than half read and nothing found: the clean verdict must not stand
  // as if it spoke for every process.
  const bool narrow = clean && read * 2 < total;
  // With none left over this reads "the other 0", but then the branch for other == 0 below does
  // not use it.
  const std::wstring others = other == 1 ? L"the other one" : L"the other " + std::to_wstring(other);
  // With clean set and 3 of 10 read, 6 is below 10: "read only 3 of 10 processes, so this verdict
  // covers only the memory of those 3: the other 7 have not been checked." With 5 of 10 the two
  // sides are equal, and the milder clause follows. "only" is left out when none was read.
  std::wstring text = L"The memory scan read " + std::wstring(narrow && read != 0 ? L"only " : L"") +
                      std::to_wstring(read) + L" of " + Plural(total, L"process", L"processes");
  if (other == 0)
    text += L".";
  else if (!narrow)
    text += L"; the memory of " + others + L" has not been checked.";
  else if (read == 0)
    text += L", so this verdict does not cover the memory of any process.";
  else
    text += L", so this verdict covers only the memory of " + std::wstring(read == 1 ? L"that one" : L"those ") +
            (read == 1 ? L"" : std::to_wstring(read)) + L": " + others + L" " + (other == 1 ? L"has" : L"have") +
            L" not been checked.";
  // The capped processes are among those read, so if one was read it is the one that was stopped,
  // and "its reading" is enough.
  if (!s.capped.empty())
    text += std::wstring(L" A limit on the bytes read stopped ") +
            (read == 1 ? std::wstring(L"its reading") : L"the reading of " + std::to_wstring(s.capped.size()) + L" of them") +
            L" before the end: what was not read has not been checked.";
  if (!s.capped.empty()) {
    // The processes not fully checked, by name: a process that spends its
    // own budget must not pass for a process checked whole.
    std::vector<std::wstring> names;
    // The same limit as in NamesOf, but the names go in without HTML escaping, because this
    // sentence is plain text.
    for (std::size_t i = 0; i < s.capped.size() && i < kNamesInANote; ++i)
      names.push_back((s.capped[i].name.empty() ? std::wstring(L"without a name") : s.capped[i].name) +
                      L" (process id " + std::to_wstring(s.capped[i].processId) + L")");
    text += L" Not fully checked: " + JoinText(names, L", ");
    if (s.capped.size() > kNamesInANote) text += L", and " + std::to_wstring(s.capped.size() - kNamesInANote) + L" more";
    text += L".";
  }
  if (s.totalCapReached) text += L" The scan stopped at its limit on the bytes read from all processes together.";
  return text;
}

// Writes one finding as a list entry in the section of its kind. An item of a kind that is not in
// kKinds is left alone, before anything has been written.
void QorWriteMemoryFinding(const TQorFinding& item, TQorReportWriter& report, TQorSectionState& state) {
  const TQorKindEntry* section = nullptr;
  for (const TQorFindingKind k : kKinds)
    if (k == item.kind) section = &QorKindEntry(k);
  if (!section) return;
  // Has to come before the entry, so that the entry lands in the section of its own kind; state is
  // handed through from item to item.
  QorBeginFindingSection(*section, report, state);
  std::wstring what;
  switch (item.kind) {
    case TQorFindingKind::PatchedExport: what = PatchedHtml(item); break;
    case TQorFindingKind::RedirectedImport: what = RedirectedHtml(item); break;
    case TQorFindingKind::ImplantedCode: what = ImplantHtml(item); break;
    case TQorFindingKind::LoaderListDisagrees: what = LoaderHtml(item); break;
    // Only ImageDiffersFromFile gets here: the other memory kinds have their cases, and foreign
    // kinds returned above.
    default: what = DiffersHtml(item); break;
  }
  const std::wstring& name = item.Payload<TQorMemoryFinding>().processName;
  // The description was escaped piece by piece when it was built, so it is added as it stands.
  report.AddLog(L"<li>The process " +
                    (name.empty() ? std::wstring(L"without a name ") : report.GetModuleNameHtml(name)) +
                    L"(process id " + std::to_wstring(item.Payload<TQorMemoryFinding>().processId) + L"): " + what,
                true, true);
}

// Gathers the lines first and writes afterwards, because only then is it known whether there is
// anything for the separator to separate.
void QorWriteMemoryNotes(const TQorMemoryScanSummary& s, bool asked, TQorReportWriter& report, bool separator) {
  std::vector<std::wstring> lines;
  if (!s.ran) {
    if (asked) lines.push_back(kNotScanned);
  } else {
    const std::size_t notRead = s.denied + s.gone + s.wider + s.otherMachine;
    // Gives the total, then the reasons with their counts: "3 processes could not be read: 2
    // (access denied), 1 (ended before it could be read)." A reason with a count of 0 is left out.
    if (notRead != 0) {
      std::vector<std::wstring> why;
      if (s.denied) why.push_back(std::to_wstring(s.denied) + L" (access denied)");
      if (s.gone) why.push_back(std::to_wstring(s.gone) + (s.gone == 1 ? L" (ended before it could be read)"
                                                                        : L" (ended before they could be read)"));
      if (s.wider)
        why.push_back(std::to_wstring(s.wider) + (s.wider == 1 ? L" (a 64-bit process, which a 32-bit program cannot read)"
                                                               : L" (64-bit processes, which a 32-bit program cannot read)"));
      if (s.otherMachine)
        why.push_back(std::to_wstring(s.otherMachine) +
                      (s.otherMachine == 1 ? L" (an ARM process, whose code the scan cannot decode)"
                                           : L" (ARM processes, whose code the scan cannot decode)"));
      lines.push_back(Plural(notRead, L"process", L"processes") + L" could not be read: " + JoinText(why, L", ") +
                      L". Their memory has not been checked.");
      // The reason is plain text from the scan, so it is escaped here, and it is of use only when
      // some process was passed over for it.
      if (s.wider && !s.widerNotReadReason.empty()) lines.push_back(QorHtmlEscape(s.widerNotReadReason));
    }
    if (s.totalCapReached)
      lines.push_back(L"The memory scan stopped at its limit on the bytes read from all processes together: what it "
                      L"did not read has not been checked.");
    if (!s.capped.empty())
      lines.push_back(L"The memory of " + Plural(s.capped.size(), L"process", L"processes") +
                      L" was not read completely because a limit on the bytes read was reached: " + NamesOf(s.capped) +
                      L". What was not read has not been checked.");
    for (std::size_t i = 0; i < s.notChecked.size() && i < kNotCheckedLines; ++i) {
      const TQorMemoryProcessNote& n = s.notChecked[i];
      std::vector<std::wstring> texts;
      for (const std::wstring& t : n.texts) texts.push_back(QorHtmlEscape(t));
      // The note holds only the first texts, already shortened, so the reader is sent to the list
      // for the rest.
      if (n.moreTexts)
        texts.push_back(L"and " + std::to_wstring(n.moreTexts) +
                        (n.moreTexts == 1 ? L" more part; the list memoryscan.csv names it"
                                          : L" more parts; the list memoryscan.csv names them"));
      lines.push_back(L"Not checked in the process " + ProcessHtml(n.processId, n.name) + L": " +
                      JoinText(texts, L"; ") + L".");
    }
    // With 53 such processes the first 50 have a line each, and this one says "3 more processes
    // have parts that could not be checked".
    if (s.notChecked.size() > kNotCheckedLines)
      lines.push_back(Plural(s.notChecked.size() - kNotCheckedLines, L"more process has", L"more processes have") +
                      L" parts that could not be checked; the list memoryscan.csv names them.");
  }
  // Leaves before the separator, so a complete scan adds no stray rule to the report.
  if (lines.empty()) return;
  if (separator) report.AddLog(L"<hr>", true, true);
  for (const std::wstring& line : lines) report.AddLog(line, true, true);
}

// Plain text for both the report and the details, without a final full stop: ImplantHtml escapes
// it and ends the sentence, and the detail text takes it as it is.
std::wstring QorAllocationText(const TQorImplantedRegion& r) {
  std::vector<std::wstring> parts;
  for (const TQorAllocationRegion& a : r.allocationRegions)
    parts.push_back(Addr2Str(false, a.base) + L" " + std::to_wstring(a.size) + L" bytes " + QorProtectionText(a.protect));
  std::wstring text = L"The allocation at " + Addr2Str(false, r.base) + L" holds " + std::to_wstring(r.allocationSize) +
                      L" bytes in " + Plural(r.allocationRegions.size(), L"region", L"regions") + L": " +
                      JoinText(parts, L", ");
  return text;
}

// Prefers the exported function to the section, and prints changedOffset against whichever name is
// taken: .text with 31 gives ".text+0x1F". With neither it reads "no section+0x1F".
std::wstring QorChangedPlaceText(const TQorDifferingImage& g) {
  const std::wstring& at = g.changedExport.empty() ? g.changedSection : g.changedExport;
  return (at.empty() ? std::wstring(L"no section") : at) + L"+" + Hex(g.changedOffset);
}

// True only if the destination was read and lies in no module. An unread one gives false, unlike
// in SeverePatch, where a patch with an unread destination counts as severe.
bool QorCodeLeadsOutOfModules(const TQorDifferingImage& g) {
  return g.what == TQorImageDifference::Code && g.transfers && g.targetKnown && g.finalTarget.module.empty();
}

// The offset is dropped when there is no module, as it would have nothing to count from; callers
// that need the place then print the address themselves.
std::wstring QorMemoryPlaceText(const TQorCodePlaceInProcess& place) {
  if (place.module.empty()) return L"no module";
  return place.module + L"+" + Hex(place.offset);
}

// null for a kind that is not a memory finding, so the caller has to test the result before using
// it as text.
const wchar_t* QorMemoryKindName(TQorFindingKind kind) {
  for (const TQorFindingKind k : kKinds)
    if (k == kind) return QorKindName(kind);
  return nullptr;
}

// A breakpoint hands control to no fixed place, so its target does not count even if the flag is
// set. Signature questions, items, JSON and details all ask here, which keeps them agreed on when
// finalTarget may be used.
bool QorMemoryTargetKnown(const TQorPatchedExport& e) { return e.targetKnown && e.transfer != TQorTransfer::Breakpoint; }

// Finds the module a finding leads into. The result points into the item's payload, so it must not
// outlive the item; kinds without a destination give null.
const TQorCodePlaceInProcess* QorMemoryTargetModule(const TQorFinding& item) {
  const TQorMemoryFinding& m = item.Payload<TQorMemoryFinding>();
  const TQorCodePlaceInProcess* place = nullptr;
  if (item.kind == TQorFindingKind::PatchedExport) {
    if (!QorMemoryTargetKnown(m.patchedExport)) return nullptr;
    place = &m.patchedExport.finalTarget;
  } else if (item.kind == TQorFindingKind::RedirectedImport) {
    place = &m.redirectedImport.finalTarget;
  } else if (item.kind == TQorFindingKind::ImageDiffersFromFile && m.image.transfers && m.image.targetKnown) {
    place = &m.image.finalTarget;
  } else {
    return nullptr;
  }
  // A module without a path gives null as well, so a caller that gets a place can rely on both the
  // name and the path being there.
  return place->module.empty() || place->modulePath.empty() ? nullptr : place;
}

// Refers into the item. Empty when there was no destination to look up or when its signature is
// not known.
const std::wstring& QorMemoryTargetSignature(const TQorFinding& item) {
  return item.Payload<TQorMemoryFinding>().targetSignature;
}

const wchar_t* QorTransferName(TQorTransfer transfer) {
  return QorValueName(kQorTransferNames, transfer).text;
}

const wchar_t* QorImageDifferenceName(TQorImageDifference what) {
  return QorValueName(kQorImageDifferenceNames, what).text;
}

const wchar_t* QorRegionKindName(TQorRegionKind kind) {
  return QorValueName(kQorRegionKindNames, kind).text;
}

// Puts a page protection into words: the low byte has to be exactly one base protection, and the
// modifiers are added with a plus. 0x140 gives "PAGE_EXECUTE_READWRITE+PAGE_GUARD"; 0x60 matches
// no base and comes back as "0x60".
std::wstring QorProtectionText(std::uint32_t protect) {
  static const struct {
    std::uint32_t value;
    const wchar_t* name;
  } kBase[] = {{0x01, L"PAGE_NOACCESS"},          {0x02, L"PAGE_READONLY"},     {0x04, L"PAGE_READWRITE"},
               {0x08, L"PAGE_WRITECOPY"},         {0x10, L"PAGE_EXECUTE"},      {0x20, L"PAGE_EXECUTE_READ"},
               {0x40, L"PAGE_EXECUTE_READWRITE"}, {0x80, L"PAGE_EXECUTE_WRITECOPY"}},
    kModifiers[] = {{0x100, L"PAGE_GUARD"}, {0x200, L"PAGE_NOCACHE"}, {0x400, L"PAGE_WRITECOMBINE"}};
  std::wstring text;
  for (const auto& b : kBase)
    if ((protect & 0xFF) == b.value) text = b.name;
  // Collects the bits that have been put into words, so that the end can tell whether any were
  // left over.
  std::uint32_t known = text.empty() ? 0 : (protect & 0xFF);
  for (const auto& m : kModifiers) {
    if (!(protect & m.value)) continue;
    if (!text.empty()) text += L"+";
    text += m.name;
    known |= m.value;
  }
  // One unexplained bit turns the whole value into hex, so no bit is dropped silently: 0x840 gives
  // "0x840" and not just the name for 0x40. The test for empty text catches 0, where known and
  // protect are equal.
  if (known != protect || text.empty()) return Hex(protect);
  return text;
}

// Lower case without separators: the bytes E9 0A give "e90a", and no bytes give an empty string.
std::wstring QorHexBytes(const std::vector<std::uint8_t>& bytes) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The facts of a finding as one line of plain text, the parts set apart by semicolons. Nothing is
// escaped here, so a caller that writes HTML has to do that itself.
std::wstring QorMemoryFindingDetails(const TQorFinding& item) {
  const TQorMemoryFinding& m = item.Payload<TQorMemoryFinding>();
  // Appended last by the kinds that lead somewhere. It gives nothing when the signature is not
  // known, so here the reader sees no clause where the report says so in words.
  const auto signature = [&m] {
    if (m.targetSignature.empty()) return std::wstring();
    return L"; the module's file: " + m.targetSignature;
  };
  switch (item.kind) {
    case TQorFindingKind::PatchedExport: {
      const TQorPatchedExport& e = m.patchedExport;
      std::wstring text = QorTransferName(e.transfer);
      // Keeps apart a change that could not be followed at all and a transfer whose destination
      // could not be read; a breakpoint gets neither remark.
      if (e.transfer == TQorTransfer::Unknown)
        text += L"; where it leads could not be established";
      else if (e.transfer != TQorTransfer::Breakpoint && !e.targetKnown)
        text += L"; where it leads could not be read";
      if (e.targetKnown && !(e.target == e.finalTarget))
        text += L"; first to " + Addr2Str(false, e.target.address) + L" (" + QorMemoryPlaceText(e.target) + L")";
      if (QorMemoryTargetKnown(e))
        text += L"; to " + Addr2Str(false, e.finalTarget.address);
      if (const TQorPathHop* hop = CodeRunNowhere(e))
        text += L"; code runs at " + Addr2Str(false, hop->place.address) + L" (no module)";
      for (const TQorCodePlaceInProcess& later : e.laterTargets)
        text += L"; second reading to " + Addr2Str(false, later.address) + L" (" + QorMemoryPlaceText(later) + L")";
      text += L"; bytes in memory " + QorHexBytes(e.memoryBytes) + L", in the file " + QorHexBytes(e.fileBytes);
      return text + signature();
    }
    case TQorFindingKind::RedirectedImport: {
      const TQorRedirectedImport& i = m.redirectedImport;
      std::wstring text = L"to " + Addr2Str(false, i.finalTarget.address);
      // The final address stands first and the first hop after it, the reverse of the path control
      // takes; the first is named only when it differs.
      if (!(i.target == i.finalTarget))
        text += L"; first to " + Addr2Str(false, i.target.address) + L" (" + QorMemoryPlaceText(i.target) + L")";
      return text + signature();
    }
    case TQorFindingKind::ImplantedCode: {
      const TQorImplantedRegion& r = m.implant;
      std::wstring text = std::to_wstring(r.size) + L" bytes; " + QorProtectionText(r.protect) + L"; " +
                          QorRegionKindName(r.kind) + L" memory";
      if (r.peHeader) text += L"; PE header";
      for (const TQorMemoryThread& t : r.threads)
        text += L"; thread " + std::to_wstring(t.threadId) + L" started at " + Addr2Str(false, t.startAddress);
      if (!r.allocationRegions.empty()) text += L"; " + QorAllocationText(r);
      return text;
    }
    case TQorFindingKind::ImageDiffersFromFile: {
      const TQorDifferingImage& g = m.image;
      std::wstring text = g.modulePath;
      // The path may be empty, so the separator is added only when something stands before it.
      if (g.what == TQorImageDifference::Headers || g.what == TQorImageDifference::Code)
        text += (text.empty() ? L"" : L"; ") + std::to_wstring(g.differingBytes) + L" bytes differ";
      // Without a first changed address the text ends with the number of bytes, as in DiffersHtml.
      if (g.what == TQorImageDifference::Code && g.firstChanged != 0) {
        text += L"; first at " + Addr2Str(false, g.firstChanged) + L" (" + QorChangedPlaceText(g) + L")";
        if (!g.transfers)
          text += L"; transfers no control";
        else if (!g.targetKnown)
          text += std::wstring(L"; ") + QorTransferName(g.transfer) + L"; where it leads could not be read";
        else
          text += std::wstring(L"; ") + QorTransferName(g.transfer) + L" to " + Addr2Str(false, g.finalTarget.address) +
                  L" (" + QorMemoryPlaceText(g.finalTarget) + L")";
        // Only changed code can lead into a module, so this is the one branch of the kind that
        // adds the signature.
        return text + signature();
      }
      if (g.what == TQorImageDifference::NotStartedFrom)
        text += (text.empty() ? L"" : L"; ") + std::wstring(L"started from ") + g.startedFrom;
      return text;
    }
    case TQorFindingKind::LoaderListDisagrees: {
      const TQorLoaderMismatch& b = m.loaderMismatch;
      std::wstring text = LoaderText(b.what);
      if (!b.listedPath.empty()) text += L"; listed " + b.listedPath;
      if (!b.mappedPath.empty()) text += L"; mapped " + b.mappedPath;
      // The size comes last in every case; the two paths before it appear only where they are
      // filled in.
      return text + L"; " + std::to_wstring(b.size) + L" bytes";
    }
    default: return std::wstring();
  }
}

// Adds the finding's keys to the object the caller has open. The database is not needed for this
// kind; the host is asked only for how a target's file is signed, when the item's facts do not
// hold that yet.
void QorWriteMemoryFindingJson(TQorJsonWriter& json, const TQorFinding& item, const TQorDb*, IQorReportHost& host) {
  MemoryFinding(json, item, host);
}
