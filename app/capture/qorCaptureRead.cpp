/*
 * Fills a capture from a parsed JSON document and stops at the first value whose type, size or
 * content does not fit, naming its path. QorCaptureFromDocument walks the top level and hands
 * nested parts to smaller readers, which take a JSON value and its path. Objects go through Obj:
 * Need for a required field, Get for one that may be absent, Done after the last was asked for.
 * Memory findings are read through field descriptions instead of written-out field lists. Texts
 * and byte runs are moved out of the document, so it is used up by the reading.
 */
#include "qorCaptureFormat.h"
#include "qorMemoryFields.h"
#include "qorMemoryNames.h"

#include <algorithm>
#include <type_traits>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "qorBase64.h"
#include "qorJsonFields.h"
#include "qorKelvaroReplies.h"
#include "qorReplyBytes.h"
#include "qorUtf8Text.h"

using json = TQorCaptureDoc;

namespace {

// Being [[noreturn]], it lets a reader end in Fail without a return value, and lets the code after
// a check rely on what was checked. QorJsonFail must not return either.
[[noreturn]] void Fail(const std::string& where, const std::string& what) { QorJsonFail(where, what); }

const char* PathKindName(TQorPathKind kind) { return QorCapturePathKindName(kind); }

// Accepts the two forms QorCaptureText writes: a plain string, or an object with utf16le as its
// single key. Reading the same plain string a second time would give an empty text without a
// fault, so ask for a text field once and keep the result.
std::wstring ReadText(const json& j, const std::string& where) {
  if (j.is_string()) {
    // The document is the reader's own: its text is let go once converted,
    // so that the texts are not held twice (as UTF-8 and as wide text).
    std::string text;
    // The swap leaves an empty string in the document, still of string type. The UTF-8 copy is
    // freed when text goes out of scope at the return.
    const_cast<json&>(j).get_ref<std::string&>().swap(text);
    return QorUtf8ToWide(text);
  }
  if (j.is_object() && j.size() == 1 && j.contains("utf16le") && j["utf16le"].is_string()) {
    std::vector<std::uint8_t> units;
    // Two bytes make one code unit, so an odd number of bytes is refused even when the base64
    // itself is valid.
    if (!QorBase64Decode(j["utf16le"].get<std::string>(), units) || units.size() % 2)
      Fail(where + ".utf16le", "expected UTF-16LE code units in base64");
    std::wstring s(units.size() / 2, L'\0');
    // Low byte first: the bytes 3D D8 give 0x3D | 0xD8 << 8 = 0xD83D. Pairing of surrogates is not
    // checked, since this form exists for texts in which they do not pair.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<wchar_t>(units[2 * i] | units[2 * i + 1] << 8);
    return s;
  }
  Fail(where, "expected a text");
}

// The value under "base64" may be binary data or a base64 string. In both cases it is set to null
// once taken, which frees its memory; a second reading then finds neither form and fails.
std::vector<std::uint8_t> ReadBytes(const json& j, const std::string& where) {
  if (j.is_object() && j.size() == 1 && j.contains("base64")) {
    // The document is the reader's own: bytes decoded while it was read are
    // taken over, a text is let go once decoded, so that a large capture is
    // never held twice.
    json& value = const_cast<json&>(j["base64"]);
    std::vector<std::uint8_t> out;
    if (value.is_binary()) {
      // The cast picks the plain vector that the library's binary type is built on, so the move
      // takes over its buffer instead of copying the bytes.
      out = std::move(static_cast<std::vector<std::uint8_t>&>(value.get_binary()));
      value = nullptr;
      return out;
    }
    // A string that does not decode falls through to the Fail below, and whatever the decoder left
    // in out is dropped.
    if (value.is_string() && QorBase64Decode(value.get_ref<const std::string&>(), out)) {
      value = nullptr;
      return out;
    }
  }
  Fail(where, "expected {\"base64\": ...} with the bytes in base64");
}

// The JSON library stores a non-negative integer as unsigned when it parses, so 5 passes while -5,
// 5.0 and "5" are refused. An integer too large for 64 bits is parsed as floating point and
// refused as well.
std::uint64_t ReadU64(const json& j, const std::string& where) {
  if (!j.is_number_unsigned()) Fail(where, "expected an unsigned number");
  return j.get<std::uint64_t>();
}

std::uint32_t ReadU32(const json& j, const std::string& where) {
  // Read at full width first: 4294967296 is refused below, where a direct 32-bit conversion would
  // turn it into 0.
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

std::vector<std::uint32_t> ReadIds(const json& j, const std::string& where, std::size_t most) {
  const json& a = QorJsonArray(j, where);
  // Checked before reserve, so the length given by the document cannot claim more memory than most
  // ids take. Order and repeated ids are kept.
  if (a.size() > most) Fail(where, "more entries than a system's list holds (" + std::to_string(most) + ")");
  std::vector<std::uint32_t> ids;
  ids.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) ids.push_back(ReadU32(a[i], Index(where, i)));
  return ids;
}

// The readings of the user-mode process sources: as many as the analysis
// without the driver takes (two), each list no longer than a system's.
std::vector<TQorProcessSources> ReadProcessSources(const json& j, const std::string& where) {
  // Zero, one or two readings pass, and their order is kept. The "(2)" in the message below is
  // written out by hand and must change together with this constant.
  constexpr std::size_t kReadings = 2;
  const json& readings = QorJsonArray(j, where);
  if (readings.size() > kReadings) Fail(where, "more readings than the analysis takes (2)");
  std::vector<TQorProcessSources> out;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const std::string at = Index(where, i);
    Obj o(readings[i], at);
    TQorProcessSources r;
    r.snapshotRead = ReadBool(o.Need("snapshotRead"), o.At("snapshotRead"));
    r.systemListRead = ReadBool(o.Need("systemListRead"), o.At("systemListRead"));
    r.idsSwept = ReadBool(o.Need("idsSwept"), o.At("idsSwept"));
    r.sweptUpTo = ReadU32(o.Need("sweptUpTo"), o.At("sweptUpTo"));
    r.threadsSwept = ReadBool(o.Need("threadsSwept"), o.At("threadsSwept"));
    // Fetches one of the reading's lists and checks its length before an entry is read. The
    // written return type matters: without it the lambda would return a copy of the whole array.
    const auto list = [&o](const char* key) -> const json& {
      const json& a = QorJsonArray(o.Need(key), o.At(key));
      if (a.size() > kQorMaxSystemProcesses)
        Fail(o.At(key), "more entries than a system's list holds (" + std::to_string(kQorMaxSystemProcesses) + ")");
      return a;
    };
    const json& snapshot = list("snapshot");
    for (std::size_t k = 0; k < snapshot.size(); ++k) {
      Obj p(snapshot[k], Index(o.At("snapshot"), k));
      TQorSnapshotProcess s;
      s.processId = ReadU32(p.Need("processId"), p.At("processId"));
      s.parentId = ReadU32(p.Need("parentId"), p.At("parentId"));
      s.name = ReadText(p.Need("name"), p.At("name"));
      // Done comes after the entry's last Need. A new field has to be asked for above this line,
      // or it counts as one that is not allowed.
      p.Done();
      r.snapshot.push_back(std::move(s));
    }
    const json& system = list("systemList");
    for (std::size_t k = 0; k < system.size(); ++k) {
      Obj p(system[k], Index(o.At("systemList"), k));
      TQorSystemProcess s;
      s.processId = ReadU32(p.Need("processId"), p.At("processId"));
      s.parentId = ReadU32(p.Need("parentId"), p.At("parentId"));
      s.sessionId = ReadU32(p.Need("sessionId"), p.At("sessionId"));
      s.handleCount = ReadU32(p.Need("handleCount"), p.At("handleCount"));
      s.createTime = ReadU64(p.Need("createTime"), p.At("createTime"));
      s.name = ReadText(p.Need("name"), p.At("name"));
      // Thread ids have a bound of their own, for one process; the number of processes was already
      // checked by list.
      s.threadIds = ReadIds(p.Need("threadIds"), p.At("threadIds"), kQorMaxThreadsPerProcess);
      p.Done();
      r.systemList.push_back(std::move(s));
    }
    const json& opened = list("opened");
    for (std::size_t k = 0; k < opened.size(); ++k) {
      Obj p(opened[k], Index(o.At("opened"), k));
      TQorOpenedProcess s;
      s.processId = ReadU32(p.Need("processId"), p.At("processId"));
      const json& answer = p.Need("answer");
      // A value that is not a string becomes an empty name. It matches none of the three answers
      // and so ends in the same Fail as an unknown word.
      const std::string name = answer.is_string() ? answer.get<std::string>() : std::string();
      if (name == "running") s.answer = TQorOpenAnswer::Running;
      else if (name == "exited") s.answer = TQorOpenAnswer::Exited;
      else if (name == "denied") s.answer = TQorOpenAnswer::Denied;
      else Fail(p.At("answer"), "expected \"running\", \"exited\" or \"denied\"");
      p.Done();
      r.opened.push_back(s);
    }
    // Bounded by the number of processes a system lists, not by a number of threads.
    r.threadOwners = ReadIds(o.Need("threadOwners"), o.At("threadOwners"), kQorMaxSystemProcesses);
    o.Done();
    out.push_back(std::move(r));
  }
  return out;
}
const json& Array(const json& j, const std::string& where) { return QorJsonArray(j, where); }

