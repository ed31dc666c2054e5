/*
 * Turns the text of a scenario, or of a capture, into a TQorSimScenario. QorLoadScenario reads the
 * file, inflating it when needed, and hands the text to QorParseScenario, which checks its bounds,
 * parses the JSON and runs ReadScenario on the tree. Driver images are collected first into a
 * ModuleMap, because addresses elsewhere may be written as an image name plus an offset. A reader
 * that meets a fault throws through Fail with the path of the field; QorParseScenario turns it
 * into one error text and assigns the result only after the whole scenario has been read.
 */
#include "qorSimScenario.h"

#include "qorBase64.h"
#include "qorGzip.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <set>
#include <sstream>

#include "qorJsonBounds.h"
#include "qorJsonFields.h"
#include "qorStrings.h"

using nlohmann::json;

const wchar_t* QorSimEntryName(TQorSimEntry e) {
  switch (e) {
    case TQorSimEntry::Load: return L"FilterLoad";
    case TQorSimEntry::Unload: return L"FilterUnload";
    case TQorSimEntry::Create: return L"FilterCreate";
    case TQorSimEntry::Close: return L"FilterClose";
    case TQorSimEntry::Connect: return L"FilterConnectCommunicationPort";
    case TQorSimEntry::Send: return L"FilterSendMessage";
    case TQorSimEntry::Attach: return L"FilterAttach";
  }
  // Reached only by a value outside the named entries. The switch has no default, so a compiler
  // can warn when an entry is added without a name here.
  return L"";
}

