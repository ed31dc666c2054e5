#include "qorCapture.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <istream>
#include <sstream>
#include <set>

#include "qorKelvaroReplies.h"
#include "qorReplyBytes.h"
#include "qorBase64.h"
#include "qorGzip.h"
#include "qorJsonFields.h"
#include "qorUtf8Text.h"

using json = nlohmann::ordered_json;

namespace {

using CaptureFault = TQorJsonFault;

[[noreturn]] void Fail(const std::string& where, const std::string& what) { QorJsonFail(where, what); }

// --- texts: UTF-8 when the UTF-16 is well formed, else the code units ------

bool WellFormed(const std::wstring& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(s[i]) & 0xFFFF;
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= s.size()) return false;
      const std::uint32_t lo = static_cast<std::uint32_t>(s[i + 1]) & 0xFFFF;
      if (lo < 0xDC00 || lo >= 0xE000) return false;
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return false;
    }
  }
  return true;
}

json Text(const std::wstring& s) {
  if (WellFormed(s)) return QorWideToUtf8(s);
  std::vector<std::uint8_t> units;
  for (wchar_t c : s) {
    units.push_back(static_cast<std::uint8_t>(c & 0xFF));
    units.push_back(static_cast<std::uint8_t>(c >> 8 & 0xFF));
  }
  return json{{"utf16le", QorBase64Encode(units)}};
}

