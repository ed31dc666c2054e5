#include "qorCapture.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "qorBase64.h"
#include "qorCaptureFormat.h"
#include "qorMemoryFields.h"
#include "qorMemoryNames.h"
#include "qorKelvaroReplies.h"

using json = TQorCaptureDoc;

namespace {

json Text(const std::wstring& s) { return QorCaptureText(s); }
const char* PathKindName(TQorPathKind kind) { return QorCapturePathKindName(kind); }

json VersionTexts(const TQorFileVersionTexts& t) {
  return json{{"product", Text(t.product)}, {"company", Text(t.company)}, {"description", Text(t.description)}};
}


json StringList(const TQorStringList& list, const char* valueName) {
  json a = json::array();
  for (const TQorStringItem& item : list) a.push_back(json{{"text", Text(item.text)}, {valueName, item.value}});
  return a;
}

json Texts(const std::vector<std::wstring>& texts) {
  json a = json::array();
  for (const std::wstring& t : texts) a.push_back(Text(t));
  return a;
}

const char* OpenAnswerName(TQorOpenAnswer a) {
  switch (a) {
    case TQorOpenAnswer::Running: return "running";
    case TQorOpenAnswer::Exited: return "exited";
    case TQorOpenAnswer::Denied: return "denied";
  }
  return "";
}

// The readings of the user-mode process sources, in their order.
json ProcessSources(const std::vector<TQorProcessSources>& readings) {
  json out = json::array();
  for (const TQorProcessSources& r : readings) {
    json snapshot = json::array(), system = json::array(), opened = json::array();
    for (const TQorSnapshotProcess& p : r.snapshot)
      snapshot.push_back(json{{"processId", p.processId}, {"parentId", p.parentId}, {"name", Text(p.name)}});
    for (const TQorSystemProcess& p : r.systemList)
      system.push_back(json{{"processId", p.processId}, {"parentId", p.parentId}, {"sessionId", p.sessionId},
                            {"handleCount", p.handleCount}, {"createTime", p.createTime}, {"name", Text(p.name)},
                            {"threadIds", p.threadIds}});
    for (const TQorOpenedProcess& p : r.opened)
      opened.push_back(json{{"processId", p.processId}, {"answer", OpenAnswerName(p.answer)}});
    out.push_back(json{{"snapshotRead", r.snapshotRead}, {"snapshot", std::move(snapshot)},
                       {"systemListRead", r.systemListRead}, {"systemList", std::move(system)},
                       {"idsSwept", r.idsSwept}, {"sweptUpTo", r.sweptUpTo}, {"opened", std::move(opened)},
                       {"threadsSwept", r.threadsSwept}, {"threadOwners", r.threadOwners}});
  }
  return out;
}

// --- the memory scan: each process's report as the scan gave it

const char* OpenedName(TQorMemoryOpen opened) { return QorValueName(kQorMemoryOpenNames, opened).name; }

json HexText(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

json Place(const TQorCodePlaceInProcess& p) {
  return json{{"address", p.address},     {"module", Text(p.module)},
              {"modulePath", Text(p.modulePath)}, {"offset", p.offset},
              {"privateExecutable", p.privateExecutable}};
}

json Threads(const std::vector<TQorMemoryThread>& threads);
json AllocationRegions(const std::vector<TQorAllocationRegion>& regions);

// A member of a memory record as the capture holds it.
json CaptureValue(const std::wstring& v) { return Text(v); }
json CaptureValue(std::uint64_t v) { return v; }
json CaptureValue(std::uint32_t v) { return v; }
json CaptureValue(bool v) { return v; }
json CaptureValue(TQorTransfer v) { return QorCaptureTransferName(v); }
json CaptureValue(TQorRegionKind v) { return QorCaptureRegionKindName(v); }
json CaptureValue(TQorImageDifference v) { return QorCaptureImageDifferenceName(v); }
json CaptureValue(TQorLoaderDisagreement v) { return QorValueName(kQorLoaderDisagreementNames, v).name; }
json CaptureValue(const std::vector<std::uint8_t>& v) { return HexText(v); }
json CaptureValue(const TQorCodePlaceInProcess& v) { return Place(v); }
json CaptureValue(const std::vector<TQorMemoryThread>& v) { return Threads(v); }
json CaptureValue(const std::vector<std::wstring>& v) { return Texts(v); }
json CaptureValue(const std::vector<TQorPathHop>& v);
json CaptureValue(const std::vector<TQorCodePlaceInProcess>& v) {
  json a = json::array();
  for (const TQorCodePlaceInProcess& p : v) a.push_back(Place(p));
  return a;
}

json CaptureValue(const std::vector<TQorAllocationRegion>& v) { return AllocationRegions(v); }

// A record by its description (qorMemoryFields.h).
template <class R, class D>
json Record(const R& record, D describe) {
  json o = json::object();
  describe(record, [&o](const TQorField& field, const auto& value) {
    using V = std::decay_t<decltype(value)>;
    if (field.optional && value == V{}) return;  // a field added later is written when it says something
    o[field.capture] = CaptureValue(value);
  });
  return o;
}

json CaptureValue(const std::vector<TQorPathHop>& v) {
  json a = json::array();
  for (const TQorPathHop& h : v) a.push_back(Record(h, [](const auto& r, auto&& visit) { QorPathHopFields(r, visit); }));
  return a;
}

json Threads(const std::vector<TQorMemoryThread>& threads) {
  json a = json::array();
  for (const TQorMemoryThread& t : threads)
    a.push_back(Record(t, [](const auto& r, auto&& visit) { QorMemoryThreadFields(r, visit); }));
  return a;
}

json AllocationRegions(const std::vector<TQorAllocationRegion>& regions) {
  json a = json::array();
  for (const TQorAllocationRegion& r : regions)
    a.push_back(Record(r, [](const auto& x, auto&& visit) { QorAllocationRegionFields(x, visit); }));
  return a;
}

json MemoryProcess(const TQorProcessMemoryReport& p) {
  json exports = json::array(), imports = json::array(), implants = json::array(), images = json::array();
  for (const TQorPatchedExport& e : p.patchedExports)
    exports.push_back(Record(e, [](const auto& r, auto&& visit) { QorPatchedExportFields(r, visit); }));
  for (const TQorRedirectedImport& i : p.redirectedImports)
    imports.push_back(Record(i, [](const auto& r, auto&& visit) { QorRedirectedImportFields(r, visit); }));
  for (const TQorImplantedRegion& r : p.implants)
    implants.push_back(Record(r, [](const auto& x, auto&& visit) { QorImplantedRegionFields(x, visit); }));
  for (const TQorDifferingImage& g : p.differingImages)
    images.push_back(Record(g, [](const auto& r, auto&& visit) { QorDifferingImageFields(r, visit); }));
  json o{{"processId", p.processId},
              {"name", Text(p.name)},
              {"opened", OpenedName(p.opened)},
              {"is64", p.is64},
              {"modules", p.modules},
              {"regions", p.regions},
              {"threads", p.threads},
              {"bytesRead", p.bytesRead},
              {"capReached", p.capReached},
              {"notChecked", Texts(p.notChecked)},
              {"patchedExports", std::move(exports)},
              {"redirectedImports", std::move(imports)},
              {"implants", std::move(implants)},
              {"differingImages", std::move(images)}};
  // Written only when there is one: older readers know no such list.
  if (!p.loaderMismatches.empty()) {
    json mismatches = json::array();
    for (const TQorLoaderMismatch& b : p.loaderMismatches)
      mismatches.push_back(Record(b, [](const auto& r, auto&& visit) { QorLoaderMismatchFields(r, visit); }));
    o["loaderMismatches"] = std::move(mismatches);
  }
  return o;
}

json LoadedModules(const std::optional<TQorLoadedModuleList>& list) {
  if (!list) return nullptr;
  json modules = json::array();
  for (const TQorLoadedModule& m : list->modules)
    modules.push_back(json{{"imageBase", m.imageBase}, {"imageSize", m.imageSize}, {"name", Text(m.name)}});
  return json{{"available", list->available}, {"lowHalves", list->lowHalves}, {"modules", std::move(modules)}};
}

}  // namespace

std::size_t QorCaptureUsedSize(std::uint32_t code, const void* buffer, std::size_t size) {
  const std::uint32_t stride = QorReplyStride(code);
  if (stride == 0 || !buffer) return size;
  if (size < 4) return 0;
  return 4 + static_cast<std::size_t>(QorReplyRecordCount(buffer, size, stride)) * stride;
}

namespace {

// The list file beside the program: null when not asked, else whether it
// was there and could be read, and its bytes.
json ListFile(const std::optional<TQorListFileAnswer>& f) {
  if (!f) return json(nullptr);
  json j{{"present", f->present}, {"readable", f->readable}};
  if (f->present && f->readable)
    j["bytes"] = json{{"base64", QorBase64Encode(reinterpret_cast<const std::uint8_t*>(f->bytes.data()), f->bytes.size())}};
  return j;
}

// One reply's bytes as {"base64": [pieces]} at the depth of a send's field:
// each piece the text of at most 48 KiB of bytes, so that a reader never
// has to hold one long text.
bool WriteBytes(const char* key, const std::vector<std::uint8_t>& bytes, bool last, const TQorCaptureSink& sink) {
  if (!sink(std::string("   \"") + key + "\": {\n    \"base64\": [")) return false;
  constexpr std::size_t kPiece = 3 * 16384;  // a multiple of 3: each piece decodes on its own
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    if (!sink(at ? "\",\n     \"" : "\n     \"") ||
        !sink(QorBase64Encode(bytes.data() + at, std::min(kPiece, bytes.size() - at))))
      return false;
  }
  const std::string end = bytes.empty() ? "]\n   }" : "\"\n    ]\n   }";
  return sink(end + (last ? "\n" : ",\n"));
}

}  // namespace

