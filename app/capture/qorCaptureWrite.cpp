#include "qorCapture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>

#include "qorBase64.h"
#include "qorCaptureFormat.h"
#include "qorGzip.h"
#include "qorMemoryFields.h"
#include "qorMemoryNames.h"
#include "qorKelvaroReplies.h"

using json = TQorCaptureDoc;

namespace {

json Text(const std::wstring& s) { return QorCaptureText(s); }
const char* PathKindName(TQorPathKind kind) { return QorCapturePathKindName(kind); }

// Serves both "fileInfo" and "fileVersionTexts", so a changed key here changes both lists of
// answers.
json VersionTexts(const TQorFileVersionTexts& t) {
  return json{{"product", Text(t.product)}, {"company", Text(t.company)}, {"description", Text(t.description)}};
}


// valueName is the key under which the number stands; the three routine name lists pass "value".
// Order and duplicates are kept, and an empty list gives an empty array.
json StringList(const TQorStringList& list, const char* valueName) {
  json a = json::array();
  for (const TQorStringItem& item : list) a.push_back(json{{"text", Text(item.text)}, {valueName, item.value}});
  return a;
}

// Keeps order and duplicates, which matters for the names asked and listed in a listing.
json Texts(const std::vector<std::wstring>& texts) {
  json a = json::array();
  for (const std::wstring& t : texts) a.push_back(Text(t));
  return a;
}

const char* OpenAnswerName(TQorOpenAnswer a) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when one is added without a name.
  switch (a) {
    case TQorOpenAnswer::Running: return "running";
    case TQorOpenAnswer::Exited: return "exited";
    case TQorOpenAnswer::Denied: return "denied";
  }
  // Reached only by a value that none of the cases above names.
  return "";
}

// The readings of the user-mode process sources, in their order.
json ProcessSources(const std::vector<TQorProcessSources>& readings) {
  json out = json::array();
  for (const TQorProcessSources& r : readings) {
    // Built afresh for each reading, then moved into its object below, so that the long lists are
    // not copied.
    json snapshot = json::array(), system = json::array(), opened = json::array();
    for (const TQorSnapshotProcess& p : r.snapshot)
      snapshot.push_back(json{{"processId", p.processId}, {"parentId", p.parentId}, {"name", Text(p.name)}});
    for (const TQorSystemProcess& p : r.systemList)
      system.push_back(json{{"processId", p.processId}, {"parentId", p.parentId}, {"sessionId", p.sessionId},
                            {"handleCount", p.handleCount}, {"createTime", p.createTime}, {"name", Text(p.name)},
                            {"threadIds", p.threadIds}});
    for (const TQorOpenedProcess& p : r.opened)
      opened.push_back(json{{"processId", p.processId}, {"answer", OpenAnswerName(p.answer)}});
    // The flags do not steer what is written: "snapshot" and "systemList" are there even when
    // snapshotRead or systemListRead is false. The flag is what tells a list that was read and
    // found empty from one that was not read.
    out.push_back(json{{"snapshotRead", r.snapshotRead}, {"snapshot", std::move(snapshot)},
                       {"systemListRead", r.systemListRead}, {"systemList", std::move(system)},
                       {"idsSwept", r.idsSwept}, {"sweptUpTo", r.sweptUpTo}, {"opened", std::move(opened)},
                       {"threadsSwept", r.threadsSwept}, {"threadOwners", r.threadOwners}});
  }
  return out;
}

// --- the memory scan: each process's report as the scan gave it

const char* OpenedName(TQorMemoryOpen opened) { return QorValueName(kQorMemoryOpenNames, opened).name; }

// Two lowercase digits a byte with no separator, so the bytes 4c 8b give "4c8b" and no bytes give
// an empty text. These texts stand under keys other than "base64", so the capture's reader leaves
// them as text.
json HexText(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    // High half first: 0x4c gives 4 from the shift and 12, the digit c, from the mask.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// One shape for the target and the final target of both patched exports and redirected imports.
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

// An absent list becomes null, which stays distinct from a list that is present with "available"
// false. Used for the first reading and for the one made again.
json LoadedModules(const std::optional<TQorLoadedModuleList>& list) {
  if (!list) return nullptr;
  json modules = json::array();
  for (const TQorLoadedModule& m : list->modules)
    modules.push_back(json{{"imageBase", m.imageBase}, {"imageSize", m.imageSize}, {"name", Text(m.name)}});
  return json{{"available", list->available}, {"lowHalves", list->lowHalves}, {"modules", std::move(modules)}};
}

}  // namespace