std::wstring ReadText(const json& j, const std::string& where) {
  if (j.is_string()) return QorUtf8ToWide(j.get<std::string>());
  if (j.is_object() && j.size() == 1 && j.contains("utf16le") && j["utf16le"].is_string()) {
    std::vector<std::uint8_t> units;
    if (!QorBase64Decode(j["utf16le"].get<std::string>(), units) || units.size() % 2)
      Fail(where + ".utf16le", "expected UTF-16LE code units in base64");
    std::wstring s(units.size() / 2, L'\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<wchar_t>(units[2 * i] | units[2 * i + 1] << 8);
    return s;
  }
  Fail(where, "expected a text");
}

std::vector<std::uint8_t> ReadBytes(const json& j, const std::string& where) {
  if (j.is_object() && j.size() == 1 && j.contains("base64")) {
    // The document is the reader's own: bytes decoded while it was read are
    // taken over, a text is let go once decoded, so that a large capture is
    // never held twice.
    json& value = const_cast<json&>(j["base64"]);
    std::vector<std::uint8_t> out;
    if (value.is_binary()) {
      out = std::move(static_cast<std::vector<std::uint8_t>&>(value.get_binary()));
      value = nullptr;
      return out;
    }
    if (value.is_string() && QorBase64Decode(value.get_ref<const std::string&>(), out)) {
      value = nullptr;
      return out;
    }
  }
  Fail(where, "expected {\"base64\": ...} with the bytes in base64");
}

std::uint64_t ReadU64(const json& j, const std::string& where) {
  if (!j.is_number_unsigned()) Fail(where, "expected an unsigned number");
  return j.get<std::uint64_t>();
}

std::uint32_t ReadU32(const json& j, const std::string& where) {
  const std::uint64_t v = ReadU64(j, where);
  if (v > 0xFFFFFFFFu) Fail(where, "expected an unsigned 32-bit number");
  return static_cast<std::uint32_t>(v);
}

bool ReadBool(const json& j, const std::string& where) {
  if (!j.is_boolean()) Fail(where, "expected true or false");
  return j.get<bool>();
}

// Every field of a capture is required (Need); none other is allowed.
using Obj = TQorJsonObject<json>;

std::string Index(const std::string& where, std::size_t i) { return QorJsonIndex(where, i); }
const json& Array(const json& j, const std::string& where) { return QorJsonArray(j, where); }

json VersionTexts(const TQorFileVersionTexts& t) {
  return json{{"product", Text(t.product)}, {"company", Text(t.company)}, {"description", Text(t.description)}};
}

TQorFileVersionTexts ReadVersionTexts(const json& j, const std::string& where) {
  Obj o(j, where);
  TQorFileVersionTexts t;
  t.product = ReadText(o.Need("product"), o.At("product"));
  t.company = ReadText(o.Need("company"), o.At("company"));
  t.description = ReadText(o.Need("description"), o.At("description"));
  o.Done();
  return t;
}

json StringList(const TQorStringList& list, const char* valueName) {
  json a = json::array();
  for (const TQorStringItem& item : list) a.push_back(json{{"text", Text(item.text)}, {valueName, item.value}});
  return a;
}

TQorStringList ReadStringList(const json& j, const std::string& where, const char* valueName) {
  TQorStringList list;
  const json& a = Array(j, where);
  for (std::size_t i = 0; i < a.size(); ++i) {
    Obj o(a[i], Index(where, i));
    TQorStringItem item;
    item.text = ReadText(o.Need("text"), o.At("text"));
    item.value = ReadU64(o.Need(valueName), o.At(valueName));
    o.Done();
    list.push_back(std::move(item));
  }
  return list;
}

// Answers keyed by question: [{"question": ..., "answer": ...}], in the
// question's order.
template <class T, class Write>
json Answers(const std::map<std::wstring, T>& answers, Write write) {
  json a = json::array();
  for (const auto& [question, answer] : answers) a.push_back(json{{"question", Text(question)}, {"answer", write(answer)}});
  return a;
}

template <class T, class Read>
std::map<std::wstring, T> ReadAnswers(const json& j, const std::string& where, Read read) {
  std::map<std::wstring, T> out;
  const json& a = Array(j, where);
  for (std::size_t i = 0; i < a.size(); ++i) {
    Obj o(a[i], Index(where, i));
    std::wstring question = ReadText(o.Need("question"), o.At("question"));
    T answer = read(o.Need("answer"), o.At("answer"));
    o.Done();
    if (!out.emplace(std::move(question), std::move(answer)).second)
      Fail(Index(where, i) + ".question", "the question is answered twice");
  }
  return out;
}

// The reply checked against its layout: a code the program sends, at least
// the count, and exactly the records the count holds, no more than fit.
void CheckReply(std::uint32_t code, const std::vector<std::uint8_t>& reply, const std::string& where) {
  if (code == kQorReqDriverVersion) Fail(where + ".code", "the version request is part of the link's start, not a send");
  const std::uint32_t stride = QorReplyStride(code);
  if (stride == 0) Fail(where + ".code", "no request has code " + std::to_string(code));
  if (reply.size() < 4) Fail(where + ".reply", "shorter than the record count (4 bytes)");
  const std::size_t capacity = (QorReplyBufferSize(code) - 4) / stride;
  const std::int32_t count = static_cast<std::int32_t>(QorGetU32(reply.data()));
  const std::size_t records = count < 0 ? 0 : std::min<std::size_t>(static_cast<std::uint32_t>(count), capacity);
  if (reply.size() != 4 + records * stride)
    Fail(where + ".reply", std::to_string(reply.size()) + " bytes, but the count " + std::to_string(count) +
                               " means " + std::to_string(4 + records * stride) + " bytes of " +
                               std::to_string(stride) + "-byte records");
}

const char* PathKindName(TQorPathKind kind) {
  switch (kind) {
    case TQorPathKind::Missing: return "missing";
    case TQorPathKind::File: return "file";
    case TQorPathKind::Folder: return "folder";
  }
  return "missing";
}

TQorPathKind ReadPathKind(const json& j, const std::string& where) {
  for (const TQorPathKind kind : {TQorPathKind::Missing, TQorPathKind::File, TQorPathKind::Folder})
    if (j.is_string() && j.get<std::string>() == PathKindName(kind)) return kind;
  Fail(where, "expected \"missing\", \"file\" or \"folder\"");
}

json Texts(const std::vector<std::wstring>& texts) {
  json a = json::array();
  for (const std::wstring& t : texts) a.push_back(Text(t));
  return a;
}

std::vector<std::wstring> ReadTexts(const json& j, const std::string& where) {
  const json& a = Array(j, where);
  std::vector<std::wstring> out;
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(ReadText(a[i], Index(where, i)));
  return out;
}

json LoadedModules(const std::optional<TQorLoadedModuleList>& list) {
  if (!list) return nullptr;
  json modules = json::array();
  for (const TQorLoadedModule& m : list->modules)
    modules.push_back(json{{"imageBase", m.imageBase}, {"imageSize", m.imageSize}, {"name", Text(m.name)}});
  return json{{"available", list->available}, {"lowHalves", list->lowHalves}, {"modules", std::move(modules)}};
}

std::optional<TQorLoadedModuleList> ReadLoadedModules(const json& j, const std::string& where) {
  if (j.is_null()) return std::nullopt;
  Obj o(j, where);
  TQorLoadedModuleList list;
  list.available = ReadBool(o.Need("available"), o.At("available"));
  list.lowHalves = ReadBool(o.Need("lowHalves"), o.At("lowHalves"));
  const std::string at = o.At("modules");
  const json& modules = Array(o.Need("modules"), at);
  for (std::size_t i = 0; i < modules.size(); ++i) {
    Obj m(modules[i], Index(at, i));
    TQorLoadedModule module;
    module.imageBase = ReadU64(m.Need("imageBase"), m.At("imageBase"));
    module.imageSize = ReadU32(m.Need("imageSize"), m.At("imageSize"));
    module.name = ReadText(m.Need("name"), m.At("name"));
    m.Done();
    list.modules.push_back(std::move(module));
  }
  o.Done();
  return list;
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
    return put_("\n" + std::string(depth_ + 1, ' ') + "]");
  }
  // Members already written before this writer took over.
  void Skip() { first_ = false; }
  // An object member whose members the caller writes with a writer one
  // level deeper; Close (of that object's writer) ends it.
  bool Open(const char* key) { return Key(key) && put_("{"); }
  bool Close() { return put_("\n" + std::string(depth_, ' ') + "}"); }

 private:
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
      !u.Array("listedNames", c.listings, AnswerOf<TQorCaptureListing>([](const TQorCaptureListing& l) {
                 return json{{"asked", Texts(l.asked)}, {"listed", l.listed ? Texts(*l.listed) : json(nullptr)}};
               })) ||
      !u.Array("pathKind", c.pathKinds, AnswerOf<TQorPathKind>([](TQorPathKind k) { return json(PathKindName(k)); })) ||
      !u.Member("knownDriverListFile", ListFile(c.knownDriverListFile)) ||
      !u.Array("fileHashes", c.fileHashes, AnswerOf<TQorFileHashTexts>([](const TQorFileHashTexts& h) {
                 return json{{"sha256", Text(h.sha256)}, {"authenticode", Text(h.authenticode)}};
               })) ||
      !u.Close())
    return false;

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

