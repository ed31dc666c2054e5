#include "qorScanCompare.h"

#include <algorithm>
#include <map>
#include <set>

#include "qorToolIo.h"

using nlohmann::json;

namespace {

// Facts of the moment: they differ between any two boots of one machine
// (the memory scan's bytes hold addresses too).
bool Momentary(const std::string& key) {
  static const std::set<std::string> keys = {"objectAddress", "processId", "imageBase", "address", "driverObject",
                                             "threads", "memoryBytes", "fileBytes", "startTime", "parentId"};
  return keys.count(key) != 0;
}

// Facts about a name rather than names: compared, but not part of the identity.
bool Detail(const std::string& key) {
  static const std::set<std::string> keys = {"product", "company", "description", "fileExists", "signature",
                                             "severe", "counted", "targetSignature", "targetSigned",
                                             "commandLine", "commandLineCut", "parentName", "user"};
  return keys.count(key) != 0;
}

// An address as the lists write it: "0x...", "[] 0x...".
bool IsAddress(const std::string& text) {
  return text.rfind("0x", 0) == 0 || text.rfind("[] 0x", 0) == 0;
}

// The names of a value, in one text that does not depend on the order of
// object fields or array entries.
std::string Names(const json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    return IsAddress(s) ? std::string() : s;
  }
  if (v.is_object()) {
    std::string out;
    for (const auto& [key, value] : v.items()) {
      if (Momentary(key) || Detail(key)) continue;
      const std::string names = Names(value);
      if (names.empty()) continue;
      out += key + "=" + names + ";";
    }
    return out.empty() ? out : "{" + out + "}";
  }
  if (v.is_array()) {
    std::vector<std::string> parts;
    for (const json& e : v) {
      std::string names = Names(e);
      if (!names.empty()) parts.push_back(std::move(names));
    }
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const std::string& p : parts) out += p + ",";
    return out.empty() ? out : "[" + out + "]";
  }
  return {};  // numbers and flags are counts and facts, not names
}

json Stable(const json& v) {
  if (v.is_object()) {
    json out = json::object();
    for (const auto& [key, value] : v.items())
      if (!Momentary(key)) out[key] = Stable(value);
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& e : v) out.push_back(Stable(e));
    return out;
  }
  if (v.is_string() && IsAddress(v.get_ref<const std::string&>())) return json();
  return v;
}

// The names of a finding in a readable order: the fields that name it first.
void Collect(const json& v, const std::string& key, std::vector<std::pair<int, std::string>>& out) {
  static const std::vector<std::string> first = {"snapshotName", "fileName", "name", "path", "serviceName",
                                                 "objectName", "list", "kernelPath", "usermodeFile"};
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || IsAddress(s)) return;
    const auto at = std::find(first.begin(), first.end(), key);
    out.emplace_back(at == first.end() ? static_cast<int>(first.size()) : static_cast<int>(at - first.begin()), s);
  } else if (v.is_object()) {
    for (const auto& [k, value] : v.items())
      if (!Momentary(k) && !Detail(k) && k != "kind" && k != "letter" && k != "recordedName") Collect(value, k, out);
  } else if (v.is_array()) {
    for (const json& e : v) Collect(e, key, out);
  }
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

const TQorCsvList* ListOf(const TQorScanOutput& scan, const std::string& name) {
  const auto it = scan.lists.find(name);
  return it == scan.lists.end() ? nullptr : &it->second;
}

std::string ListFile(const TQorScanOutput& scan, const std::string& name) {
  return scan.listsFolder.empty() ? scan.findingsFile + " (the replayed " + name + ".csv)"
                                  : scan.listsFolder + "/" + name + ".csv";
}