bool TQorCaptureWriter::Put(std::string_view piece) {
  ok_ = ok_ && sink_(piece);
  return ok_;
}

bool TQorCaptureWriter::Begin(const TQorCapture& c) {
  // The small fields through the JSON library; the sends, which hold the
  // replies, written directly in the same layout.
  json head;
  head["format"] = kQorCaptureFormat;
  head["formatVersion"] = kQorCaptureFormatVersion;
  head["program"] = Text(c.program);
  head["version"] = Text(c.version);
  head["takenAt"] = Text(c.takenAt);
  head["machine"] = Text(c.machine);
  std::string dumped = head.dump(1);
  dumped.resize(dumped.size() - 2);  // without "\n}"
  return Put(dumped + ",\n \"sends\": [");
}

bool TQorCaptureWriter::Send(const TQorCaptureSend& s) {
  const auto sink = [this](std::string_view piece) { return Put(piece); };
  if (!Put(std::string(sends_ ? "," : "") + "\n  {\n   \"code\": " + std::to_string(s.code) + ",\n")) return false;
  ++sends_;
  if (s.code == kQorReqRoutines && !WriteBytes("request", s.request, false, sink)) return false;
  return WriteBytes("reply", s.reply, true, sink) && Put("  }");
}

namespace {

// The members of one object written one by one in the layout dump(1) gives
// the whole document, so that no more than one member (or one element of a
// long list of answers) is ever held as a document.
class TMemberWriter {
 public:
  TMemberWriter(const std::function<bool(std::string_view)>& put, unsigned depth) : put_(put), depth_(depth) {}
  bool Member(const char* key, const json& value) { return Key(key) && put_(Dump(value, depth_ + 1)); }
  // An array member written element by element: make(element) gives each.
  template <class Range, class Make>
  bool Array(const char* key, const Range& range, Make make) {
    if (!Key(key)) return false;
    if (std::begin(range) == std::end(range)) return put_("[]");
    const std::string inner(depth_ + 2, ' ');
    bool first = true;
    for (const auto& element : range) {
      if (!put_(std::string(first ? "[\n" : ",\n") + inner + Dump(make(element), depth_ + 2))) return false;
      first = false;
    }
    return put_(Line(depth_ + 1, ']'));
  }
  // Members already written before this writer took over.
  void Skip() { first_ = false; }
  // An object member whose members the caller writes with a writer one
  // level deeper; Close (of that object's writer) ends it.
  bool Open(const char* key) { return Key(key) && put_("{"); }
  bool Close() { return put_(Line(depth_, '}')); }