namespace {

// A fault in the scenario: where (a field path such as drivers[3].imageBase)
// and what.
using ScenarioFault = TQorJsonFault;

// Does not return, so functions that must yield a value, such as Reader::U32, can end with it and
// need no dummy return.
[[noreturn]] void Fail(const std::string& where, const std::string& what) { QorJsonFail(where, what); }

// The position is the IRP major function code, so the order must not change: IRP_MJ_DEVICE_CONTROL
// stands at index 14, which is 0x0E. ReadDriver uses these names as keys and the index as the slot
// in d.dispatch.
const char* const kDispatchNames[kQorDispatchSlots] = {
    "IRP_MJ_CREATE", "IRP_MJ_CREATE_NAMED_PIPE", "IRP_MJ_CLOSE", "IRP_MJ_READ", "IRP_MJ_WRITE",
    "IRP_MJ_QUERY_INFORMATION", "IRP_MJ_SET_INFORMATION", "IRP_MJ_QUERY_EA", "IRP_MJ_SET_EA",
    "IRP_MJ_FLUSH_BUFFERS", "IRP_MJ_QUERY_VOLUME_INFORMATION", "IRP_MJ_SET_VOLUME_INFORMATION",
    "IRP_MJ_DIRECTORY_CONTROL", "IRP_MJ_FILE_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CONTROL",
    "IRP_MJ_INTERNAL_DEVICE_CONTROL", "IRP_MJ_SHUTDOWN", "IRP_MJ_LOCK_CONTROL", "IRP_MJ_CLEANUP",
    "IRP_MJ_CREATE_MAILSLOT", "IRP_MJ_QUERY_SECURITY", "IRP_MJ_SET_SECURITY", "IRP_MJ_POWER",
    "IRP_MJ_SYSTEM_CONTROL", "IRP_MJ_DEVICE_CHANGE", "IRP_MJ_QUERY_QUOTA", "IRP_MJ_SET_QUOTA"};

// The index is the slot in the record's procedures array; ReadObjectType walks both together, so
// the order here decides where each address lands.
const char* const kProcedureNames[kQorObjectTypeProcedures] = {
    "DumpProcedure",  "OpenProcedure",     "CloseProcedure",     "DeleteProcedure",
    "ParseProcedure", "SecurityProcedure", "QueryNameProcedure", "OkayToCloseProcedure"};

// The address range of a driver image, as far as the scenario states it.
struct Module {
  std::uint64_t base = 0;
  // Stays 0 when the driver has no imageSize. Addresses by name still work then, but ReadRoutines
  // refuses such an image.
  std::uint32_t size = 0;
};

// Loaded images by lower-cased file name, for "name.sys+0x..." addresses.
using ModuleMap = std::map<std::wstring, Module>;

// Keeps what follows the last backslash or colon: "\SystemRoot\drivers\abc.sys" gives "abc.sys". A
// path without either comes back whole, and one that ends in a backslash gives an empty name,
// which ReadDriverBasics does not enter in the map.
std::wstring FilePart(const std::wstring& path) {
  auto p = path.find_last_of(L"\\:");
  return p == std::wstring::npos ? path : path.substr(p + 1);
}

// Reads "0x" and 1 to 16 hex digits, with at most one apostrophe after the first digit, as in
// 0xFFFFF800'01234560. On failure v keeps its old value, so the caller must look at the result
// before using it.
bool ParseHex(std::string_view s, std::uint64_t& v) {
  // Three characters are the least that can hold the prefix and a digit, so a bare "0x" ends here.
  if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
  s.remove_prefix(2);
  int digits = 0;
  bool apostrophe = false;
  std::uint64_t r = 0;
  for (char c : s) {
    if (c == '\'') {
      if (apostrophe || digits == 0) return false;
      apostrophe = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // A 17th digit would push the top four bits out of the 64-bit result. Leading zeros count as
    // digits too.
    if (++digits > 16) return false;
    r = r << 4 | static_cast<std::uint64_t>(d);
  }
  if (digits == 0) return false;
  v = r;
  return true;
}

// Converts single JSON values into the types of the records and throws through Fail when a value
// does not fit. Only Address needs the map of images, so the other conversions are static and can
// be used without a Reader.
class Reader {
 public:
  explicit Reader(const ModuleMap& modules) : modules_(modules) {}

  // 64-bit value: "0x..." (an apostrophe between the halves is allowed) or
  // "file.sys+0x..." inside a driver image of the scenario.
  std::uint64_t Address(const json& j, const std::string& where) const {
    // A JSON number is refused even if it would fit: addresses are written as hex text only.
    if (!j.is_string()) Fail(where, "expected a hexadecimal text such as \"0xFFFFF80001234560\"");
    std::string s = j.get<std::string>();
    std::uint64_t v = 0;
    // A plus sign selects the second form. With "abc.sys" at base 0xFFFFF80001230000, the text
    // "abc.sys+0x1000" gives 0xFFFFF80001231000.
    auto plus = s.find('+');
    if (plus == std::string::npos) {
      if (!ParseHex(s, v)) Fail(where, "\"" + s + "\" is not a hexadecimal 64-bit value");
      return v;
    }
    // The map's keys are lower-cased file names, so the name is lowered before the lookup and its
    // case in the scenario does not matter.
    std::wstring module = QorLowerCase(QorUtf8ToWide(s.substr(0, plus)));
    auto it = modules_.find(module);
    if (it == modules_.end()) Fail(where, "no driver image named \"" + s.substr(0, plus) + "\" in \"drivers\"");
    if (!ParseHex(s.substr(plus + 1), v)) Fail(where, "\"" + s.substr(plus + 1) + "\" is not a hexadecimal offset");
    return it->second.base + v;
  }

  // Takes a non-negative JSON integer or a hex text, up to 0xFFFFFFFF. Negative numbers,
  // fractions, larger values and other texts all fall through to the one Fail at the end.
  static std::uint32_t U32(const json& j, const std::string& where) {
    if (j.is_number_unsigned()) {
      auto v = j.get<std::uint64_t>();
      if (v <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(v);
    } else if (j.is_string()) {
      std::uint64_t v = 0;
      if (ParseHex(j.get<std::string>(), v) && v <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(v);
    }
    Fail(where, "expected an unsigned 32-bit number (decimal, or a hexadecimal text)");
  }

  // The limit is counted in wide units after the conversion, not in UTF-8 bytes: "é" takes two
  // bytes in the file but counts as one unit. Callers pass the size of the target field, less one
  // where a terminator must fit.
  static std::wstring Text(const json& j, const std::string& where, std::size_t maxUnits) {
    if (!j.is_string()) Fail(where, "expected a text");
    std::wstring w = QorUtf8ToWide(j.get<std::string>());
    if (w.size() > maxUnits)
      Fail(where, "text of " + std::to_string(w.size()) + " units does not fit its field (at most " +
                      std::to_string(maxUnits) + ")");
    if (w.find(L'\0') != std::wstring::npos) Fail(where, "text contains a zero character");
    return w;
  }

 private:
  // A reference, not a copy: the map must outlive the Reader, and it must be filled before Address
  // is asked for a named image.
  const ModuleMap& modules_;
};

using Obj = TQorJsonObject<json>;

std::string Index(const std::string& where, std::size_t i) { return QorJsonIndex(where, i); }
const json& Array(const json& j, const std::string& where) { return QorJsonArray(j, where); }

// The field helpers below share one rule: when Get yields null, out keeps the value it had, so the
// default set by the record's own type stands.
void U32Field(Obj& o, const char* key, std::uint32_t& out) {
  if (const json* v = o.Get(key)) out = Reader::U32(*v, o.At(key));
}
void AddrField(Obj& o, const Reader& r, const char* key, std::uint64_t& out) {
  if (const json* v = o.Get(key)) out = r.Address(*v, o.At(key));
}
void TextField(Obj& o, const char* key, std::wstring& out, std::size_t maxUnits) {
  if (const json* v = o.Get(key)) out = Reader::Text(*v, o.At(key), maxUnits);
}

constexpr std::size_t kNameMax = kQorNameUnits - 1;  // room for the terminating zero

// Needs a list already checked to be an array. It looks only at the fields that make up the image;
// ReadDriver later reads the same entries in full.
void ReadDriverBasics(const json& list, ModuleMap& modules) {
  // First pass: the image of every driver, so that any address can name one.
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string where = Index("drivers", i);
    if (!list[i].is_object()) Fail(where, "expected an object");
    auto path = list[i].find("imagePath");
    auto base = list[i].find("imageBase");
    // A driver without both a path and a base cannot be named in an address. That is no fault: it
    // is left out of the map, and ReadDriver still makes a record of it.
    if (path == list[i].end() || base == list[i].end()) continue;
    std::wstring file = QorLowerCase(FilePart(Reader::Text(*path, where + ".imagePath", kNameMax)));
    // The empty map makes imageBase a plain hex value: a base given relative to another image
    // would depend on the order of the list, and here it fails with "no driver image named".
    ModuleMap none;
    Module m;
    m.base = Reader(none).Address(*base, where + ".imageBase");
    auto size = list[i].find("imageSize");
    if (size != list[i].end()) m.size = Reader::U32(*size, where + ".imageSize");
    // When two drivers share a file name, the first in the list keeps it, so "abc.sys+0x10" refers
    // to the earlier entry.
    if (!file.empty() && !modules.count(file)) modules[file] = m;
  }
}

// Takes true or false only; 0, 1 and the text "true" are faults.
bool Bool(const json& j, const std::string& where) {
  if (!j.is_boolean()) Fail(where, "expected true or false");
  return j.get<bool>();
}

void BoolField(Obj& o, const char* key, bool& out) {
  if (const json* v = o.Get(key)) out = Bool(*v, o.At(key));
}

// A list of texts, each at most maxUnits long.
void TextList(Obj& o, const char* key, std::vector<std::wstring>& out, std::size_t maxUnits) {
  if (const json* v = o.Get(key)) {
    const json& a = Array(*v, o.At(key));
    for (std::size_t i = 0; i < a.size(); ++i) out.push_back(Reader::Text(a[i], Index(o.At(key), i), maxUnits));
  }
}

// serviceKey: whether the simulated machine has the driver's service key (no
// reply carries it).
TQorDriverRecord ReadDriver(const json& j, const std::string& where, const Reader& r, bool& serviceKey) {
  // serviceKey is handed back beside the record because the record mirrors a reply. The caller
  // sets its default, and it keeps that when the key is absent.
  Obj o(j, where);
  TQorDriverRecord d;
  BoolField(o, "serviceKey", serviceKey);
  AddrField(o, r, "driverObject", d.driverObject);
  U32Field(o, "objType", d.objType);
  U32Field(o, "objFlags", d.objFlags);
  U32Field(o, "objAttr", d.objAttr);
  U32Field(o, "handles", d.handles);
  U32Field(o, "pointers", d.pointers);
  TextField(o, "objName", d.objName, kNameMax);
  TextField(o, "objPath", d.objPath, kNameMax);
  TextField(o, "imagePath", d.imagePath, kNameMax);
  // Read with an empty map, as in ReadDriverBasics, so both passes accept the same texts and agree
  // on the base. The temporary map lives until the end of this statement, which is long enough for
  // the Reader that refers to it.
  if (const json* v = o.Get("imageBase")) d.imageBase = Reader(ModuleMap{}).Address(*v, o.At("imageBase"));
  U32Field(o, "imageSize", d.imageSize);
  AddrField(o, r, "driverEntry", d.driverEntry);
  AddrField(o, r, "driverUnload", d.driverUnload);
  AddrField(o, r, "driverStartIo", d.driverStartIo);
  AddrField(o, r, "fastIoDispatch", d.fastIoDispatch);
  // Must come before "dispatch": it fills all slots, and the explicit ones then replace single
  // entries. With a default of X and a "dispatch" array of two addresses, slots 0 and 1 take those
  // addresses and slots 2 to 26 stay X.
  if (const json* v = o.Get("dispatchDefault")) d.dispatch.fill(r.Address(*v, o.At("dispatchDefault")));
  if (const json* v = o.Get("dispatch")) {
    std::string at = o.At("dispatch");
    if (v->is_array()) {
      // The slots are a fixed array indexed by k below, so a longer list would write past its end.
      if (v->size() > kQorDispatchSlots) Fail(at, "more than 27 dispatch slots");
      for (std::size_t k = 0; k < v->size(); ++k) d.dispatch[k] = r.Address((*v)[k], Index(at, k));
    } else {
      // The other form is an object keyed by the IRP_MJ_ names, which allows single slots to be
      // set without listing those before them.
      Obj slots(*v, at);
      for (std::size_t k = 0; k < kQorDispatchSlots; ++k)
        AddrField(slots, r, kDispatchNames[k], d.dispatch[k]);
      slots.Done();
    }
  }
  o.Done();
  return d;
}

// driverObject is stored as written and not looked up among the drivers, so a scenario can
// describe a device whose driver is not listed.
TQorDeviceRecord ReadDevice(const json& j, const std::string& where, const Reader& r) {
  Obj o(j, where);
  TQorDeviceRecord d;
  AddrField(o, r, "deviceObject", d.deviceObject);
  U32Field(o, "deviceType", d.deviceType);
  U32Field(o, "objFlags", d.objFlags);
  U32Field(o, "objAttr", d.objAttr);
  U32Field(o, "handles", d.handles);
  U32Field(o, "pointers", d.pointers);
  AddrField(o, r, "driverObject", d.driverObject);
  AddrField(o, r, "attachedDevice", d.attachedDevice);
  AddrField(o, r, "deviceExtension", d.deviceExtension);
  // Device names have a field size of their own, so the limit is not kNameMax; one unit is kept
  // for the terminating zero.
  TextField(o, "name", d.name, kQorDeviceNameUnits - 1);
  AddrField(o, r, "dpcRoutine", d.dpcRoutine);
  o.Done();
  return d;
}

// The system arguments and the context are read as addresses too, so they must be hex texts and
// may also name an image, as in "abc.sys+0x20".
TQorDpcRecord ReadDpc(const json& j, const std::string& where, const Reader& r) {
  Obj o(j, where);
  TQorDpcRecord d;
  AddrField(o, r, "dpcObject", d.dpcObject);
  U32Field(o, "number", d.number);
  U32Field(o, "importance", d.importance);
  U32Field(o, "type", d.type);
  AddrField(o, r, "deviceObject", d.deviceObject);
  AddrField(o, r, "timer", d.timer);
  AddrField(o, r, "deferredRoutine", d.deferredRoutine);
  AddrField(o, r, "systemArgument1", d.systemArgument1);
  AddrField(o, r, "systemArgument2", d.systemArgument2);
  AddrField(o, r, "deferredContext", d.deferredContext);
  o.Done();
  return d;
}

// Makes one entry of "processes.extra". It reads imagePath and recordedName as two separate
// fields, so a scenario can let them differ.
TQorProcessRecord ReadProcess(const json& j, const std::string& where, const Reader& r) {
  Obj o(j, where);
  TQorProcessRecord p;
  AddrField(o, r, "processObject", p.processObject);
  U32Field(o, "processId", p.processId);
  U32Field(o, "exitStatus", p.exitStatus);
  U32Field(o, "objFlags", p.objFlags);
  U32Field(o, "objAttr", p.objAttr);
  U32Field(o, "handles", p.handles);
  U32Field(o, "pointers", p.pointers);
  TextField(o, "imagePath", p.imagePath, kNameMax);
  TextField(o, "recordedName", p.recordedName, kNameMax);
  o.Done();
  return p;
}

// The owning process is given twice, by object and by id. The two are stored as given and not
// compared, so they may disagree.
TQorThreadRecord ReadThread(const json& j, const std::string& where, const Reader& r) {
  Obj o(j, where);
  TQorThreadRecord t;
  AddrField(o, r, "threadObject", t.threadObject);
  U32Field(o, "threadId", t.threadId);
  AddrField(o, r, "processObject", t.processObject);
  U32Field(o, "processId", t.processId);
  o.Done();
  return t;
}

TQorObjectTypeRecord ReadObjectType(const json& j, const std::string& where, const Reader& r) {
  Obj o(j, where);
  TQorObjectTypeRecord t;
  TextField(o, "name", t.name, kNameMax);
  U32Field(o, "handles", t.handles);
  U32Field(o, "pointers", t.pointers);
  // The procedures are keys of the object type itself, not of a nested object, and the ones left
  // out keep the record's default.
  for (std::size_t k = 0; k < kQorObjectTypeProcedures; ++k) AddrField(o, r, kProcedureNames[k], t.procedures[k]);
  o.Done();
  return t;
}

// Accepts the code as decimal or hex and keeps its bits in a signed value: "0x80070005" becomes
// -2147024891. Zero is refused because it would turn a planned failure into a success.
std::int32_t ReadHResult(const json& j, const std::string& where) {
  std::uint32_t v = Reader::U32(j, where);
  if (v == 0) Fail(where, "0 is success, not a failure code");
  return static_cast<std::int32_t>(v);
}

void ReadFailures(const json& j, TQorSimScenario& s) {
  Obj o(j, "failures");
  static const std::pair<const char*, TQorSimEntry> keys[] = {
      {"load", TQorSimEntry::Load},       {"unload", TQorSimEntry::Unload}, {"create", TQorSimEntry::Create},
      {"close", TQorSimEntry::Close},     {"connect", TQorSimEntry::Connect}, {"send", TQorSimEntry::Send},
      {"attach", TQorSimEntry::Attach}};
  // Only the entries named in the scenario get into the map, so a missing key there means that no
  // failure was asked for.
  for (const auto& [key, entry] : keys)
    if (const json* v = o.Get(key)) s.failures[static_cast<int>(entry)] = ReadHResult(*v, o.At(key));
  if (const json* v = o.Get("sendCodes")) {
    const json& a = Array(*v, o.At("sendCodes"));
    for (std::size_t i = 0; i < a.size(); ++i) s.failSendCodes.push_back(Reader::U32(a[i], Index(o.At("sendCodes"), i)));
  }
  o.Done();
}

// A file the scenario names beside it: a regular file inside the scenario's
// folder (no "..", no absolute path, no link leading out of it, no device),
// of at most kRawReplyMax bytes. A scenario may come from elsewhere: it reads
// nothing else.
constexpr std::uintmax_t kRawReplyMax = std::uintmax_t{128} << 20;

// Checks the name as text and joins it to the scenario's folder, without touching the disk.
// ReadRawFile adds the checks that need the real file, such as where a link leads.
std::filesystem::path InsideFolder(const std::string& name, const std::filesystem::path& file, const std::string& at) {
  namespace fs = std::filesystem;
  const fs::path relative = fs::path(QorUtf8ToWide(name));
  // Root name and root directory are tested apart because on Windows "C:a.bin" has only the first
  // and "\a.bin" only the second; joining either to the folder could replace part of it.
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory())
    Fail(at, "expected a file name relative to the scenario's folder, not \"" + name + "\"");
  for (const fs::path& part : relative)
    if (part == "..") Fail(at, "\"" + name + "\" leaves the scenario's folder (\"..\" is not allowed)");
  // A scenario opened by its bare file name has an empty parent path, so "." stands for the
  // current folder.
  return (file.parent_path().empty() ? fs::path(".") : file.parent_path()) / relative;
}

// Resolves the name, checks where it leads, its kind and its size, and only then reads. The steps
// after the first work on the resolved path, so that what was checked is what gets opened.
std::vector<std::uint8_t> ReadRawFile(const std::string& name, const std::filesystem::path& file, const std::string& at) {
  namespace fs = std::filesystem;
  const fs::path path = InsideFolder(name, file, at);
  std::error_code ec, folderEc;
  // Resolves links and fails when the file does not exist. The folder is resolved the same way,
  // otherwise a link in the folder's own path would make the two differ.
  const fs::path real = fs::canonical(path, ec);
  const fs::path folder = fs::canonical(file.parent_path().empty() ? fs::path(".") : file.parent_path(), folderEc);
  if (ec || folderEc) Fail(at, "cannot read the file \"" + path.generic_string() + "\"");
  // Through a link, the name may still lead out of the folder.
  const auto [inFolder, inReal] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
  // The folder must be used up as a prefix of the real path. For folder /s the file /s/a.bin
  // passes, while /t/a.bin stops at the second part. Whole parts are compared, so /s2/a.bin does
  // not pass as lying in /s.
  if (inFolder != folder.end()) Fail(at, "\"" + name + "\" leads out of the scenario's folder");
  if (!fs::is_regular_file(real, ec)) Fail(at, "\"" + name + "\" is not a regular file");
  const std::uintmax_t size = fs::file_size(real, ec);
  if (ec) Fail(at, "cannot read the file \"" + path.generic_string() + "\"");
  // Tested before the buffer is made, so the size of the file cannot force a larger allocation.
  if (size > kRawReplyMax)
    Fail(at, "\"" + name + "\" holds more than " + std::to_string(kRawReplyMax >> 20) + " MiB, the most a reply file may hold");
  std::ifstream in(real, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // The file must hold exactly the size measured before: a short read fails, and so does a byte
  // left after it, as when the file grows in between. An empty file passes and gives an empty
  // reply.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) ||
      in.peek() != std::ifstream::traits_type::eof())
    Fail(at, "cannot read the file \"" + path.generic_string() + "\"");
  return bytes;
}

// The keys are request codes and the values are either a file name or inline base64. Both end as
// bytes in s.rawReplies, which ReadLoadedModules consults later.
void ReadRawReplies(const json& j, const std::filesystem::path& file, TQorSimScenario& s) {
  Obj o(j, "rawReplies");
  for (auto it = j.begin(); it != j.end(); ++it) {
    std::string at = o.At(it.key().c_str());
    // The result is not needed, as the iterator already has the value; the call lets o see the key
    // before Done.
    o.Get(it.key().c_str());
    std::uint64_t code = 0;
    try {
      std::size_t used = 0;
      code = std::stoull(it.key(), &used, 10);
      // stoull stops at the first character that is no digit: "3x" gives 3 with one of two
      // characters used. Throwing here sends such a key to the same message as one with no digits
      // or one too large.
      if (used != it.key().size()) throw std::invalid_argument("code");
    } catch (const std::exception&) {
      Fail(at, "the key must be a request code in decimal");
    }
    // A stride of 0 marks a code without a list reply. The driver version request is let through
    // by name, whatever its stride.
    if (QorReplyStride(static_cast<std::uint32_t>(code)) == 0 && code != kQorReqDriverVersion)
      Fail(at, "no request has code " + it.key());
    if (it->is_object()) {
      // Inline: {"base64": "..."}, as a capture writes its replies.
      Obj inline_(*it, at);
      const json& b = inline_.Need("base64");
      inline_.Done();
      std::vector<std::uint8_t> bytes;
      if (!b.is_string() || !QorBase64Decode(b.get<std::string>(), bytes))
        Fail(inline_.At("base64"), "expected the bytes in base64");
      s.rawReplies[static_cast<std::uint32_t>(code)] = std::move(bytes);
      continue;
    }
    if (!it->is_string()) Fail(at, "expected the name of a binary file or {\"base64\": ...}");
    std::vector<std::uint8_t> bytes = ReadRawFile(it->get<std::string>(), file, at);
    s.rawReplies[static_cast<std::uint32_t>(code)] = std::move(bytes);
  }
  o.Done();
}

// Sets the count reported for a list request apart from the entries it holds. The value is not
// compared with the real list, so a scenario can state a count that differs from it.
void ReadReportedCounts(const json& j, TQorSimScenario& s) {
  Obj o(j, "reportedCounts");
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string at = o.At(it.key().c_str());
    o.Get(it.key().c_str());
    std::uint64_t code = 0;
    try {
      std::size_t used = 0;
      code = std::stoull(it.key(), &used, 10);
      if (used != it.key().size()) throw std::invalid_argument("code");
    } catch (const std::exception&) {
      Fail(at, "the key must be a request code in decimal");
    }
    // Unlike in ReadRawReplies, the driver version gets no exception here, and the routines
    // request is refused by name.
    if (code == kQorReqRoutines || QorReplyStride(static_cast<std::uint32_t>(code)) == 0)
      Fail(at, "no list request has code " + it.key() + " (3 to 8 or 11)");
    s.reportedCounts[static_cast<std::uint32_t>(code)] = Reader::U32(*it, at);
  }
  o.Done();
}

// Reads the settings for mirrored live processes and the processes added by hand. Only "extra"
// becomes full records; "exclude" and "startedBetween" stay lists of names.
void ReadProcesses(const json& j, const Reader& r, TQorSimScenario& s) {
  Obj o(j, "processes");
  BoolField(o, "mirrorLive", s.mirrorLiveProcesses);
  U32Field(o, "threadsPerLiveProcess", s.threadsPerLiveProcess);
  // The bound applies to each live process, so it also limits how far the number of threads can
  // grow with the machine's process count.
  if (s.threadsPerLiveProcess > 64) Fail(o.At("threadsPerLiveProcess"), "at most 64");
  if (const json* v = o.Get("overrides")) {
    const json& a = Array(*v, o.At("overrides"));
    for (std::size_t i = 0; i < a.size(); ++i) {
      Obj ov(a[i], Index(o.At("overrides"), i));
      TQorSimProcessOverride x;
      // The image name is the one required field, since it says which process the override is for.
      // The other two keep their defaults when absent.
      x.image = Reader::Text(ov.Need("image"), ov.At("image"), kNameMax);
      if (const json* p = ov.Get("imagePath")) x.imagePath = Reader::Text(*p, ov.At("imagePath"), kNameMax);
      if (const json* p = ov.Get("recordedName")) x.recordedName = Reader::Text(*p, ov.At("recordedName"), kNameMax);
      ov.Done();
      s.processOverrides.push_back(std::move(x));
    }
  }
  TextList(o, "exclude", s.mirrorExclude, kNameMax);
  TextList(o, "startedBetween", s.startedBetween, kNameMax);
  if (const json* v = o.Get("extra")) {
    const json& a = Array(*v, o.At("extra"));
    for (std::size_t i = 0; i < a.size(); ++i) s.extraProcesses.push_back(ReadProcess(a[i], Index(o.At("extra"), i), r));
  }
  o.Done();
}

// Fills two parts: "default", which describes an answer by image and offset, and "names", which
// gives fixed answers for single routines.
void ReadRoutines(const json& j, const Reader& r, const ModuleMap& modules, TQorSimScenario& s) {
  Obj o(j, "routines");
  if (const json* v = o.Get("default")) {
    Obj d(*v, o.At("default"));
    // Looks up a required image by file name, in any case, and returns a copy of its range. An
    // image of size 0 is refused because the range stored from it would be empty.
    auto module = [&](const char* key) {
      std::wstring name = QorLowerCase(Reader::Text(d.Need(key), d.At(key), kNameMax));
      auto it = modules.find(name);
      if (it == modules.end()) Fail(d.At(key), "no driver image of that name in \"drivers\"");
      if (it->second.size == 0) Fail(d.At(key), "that driver image has size 0");
      return it->second;
    };
    Module m = module("module");
    s.routineDefault.present = true;
    s.routineDefault.moduleBase = m.base;
    s.routineDefault.moduleSize = m.size;
    // Get only asks whether the key is there; the lambda then reads it again through Need.
    if (d.Get("zeroSelectorModule")) {
      Module z = module("zeroSelectorModule");
      s.routineDefault.zeroBase = z.base;
      s.routineDefault.zeroSize = z.size;
    }
    // An offset, not an address: with the empty map, a text such as "abc.sys+0x10" is refused.
    if (const json* off = d.Get("offset")) s.routineDefault.offset = Reader(ModuleMap{}).Address(*off, d.At("offset"));
    if (const json* st = d.Get("serviceTable")) {
      // A value that is no text becomes an empty mode and so ends in the Fail below. "zero" needs
      // no action, because it is what the flag means when it is not set.
      std::string mode = st->is_string() ? st->get<std::string>() : "";
      if (mode == "entry") s.routineDefault.serviceTableIsEntry = true;
      else if (mode != "zero") Fail(d.At("serviceTable"), "expected \"zero\" or \"entry\"");
    }
    d.Done();
  }
  if (const json* v = o.Get("names")) {
    Obj names(*v, o.At("names"));
    for (auto it = v->begin(); it != v->end(); ++it) {
      std::string at = names.At(it.key().c_str());
      names.Get(it.key().c_str());
      std::wstring name = QorUtf8ToWide(it.key());
      // The field keeps one unit for the terminator, so a name as long as the whole field is
      // already too long. The case of the name is kept, unlike that of image names.
      if (name.empty() || name.size() >= kQorRoutineNameUnits) Fail(at, "a routine name has 1 to 63 characters");
      Obj a(*it, at);
      TQorSimRoutineAnswer ans;
      AddrField(a, r, "entry", ans.entry);
      AddrField(a, r, "serviceTable", ans.serviceTable);
      a.Done();
      s.routines[name] = ans;
    }
    names.Done();
  }
  o.Done();
}

void ReadLoadedModules(const json& j, const ModuleMap& modules, TQorSimScenario& s) {
  Obj o(j, "loadedModules");
  // Reads rawReplies just below, so ReadScenario must have run ReadRawReplies before this.
  TextList(o, "unlisted", s.loadedModules.unlisted, kNameMax);
  // A raw driver reply may hold other images than the scenario's records.
  if (!s.rawReplies.count(kQorReqDrivers)) {
    for (std::size_t i = 0; i < s.loadedModules.unlisted.size(); ++i)
      if (!modules.count(QorLowerCase(s.loadedModules.unlisted[i])))
        Fail(Index(o.At("unlisted"), i), "no driver image of that name in \"drivers\"");
  }
  BoolField(o, "lowHalves", s.loadedModules.lowHalves);
  BoolField(o, "zeroBases", s.loadedModules.zeroBases);
  BoolField(o, "unavailable", s.loadedModules.unavailable);
  o.Done();
}

// Describes changes between two readings: drivers that come or go and processes that end. Drivers
// are given by image name and must exist in "drivers"; processes are given by id and are not
// looked up.
void ReadBetweenReadings(const json& j, const ModuleMap& modules, TQorSimScenario& s) {
  Obj o(j, "betweenReadings");
  TextList(o, "loadedDrivers", s.betweenReadings.loadedDrivers, kNameMax);
  TextList(o, "unloadedDrivers", s.betweenReadings.unloadedDrivers, kNameMax);
  // Both lists get the same check; the key is kept beside the list so that the fault names the
  // right one, for example betweenReadings.unloadedDrivers[2].
  for (const char* key : {"loadedDrivers", "unloadedDrivers"}) {
    const auto& names = std::string(key) == "loadedDrivers" ? s.betweenReadings.loadedDrivers
                                                            : s.betweenReadings.unloadedDrivers;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (!modules.count(QorLowerCase(names[i])))
        Fail(Index(o.At(key), i), "no driver image of that name in \"drivers\"");
  }
  if (const json* v = o.Get("endedProcesses")) {
    const json& a = Array(*v, o.At("endedProcesses"));
    if (a.size() > kQorThreadCapacity) Fail(o.At("endedProcesses"), "more entries than the thread list holds");
    for (std::size_t i = 0; i < a.size(); ++i)
      s.betweenReadings.endedProcesses.push_back(Reader::U32(a[i], Index(o.At("endedProcesses"), i)));
  }
  o.Done();
}

// A capture file (docs/capture.md) read as a scenario: its driver version
// and its replies, each code answered with the first reply captured for it
// (request 9 with the buffer as the driver returned it). Everything user mode
// answered is the replaying program's business, not the kernel's.
void ReadCaptureAsScenario(const json& root, TQorSimScenario& s) {
  // No Done follows for this object: a capture holds further keys that are not read here, and they
  // are no fault.
  Obj o(root, "");
  const json& format = o.Need("format");
  if (!format.is_string() || format.get<std::string>() != "kelvaro-capture")
    Fail("format", "expected \"kelvaro-capture\"");
  // Starting from 0 makes a capture without formatVersion fail the range check below.
  std::uint32_t version = 0;
  U32Field(o, "formatVersion", version);
  // The sends are the same in every version (versions 2 and 3 added
  // user-mode answers).
  if (version < 1 || version > 3) Fail("formatVersion", "this simulator reads capture format versions 1 to 3");
  U32Field(o, "driverVersion", s.driverVersion);
  const json& sends = Array(o.Need("sends"), "sends");
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const std::string at = Index("sends", i);
    if (!sends[i].is_object()) Fail(at, "expected an object");
    const auto code = sends[i].find("code");
    const auto reply = sends[i].find("reply");
    if (code == sends[i].end() || reply == sends[i].end()) Fail(at, "expected \"code\" and \"reply\"");
    const std::uint32_t c = Reader::U32(*code, at + ".code");
    // The first reply for a code wins. Later ones are skipped before their reply is looked at, so
    // they are not decoded either.
    if (s.rawReplies.count(c)) continue;
    if (!reply->is_object() || !reply->contains("base64") ||
        !((*reply)["base64"].is_string() || (*reply)["base64"].is_array()))
      Fail(at + ".reply", "expected {\"base64\": ...}");
    // One text, or (as the program writes them) the text in pieces.
    const json& text = (*reply)["base64"];
    std::vector<std::uint8_t> bytes;
    // A single text is treated as a list of one piece. Each piece is decoded on its own and the
    // bytes are joined, so a piece must be valid base64 by itself. An empty array gives an empty
    // reply.
    for (std::size_t p = 0; p < (text.is_array() ? text.size() : 1); ++p) {
      const json& piece = text.is_array() ? text[p] : text;
      std::vector<std::uint8_t> part;
      if (!piece.is_string() || !QorBase64Decode(piece.get<std::string>(), part))
        Fail(at + ".reply.base64", "not base64");
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
    s.rawReplies[c] = std::move(bytes);
  }
}

// Reads the sections in an order that matters: the images before whatever may name one, and
// rawReplies before loadedModules. The capacities are checked last, on the finished lists.
void ReadScenario(const json& root, const std::filesystem::path& file, TQorSimScenario& s) {
  // The presence of "format" alone makes the file a capture; the value is checked in
  // ReadCaptureAsScenario. A plain scenario must therefore not use that key.
  if (root.is_object() && root.contains("format")) {
    ReadCaptureAsScenario(root, s);
    return;
  }
  Obj o(root, "");
  ModuleMap modules;
  if (const json* v = o.Get("drivers")) ReadDriverBasics(Array(*v, "drivers"), modules);
  Reader r(modules);

  if (const json* v = o.Get("description")) s.description = Reader::Text(*v, "description", 100000);
  U32Field(o, "driverVersion", s.driverVersion);
  BoolField(o, "reportsLength", s.reportsLength);
  if (const json* v = o.Get("throwOnCodes")) {
    const json& a = Array(*v, o.At("throwOnCodes"));
    for (std::size_t i = 0; i < a.size(); ++i) s.throwOnCodes.push_back(Reader::U32(a[i], Index(o.At("throwOnCodes"), i)));
  }
  if (const json* v = o.Get("failures")) ReadFailures(*v, s);
  if (const json* v = o.Get("rawReplies")) ReadRawReplies(*v, file, s);
  if (const json* v = o.Get("reportedCounts")) ReadReportedCounts(*v, s);

  // Reads an optional list with one record per entry. It suits the readers that take just the
  // value, its path and the Reader; drivers need the extra serviceKey result and have a loop of
  // their own.
  auto list = [&](const char* key, auto& out, auto read) {
    if (const json* v = o.Get(key)) {
      const json& a = Array(*v, key);
      for (std::size_t i = 0; i < a.size(); ++i) out.push_back(read(a[i], Index(key, i), r));
    }
  };
  if (const json* v = o.Get("drivers")) {
    const json& a = Array(*v, "drivers");
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Set to true afresh for each driver, so only an explicit false counts. The list then stores
      // the driver's index in s.drivers, not its name.
      bool serviceKey = true;
      s.drivers.push_back(ReadDriver(a[i], Index("drivers", i), r, serviceKey));
      if (!serviceKey) s.driversWithoutServiceKey.push_back(i);
    }
  }
  list("devices", s.devices, ReadDevice);
  list("dpcs", s.dpcs, ReadDpc);
  list("threads", s.threads, ReadThread);
  list("objectTypes", s.objectTypes, ReadObjectType);
  if (const json* v = o.Get("files")) {
    const json& a = Array(*v, "files");
    // A file name may fill its whole field: it then goes without terminator.
    for (std::size_t i = 0; i < a.size(); ++i)
      s.files.push_back({Reader::Text(a[i], Index("files", i), kQorNameUnits)});
  }
  if (const json* v = o.Get("processes")) ReadProcesses(*v, r, s);
  if (const json* v = o.Get("routines")) ReadRoutines(*v, r, modules, s);
  if (const json* v = o.Get("loadedModules")) ReadLoadedModules(*v, modules, s);
  if (const json* v = o.Get("betweenReadings")) ReadBetweenReadings(*v, modules, s);
  TextList(o, "hiddenFiles", s.hiddenFiles, kNameMax);
  if (const json* v = o.Get("knownDriverList")) {
    const std::wstring name = Reader::Text(*v, "knownDriverList", kNameMax);
    if (name.empty()) Fail("knownDriverList", "expected a file name");
    // Only the name is checked here; the file is not opened, so one that does not exist is not
    // noticed at this point.
    s.knownDriverList = InsideFolder(QorWideToUtf8(name), file, "knownDriverList");
  }
  o.Done();