// Rows by their key; the first row of each key counts.
bool Keyed(const TQorScanOutput& scan, const TQorListSpec& spec, std::map<std::vector<std::string>, std::size_t>& rows,
           std::vector<int>& keyColumns, std::string& error, bool* imageNamed = nullptr) {
  const TQorCsvList* list = ListOf(scan, spec.list);
  if (!list || list->rows.empty()) return true;
  if (std::string(spec.list) == "processes") {
    const TQorProcessNamer namer(*list);
    if (!namer.Usable()) {
      error = ListFile(scan, spec.list) + ": no column \"Filepath (OBJ)\" nor \"Usermode file\"";
      return false;
    }
    for (std::size_t r = 0; r < list->rows.size(); ++r) {
      bool byImage = false;
      rows.emplace(std::vector<std::string>{namer.Key(list->rows[r], &byImage)}, r);
      if (byImage && imageNamed) *imageNamed = true;
    }
    return true;
  }
  keyColumns.clear();
  for (const char* column : spec.key) {
    const int at = list->Column(column);
    if (at < 0) {
      error = ListFile(scan, spec.list) + ": no column \"" + column + "\"";
      return false;
    }
    keyColumns.push_back(at);
  }
  for (std::size_t r = 0; r < list->rows.size(); ++r) {
    std::vector<std::string> key;
    for (const int c : keyColumns) key.push_back(list->rows[r][static_cast<std::size_t>(c)]);
    rows.emplace(std::move(key), r);
  }
  return true;
}

std::string VerdictText(const json& findings) {
  const auto it = findings.find("verdict");
  return it != findings.end() && it->is_string() ? it->get<std::string>() : std::string("none");
}

// A scan's kernelNotReadReason where it says the kernel's lists were not
// read; empty otherwise. The text comes from the file: at most 64 characters
// of it are kept.
std::string KernelNotRead(const json& findings) {
  const auto read = findings.find("kernelListsRead");
  if (read == findings.end() || !read->is_boolean() || read->get<bool>()) return std::string();
  const auto reason = findings.find("kernelNotReadReason");
  std::string text = reason != findings.end() && reason->is_string() ? reason->get<std::string>() : "unknown";
  if (text.size() > 64) text.resize(64);
  return text;
}

}  // namespace

TQorProcessNamer::TQorProcessNamer(const TQorCsvList& list)
    : kernelPath_(list.Column("Filepath (OBJ)")),
      usermodeFile_(list.Column("Usermode file")),
      snapshotName_(list.Column("Filename (TOOLHELP)")),
      processId_(list.Column("PID")),
      startTime_(list.Column("Started (UTC)")) {}

bool TQorProcessNamer::Usable() const { return kernelPath_ >= 0 || usermodeFile_ >= 0; }

std::string TQorProcessNamer::Image(const std::vector<std::string>& row) const {
  const auto cell = [&row](int at) -> const std::string& {
    static const std::string empty;
    return at < 0 || static_cast<std::size_t>(at) >= row.size() ? empty : row[static_cast<std::size_t>(at)];
  };
  if (!cell(kernelPath_).empty()) return cell(kernelPath_);
  if (!cell(usermodeFile_).empty()) return cell(usermodeFile_);
  return cell(snapshotName_);
}

std::string TQorProcessNamer::Key(const std::vector<std::string>& row, bool* byImage) const {
  const auto cell = [&row](int at) -> const std::string& {
    static const std::string empty;
    return at < 0 || static_cast<std::size_t>(at) >= row.size() ? empty : row[static_cast<std::size_t>(at)];
  };
  if (byImage) *byImage = false;
  if (kernelPath_ >= 0 && !cell(kernelPath_).empty()) return cell(kernelPath_);
  if (byImage) *byImage = true;
  const std::string image = Image(row);
  // A process is its id and its start time together: an id is reused once
  // its process has ended, and two processes may start within one tick of
  // the clock.
  if (!cell(startTime_).empty() && !cell(processId_).empty())
    return image + " (started " + cell(startTime_) + ", process id " + cell(processId_) + ")";
  if (!cell(startTime_).empty()) return image + " (started " + cell(startTime_) + ")";
  if (!cell(processId_).empty()) return image + " (process id " + cell(processId_) + ")";
  return image;
}

std::string QorScanMode(const json& findings) {
  const auto read = findings.find("kernelListsRead");
  if (read != findings.end() && read->is_boolean() && !read->get<bool>()) return "without driver";
  if (QorJsonText(findings, "scanMode") == "usermode") return "without driver";
  return "complete";
}