namespace {

void ReadCapture(const json& root, TQorCapture& c) {
  Obj o(root, "");
  const json& format = o.Need("format");
  if (!format.is_string() || format.get<std::string>() != kQorCaptureFormat)
    Fail("format", std::string("expected \"") + kQorCaptureFormat + "\": not a capture file");
  const std::uint32_t version = ReadU32(o.Need("formatVersion"), "formatVersion");
  if (version == 1)
    Fail("formatVersion",
         "format version 1, written by an earlier Kelvaro that did not record what the checks for hidden code, "
         "drivers, processes and files ask; this program reads version " +
             std::to_string(kQorCaptureFormatVersion) + ": replay it with the version that took it");
  // Version 2 lacks only the answers of the check for known drivers.
  if (version != kQorCaptureFormatVersion && version != 2)
    Fail("formatVersion", "format version " + std::to_string(version) + "; this program reads version " +
                              std::to_string(kQorCaptureFormatVersion));
  c.knownDrivers = version >= 3;
  c.program = ReadText(o.Need("program"), "program");
  c.version = ReadText(o.Need("version"), "version");
  c.takenAt = ReadText(o.Need("takenAt"), "takenAt");
  c.machine = ReadText(o.Need("machine"), "machine");
  c.driverVersion = ReadU32(o.Need("driverVersion"), "driverVersion");

  const json& sends = Array(o.Need("sends"), "sends");
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const std::string at = Index("sends", i);
    Obj s(sends[i], at);
    TQorCaptureSend send;
    send.code = ReadU32(s.Need("code"), s.At("code"));
    if (send.code == kQorReqRoutines) {
      send.request = ReadBytes(s.Need("request"), s.At("request"));
      CheckReply(send.code, send.request, at + ".request:");
    }
    send.reply = ReadBytes(s.Need("reply"), s.At("reply"));
    // A routine reply may hold another count than its request: the
    // collector reads no further than what was written, as on the machine.
    CheckReply(send.code, send.reply, at);
    s.Done();
    c.sends.push_back(std::move(send));
  }