// Has the signature ReadAnswers expects of its read argument and is passed there directly, for
// fileInfo and for fileVersionTexts. A change of the fields here therefore changes the form of
// both lists.
TQorFileVersionTexts ReadVersionTexts(const json& j, const std::string& where) {
  Obj o(j, where);
  TQorFileVersionTexts t;
  t.product = ReadText(o.Need("product"), o.At("product"));
  t.company = ReadText(o.Need("company"), o.At("company"));
  t.description = ReadText(o.Need("description"), o.At("description"));
  o.Done();
  return t;
}

// valueName is the JSON key of the number: "processId" for the process snapshot, "value" for the
// routine names. Either way it lands in item.value. Order is kept, and a text may occur more than
// once.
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

// A text no longer than most characters.
std::wstring ReadBoundedText(const json& j, const std::string& where, std::size_t most) {
  // The length is counted in wide characters after conversion, not in bytes of the JSON text: "é"
  // counts as one, though it takes two bytes in UTF-8. A text of exactly most characters passes.
  std::wstring s = ReadText(j, where);
  if (s.size() > most) Fail(where, "longer than " + std::to_string(most) + " characters");
  return s;
}

// One process's details, each value within the bound the program keeps to
// when it reads them.
TQorProcessDetails ReadProcessDetails(const json& j, const std::string& where) {
  Obj o(j, where);
  TQorProcessDetails d;
  // Three checks together leave two shapes: nothing, or exactly 64 digits of 0-9 and a-f. 65
  // digits fail here, a capital A fails in the loop, and 63 correct digits get through both and
  // fail at the last check.
  d.sha256 = ReadBoundedText(o.Need("sha256"), o.At("sha256"), 64);
  for (const wchar_t c : d.sha256)
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) Fail(o.At("sha256"), "expected lower-case hexadecimal");
  if (!d.sha256.empty() && d.sha256.size() != 64) Fail(o.At("sha256"), "expected 64 hexadecimal digits or nothing");
  d.signature = ReadBoundedText(o.Need("signature"), o.At("signature"), kQorMaxProcessSignature);
  d.commandLine = ReadBoundedText(o.Need("commandLine"), o.At("commandLine"), kQorMaxCommandLine);
  d.commandLineCut = ReadBool(o.Need("commandLineCut"), o.At("commandLineCut"));
  // The field itself is required, but null is a valid value for it; parentId then keeps what a new
  // TQorProcessDetails holds.
  const json& parent = o.Need("parentId");
  if (!parent.is_null()) d.parentId = ReadU32(parent, o.At("parentId"));
  d.user = ReadBoundedText(o.Need("user"), o.At("user"), kQorMaxProcessUser);
  d.startTime = ReadBoundedText(o.Need("startTime"), o.At("startTime"), 28);
  o.Done();
  return d;
}