TQorScanCoverage QorScanCoverageOf(const json& findings) {
  TQorScanCoverage c;
  c.mode = QorScanMode(findings);
  const auto read = findings.find("kernelListsRead");
  if (read != findings.end() && read->is_boolean()) c.kernelListsRead = read->get<bool>() ? 1 : 0;
  c.kernelNotReadReason = KernelNotRead(findings);
  const auto memory = findings.find("memoryScan");
  if (memory != findings.end() && memory->is_object()) {
    // Counts as the scan writes them; anything else (or beyond a million
    // million) is not a count and is left unsaid.
    const auto count = [](const json& v, long long& out) {
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 1000000000000ull) return false;
      out = static_cast<long long>(v.get<std::uint64_t>());
      return true;
    };
    const auto ran = memory->find("ran");
    if (ran != memory->end() && ran->is_boolean()) c.memoryScanRan = ran->get<bool>() ? 1 : 0;
    const auto scanned = memory->find("processesScanned");
    if (scanned != memory->end()) count(*scanned, c.memoryProcessesRead);
    const auto notRead = memory->find("processesNotRead");
    if (notRead != memory->end() && notRead->is_object()) {
      long long sum = 0;
      bool all = true;
      for (const auto& [reason, n] : notRead->items()) {
        long long v = 0;
        if (!count(n, v)) {
          all = false;
          break;
        }
        sum += v;
      }
      if (all) c.memoryProcessesNotRead = sum;
    }
  }
  return c;
}

std::string QorFindingKey(const json& finding) {
  return QorJsonText(finding, "kind") + "\x1f" + QorJsonText(finding, "letter") + "\x1f" + Names(finding);
}

json QorFindingStable(const json& finding) { return Stable(finding); }

bool QorFindingSevere(const json& finding) {
  const auto it = finding.find("severe");
  return it != finding.end() && it->is_boolean() && it->get<bool>();
}

std::string QorFindingSummary(const json& finding) {
  std::vector<std::pair<int, std::string>> names;
  Collect(finding, "", names);
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "[" + QorJsonText(finding, "letter") + "] " + QorJsonText(finding, "kind");
  std::set<std::string> seen;
  const char* separator = ": ";
  for (const auto& [rank, name] : names) {
    if (!seen.insert(name).second) continue;
    out += separator + name;
    separator = ", ";
  }
  if (names.empty()) {
    // A finding that carries no name (an unlinked process) is told by the
    // facts of the moment instead.
    for (const auto& [key, value] : finding.items()) {
      if (!Momentary(key) || value.is_structured()) continue;
      out += separator + key + " " + (value.is_string() ? value.get<std::string>() : value.dump());
      separator = ", ";
    }
  }
  return out;
}

const std::vector<TQorListSpec>& QorCompareListSpecs() {
  static const std::vector<TQorListSpec> specs = {
      {"drivers",
       {"Driver file", "Full path (AUX)"},
       {"Company (FILE)", "Product (FILE)", "Description (FILE)", "Signature", "Notes"}},
      {"processes", {"Filepath (OBJ)"}, {"Company (FILE)", "Product (FILE)", "Description (FILE)", "Notes"}},
      {"devices", {"Object name (OBJ)", "Driver file"}, {"Notes"}},
      {"objecttypes", {"Object name (OBJ)"}, {"Notes", "Responsible"}},
      {"routines", {"Routine name"}, {"Module", "Notes", "Responsible"}},
  };
  return specs;
}

int TQorComparison::ExitCode() const {
  int code = 0;
  for (const json& f : findings.added) code = std::max(code, QorFindingSevere(f) ? 2 : 1);
  for (const auto& [before, after] : findings.changed)
    if (QorFindingSevere(after) && !QorFindingSevere(before)) code = 2;
  return code;
}

bool QorSameMachine(const TQorScanOutput& before, const TQorScanOutput& after, std::string& why) {
  if (!before.machineName.empty() && !after.machineName.empty() && before.machineName != after.machineName) {
    why = "the computer names differ (" + Quote(before.machineName) + ", " + Quote(after.machineName) + ")";
    return false;
  }
  const auto systemOf = [](const TQorScanOutput& s) -> const json* {
    const auto it = s.findings.find("system");
    return it != s.findings.end() && it->is_object() ? &*it : nullptr;
  };
  const json* a = systemOf(before);
  const json* b = systemOf(after);
  if (!a || !b) return true;  // an analysis that did not run tells nothing
  std::string differ;
  for (const char* key : {"cpuVendor", "cpuName", "processorType", "processorLevel", "numberOfProcessors",
                          "totalPhysicalMemory", "windowsDir"}) {
    const json va = a->contains(key) ? (*a)[key] : json();
    const json vb = b->contains(key) ? (*b)[key] : json();
    if (va != vb) differ += std::string(differ.empty() ? "" : ", ") + "system." + key + " (" + va.dump() + ", " + vb.dump() + ")";
  }
  if (differ.empty()) return true;
  why = "the systems differ: " + differ;
  return false;
}