  c.processSnapshot = ReadStringList(o.Need("processSnapshot"), "processSnapshot", "processId");
  c.windowsDir = ReadText(o.Need("windowsDir"), "windowsDir");
  c.systemDir = ReadText(o.Need("systemDir"), "systemDir");
  c.vistaOrGreater = ReadBool(o.Need("vistaOrGreater"), "vistaOrGreater");
  {
    Obj v(o.Need("osVersion"), "osVersion");
    c.osVersion.major = ReadU32(v.Need("major"), v.At("major"));
    c.osVersion.minor = ReadU32(v.Need("minor"), v.At("minor"));
    c.osVersion.servicePackMajor = ReadU32(v.Need("servicePackMajor"), v.At("servicePackMajor"));
    v.Done();
  }
  {
    Obj r(o.Need("routineNames"), "routineNames");
    c.routineNames.kernel = ReadStringList(r.Need("kernel"), r.At("kernel"), "value");
    c.routineNames.hal = ReadStringList(r.Need("hal"), r.At("hal"), "value");
    c.routineNames.services = ReadStringList(r.Need("services"), r.At("services"), "value");
    r.Done();
  }
  {
    Obj m(o.Need("systemSummary"), "systemSummary");
    TQorSystemSummary& s = c.summary;
    const auto text = [&](const char* k) { return ReadText(m.Need(k), m.At(k)); };
    const auto u32 = [&](const char* k) { return ReadU32(m.Need(k), m.At(k)); };
    s.windowsVersionStr = text("windowsVersion");
    s.ServicePacktitleStr = text("servicePack");
    s.WindowsVersionMajor = u32("windowsVersionMajor");
    s.WindowsVersionMinor = u32("windowsVersionMinor");
    s.WindowsBuild = u32("windowsBuild");
    s.windowsDir = text("windowsDir");
    s.cpuVendor = text("cpuVendor");
    s.cpuName = text("cpuName");
    s.cpuManufacturer = text("cpuManufacturer");
    s.processorType = u32("processorType");
    s.processorLevel = u32("processorLevel");
    s.numberOfProcessors = u32("numberOfProcessors");
    s.activeProcessorMask = ReadU64(m.Need("activeProcessorMask"), m.At("activeProcessorMask"));
    s.totalPhys = ReadU64(m.Need("totalPhys"), m.At("totalPhys"));
    s.generatedOn = text("generatedOn");
    m.Done();
  }
  {
    Obj u(o.Need("usermode"), "usermode");
    const auto text = [](const json& j, const std::string& w) { return ReadText(j, w); };
    const auto flag = [](const json& j, const std::string& w) { return ReadBool(j, w); };
    c.usermodeFileNames = ReadAnswers<std::wstring>(u.Need("usermodeFileName"), u.At("usermodeFileName"), text);
    c.fileInfos = ReadAnswers<TQorFileVersionTexts>(u.Need("fileInfo"), u.At("fileInfo"), ReadVersionTexts);
    c.signatureTexts = ReadAnswers<std::wstring>(u.Need("signatureText"), u.At("signatureText"), text);
    c.serviceInfos = ReadAnswers<TQorServiceTexts>(
        u.Need("serviceInfo"), u.At("serviceInfo"), [](const json& j, const std::string& w) {
          Obj t(j, w);
          TQorServiceTexts s;
          s.description = ReadText(t.Need("description"), t.At("description"));
          s.displayName = ReadText(t.Need("displayName"), t.At("displayName"));
          s.imagePath = ReadText(t.Need("imagePath"), t.At("imagePath"));
          t.Done();
          return s;
        });
    c.standardModules = ReadAnswers<bool>(u.Need("isStandardModule"), u.At("isStandardModule"), flag);
    c.fileExists = ReadAnswers<bool>(u.Need("fileExists"), u.At("fileExists"), flag);
    c.fileVersionTexts =
        ReadAnswers<TQorFileVersionTexts>(u.Need("fileVersionTexts"), u.At("fileVersionTexts"), ReadVersionTexts);
    c.filePaths = ReadAnswers<std::wstring>(u.Need("filePath"), u.At("filePath"), text);
    c.loadedModules = ReadLoadedModules(u.Need("loadedModules"), u.At("loadedModules"));
    c.serviceKeys = ReadAnswers<bool>(u.Need("serviceKeyExists"), u.At("serviceKeyExists"), flag);
    {
      const json& ids = u.Need("processIdsNow");
      const std::string at = u.At("processIdsNow");
      if (!ids.is_null()) {
        std::vector<std::uint32_t> list;
        const json& a = Array(ids, at);
        for (std::size_t i = 0; i < a.size(); ++i) list.push_back(ReadU32(a[i], Index(at, i)));
        c.processIdsNow = std::move(list);
      }
    }
    c.listings = ReadAnswers<TQorCaptureListing>(
        u.Need("listedNames"), u.At("listedNames"), [](const json& j, const std::string& w) {
          Obj l(j, w);
          TQorCaptureListing listing;
          listing.asked = ReadTexts(l.Need("asked"), l.At("asked"));
          const json& listed = l.Need("listed");
          if (!listed.is_null()) listing.listed = ReadTexts(listed, l.At("listed"));
          l.Done();
          return listing;
        });
    c.pathKinds = ReadAnswers<TQorPathKind>(u.Need("pathKind"), u.At("pathKind"), ReadPathKind);
    if (c.knownDrivers) {
      const json& list = u.Need("knownDriverListFile");
      const std::string at = u.At("knownDriverListFile");
      if (!list.is_null()) {
        Obj l(list, at);
        TQorListFileAnswer answer;
        answer.present = ReadBool(l.Need("present"), l.At("present"));
        answer.readable = ReadBool(l.Need("readable"), l.At("readable"));
        if (answer.present && answer.readable) {
          const std::vector<std::uint8_t> bytes = ReadBytes(l.Need("bytes"), l.At("bytes"));
          answer.bytes.assign(bytes.begin(), bytes.end());
        }
        l.Done();
        c.knownDriverListFile = std::move(answer);
      }
      c.fileHashes = ReadAnswers<TQorFileHashTexts>(
          u.Need("fileHashes"), u.At("fileHashes"), [](const json& j, const std::string& w) {
            Obj h(j, w);
            TQorFileHashTexts texts;
            texts.sha256 = ReadText(h.Need("sha256"), h.At("sha256"));
            texts.authenticode = ReadText(h.Need("authenticode"), h.At("authenticode"));
            h.Done();
            return texts;
          });
    }
    u.Done();
  }
  {
    const json& order = Array(o.Need("sortOrder"), "sortOrder");
    for (std::size_t i = 0; i < order.size(); ++i) {
      Obj t(order[i], Index("sortOrder", i));
      std::wstring text = ReadText(t.Need("text"), t.At("text"));
      const std::uint32_t rank = ReadU32(t.Need("rank"), t.At("rank"));
      t.Done();
      if (!c.sortOrder.emplace(std::move(text), rank).second)
        Fail(Index("sortOrder", i) + ".text", "the text is ranked twice");
    }
  }
  o.Done();
}

}  // namespace