// Answers keyed by question: [{"question": ..., "answer": ...}], in the
// question's order.
template <class T, class Read>
std::map<std::wstring, T> ReadAnswers(const json& j, const std::string& where, Read read) {
  // Builds a lookup from question to answer; read gets the answer's JSON value and path and
  // returns a T. Questions are compared exactly after conversion, so "A" and "a" are two
  // questions, while one text given once as a plain string and once as utf16le is a repeat.
  std::map<std::wstring, T> out;
  const json& a = Array(j, where);
  for (std::size_t i = 0; i < a.size(); ++i) {
    Obj o(a[i], Index(where, i));
    std::wstring question = ReadText(o.Need("question"), o.At("question"));
    T answer = read(o.Need("answer"), o.At("answer"));
    o.Done();
    // For a repeated question emplace keeps the first answer and reports false. The question may
    // have been moved from by then, so the message names the entry's index and not the text.
    if (!out.emplace(std::move(question), std::move(answer)).second)
      Fail(Index(where, i) + ".question", "the question is answered twice");
  }
  return out;
}

// The reply checked against its layout: a code the program sends, at least
// the count, and exactly the records the count holds, no more than fit.
void CheckReply(std::uint32_t code, const std::vector<std::uint8_t>& reply, const std::string& where) {
  if (code == kQorReqDriverVersion) Fail(where + ".code", "the version request is part of the link's start, not a send");
  // A stride of 0 marks an unknown code. It has to be refused here, before capacity is computed by
  // dividing by it.
  const std::uint32_t stride = QorReplyStride(code);
  if (stride == 0) Fail(where + ".code", "no request has code " + std::to_string(code));
  // The count sits in the first four bytes, so they must exist before QorGetU32 reads them.
  if (reply.size() < 4) Fail(where + ".reply", "shorter than the record count (4 bytes)");
  // The whole records that fit behind the count. With a buffer of 1004 bytes and a stride of 100,
  // this is (1004 - 4) / 100 = 10.
  const std::size_t capacity = (QorReplyBufferSize(code) - 4) / stride;
  const std::int32_t count = static_cast<std::int32_t>(QorGetU32(reply.data()));
  // The count is taken as signed and then limited: a negative one means no records, one above the
  // capacity means as many as fit. With a capacity of 10, -1 gives 0 records, 3 gives 3 and 12
  // gives 10.
  const std::size_t records = count < 0 ? 0 : std::min<std::size_t>(static_cast<std::uint32_t>(count), capacity);
  // The size must match exactly, with no spare bytes at the end. With a stride of 100 and room for
  // 10 records, a count of 3 needs 304 bytes, a count of 12 needs 1004, and a count of 0 or less
  // needs just the 4 bytes of the count.
  if (reply.size() != 4 + records * stride)
    Fail(where + ".reply", std::to_string(reply.size()) + " bytes, but the count " + std::to_string(count) +
                               " means " + std::to_string(4 + records * stride) + " bytes of " +
                               std::to_string(stride) + "-byte records");
}

TQorPathKind ReadPathKind(const json& j, const std::string& where) {
  // Comparing with the shared names means that a renamed kind is read under its new name without a
  // change here. A new kind has to be added to this list, or its name is refused.
  for (const TQorPathKind kind : {TQorPathKind::Missing, TQorPathKind::File, TQorPathKind::Folder})
    if (j.is_string() && j.get<std::string>() == PathKindName(kind)) return kind;
  Fail(where, "expected \"missing\", \"file\" or \"folder\"");
}

std::vector<std::wstring> ReadTexts(const json& j, const std::string& where) {
  // Order and repeated texts are kept. The number of texts is not limited here; the code that
  // reads missingFiles checks it on the result.
  const json& a = Array(j, where);
  std::vector<std::wstring> out;
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(ReadText(a[i], Index(where, i)));
  return out;
}