// Tells how many bytes at the front of a reply buffer are in use. A list reply is a 4-byte front
// followed by records of a fixed stride: 3 records of 16 bytes give 4 + 3 * 16 = 52. A code
// without a stride, or a null buffer, gives the full size back.
std::size_t QorCaptureUsedSize(std::uint32_t code, const void* buffer, std::size_t size) {
  const std::uint32_t stride = QorReplyStride(code);
  if (stride == 0 || !buffer) return size;
  // Too short for the 4-byte front, so there is no count to read and nothing counts as used.
  if (size < 4) return 0;
  // The cast comes before the multiplication, so that the product is computed in size_t.
  return 4 + static_cast<std::size_t>(QorReplyRecordCount(buffer, size, stride)) * stride;
}

namespace {

// The list file beside the program: null when not asked, else whether it
// was there and could be read, and its bytes.
json ListFile(const std::optional<TQorListFileAnswer>& f) {
  if (!f) return json(nullptr);
  json j{{"present", f->present}, {"readable", f->readable}};
  // Bytes are added only when the file was both there and readable; otherwise the two flags stand
  // alone. They go out as one base64 text rather than in pieces, a form the reader also decodes.
  if (f->present && f->readable)
    j["bytes"] = json{{"base64", QorBase64Encode(reinterpret_cast<const std::uint8_t*>(f->bytes.data()), f->bytes.size())}};
  return j;
}

// One reply's bytes as {"base64": [pieces]} at the depth of a send's field:
// each piece the text of at most 48 KiB of bytes, so that a reader never
// has to hold one long text.
bool WriteBytes(const char* key, const std::uint8_t* bytes, std::size_t size, bool last, const TQorCaptureSink& sink) {
  if (!sink(std::string("   \"") + key + "\": {\n    \"base64\": [")) return false;
  constexpr std::size_t kPiece = 3 * 16384;  // a multiple of 3: each piece decodes on its own
  for (std::size_t at = 0; at < size; at += kPiece) {
    if (!sink(at ? "\",\n     \"" : "\n     \"") || !sink(QorBase64Encode(bytes + at, std::min(kPiece, size - at))))
      return false;
  }
  const std::string end = size == 0 ? "]\n   }" : "\"\n    ]\n   }";
  return sink(end + (last ? "\n" : ",\n"));
}

}  // namespace

// Once the sink has refused a piece, it is not called again: ok_ stays false and later calls
// return false at once. A caller that overlooks one result therefore cannot make the text go on
// after a gap.
bool TQorCaptureWriter::Put(std::string_view piece) {
  ok_ = ok_ && sink_(piece);
  return ok_;
}

// Must be the first call, made once: it opens the root object and the "sends" array, and both stay
// open until End.
bool TQorCaptureWriter::Begin(const TQorCapture& c) {
  // The small fields through the JSON library; the sends, which hold the
  // replies, written directly in the same layout.
  json head;
  // The document type keeps members in the order they are added, so the format and its version
  // come first in the text.
  head["format"] = kQorCaptureFormat;
  head["formatVersion"] = kQorCaptureFormatVersion;
  head["program"] = Text(c.program);
  head["version"] = Text(c.version);
  head["takenAt"] = Text(c.takenAt);
  head["machine"] = Text(c.machine);
  // An indent of 1 is the layout that the spaces written by hand in this file continue. Changing
  // it here alone would leave the text valid but unevenly indented.
  std::string dumped = head.dump(1);
  dumped.resize(dumped.size() - 2);  // without "\n}"
  return Put(dumped + ",\n \"sends\": [");
}

bool TQorCaptureWriter::Send(const TQorCaptureSend& s) {
  return Send(s.code, s.request.data(), s.request.size(), s.reply.data(), s.reply.size());
}