namespace {

// Builds the document as the library's own parser does, except that the
// text of every "base64" key is decoded as soon as it is read and kept as
// bytes: the replies' text never stays in memory beside their bytes. A text
// that does not decode stays a text, for ReadBytes to name its field.
class TCaptureSax {
 public:
  explicit TCaptureSax(json& root) : root_(root), dom_(root, true) {}
  bool null() { return Scalar() || dom_.null(); }
  bool boolean(bool v) { return Scalar() || dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return Scalar() || dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Scalar() || dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const std::string& s) { return Scalar() || dom_.number_float(v, s); }
  bool binary(json::binary_t& v) { return Scalar() || dom_.binary(v); }
  bool start_object(std::size_t n) {
    if (!Value() || !dom_.start_object(n)) return false;
    // An object keeps its members in a vector, whose growth copies them
    // (their keys are constant): room made first keeps a reply already read
    // from being copied when a member after it arrives.
    json& made = Opened();
    if (auto* members = made.get_ptr<json::object_t*>()) members->reserve(open_.size() < 2 ? 32 : 4);
    open_.push_back(&made);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (bytesNext_) {
      // Bytes written in pieces: each piece's text is decoded as it is read,
      // so that no long text is ever held.
      bytesNext_ = false;
      pieces_ = true;
      piecesBad_ = false;
      bytes_.clear();
      return true;
    }
    if (!Value() || !dom_.start_array(n)) return false;
    open_.push_back(&Opened());
    return true;
  }
  bool end_array() {
    if (pieces_) {
      pieces_ = false;
      json::binary_t value(std::move(bytes_));
      bytes_ = {};
      // Pieces that did not read leave a text that is no base64, so that
      // the field is named where it is read.
      if (piecesBad_) {
        std::string notBase64 = "!";
        return dom_.string(notBase64);
      }
      return dom_.binary(value);
    }
    open_.pop_back();
    return dom_.end_array();
  }
  bool key(std::string& k) {
    bytesNext_ = k == "base64";
    key_ = k;
    return dom_.key(k);
  }
  bool string(std::string& s) {
    if (pieces_) {
      std::vector<std::uint8_t> piece;
      if (QorBase64Decode(s, piece))
        bytes_.insert(bytes_.end(), piece.begin(), piece.end());
      else
        piecesBad_ = true;
      return true;
    }
    if (bytesNext_) {
      bytesNext_ = false;
      json::binary_t::container_type bytes;
      if (QorBase64Decode(s, bytes)) {
        std::string().swap(s);
        json::binary_t value(std::move(bytes));
        return dom_.binary(value);
      }
    }
    return dom_.string(s);
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    return dom_.parse_error(position, token, e);
  }