std::optional<TQorLoadedModuleList> ReadLoadedModules(const json& j, const std::string& where) {
  // null gives no list at all, which stays distinct from a list whose available is false or whose
  // modules are empty.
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

// --- the memory scan's record (docs/capture.md names these bounds): no more
// processes than a system's list holds, no more findings of one kind in one
// process or in all than a scan can give, no text longer than a path, no
// byte run longer than the scan keeps.
constexpr std::size_t kMemoryProcesses = kQorMaxSystemProcesses;
// For one kind of finding in one process, checked as each list is fetched.
constexpr std::size_t kMemoryItemsPerList = 65536;
// For all processes together, with the threads of implants counted in. It equals four full lists
// (4 * 65536), so a single process can pass it on its own: five full lists would make 327680.
constexpr std::size_t kMemoryItems = 262144;
constexpr std::size_t kMemoryNotChecked = kQorMaxNotChecked;
constexpr std::size_t kMemoryText = 32767;
// Counted in bytes; ReadHexBytes allows twice as many digits, 32.
constexpr std::size_t kMemoryBytes = 16;

// The entries of notChecked come with a bound of their own; the other callers take the default.
std::wstring ReadMemoryText(const json& j, const std::string& where, std::size_t most = kMemoryText) {
  std::wstring text = ReadText(j, where);
  if (text.size() > most) Fail(where, "longer than " + std::to_string(most) + " characters");
  return text;
}

// Returns a reference into the document and not a copy, so the readers that follow move texts out
// of the real entries.
const json& MemoryList(const json& j, const std::string& where, std::size_t most) {
  const json& a = QorJsonArray(j, where);
  if (a.size() > most) Fail(where, "more entries than a memory scan gives (" + std::to_string(most) + ")");
  return a;
}

// Two digits make one byte, the high half first: "e9" gives 14 << 4 | 9 = 233. Capital letters are
// accepted too, unlike in a process's sha256. An empty string gives no bytes.
std::vector<std::uint8_t> ReadHexBytes(const json& j, const std::string& where) {
  if (!j.is_string()) Fail(where, "expected the bytes as hexadecimal digits");
  const std::string& text = j.get_ref<const std::string&>();
  if (text.size() > 2 * kMemoryBytes) Fail(where, "more than " + std::to_string(kMemoryBytes) + " bytes");
  // The loop below takes digits in pairs, so with an odd length the last digit would have no
  // partner.
  if (text.size() % 2) Fail(where, "an odd number of hexadecimal digits");
  const auto digit = [&](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    Fail(where, "expected the bytes as hexadecimal digits");
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
  return bytes;
}

template <class T, std::size_t N>
T ReadName(const json& j, const std::string& where, const TQorValueName<T> (&names)[N]) {
  // The match is exact, letter case included. A value that is not a string skips the search and
  // gets the same message as an unknown name.
  if (j.is_string())
    for (const TQorValueName<T>& n : names)
      if (j.get_ref<const std::string&>() == n.name) return n.value;
  // Built from the table itself, so a name added there shows up in the message without a change
  // here.
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += std::string(i ? ", " : "") + "\"" + names[i].name + "\"";
  Fail(where, "expected one of " + expected);
}

TQorCodePlaceInProcess ReadPlace(const json& j, const std::string& where) {
  Obj o(j, where);
  TQorCodePlaceInProcess p;
  p.address = ReadU64(o.Need("address"), o.At("address"));
  p.module = ReadMemoryText(o.Need("module"), o.At("module"));
  p.modulePath = ReadMemoryText(o.Need("modulePath"), o.At("modulePath"));
  p.offset = ReadU64(o.Need("offset"), o.At("offset"));
  p.privateExecutable = ReadBool(o.Need("privateExecutable"), o.At("privateExecutable"));
  o.Done();
  return p;
}

// The regions of an implant's allocation: at most as many as the scan names.
std::vector<TQorAllocationRegion> ReadAllocationRegions(const json& j, const std::string& where) {
  const json& list = MemoryList(j, where, kQorMaxAllocationRegions);
  std::vector<TQorAllocationRegion> regions;
  for (std::size_t k = 0; k < list.size(); ++k) {
    Obj o(list[k], Index(where, k));
    TQorAllocationRegion r;
    // The description hands over each member with its field, whose capture is the JSON key. The
    // member's type picks the reader at compile time: std::uint64_t is read at 64 bits and
    // whatever else as a 32-bit number, so a member of another kind needs a branch of its own.
    QorAllocationRegionFields(r, [&](const TQorField& field, auto& value) {
      using V = std::decay_t<decltype(value)>;
      if constexpr (std::is_same_v<V, std::uint64_t>)
        value = ReadU64(o.Need(field.capture), o.At(field.capture));
      else
        value = ReadU32(o.Need(field.capture), o.At(field.capture));
    });
    o.Done();
    regions.push_back(r);
  }
  return regions;
}

// A memory record by its description (qorMemoryFields.h): every field the
// description names, nothing else. threads reads a list of threads.
template <class R, class D, class T>
R ReadRecord(const json& j, const std::string& where, D describe, T threads);

// A patch's path: at most kQorMaxPathHops hops.
std::vector<TQorPathHop> ReadPath(const json& j, const std::string& where) {
  // ReadPath and ReadRecord call each other: a record may hold a path, and a hop of that path is
  // itself read as a record. That is why ReadRecord is declared above and defined below.
  const json& list = MemoryList(j, where, kQorMaxPathHops);
  std::vector<TQorPathHop> hops;
  // ReadRecord takes a reader for thread lists whatever the record is. This one returns an empty
  // list and does not look at the JSON.
  const auto none = [](const json&, const std::string&) { return std::vector<TQorMemoryThread>(); };
  for (std::size_t k = 0; k < list.size(); ++k)
    hops.push_back(ReadRecord<TQorPathHop>(list[k], Index(where, k),
                                           [](auto& x, auto&& visit) { QorPathHopFields(x, visit); }, none));
  return hops;
}

// describe calls the lambda with a field and the member it belongs to, and the member's type picks
// the reader at compile time: a std::uint32_t member is read with ReadU32 from the key in
// field.capture. A type without a branch reaches the last else, where it must accept what threads
// returns or the code does not compile, so a new member type cannot be skipped silently.
template <class R, class D, class T>
R ReadRecord(const json& j, const std::string& where, D describe, T threads) {
  Obj e(j, where);
  R x;
  describe(x, [&](const TQorField& field, auto& value) {
    using V = std::decay_t<decltype(value)>;
    // A field added later may be absent: the member keeps its default.
    if (field.optional && e.Get(field.capture) == nullptr) return;
    // Reached for required fields and for optional ones that are present; from here on both are
    // checked alike.
    const json& v = e.Need(field.capture);
    const std::string at = e.At(field.capture);
    if constexpr (std::is_same_v<V, std::wstring>)
      value = ReadMemoryText(v, at);
    else if constexpr (std::is_same_v<V, bool>)
      value = ReadBool(v, at);
    else if constexpr (std::is_same_v<V, std::uint64_t>)
      value = ReadU64(v, at);
    else if constexpr (std::is_same_v<V, std::uint32_t>)
      value = ReadU32(v, at);
    else if constexpr (std::is_same_v<V, TQorTransfer>)
      value = ReadName(v, at, kQorTransferNames);
    else if constexpr (std::is_same_v<V, TQorRegionKind>)
      value = ReadName(v, at, kQorRegionKindNames);
    else if constexpr (std::is_same_v<V, TQorImageDifference>)
      value = ReadName(v, at, kQorImageDifferenceNames);
    else if constexpr (std::is_same_v<V, TQorLoaderDisagreement>)
      value = ReadName(v, at, kQorLoaderDisagreementNames);
    else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>)
      value = ReadHexBytes(v, at);
    else if constexpr (std::is_same_v<V, TQorCodePlaceInProcess>)
      value = ReadPlace(v, at);
    else if constexpr (std::is_same_v<V, std::vector<std::wstring>>) {
      // The other names of an export's address.
      const json& list = MemoryList(v, at, kQorMaxOtherNames);
      for (std::size_t k = 0; k < list.size(); ++k) value.push_back(ReadMemoryText(list[k], Index(at, k)));
    } else if constexpr (std::is_same_v<V, std::vector<TQorPathHop>>)
      value = ReadPath(v, at);
    else if constexpr (std::is_same_v<V, std::vector<TQorCodePlaceInProcess>>) {
      // Where a later reading found a patch leading: one at most.
      const json& list = MemoryList(v, at, 1);
      // The vector serves as an optional value: an empty array means no such place, and a second
      // entry was refused above.
      for (std::size_t k = 0; k < list.size(); ++k) value.push_back(ReadPlace(list[k], Index(at, k)));
    } else if constexpr (std::is_same_v<V, std::vector<TQorAllocationRegion>>)
      value = ReadAllocationRegions(v, at);
    else
      value = threads(v, at);
  });
  // Stands after describe, because by then the described fields have been asked for and whatever
  // remains is unexpected.
  e.Done();
  return x;
}

// Goes over the processes twice. The first pass adds up the lengths of the finding lists, so that
// an oversized document is refused before a record is built. The second reads the records and goes
// on adding the implants' threads to the same count.
TQorMemoryScan ReadMemoryScan(const json& j, const std::string& where) {
  Obj o(j, where);
  TQorMemoryScan scan;
  scan.ran = ReadBool(o.Need("ran"), o.At("ran"));
  scan.bytesRead = ReadU64(o.Need("bytesRead"), o.At("bytesRead"));
  scan.totalCapReached = ReadBool(o.Need("totalCapReached"), o.At("totalCapReached"));
  // Written only by a 32-bit program that ran in place of the 64-bit one.
  if (const json* reason = o.Get("widerNotReadReason"))
    scan.widerNotReadReason = ReadMemoryText(*reason, o.At("widerNotReadReason"));
  const std::string at = o.At("processes");
  const json& processes = MemoryList(o.Need("processes"), at, kMemoryProcesses);
  // The findings of all processes together, counted before any is read.
  const auto tooMany = [](const std::string& where) {
    Fail(where, "more findings in all processes than a memory scan gives (" + std::to_string(kMemoryItems) + ")");
  };
  std::size_t items = 0;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    // Nothing can be counted in an entry that is not an object. It is passed over here and left to
    // the reading loop below.
    if (!processes[i].is_object()) continue;
    // These keys must match the finding lists read below. A new kind of finding that is not named
    // here would not count towards the total.
    for (const char* key : {"patchedExports", "redirectedImports", "implants", "differingImages", "loaderMismatches"}) {
      const auto it = processes[i].find(key);
      // Adds lengths and reads no contents, so nothing is taken out of the document in this pass.
      if (it != processes[i].end() && it->is_array()) items += it->size();
    }
    // Checked after each process, so the message names the one that goes over. Four processes with
    // 65536 implants each reach 262144 and pass; one more finding in a fifth is refused.
    if (items > kMemoryItems) tooMany(Index(at, i));
  }
  // Fetches a required list and applies the bound for a single kind. loaderMismatches does not go
  // through it, because it may be absent.
  const auto list = [](Obj& p, const char* key) -> const json& {
    return MemoryList(p.Need(key), p.At(key), kMemoryItemsPerList);
  };
  for (std::size_t i = 0; i < processes.size(); ++i) {
    Obj p(processes[i], Index(at, i));
    TQorProcessMemoryReport r;
    r.processId = ReadU32(p.Need("processId"), p.At("processId"));
    r.name = ReadMemoryText(p.Need("name"), p.At("name"));
    r.opened = ReadName(p.Need("opened"), p.At("opened"), kQorMemoryOpenNames);
    r.is64 = ReadBool(p.Need("is64"), p.At("is64"));
    r.modules = ReadU32(p.Need("modules"), p.At("modules"));
    r.regions = ReadU32(p.Need("regions"), p.At("regions"));
    r.threads = ReadU32(p.Need("threads"), p.At("threads"));
    r.bytesRead = ReadU64(p.Need("bytesRead"), p.At("bytesRead"));
    r.capReached = ReadBool(p.Need("capReached"), p.At("capReached"));
    const json& notChecked = MemoryList(p.Need("notChecked"), p.At("notChecked"), kMemoryNotChecked);
    for (std::size_t k = 0; k < notChecked.size(); ++k)
      r.notChecked.push_back(ReadMemoryText(notChecked[k], Index(p.At("notChecked"), k), kQorMaxNotCheckedChars));

    // Only implants get the real thread reader further down. The other kinds pass this one, which
    // gives an empty list without reading.
    const auto noThreads = [](const json&, const std::string&) { return std::vector<TQorMemoryThread>(); };
    const json& exports = list(p, "patchedExports");
    for (std::size_t k = 0; k < exports.size(); ++k)
      r.patchedExports.push_back(ReadRecord<TQorPatchedExport>(
          exports[k], Index(p.At("patchedExports"), k),
          [](auto& x, auto&& visit) { QorPatchedExportFields(x, visit); }, noThreads));
    const json& imports = list(p, "redirectedImports");
    for (std::size_t k = 0; k < imports.size(); ++k)
      r.redirectedImports.push_back(ReadRecord<TQorRedirectedImport>(
          imports[k], Index(p.At("redirectedImports"), k),
          [](auto& x, auto&& visit) { QorRedirectedImportFields(x, visit); }, noThreads));
    // The threads of an implant count with the findings.
    const auto threads = [&](const json& v, const std::string& at) {
      const json& list = MemoryList(v, at, kQorMaxThreadsPerProcess);
      // items already holds the findings of all processes, and each implant's threads are added on
      // top before they are read. With 262140 counted so far, a list of 5 threads makes 262145 and
      // is refused.
      items += list.size();
      if (items > kMemoryItems) tooMany(at);
      std::vector<TQorMemoryThread> read;
      for (std::size_t t = 0; t < list.size(); ++t)
        read.push_back(ReadRecord<TQorMemoryThread>(
            list[t], Index(at, t), [](auto& x, auto&& visit) { QorMemoryThreadFields(x, visit); }, noThreads));
      return read;
    };
    const json& implants = list(p, "implants");
    for (std::size_t k = 0; k < implants.size(); ++k)
      r.implants.push_back(ReadRecord<TQorImplantedRegion>(
          implants[k], Index(p.At("implants"), k),
          [](auto& x, auto&& visit) { QorImplantedRegionFields(x, visit); }, threads));
    const json& images = list(p, "differingImages");
    for (std::size_t k = 0; k < images.size(); ++k)
      r.differingImages.push_back(ReadRecord<TQorDifferingImage>(
          images[k], Index(p.At("differingImages"), k),
          [](auto& x, auto&& visit) { QorDifferingImageFields(x, visit); }, noThreads));
    // Absent in captures made before the scan compared the loader's lists
    // with what the system maps.
    if (const json* given = p.Get("loaderMismatches")) {
      // Fetched with Get and bounded here, since the list helper would ask with Need and refuse a
      // capture without the field.
      const json& mismatches = MemoryList(*given, p.At("loaderMismatches"), kMemoryItemsPerList);
      for (std::size_t k = 0; k < mismatches.size(); ++k)
        r.loaderMismatches.push_back(ReadRecord<TQorLoaderMismatch>(
            mismatches[k], Index(p.At("loaderMismatches"), k),
            [](auto& x, auto&& visit) { QorLoaderMismatchFields(x, visit); }, noThreads));
    }
    p.Done();
    scan.processes.push_back(std::move(r));
  }
  o.Done();
  return scan;
}

}  // namespace