bool QorCompareScans(const TQorScanOutput& before, const TQorScanOutput& after, TQorComparison& out,
                     std::string& error) {
  TQorComparison c;
  c.oldSource = before.findingsFile;
  c.newSource = after.findingsFile;
  c.oldScanTime = QorJsonText(before.findings, "scanTime");
  c.newScanTime = QorJsonText(after.findings, "scanTime");
  c.oldVerdict = VerdictText(before.findings);
  c.newVerdict = VerdictText(after.findings);
  c.oldKernelNotRead = KernelNotRead(before.findings);
  c.newKernelNotRead = KernelNotRead(after.findings);
  c.oldMode = QorScanMode(before.findings);
  c.newMode = QorScanMode(after.findings);

  // Findings: matched by key, as many times as each side holds it.
  std::map<std::string, std::vector<const json*>> olds;
  for (const json& f : before.findings["findings"]) olds[QorFindingKey(f)].push_back(&f);
  std::map<std::string, std::size_t> used;
  for (const json& f : after.findings["findings"]) {
    const std::string key = QorFindingKey(f);
    const auto it = olds.find(key);
    std::size_t& n = used[key];
    if (it == olds.end() || n >= it->second.size()) {
      c.findings.added.push_back(f);
      continue;
    }
    const json& was = *it->second[n++];
    if (Stable(was) != Stable(f)) c.findings.changed.emplace_back(was, f);
  }
  for (const auto& [key, list] : olds) {
    const std::size_t n = used.count(key) ? used[key] : 0;
    for (std::size_t i = n; i < list.size(); ++i) c.findings.gone.push_back(*list[i]);
  }

  for (const TQorListSpec& spec : QorCompareListSpecs()) {
    std::map<std::vector<std::string>, std::size_t> a, b;
    std::vector<int> keyA, keyB;
    bool imageNamed = false;
    if (!Keyed(before, spec, a, keyA, error, &imageNamed) || !Keyed(after, spec, b, keyB, error, &imageNamed))
      return false;
    TQorListDiff d;
    d.list = spec.list;
    if (imageNamed)
      d.keyColumns.push_back("Image path");
    else
      for (const char* k : spec.key) d.keyColumns.push_back(k);
    const TQorCsvList* la = ListOf(before, spec.list);
    const TQorCsvList* lb = ListOf(after, spec.list);
    for (const auto& [key, row] : b) {
      const auto it = a.find(key);
      if (it == a.end()) {
        d.added.push_back(key);
        continue;
      }
      TQorRowChange change{key, {}};
      for (const char* fact : spec.facts) {
        const int ca = la->Column(fact), cb = lb->Column(fact);
        if (ca < 0 || cb < 0) continue;
        const std::string& va = la->rows[it->second][static_cast<std::size_t>(ca)];
        const std::string& vb = lb->rows[row][static_cast<std::size_t>(cb)];
        if (va != vb) change.fields.push_back({fact, va, vb});
      }
      if (!change.fields.empty()) d.changed.push_back(std::move(change));
    }
    for (const auto& [key, row] : a)
      if (!b.count(key)) d.gone.push_back(key);
    c.lists.push_back(std::move(d));
  }
  out = std::move(c);
  return true;
}