  // A list that is exactly full passes; one more entry is a fault, because the reply has no room
  // for it.
  auto capacity = [](const std::string& key, std::size_t n, std::uint32_t cap) {
    if (n > cap) Fail(key, "more than " + std::to_string(cap) + " entries do not fit the reply");
  };
  capacity("drivers", s.drivers.size(), kQorKernelListCapacity);
  capacity("devices", s.devices.size(), kQorKernelListCapacity);
  capacity("dpcs", s.dpcs.size(), kQorKernelListCapacity);
  capacity("objectTypes", s.objectTypes.size(), kQorKernelListCapacity);
  capacity("threads", s.threads.size(), kQorThreadCapacity);
  capacity("files", s.files.size(), kQorFileCapacity);
  capacity("processes.extra", s.extraProcesses.size(), kQorKernelListCapacity);
}

// Builds texts such as "a.json: drivers[3].imageBase: expected ...". An empty where leaves out the
// middle part, for faults of the file as a whole.
std::wstring Message(const std::filesystem::path& file, const std::string& where, const std::string& what) {
  std::wstring m = file.wstring();
  if (!where.empty()) m += L": " + QorUtf8ToWide(where);
  return m + L": " + QorUtf8ToWide(what);
}

}  // namespace

// What a scenario's text may hold: a capture read as a scenario is the
// largest (about 211 MB of text at every list's capacity), so the bounds are
// a capture's (docs/scenario.md).
const TQorJsonLimits kQorScenarioLimits = {
    std::uint64_t{1} << 30,   // total: 1024 MiB of text
    32,                       // depth
    std::size_t{1} << 20,     // text: 1 MiB
    std::size_t{96} << 20,    // bytesText: 96 MiB, the largest reply in one base64 text
    4096,                     // run: blanks and brackets in a row
    256,                      // number
    std::uint64_t{16} << 20,  // values
};