 private:
  // A number, true, false or null: among the pieces of bytes it spoils them
  // (true: taken), elsewhere the caller hands it on (false).
  bool Scalar() {
    bytesNext_ = false;
    if (!pieces_) return false;
    piecesBad_ = true;
    return true;
  }
  // An object or array: none may stand among the pieces of bytes.
  bool Value() {
    bytesNext_ = false;
    return !pieces_ || Fault();
  }
  bool Fault() {
    fault_ = "sends: expected {\"base64\": [texts]}: an object or array among the pieces of bytes";
    return false;
  }
  // The container the library's parser has just begun: the root, the last
  // element of an array, or the value of an object's last member.
  json& Opened() {
    if (open_.empty()) return root_;
    json& parent = *open_.back();
    if (parent.is_array()) return parent.back();
    // By its key: a key given twice reuses the member it named first.
    return parent.get_ptr<json::object_t*>()->find(key_)->second;
  }
  json& root_;
  std::vector<json*> open_;
  std::string key_;  // the last key read: the member a value begun now is for
  bool pieces_ = false;
  bool piecesBad_ = false;
  std::vector<std::uint8_t> bytes_;

 public:
  std::string fault_;  // why the reading stopped, when the pieces did not read

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  bool bytesNext_ = false;
};

template <class Input>
bool ParseCapture(Input&& input, TQorCapture& out, std::string& error) {
  json root;
  try {
    TCaptureSax sax(root);
    if (!json::sax_parse(std::forward<Input>(input), &sax)) {
      error = sax.fault_;
      return false;
    }
  } catch (const json::exception& e) {
    error = std::string("not JSON: ") + e.what();
    return false;
  }
  try {
    TQorCapture c;
    ReadCapture(root, c);
    out = std::move(c);
    return true;
  } catch (const CaptureFault& f) {
    error = (f.where.empty() ? std::string() : f.where + ": ") + f.what;
  } catch (const json::exception& e) {
    error = e.what();
  }
  return false;
}

}  // namespace

bool QorReadCapture(std::istream& in, TQorCapture& out, std::string& error) {
  const auto first = in.peek();
  if (first == std::istream::traits_type::eof() ||
      !QorLooksGzipped(std::string(1, std::istream::traits_type::to_char_type(first))))
    return ParseCapture(in, out, error);
  // Compressed: the text as it is inflated, never whole.
  TQorGunzipBuffer text(*in.rdbuf());
  std::istream inflated(&text);
  if (ParseCapture(inflated, out, error)) return true;
  if (!text.error().empty()) error = text.error();
  return false;
}

bool QorParseCapture(std::string text, TQorCapture& out, std::string& error) {
  if (!QorLooksGzipped(text)) return ParseCapture(text, out, error);
  std::istringstream in(std::move(text));
  return QorReadCapture(in, out, error);
}

// --- answers from the capture ----------------------------------------------