 private:
  // A new line, indented, with one character.
  static std::string Line(unsigned indent, char c) {
    std::string line(indent + 2, ' ');
    line.front() = '\n';
    line.back() = c;
    return line;
  }
  bool Key(const char* key) {
    const bool first = first_;
    first_ = false;
    return put_(std::string(first ? "\n" : ",\n") + std::string(depth_ + 1, ' ') + json(key).dump() + ": ");
  }
  static std::string Dump(const json& value, unsigned depth) {
    std::string out;
    nlohmann::detail::serializer<json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                  nlohmann::detail::error_handler_t::strict);
    serializer.dump(value, true, false, 1, depth);
    return out;
  }
  const std::function<bool(std::string_view)>& put_;
  unsigned depth_;
  bool first_ = true;
};

template <class T, class Write>
auto AnswerOf(Write write) {
  return [write](const std::pair<const std::wstring, T>& qa) {
    return json{{"question", Text(qa.first)}, {"answer", write(qa.second)}};
  };
}

}  // namespace

bool TQorCaptureWriter::End(const TQorCapture& c) {
  if (!Put(sends_ ? "\n ]" : "]")) return false;
  const std::function<bool(std::string_view)> put = [this](std::string_view piece) { return Put(piece); };
  TMemberWriter root(put, 0);
  // The head and the sends are written: the members from here on follow
  // them in the root object (one member already stands before them).
  root.Skip();
  const auto item = [](const TQorStringItem& i, const char* valueName) {
    return json{{"text", Text(i.text)}, {valueName, i.value}};
  };
  // Only a capture of the analysis without the driver says so.
  if (c.withoutDriver && !root.Member("withoutDriver", true)) return false;
  // Why the driver was not used, where the analysis with it was asked for.
  if (c.withoutDriver && c.driverLink &&
      !root.Member("driverLink", json{{"stage", Text(QorLinkStageName(c.driverLink->stage))},
                                      {"hresult", c.driverLink->hresult},
                                      {"missingFiles", Texts(c.driverLink->missingFiles)},
                                      {"expectedVersion", c.driverLink->expectedVersion},
                                      {"answeredVersion", c.driverLink->answeredVersion}}))
    return false;
  if (!root.Member("driverVersion", c.driverVersion) ||
      !root.Array("processSnapshot", c.processSnapshot, [&](const TQorStringItem& i) { return item(i, "processId"); }) ||
      !root.Member("windowsDir", Text(c.windowsDir)) || !root.Member("systemDir", Text(c.systemDir)) ||
      !root.Member("vistaOrGreater", c.vistaOrGreater) ||
      !root.Member("osVersion", json{{"major", c.osVersion.major},
                                      {"minor", c.osVersion.minor},
                                      {"servicePackMajor", c.osVersion.servicePackMajor}}) ||
      !root.Member("routineNames", json{{"kernel", StringList(c.routineNames.kernel, "value")},
                                        {"hal", StringList(c.routineNames.hal, "value")},
                                        {"services", StringList(c.routineNames.services, "value")}}))
    return false;
  const TQorSystemSummary& m = c.summary;
  if (!root.Member("systemSummary", json{{"windowsVersion", Text(m.windowsVersionStr)},
                                         {"servicePack", Text(m.ServicePacktitleStr)},
                                         {"windowsVersionMajor", m.WindowsVersionMajor},
                                         {"windowsVersionMinor", m.WindowsVersionMinor},
                                         {"windowsBuild", m.WindowsBuild},
                                         {"windowsDir", Text(m.windowsDir)},
                                         {"cpuVendor", Text(m.cpuVendor)},
                                         {"cpuName", Text(m.cpuName)},
                                         {"cpuManufacturer", Text(m.cpuManufacturer)},
                                         {"processorType", m.processorType},
                                         {"processorLevel", m.processorLevel},
                                         {"numberOfProcessors", m.numberOfProcessors},
                                         {"activeProcessorMask", m.activeProcessorMask},
                                         {"totalPhys", m.totalPhys},
                                         {"generatedOn", Text(m.generatedOn)}}))
    return false;

  const auto text = [](const std::wstring& s) { return Text(s); };
  const auto flag = [](bool b) { return json(b); };
  if (!root.Open("usermode")) return false;
  TMemberWriter u(put, 1);
  if (!u.Array("usermodeFileName", c.usermodeFileNames, AnswerOf<std::wstring>(text)) ||
      !u.Array("fileInfo", c.fileInfos, AnswerOf<TQorFileVersionTexts>(VersionTexts)) ||
      !u.Array("signatureText", c.signatureTexts, AnswerOf<std::wstring>(text)) ||
      !u.Array("signatureSource", c.signatureSources, AnswerOf<std::wstring>(text)) ||
      !u.Array("serviceInfo", c.serviceInfos, AnswerOf<TQorServiceTexts>([](const TQorServiceTexts& t) {
                 return json{{"description", Text(t.description)},
                             {"displayName", Text(t.displayName)},
                             {"imagePath", Text(t.imagePath)}};
               })) ||
      !u.Array("isStandardModule", c.standardModules, AnswerOf<bool>(flag)) ||
      !u.Array("fileExists", c.fileExists, AnswerOf<bool>(flag)) ||
      !u.Array("fileVersionTexts", c.fileVersionTexts, AnswerOf<TQorFileVersionTexts>(VersionTexts)) ||
      !u.Array("filePath", c.filePaths, AnswerOf<std::wstring>(text)) ||
      !u.Member("loadedModules", LoadedModules(c.loadedModules)) ||
      !u.Array("serviceKeyExists", c.serviceKeys, AnswerOf<bool>(flag)) ||
      !u.Member("processIdsNow", c.processIdsNow ? json(*c.processIdsNow) : json(nullptr)) ||
      !u.Member("loadedModulesAgain", LoadedModules(c.loadedModulesAgain)) ||
      !u.Member("processIdsNowAgain", c.processIdsNowAgain ? json(*c.processIdsNowAgain) : json(nullptr)) ||
      !u.Array("listedNames", c.listings, AnswerOf<TQorCaptureListing>([](const TQorCaptureListing& l) {
                 return json{{"asked", Texts(l.asked)}, {"listed", l.listed ? Texts(*l.listed) : json(nullptr)}};
               })) ||
      !u.Array("pathKind", c.pathKinds, AnswerOf<TQorPathKind>([](TQorPathKind k) { return json(PathKindName(k)); })) ||
      !u.Member("knownDriverListFile", ListFile(c.knownDriverListFile)) ||
      !u.Array("fileHashes", c.fileHashes, AnswerOf<TQorFileHashTexts>([](const TQorFileHashTexts& h) {
                 return json{{"sha256", Text(h.sha256)}, {"authenticode", Text(h.authenticode)}};
               })))
    return false;
  // Only where details were recorded: a capture without them reads as one
  // taken before they were.
  if (!c.processDetails.empty() &&
      !u.Array("processDetails", c.processDetails, AnswerOf<TQorProcessDetails>([](const TQorProcessDetails& d) {
                 return json{{"sha256", Text(d.sha256)},
                             {"signature", Text(d.signature)},
                             {"commandLine", Text(d.commandLine)},
                             {"commandLineCut", d.commandLineCut},
                             {"parentId", d.parentId ? json(*d.parentId) : json(nullptr)},
                             {"user", Text(d.user)},
                             {"startTime", Text(d.startTime)}};
               })))
    return false;
  if (c.withoutDriver && (!u.Member("processSources", ProcessSources(c.processSources)) ||
                          !u.Array("processImagePath", c.processImagePaths, AnswerOf<std::wstring>(text)) ||
                          !u.Array("isSystemBuiltin", c.systemBuiltins, AnswerOf<bool>(flag))))
    return false;
  if (!u.Close()) return false;

  // The memory scan's result, process by process (only where it was asked).
  if (c.memoryScan) {
    const TQorMemoryScan& scan = *c.memoryScan;
    if (!root.Open("memoryScan")) return false;
    TMemberWriter m(put, 1);
    if (!m.Member("ran", scan.ran) || !m.Member("bytesRead", scan.bytesRead) ||
        !m.Member("totalCapReached", scan.totalCapReached) ||
        !m.Array("processes", scan.processes, MemoryProcess))
      return false;
    // Only where the 32-bit program ran in place of the 64-bit one.
    if (!scan.widerNotReadReason.empty() && !m.Member("widerNotReadReason", Text(scan.widerNotReadReason)))
      return false;
    if (!m.Close()) return false;
  }

  // In the order's own sequence, which is easier to read than the texts'.
  std::vector<std::pair<std::uint32_t, std::wstring>> order;
  for (const auto& [text, rank] : c.sortOrder) order.emplace_back(rank, text);
  std::sort(order.begin(), order.end());
  return root.Array("sortOrder", order,
                    [](const std::pair<std::uint32_t, std::wstring>& o) {
                      return json{{"text", Text(o.second)}, {"rank", o.first}};
                    }) &&
         root.Close() && Put("\n");
}

bool QorWriteCaptureJson(const TQorCapture& c, const TQorCaptureSink& sink) {
  TQorCaptureWriter writer(sink);
  if (!writer.Begin(c)) return false;
  for (const TQorCaptureSend& s : c.sends)
    if (!writer.Send(s)) return false;
  return writer.End(c);
}

std::string QorCaptureJson(const TQorCapture& capture) {
  std::string text;
  QorWriteCaptureJson(capture, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}