bool TQorCaptureWriter::Send(std::uint32_t code, const std::uint8_t* request, std::size_t requestSize,
                             const std::uint8_t* reply, std::size_t replySize) {
  const auto sink = [this](std::string_view piece) { return Put(piece); };
  if (!Put(std::string(sends_ ? "," : "") + "\n  {\n   \"code\": " + std::to_string(code) + ",\n")) return false;
  ++sends_;
  if (code == kQorReqRoutines && !WriteBytes("request", request, requestSize, false, sink)) return false;
  return WriteBytes("reply", reply, replySize, true, sink) && Put("  }");
}

namespace {

// A value as dump(1) writes it at depth within the whole document.
std::string Dump(const json& value, unsigned depth) {
  std::string out;
  nlohmann::detail::serializer<json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                nlohmann::detail::error_handler_t::strict);
  serializer.dump(value, true, false, 1, depth);
  return out;
}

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
  // An array member whose elements are already written as Array would
  // write them (Dump at depth_ + 2).
  bool Rendered(const char* key, const std::vector<std::string_view>& elements) {
    if (!Key(key)) return false;
    if (elements.empty()) return put_("[]");
    const std::string inner(depth_ + 2, ' ');
    bool first = true;
    for (const std::string_view element : elements) {
      if (!put_(std::string(first ? "[\n" : ",\n") + inner) || !put_(element)) return false;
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
  const std::function<bool(std::string_view)>& put_;
  unsigned depth_;
  bool first_ = true;
};

// T is named by the caller and has to be the map's exact value type; with another type that
// converts, each pair would be copied into a temporary. The returned function holds its own copy
// of write, since the parameter ends with this call.
template <class T, class Write>
auto AnswerOf(Write write) {
  return [write](const std::pair<const std::wstring, T>& qa) {
    return json{{"question", Text(qa.first)}, {"answer", write(qa.second)}};
  };
}

// Each kind of user-mode answer as the capture holds it.
json AnswerValue(const std::wstring& s) { return Text(s); }
json AnswerValue(bool b) { return json(b); }
json AnswerValue(const TQorFileVersionTexts& t) { return VersionTexts(t); }
json AnswerValue(const TQorServiceTexts& t) {
  return json{{"description", Text(t.description)}, {"displayName", Text(t.displayName)}, {"imagePath", Text(t.imagePath)}};
}
json AnswerValue(TQorPathKind k) { return json(PathKindName(k)); }
json AnswerValue(const TQorProcessDetails& d) {
  return json{{"sha256", Text(d.sha256)},
              {"signature", Text(d.signature)},
              {"commandLine", Text(d.commandLine)},
              {"commandLineCut", d.commandLineCut},
              {"parentId", d.parentId ? json(*d.parentId) : json(nullptr)},
              {"user", Text(d.user)},
              {"startTime", Text(d.startTime)}};
}
template <class T>
auto AnswerJson() {
  return AnswerOf<T>([](const T& answer) { return AnswerValue(answer); });
}

// The members of "usermode" stand at depth 1: their elements at 3.
constexpr unsigned kUsermodeDepth = 1;

// The answers of one group as they were taken, each its question (the
// wide characters as they are, to be ordered as the capture's maps order
// them) and its element's text, in a gzip stream held in memory: at
// capacity some 15 MB of text is kept in about 1 MB.
class TAnswerLog {
 public:
  void Add(const std::wstring& question, const std::string& element) {
    if (!gzip_)
      gzip_ = std::make_unique<TQorGzipWriter>(
          [this](std::string_view packed) {
            packed_.append(packed);
            return true;
          },
          1);
    std::string record;
    AppendSize(record, question.size());
    record.append(reinterpret_cast<const char*>(question.data()), question.size() * sizeof(wchar_t));
    AppendSize(record, element.size());
    record += element;
    gzip_->Write(record);
    ++count_;
  }
  bool empty() const { return count_ == 0; }

  // Writes the group as the member key: the elements in the order of their
  // questions, the first answer to each.
  bool Write(TMemberWriter& writer, const char* key) {
    std::string text;
    if (gzip_) {
      gzip_->Finish();
      gzip_.reset();
      std::stringbuf packed(std::move(packed_));
      packed_.clear();
      TQorGunzipBuffer gunzip(packed);
      text.assign(std::istreambuf_iterator<char>(&gunzip), std::istreambuf_iterator<char>());
    }
    struct TRecord {
      std::size_t question, chars, element, size;
    };
    std::vector<TRecord> records;
    records.reserve(count_);
    for (std::size_t at = 0; at < text.size();) {
      TRecord r;
      r.chars = ReadSize(text, at);
      r.question = at;
      at += r.chars * sizeof(wchar_t);
      r.size = ReadSize(text, at);
      r.element = at;
      at += r.size;
      records.push_back(r);
    }
    const auto charAt = [&text](const TRecord& r, std::size_t i) {
      wchar_t c;
      std::memcpy(&c, text.data() + r.question + i * sizeof(wchar_t), sizeof c);
      return c;
    };
    // The order of std::wstring: character by character, the shorter first.
    const auto before = [&](const TRecord& a, const TRecord& b) {
      const std::size_t n = std::min(a.chars, b.chars);
      for (std::size_t i = 0; i < n; ++i) {
        const wchar_t x = charAt(a, i), y = charAt(b, i);
        if (x != y) return x < y;
      }
      return a.chars < b.chars;
    };
    std::stable_sort(records.begin(), records.end(), before);
    std::vector<std::string_view> elements;
    elements.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
      if (i == 0 || before(records[i - 1], records[i]))
        elements.emplace_back(text.data() + records[i].element, records[i].size);
    return writer.Rendered(key, elements);
  }

 private:
  static void AppendSize(std::string& to, std::size_t size) {
    char bytes[sizeof size];
    std::memcpy(bytes, &size, sizeof size);
    to.append(bytes, sizeof size);
  }
  static std::size_t ReadSize(const std::string& from, std::size_t& at) {
    std::size_t size = 0;
    std::memcpy(&size, from.data() + at, sizeof size);
    at += sizeof size;
    return size;
  }
  std::unique_ptr<TQorGzipWriter> gzip_;
  std::string packed_;
  std::size_t count_ = 0;
};

}  // namespace