namespace {

template <class T>
const T& Answer(const std::map<std::wstring, T>& answers, const char* question, const std::wstring& argument) {
  const auto it = answers.find(argument);
  if (it == answers.end())
    throw TQorCaptureMissing(std::string("the capture has no answer to ") + question + "(\"" +
                             QorWideToUtf8(argument) + "\")");
  return it->second;
}

}  // namespace

std::wstring TQorReplayFacts::UsermodeFileName(const std::wstring& p) {
  return Answer(capture_.usermodeFileNames, "usermodeFileName", p);
}
TQorFileVersionTexts TQorReplayFacts::FileInfo(const std::wstring& p) { return Answer(capture_.fileInfos, "fileInfo", p); }
std::wstring TQorReplayFacts::SignatureText(const std::wstring& p) {
  return Answer(capture_.signatureTexts, "signatureText", p);
}
TQorServiceTexts TQorReplayFacts::ServiceInfo(const std::wstring& n) {
  return Answer(capture_.serviceInfos, "serviceInfo", n);
}
bool TQorReplayFacts::IsStandardModule(const std::wstring& n) {
  return Answer(capture_.standardModules, "isStandardModule", n);
}
bool TQorReplayFacts::FileExists(const std::wstring& p) { return Answer(capture_.fileExists, "fileExists", p); }
std::optional<std::wstring> TQorReplayFacts::DriverUsermodeFile(const std::wstring& driverFile) {
  if (!findDriverUsermodeFile) return std::nullopt;
  return findDriverUsermodeFile(driverFile);
}
TQorFileVersionTexts TQorReplayFacts::FileVersionTexts(const std::wstring& p) {
  return Answer(capture_.fileVersionTexts, "fileVersionTexts", p);
}
std::wstring TQorReplayFacts::FilePath(const std::wstring& n) { return Answer(capture_.filePaths, "filePath", n); }
int TQorReplayFacts::CompareText(const std::wstring& a, const std::wstring& b) const {
  const std::uint32_t x = Answer(capture_.sortOrder, "sortOrder", a);
  const std::uint32_t y = Answer(capture_.sortOrder, "sortOrder", b);
  return x < y ? -1 : x > y ? 1 : 0;
}

TQorLoadedModuleList TQorReplayFacts::LoadedModules() {
  if (!capture_.loadedModules) throw TQorCaptureMissing("the capture has no answer to loadedModules()");
  return *capture_.loadedModules;
}
bool TQorReplayFacts::ServiceKeyExists(const std::wstring& n) {
  return Answer(capture_.serviceKeys, "serviceKeyExists", n);
}
std::vector<std::uint32_t> TQorReplayFacts::ProcessIdsNow() {
  if (!capture_.processIdsNow) throw TQorCaptureMissing("the capture has no answer to processIdsNow()");
  return *capture_.processIdsNow;
}
std::optional<std::vector<std::wstring>> TQorReplayFacts::ListedNames(const std::wstring& folder,
                                                                     const std::vector<std::wstring>& names) {
  const TQorCaptureListing& listing = Answer(capture_.listings, "listedNames", folder);
  for (const std::wstring& name : names) {
    if (std::find(listing.asked.begin(), listing.asked.end(), name) == listing.asked.end())
      throw TQorCaptureMissing("the capture's listing of \"" + QorWideToUtf8(folder) + "\" was not asked about \"" +
                               QorWideToUtf8(name) + "\"");
  }
  if (!listing.listed) return std::nullopt;
  std::vector<std::wstring> shown;
  for (const std::wstring& name : names)
    if (std::find(listing.listed->begin(), listing.listed->end(), name) != listing.listed->end()) shown.push_back(name);
  return shown;
}
TQorPathKind TQorReplayFacts::PathKind(const std::wstring& p) { return Answer(capture_.pathKinds, "pathKind", p); }

TQorFileHashTexts TQorReplayFacts::FileHashes(const std::wstring& p) {
  return Answer(capture_.fileHashes, "fileHashes", p);
}
TQorListFileAnswer TQorReplayFacts::KnownDriverListFile() {
  if (!capture_.knownDriverListFile) throw TQorCaptureMissing("the capture has no answer to knownDriverListFile()");
  return *capture_.knownDriverListFile;
}