namespace {

std::string KeyText(const std::vector<std::string>& key) {
  std::string out;
  for (const std::string& k : key) out += (out.empty() ? "" : "  ") + k;
  return out;
}

// The top-level fields in which two findings differ.
std::string ChangedFields(const json& before, const json& after) {
  const json a = Stable(before), b = Stable(after);
  std::set<std::string> keys;
  for (const auto& [k, v] : a.items()) keys.insert(k);
  for (const auto& [k, v] : b.items()) keys.insert(k);
  std::string out;
  for (const std::string& k : keys)
    if (!a.contains(k) || !b.contains(k) || a[k] != b[k]) out += (out.empty() ? "" : ", ") + k;
  return out;
}

std::string Dump(const json& j, int indent = -1) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

// The line that says the two scans were made in different modes; empty when
// they were not.
std::string ModeNote(const TQorComparison& c) {
  if (c.oldMode.empty() || c.newMode.empty() || c.oldMode == c.newMode) return std::string();
  const auto what = [](const std::string& mode) {
    return mode == "complete" ? std::string("a complete scan") : std::string("a scan ") + mode;
  };
  return "The two scans differ in mode: the old one is " + what(c.oldMode) + ", the new one " + what(c.newMode) +
         ". What only the complete scan can see shows as new or gone without having changed on the machine.";
}

// The line that warns about a scan that did not read the kernel's lists.
std::string KernelNote(const char* which, const std::string& reason) {
  return std::string("The ") + which + " scan did not read the kernel's lists (" + reason +
         "): what it lacks of them is not gone from the machine.";
}

}  // namespace

std::string QorComparisonText(const TQorComparison& c) {
  // Every text from the scans goes to a terminal: no control character of
  // theirs (a line end neither) reaches it as it is.
  const auto T = [](const std::string& s) { return QorTerminalText(s); };
  std::string t;
  const auto put = [&t](const auto&... parts) { ((t += parts), ...); };
  const auto n = [](std::size_t v) { return std::to_string(v); };
  put("Old: ", T(c.oldSource), " (scanned ", T(c.oldScanTime), ", verdict ", T(c.oldVerdict), ")\n");
  put("New: ", T(c.newSource), " (scanned ", T(c.newScanTime), ", verdict ", T(c.newVerdict), ")\n");
  if (!ModeNote(c).empty()) put(T(ModeNote(c)), "\n");
  if (!c.oldKernelNotRead.empty()) put(T(KernelNote("old", c.oldKernelNotRead)), "\n");
  if (!c.newKernelNotRead.empty()) put(T(KernelNote("new", c.newKernelNotRead)), "\n");
  put("Findings: ", n(c.findings.added.size()), " new, ", n(c.findings.gone.size()), " gone, ",
      n(c.findings.changed.size()), " changed\n");
  for (const json& f : c.findings.added)
    put("  new      ", T(QorFindingSummary(f)), QorFindingSevere(f) ? " (severe)" : "", "\n");
  for (const json& f : c.findings.gone) put("  gone     ", T(QorFindingSummary(f)), "\n");
  for (const auto& [a, b] : c.findings.changed)
    put("  changed  ", T(QorFindingSummary(b)), " (", T(ChangedFields(a, b)), ")\n");
  for (const TQorListDiff& d : c.lists) {
    put(T(d.list), ": ", n(d.added.size()), " new, ", n(d.gone.size()), " gone, ", n(d.changed.size()), " changed\n");
    for (const auto& k : d.added) put("  new      ", T(KeyText(k)), "\n");
    for (const auto& k : d.gone) put("  gone     ", T(KeyText(k)), "\n");
    for (const TQorRowChange& ch : d.changed) {
      put("  changed  ", T(KeyText(ch.key)), ":");
      for (const TQorFieldChange& f : ch.fields) put(" ", T(f.field), " \"", T(f.before), "\" -> \"", T(f.after), "\";");
      put("\n");
    }
  }
  return t;
}