// Expects a newly made c: sends and sortOrder are added to, and parts absent from the document
// leave their members as they were. Values are stored as they are read, so after a fault c is
// partly filled and not fit for use. knownDrivers and withoutDriver are set early because later
// parts depend on them.
void QorCaptureFromDocument(const json& root, TQorCapture& c) {
  Obj o(root, "");
  // The marker is checked before the other fields, so that unrelated JSON with a different format
  // value is reported as not being a capture.
  const json& format = o.Need("format");
  if (!format.is_string() || format.get<std::string>() != kQorCaptureFormat)
    Fail("format", std::string("expected \"") + kQorCaptureFormat + "\": not a capture file");
  const std::uint32_t version = ReadU32(o.Need("formatVersion"), "formatVersion");
  // Version 1 gets a message of its own, because the way out is to use the program that wrote it;
  // other unsupported numbers get the general one below.
  if (version == 1)
    Fail("formatVersion",
         "format version 1, written by an earlier Kelvaro that did not record what the checks for hidden code, "
         "drivers, processes and files ask; this program reads version " +
             std::to_string(kQorCaptureFormatVersion) + ": replay it with the version that took it");
  // Version 2 lacks only the answers of the check for known drivers.
  if (version != kQorCaptureFormatVersion && version != 2)
    Fail("formatVersion", "format version " + std::to_string(version) + "; this program reads version " +
                              std::to_string(kQorCaptureFormatVersion));
  // Decides further down whether knownDriverListFile and fileHashes are asked for: version 2 gives
  // false, 3 and above give true.
  c.knownDrivers = version >= 3;
  c.program = ReadText(o.Need("program"), "program");
  c.version = ReadText(o.Need("version"), "version");
  c.takenAt = ReadText(o.Need("takenAt"), "takenAt");
  c.machine = ReadText(o.Need("machine"), "machine");
  c.driverVersion = ReadU32(o.Need("driverVersion"), "driverVersion");
  if (const json* without = o.Get("withoutDriver")) {
    c.withoutDriver = ReadBool(*without, "withoutDriver");
    // The field is either absent or true. Refusing false leaves a single way to write a capture
    // taken with the driver.
    if (!c.withoutDriver) Fail("withoutDriver", "expected true where present");
  }
  if (const json* link = o.Get("driverLink")) {
    // Relies on withoutDriver having been read just before, so the two blocks must stay in this
    // order.
    if (!c.withoutDriver) Fail("driverLink", "only in a capture withoutDriver");
    Obj l(*link, "driverLink");
    TQorLinkStart start;
    // Refuses an unknown stage name and also a stage that counts as started: this object describes
    // a link that did not come up.
    if (!QorLinkStageFromName(ReadText(l.Need("stage"), l.At("stage")), start.stage) || start.started())
      Fail(l.At("stage"), "expected a stage at which the driver link stopped");
    start.hresult = ReadU32(l.Need("hresult"), l.At("hresult"));
    start.missingFiles = ReadTexts(l.Need("missingFiles"), l.At("missingFiles"));
    // The program names at most its two files.
    if (start.missingFiles.size() > 2) Fail(l.At("missingFiles"), "more than 2 files");
    start.expectedVersion = ReadU32(l.Need("expectedVersion"), l.At("expectedVersion"));
    start.answeredVersion = ReadU32(l.Need("answeredVersion"), l.At("answeredVersion"));
    l.Done();
    c.driverLink = std::move(start);
  }

  const json& sends = Array(o.Need("sends"), "sends");
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const std::string at = Index("sends", i);
    Obj s(sends[i], at);
    TQorCaptureSend send;
    send.code = ReadU32(s.Need("code"), s.At("code"));
    // For this code the request is recorded beside the reply. It has the layout of a reply, the
    // count and then the records, so CheckReply serves for both. For other codes the field is not
    // asked for.
    if (send.code == kQorReqRoutines) {
      send.request = ReadBytes(s.Need("request"), s.At("request"));
      // The suffix keeps the two apart in messages. CheckReply adds ".reply" to it, so a wrong
      // size in the request ends in ".request:.reply" and one in the reply in plain ".reply".
      CheckReply(send.code, send.request, at + ".request:");
    }
    // An unknown code is found inside CheckReply, so it is reported only after the reply's bytes
    // have been decoded.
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
    // Writes straight into the capture. The JSON keys are independent of the member names, as with
    // "servicePack" for ServicePacktitleStr, so renaming a member leaves the format alone while
    // changing a key does not.
    TQorSystemSummary& s = c.summary;
    // Takes value and path from one key, so that a message cannot name another field than the one
    // read.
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
    // Read at 64 bits like the mask above: u32 would refuse a value over 4294967295, such as
    // 8589934592.
    s.totalPhys = ReadU64(m.Need("totalPhys"), m.At("totalPhys"));
    s.generatedOn = text("generatedOn");
    m.Done();
  }
  {
    Obj u(o.Need("usermode"), "usermode");
    // text and flag are the readers for answers made of a single value. Answers with several
    // fields bring a reader that opens its own Obj, so that their fields are checked one by one
    // too.
    const auto text = [](const json& j, const std::string& w) { return ReadText(j, w); };
    const auto flag = [](const json& j, const std::string& w) { return ReadBool(j, w); };
    c.usermodeFileNames = ReadAnswers<std::wstring>(u.Need("usermodeFileName"), u.At("usermodeFileName"), text);
    c.fileInfos = ReadAnswers<TQorFileVersionTexts>(u.Need("fileInfo"), u.At("fileInfo"), ReadVersionTexts);
    c.signatureTexts = ReadAnswers<std::wstring>(u.Need("signatureText"), u.At("signatureText"), text);
    // Absent in captures taken before signatures named their source.
    if (const json* sources = u.Get("signatureSource"))
      c.signatureSources = ReadAnswers<std::wstring>(*sources, u.At("signatureSource"), text);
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
    // null leaves out as it was, while an empty array sets it to an empty list, so a missing
    // answer and an answer without ids stay apart. The list is built aside and handed over once it
    // is complete.
    const auto readIds = [](const json& ids, const std::string& at, std::optional<std::vector<std::uint32_t>>& out) {
      if (ids.is_null()) return;
      std::vector<std::uint32_t> list;
      const json& a = Array(ids, at);
      for (std::size_t i = 0; i < a.size(); ++i) list.push_back(ReadU32(a[i], Index(at, i)));
      out = std::move(list);
    };
    readIds(u.Need("processIdsNow"), u.At("processIdsNow"), c.processIdsNow);
    // The second reading's answers (absent in captures taken before it).
    if (const json* again = u.Get("loadedModulesAgain"))
      c.loadedModulesAgain = ReadLoadedModules(*again, u.At("loadedModulesAgain"));
    // For both second readings an absent field and null come to the same, an unset member. The
    // first readings have to be present, though they may be null.
    if (const json* again = u.Get("processIdsNowAgain"))
      readIds(*again, u.At("processIdsNowAgain"), c.processIdsNowAgain);
    c.listings = ReadAnswers<TQorCaptureListing>(
        u.Need("listedNames"), u.At("listedNames"), [](const json& j, const std::string& w) {
          Obj l(j, w);
          TQorCaptureListing listing;
          listing.asked = ReadTexts(l.Need("asked"), l.At("asked"));
          const json& listed = l.Need("listed");
          // null leaves listed unset; an empty array makes it a listing without names. asked has
          // no such choice and must be an array.
          if (!listed.is_null()) listing.listed = ReadTexts(listed, l.At("listed"));
          l.Done();
          return listing;
        });
    c.pathKinds = ReadAnswers<TQorPathKind>(u.Need("pathKind"), u.At("pathKind"), ReadPathKind);
    if (c.knownDrivers) {
      // Required from version 3 on, though it may be null, which leaves knownDriverListFile unset.
      // In a version 2 capture this block is passed over.
      const json& list = u.Need("knownDriverListFile");
      const std::string at = u.At("knownDriverListFile");
      if (!list.is_null()) {
        Obj l(list, at);
        TQorListFileAnswer answer;
        answer.present = ReadBool(l.Need("present"), l.At("present"));
        answer.readable = ReadBool(l.Need("readable"), l.At("readable"));
        // The flags are read first because they decide whether bytes is asked for: it belongs to
        // the object only when the file was both present and readable.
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
    // Absent in captures taken before the process details: their replay
    // leaves those columns empty.
    if (const json* details = u.Get("processDetails")) {
      // The length is checked here because ReadAnswers sets no bound of its own. A value that is
      // not an array passes this test and meets the array check there.
      if (details->is_array() && details->size() > kQorMaxSystemProcesses)
        Fail(u.At("processDetails"),
             "more entries than a system's list holds (" + std::to_string(kQorMaxSystemProcesses) + ")");
      c.processDetails = ReadAnswers<TQorProcessDetails>(*details, u.At("processDetails"), ReadProcessDetails);
    }
    // These fields are asked for only in a capture without the driver, and are then required.
    // withoutDriver was read near the top, well before this block.
    if (c.withoutDriver) {
      const auto text = [](const json& j, const std::string& w) { return ReadText(j, w); };
      const auto flag = [](const json& j, const std::string& w) { return ReadBool(j, w); };
      c.processSources = ReadProcessSources(u.Need("processSources"), u.At("processSources"));
      c.processImagePaths = ReadAnswers<std::wstring>(u.Need("processImagePath"), u.At("processImagePath"), text);
      c.systemBuiltins = ReadAnswers<bool>(u.Need("isSystemBuiltin"), u.At("isSystemBuiltin"), flag);
    }
    // Has to follow the conditional blocks above, since a field counts as expected once Need or
    // Get has asked for it.
    u.Done();
  }
  // Absent in captures taken before the memory scan: their replay does not scan.
  if (const json* memory = o.Get("memoryScan")) c.memoryScan = ReadMemoryScan(*memory, "memoryScan");
  {
    const json& order = Array(o.Need("sortOrder"), "sortOrder");
    for (std::size_t i = 0; i < order.size(); ++i) {
      Obj t(order[i], Index("sortOrder", i));
      std::wstring text = ReadText(t.Need("text"), t.At("text"));
      const std::uint32_t rank = ReadU32(t.Need("rank"), t.At("rank"));
      t.Done();
      // A repeated text is refused because it would have two ranks. Nothing is asked of the ranks
      // themselves: two texts may share one, and there may be gaps.
      if (!c.sortOrder.emplace(std::move(text), rank).second)
        Fail(Index("sortOrder", i) + ".text", "the text is ranked twice");
    }
  }
  // Closes the top level last, after the optional parts were looked up. A capture with an
  // unexpected field thus fails here, with c already filled.
  o.Done();
}