// Returns true with out filled, or false with error set. The file's path is not opened as the
// scenario here: it serves messages and the folder in which named files are looked up.
bool QorParseScenario(const std::string& text, const std::filesystem::path& file, TQorSimScenario& out,
                      std::wstring& error) {
  TQorJsonBounds bounds(kQorScenarioLimits);
  // Must run before the parse, which builds the whole tree in memory: the limits on depth and
  // number of values help only if they stop the text first.
  if (!bounds.Feed(text)) {
    error = Message(file, "", bounds.error());
    return false;
  }
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    // e.byte is the 1-based offset of the character that did not fit.
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < e.byte && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    std::string what = e.what();
    // The library's message starts with its own tag and position. It is cut to the part from
    // "syntax error" on, since the position is already given in front.
    auto p = what.find("syntax error");
    if (p == std::string::npos) p = what.find("parse error");
    error = Message(file, "line " + std::to_string(line) + ", column " + std::to_string(column),
                    p == std::string::npos ? what : what.substr(p));
    return false;
  }
  try {
    // Filled apart from out, so a fault halfway through leaves the caller's scenario as it was.
    TQorSimScenario s;
    s.file = file;
    ReadScenario(root, file, s);
    out = std::move(s);
    return true;
  } catch (const ScenarioFault& f) {
    error = Message(file, f.where, f.what);
  } catch (const json::exception& e) {
    error = Message(file, "", e.what());
  }
  return false;
}