std::string QorComparisonJson(const TQorComparison& c) {
  json j;
  const auto reason = [](const std::string& r) { return r.empty() ? json() : json(r); };
  j["old"] = {{"source", c.oldSource}, {"scanTime", c.oldScanTime}, {"verdict", c.oldVerdict},
              {"kernelNotReadReason", reason(c.oldKernelNotRead)}, {"mode", c.oldMode}};
  j["new"] = {{"source", c.newSource}, {"scanTime", c.newScanTime}, {"verdict", c.newVerdict},
              {"kernelNotReadReason", reason(c.newKernelNotRead)}, {"mode", c.newMode}};
  j["exitCode"] = c.ExitCode();
  json changed = json::array();
  for (const auto& [a, b] : c.findings.changed) changed.push_back({{"old", a}, {"new", b}});
  j["findings"] = {{"new", c.findings.added}, {"gone", c.findings.gone}, {"changed", changed}};
  json lists = json::object();
  for (const TQorListDiff& d : c.lists) {
    json rows = json::array();
    for (const TQorRowChange& ch : d.changed) {
      json fields = json::array();
      for (const TQorFieldChange& f : ch.fields) fields.push_back({{"field", f.field}, {"old", f.before}, {"new", f.after}});
      rows.push_back({{"key", ch.key}, {"fields", fields}});
    }
    lists[d.list] = {{"keyColumns", d.keyColumns}, {"new", d.added}, {"gone", d.gone}, {"changed", rows}};
  }
  j["lists"] = lists;
  return Dump(j, 2) + "\n";
}

std::string QorHtmlEscapeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string QorComparisonHtml(const TQorComparison& c) {
  const auto e = [](const std::string& s) { return QorHtmlEscapeUtf8(s); };
  std::string h =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Kelvaro: what changed</title>\n"
      "<style>body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse;margin-bottom:1em}"
      "td,th{border:1px solid #bbb;padding:2px 6px;text-align:left;vertical-align:top}.new{color:#a00}"
      ".gone{color:#555}</style></head><body>\n<h1>What changed between two scans</h1>\n";
  h += "<p>Old: " + e(c.oldSource) + " (scanned " + e(c.oldScanTime) + ", verdict " + e(c.oldVerdict) + ")<br>\n";
  h += "New: " + e(c.newSource) + " (scanned " + e(c.newScanTime) + ", verdict " + e(c.newVerdict) + ")</p>\n";
  if (!ModeNote(c).empty()) h += "<p>" + e(ModeNote(c)) + "</p>\n";
  if (!c.oldKernelNotRead.empty()) h += "<p>" + e(KernelNote("old", c.oldKernelNotRead)) + "</p>\n";
  if (!c.newKernelNotRead.empty()) h += "<p>" + e(KernelNote("new", c.newKernelNotRead)) + "</p>\n";
  h += "<h2>Findings</h2>\n<table><tr><th>Change</th><th>Letter</th><th>Kind</th><th>Names</th><th>Severe</th></tr>\n";
  const auto findingRow = [&](const char* change, const json& f, const std::string& extra) {
    std::string names = QorFindingSummary(f);
    const std::size_t colon = names.find(": ");
    names = colon == std::string::npos ? std::string() : names.substr(colon + 2);
    h += std::string("<tr class=\"") + change + "\"><td>" + change + "</td><td>" + e(QorJsonText(f, "letter")) +
         "</td><td>" + e(QorJsonText(f, "kind")) + "</td><td>" + e(names) + extra + "</td><td>" +
         (QorFindingSevere(f) ? "yes" : "no") + "</td></tr>\n";
  };
  for (const json& f : c.findings.added) findingRow("new", f, "");
  for (const json& f : c.findings.gone) findingRow("gone", f, "");
  for (const auto& [a, b] : c.findings.changed) findingRow("changed", b, " (" + e(ChangedFields(a, b)) + ")");
  h += "</table>\n";
  for (const TQorListDiff& d : c.lists) {
    h += "<h2>" + e(d.list) + "</h2>\n<table><tr><th>Change</th>";
    for (const std::string& k : d.keyColumns) h += "<th>" + e(k) + "</th>";
    h += "<th>What changed</th></tr>\n";
    const auto row = [&](const char* change, const std::vector<std::string>& key, const std::string& what) {
      h += std::string("<tr class=\"") + change + "\"><td>" + change + "</td>";
      for (const std::string& k : key) h += "<td>" + e(k) + "</td>";
      h += "<td>" + what + "</td></tr>\n";
    };
    for (const auto& k : d.added) row("new", k, "");
    for (const auto& k : d.gone) row("gone", k, "");
    for (const TQorRowChange& ch : d.changed) {
      std::string what;
      for (const TQorFieldChange& f : ch.fields)
        what += e(f.field) + ": " + e(f.before) + " &rarr; " + e(f.after) + "<br>";
      row("changed", ch.key, what);
    }
    h += "</table>\n";
  }
  h += "</body></html>\n";
  return h;
}