struct TQorCaptureWriter::TAnswerLogs {
  TAnswerLog groups[kQorAnswerGroups];
  TAnswerLog& operator[](TQorAnswerGroup g) { return groups[static_cast<std::size_t>(g)]; }
};

TQorCaptureWriter::TQorCaptureWriter(TQorCaptureSink sink)
    : sink_(std::move(sink)), answers_(std::make_unique<TAnswerLogs>()) {}
TQorCaptureWriter::~TQorCaptureWriter() = default;


namespace {

template <class T>
void LogAnswer(TAnswerLog& log, const std::wstring& question, const T& answer) {
  log.Add(question, Dump(AnswerJson<T>()(std::pair<const std::wstring, T>(question, answer)), kUsermodeDepth + 2));
}

}  // namespace

void TQorCaptureWriter::Answer(TQorAnswerGroup group, const std::wstring& question, const std::wstring& answer) {
  LogAnswer((*answers_)[group], question, answer);
}
void TQorCaptureWriter::Answer(TQorAnswerGroup group, const std::wstring& question, bool answer) {
  LogAnswer((*answers_)[group], question, answer);
}
void TQorCaptureWriter::Answer(TQorAnswerGroup group, const std::wstring& question, const TQorFileVersionTexts& answer) {
  LogAnswer((*answers_)[group], question, answer);
}
void TQorCaptureWriter::Answer(TQorAnswerGroup group, const std::wstring& question, const TQorServiceTexts& answer) {
  LogAnswer((*answers_)[group], question, answer);
}
void TQorCaptureWriter::Answer(TQorAnswerGroup group, const std::wstring& question, TQorPathKind answer) {
  LogAnswer((*answers_)[group], question, answer);
}
void TQorCaptureWriter::Answer(TQorAnswerGroup group, const std::wstring& question, const TQorProcessDetails& answer) {
  LogAnswer((*answers_)[group], question, answer);
}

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

  if (!root.Open("usermode")) return false;
  TMemberWriter u(put, kUsermodeDepth);
  // A group kept as it was taken (Answer), the capture's own answers after
  // it; else the capture's answers.
  const auto group = [&](const char* key, TQorAnswerGroup g, const auto& answers) {
    using T = typename std::decay_t<decltype(answers)>::mapped_type;
    TAnswerLog& log = (*answers_)[g];
    if (log.empty()) return u.Array(key, answers, AnswerJson<T>());
    for (const auto& [question, answer] : answers) LogAnswer(log, question, answer);
    return log.Write(u, key);
  };
  using G = TQorAnswerGroup;
  if (!group("usermodeFileName", G::UsermodeFileName, c.usermodeFileNames) ||
      !group("fileInfo", G::FileInfo, c.fileInfos) || !group("signatureText", G::SignatureText, c.signatureTexts) ||
      !group("signatureSource", G::SignatureSource, c.signatureSources) ||
      !group("serviceInfo", G::ServiceInfo, c.serviceInfos) ||
      !group("isStandardModule", G::IsStandardModule, c.standardModules) ||
      !group("fileExists", G::FileExists, c.fileExists) ||
      !group("fileVersionTexts", G::FileVersionTexts, c.fileVersionTexts) ||
      !group("filePath", G::FilePath, c.filePaths) ||
      !u.Member("loadedModules", LoadedModules(c.loadedModules)) ||
      !group("serviceKeyExists", G::ServiceKeyExists, c.serviceKeys) ||
      !u.Member("processIdsNow", c.processIdsNow ? json(*c.processIdsNow) : json(nullptr)) ||
      !u.Member("loadedModulesAgain", LoadedModules(c.loadedModulesAgain)) ||
      !u.Member("processIdsNowAgain", c.processIdsNowAgain ? json(*c.processIdsNowAgain) : json(nullptr)) ||
      !u.Array("listedNames", c.listings, AnswerOf<TQorCaptureListing>([](const TQorCaptureListing& l) {
                 return json{{"asked", Texts(l.asked)}, {"listed", l.listed ? Texts(*l.listed) : json(nullptr)}};
               })) ||
      !group("pathKind", G::PathKind, c.pathKinds) ||
      !u.Member("knownDriverListFile", ListFile(c.knownDriverListFile)) ||
      !u.Array("fileHashes", c.fileHashes, AnswerOf<TQorFileHashTexts>([](const TQorFileHashTexts& h) {
                 return json{{"sha256", Text(h.sha256)}, {"authenticode", Text(h.authenticode)}};
               })))
    return false;
  // Only where details were recorded: a capture without them reads as one
  // taken before they were.
  if ((!c.processDetails.empty() || !(*answers_)[G::ProcessDetails].empty()) &&
      !group("processDetails", G::ProcessDetails, c.processDetails))
    return false;
  if (c.withoutDriver && (!u.Member("processSources", ProcessSources(c.processSources)) ||
                          !group("processImagePath", G::ProcessImagePath, c.processImagePaths) ||
                          !group("isSystemBuiltin", G::IsSystemBuiltin, c.systemBuiltins)))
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
  // The entries are sorted where they stand (by rank, then text), never
  // copied: at capacity they are tens of thousands of paths.
  std::vector<const std::pair<const std::wstring, std::uint32_t>*> order;
  order.reserve(c.sortOrder.size());
  for (const auto& entry : c.sortOrder) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return a->second != b->second ? a->second < b->second : a->first < b->first;
  });
  return root.Array("sortOrder", order,
                    [](const std::pair<const std::wstring, std::uint32_t>* o) {
                      return json{{"text", Text(o->first)}, {"rank", o->second}};
                    }) &&
         root.Close() && Put("\n");
}

// Returns false at the first piece the sink refuses. What the sink has taken by then is a cut-off
// document that the caller has to discard.
bool QorWriteCaptureJson(const TQorCapture& c, const TQorCaptureSink& sink) {
  TQorCaptureWriter writer(sink);
  if (!writer.Begin(c)) return false;
  for (const TQorCaptureSend& s : c.sends)
    if (!writer.Send(s)) return false;
  return writer.End(c);
}

// Gathers the whole text in one string, which for a full capture is hundreds of megabytes; a sink
// that writes pieces onward avoids that. The sink here does not refuse, so the result of the call
// is not looked at.
std::string QorCaptureJson(const TQorCapture& capture) {
  std::string text;
  QorWriteCaptureJson(capture, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}