// Chains up to three stream buffers: the file, the inflater if the file is compressed, and the
// bounds check. The text collected at the end goes to QorParseScenario, which applies the same
// limits again because it can also be called on its own.
bool QorLoadScenario(const std::filesystem::path& file, TQorSimScenario& out, std::wstring& error) {
  // Binary mode keeps the bytes as they are; text mode on Windows would alter line ends and damage
  // compressed data.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = Message(file, "", "cannot open the scenario file");
    return false;
  }
  // Through the bounds as it is read (and inflated): a crafted file stops
  // at the first bound it crosses, never read whole.
  std::optional<TQorGunzipBuffer> inflated;
  std::streambuf* source = in.rdbuf();
  // 0x1F is the first byte of a gzip file and cannot begin a JSON text. peek leaves it in the
  // buffer, so the inflater still sees the whole header.
  if (in.peek() == 0x1F) {
    // A capture as the program writes it, compressed.
    inflated.emplace(*in.rdbuf());
    source = &*inflated;
  }
  // Holds on to the source buffer, so it is declared after the file and the inflater and is
  // destroyed before them.
  TQorBoundedJsonBuffer bounded(*source, kQorScenarioLimits);
  std::ostringstream text;
  try {
    text << &bounded;
  } catch (const std::bad_alloc&) {
    error = Message(file, "", "not enough memory to read the scenario file");
    return false;
  }
  // Must come before the check on the inflater: a stop at a bound also leaves the compressed data
  // unfinished, and the message would then blame the wrong thing.
  if (!bounded.error().empty()) {
    error = Message(file, "", bounded.error());
    return false;
  }
  // Without this check, a compressed file cut short would go on to the parser and be reported as a
  // JSON error at some line and column.
  if (inflated && !inflated->complete()) {
    error = Message(file, "", inflated->error().empty() ? "the compressed data ends before its end" : inflated->error());
    return false;
  }
  if (in.bad()) {
    error = Message(file, "", "cannot read the scenario file");
    return false;
  }
  return QorParseScenario(text.str(), file, out, error);
}
