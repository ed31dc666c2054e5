// The registry of finding kinds, and the documents that restate it: the
// schema of the findings' JSON and the glossary's table of headings.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qorFindingKinds.h"
#include "qorNotesText.h"
#include "qorUtf8Text.h"

namespace {

using json = nlohmann::json;

const std::filesystem::path kDocs = std::filesystem::path(KELVARO_SOURCE_DIR) / "docs";

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Utf8(const wchar_t* text) { return text ? QorWideToUtf8(text) : std::string(); }

// The bold title of a report heading: "<b>Title</b><br>..." gives "Title".
std::string Title(const wchar_t* heading) {
  const std::string html = Utf8(heading);
  const std::size_t begin = html.find("<b>"), end = html.find("</b>");
  return begin == std::string::npos || end == std::string::npos ? std::string() : html.substr(begin + 3, end - begin - 3);
}

// What the documents say of a JSON kind: its letters and its severity
// ("yes", "no" or "conditional"; "mixed" where the letters differ).
struct TDocumented {
  std::set<std::string> letters;
  std::string severe;
  std::string title;  // the glossary only
};

std::string SeverityWord(TQorSeverityRule rule) {
  switch (rule) {
    case TQorSeverityRule::Always: return "yes";
    case TQorSeverityRule::Never: return "no";
    default: return "conditional";
  }
}

// The registry's view of each JSON kind.
std::map<std::string, TDocumented> Registered() {
  std::map<std::string, TDocumented> kinds;
  for (const TQorKindEntry& e : QorFindingKinds()) {
    if (!e.finding) continue;
    TDocumented& d = kinds[Utf8(e.jsonKind)];
    d.letters.insert(std::string(1, static_cast<char>(e.letter)));
    const std::string word = SeverityWord(e.severity);
    d.severe = d.severe.empty() || d.severe == word ? word : "mixed";
  }
  return kinds;
}

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t at = 1;
  while (at < line.size()) {
    const std::size_t bar = line.find('|', at);
    if (bar == std::string::npos) break;
    std::string cell = line.substr(at, bar - at);
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    cells.push_back(cell);
    at = bar + 1;
  }
  return cells;
}

}  // namespace

// The letters as they always were (and Y, which implanted code has had since
// format version 6): a change here changes every list, report and JSON.
TEST(FindingKinds, LettersOfEachKind) {
  const std::map<TQorFindingKind, std::wstring> expected = {
      {TQorFindingKind::Process, L"PNUIC"},
      {TQorFindingKind::SystemRoutines, L"SR"},
      {TQorFindingKind::DispatchHijack, L"EV"},
      {TQorFindingKind::ObjectTypes, L"O"},
      {TQorFindingKind::OutsideModules, L"X"},
      {TQorFindingKind::HiddenDriverObject, L"D"},
      {TQorFindingKind::UnlistedDriver, L"M"},
      {TQorFindingKind::NoServiceKey, L"K"},
      {TQorFindingKind::UnlinkedProcess, L"T"},
      {TQorFindingKind::HiddenFile, L"F"},
      {TQorFindingKind::KnownMaliciousDriver, L"L"},
      {TQorFindingKind::KnownVulnerableDriver, L"W"},
      {TQorFindingKind::HiddenFromView, L"H"},
      {TQorFindingKind::PatchedExport, L"J"},
      {TQorFindingKind::RedirectedImport, L"A"},
      {TQorFindingKind::ImplantedCode, L"Y"},
      {TQorFindingKind::ImageDiffersFromFile, L"G"},
      {TQorFindingKind::LoaderListDisagrees, L"B"},
  };
  std::map<TQorFindingKind, std::wstring> registered;
  for (const TQorKindEntry& e : QorFindingKinds()) registered[e.kind] += e.letter;
  EXPECT_EQ(registered, expected);
  // The kinds follow each other in the report's order, each kind's letters together.
  int last = -1;
  for (const TQorKindEntry& e : QorFindingKinds()) {
    EXPECT_GE(static_cast<int>(e.kind), last);
    last = static_cast<int>(e.kind);
  }
}

TEST(FindingKinds, LettersAreUniqueWithinEachList) {
  for (unsigned bit = 0; bit < 16; ++bit) {
    std::set<wchar_t> seen;
    for (const TQorKindEntry& e : QorFindingKinds()) {
      if (!(e.lists & (1u << bit))) continue;
      EXPECT_TRUE(seen.insert(e.letter).second) << "list bit " << bit << " letter " << static_cast<char>(e.letter);
    }
  }
  // The sentences are looked up by the letter alone: a letter with one is
  // no other entry's letter.
  std::map<wchar_t, int> withSentence;
  for (const TQorKindEntry& e : QorFindingKinds()) ++withSentence[e.letter];
  for (const TQorKindEntry& e : QorFindingKinds()) {
    if (!e.sentence) continue;
    EXPECT_EQ(withSentence[e.letter], 1) << static_cast<char>(e.letter);
  }
  // Every entry marks a list; every finding has a name, a heading and a
  // title in it.
  for (const TQorKindEntry& e : QorFindingKinds()) {
    SCOPED_TRACE(std::string(1, static_cast<char>(e.letter)));
    EXPECT_NE(e.lists, 0u);
    if (!e.finding) continue;
    EXPECT_FALSE(Utf8(e.jsonKind).empty());
    EXPECT_FALSE(Title(e.heading).empty());
  }
}

// The lists show the registry's sentences; the dispatch victim keeps V and
// implanted code, which no list's "Notes" carries, shows nothing.
TEST(FindingKinds, NotesSentencesComeFromTheRegistry) {
  EXPECT_EQ(NotesToText(L"EV"), L"This module is overwriting dispatch entry points of other drivers. "
                                L"The entry points of this driver have been overwritten. ");
  EXPECT_EQ(NotesToText(L"YJAGH"), L"");
  EXPECT_EQ(kQorLetterDispatchVictim, L'V');
  EXPECT_EQ(kQorLetterImplantedCode, L'Y');
}

TEST(FindingKinds, SchemaNamesTheRegisteredKindsAndLetters) {
  const json schema = json::parse(ReadText(kDocs / "findings.schema.json"));
  const json& finding = schema["$defs"]["finding"];
  std::map<std::string, TDocumented> documented;
  for (const json& variant : finding["oneOf"]) {
    const json& p = variant["properties"];
    TDocumented& d = documented[p["kind"]["const"].get<std::string>()];
    if (p["letter"].contains("const"))
      d.letters.insert(p["letter"]["const"].get<std::string>());
    else
      for (const json& l : p["letter"]["enum"]) d.letters.insert(l.get<std::string>());
    const json& severe = p["severe"];
    d.severe = severe.is_boolean() ? "mixed"
               : severe.contains("const") ? (severe["const"].get<bool>() ? "yes" : "no")
                                          : "conditional";
  }
  std::map<std::string, TDocumented> registered = Registered();
  ASSERT_EQ(documented.size(), registered.size());
  for (const auto& [kind, d] : registered) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(documented.count(kind), 1u);
    EXPECT_EQ(documented[kind].letters, d.letters);
    EXPECT_EQ(documented[kind].severe, d.severe);
  }
  // The lists of all kinds and all letters.
  std::set<std::string> kinds, letters;
  for (const json& k : finding["properties"]["kind"]["enum"]) kinds.insert(k.get<std::string>());
  for (const json& l : finding["properties"]["letter"]["enum"]) letters.insert(l.get<std::string>());
  std::set<std::string> registeredKinds, registeredLetters;
  for (const auto& [kind, d] : registered) {
    registeredKinds.insert(kind);
    registeredLetters.insert(d.letters.begin(), d.letters.end());
  }
  EXPECT_EQ(kinds, registeredKinds);
  EXPECT_EQ(letters, registeredLetters);
  EXPECT_EQ(schema["$id"], "https://kelvaro.invalid/schemas/findings-7.json");
  EXPECT_EQ(schema["properties"]["formatVersion"]["const"], 7);
}

// The glossary's table: one row per heading, with its letters, its JSON
// kind and whether it is severe ("yes", "no" or the condition).
TEST(FindingKinds, GlossaryTableFollowsTheRegistry) {
  std::istringstream glossary(ReadText(kDocs / "glossary.md"));
  std::map<std::string, TDocumented> rows;  // by heading title
  std::string line;
  while (std::getline(glossary, line)) {
    if (line.rfind("| \"", 0) != 0) continue;
    const std::vector<std::string> cells = Cells(line);
    if (cells.size() != 5 || cells[2].size() < 3 || cells[2].front() != '`') continue;
    TDocumented d;
    d.title = cells[0].substr(1, cells[0].size() - 2);
    // "S, R (routines)": the letters before the parenthesis.
    std::istringstream letters(cells[1].substr(0, cells[1].find(" (")));
    std::string letter;
    while (std::getline(letters, letter, ',')) d.letters.insert(letter.substr(letter.find_first_not_of(' ')));
    d.severe = cells[3] == "yes" || cells[3] == "no" ? cells[3] : "conditional";
    rows[cells[2].substr(1, cells[2].size() - 2) + "/" + d.title] = d;
  }
  std::map<std::string, TDocumented> registered;  // by kind and heading title
  for (const TQorKindEntry& e : QorFindingKinds()) {
    if (!e.finding) continue;
    TDocumented& d = registered[Utf8(e.jsonKind) + "/" + Title(e.heading)];
    d.title = Title(e.heading);
    d.letters.insert(std::string(1, static_cast<char>(e.letter)));
    d.severe = SeverityWord(e.severity);
  }
  ASSERT_EQ(rows.size(), registered.size());
  for (const auto& [key, d] : registered) {
    SCOPED_TRACE(key);
    ASSERT_EQ(rows.count(key), 1u);
    EXPECT_EQ(rows[key].letters, d.letters);
    EXPECT_EQ(rows[key].severe, d.severe);
  }
}

// One naming of the lists: each TQorMarkedList is one bit of an entry's or
// an item's set of lists, and the registry names no other bits.
TEST(FindingKinds, ListBitsAreOnePerList) {
  const struct {
    TQorMarkedList list;
    unsigned bit;
  } cases[] = {
      {TQorMarkedList::Processes, 1u},   {TQorMarkedList::Routines, 2u},  {TQorMarkedList::Drivers, 4u},
      {TQorMarkedList::ObjectTypes, 8u}, {TQorMarkedList::Devices, 16u},  {TQorMarkedList::DPCs, 32u},
      {TQorMarkedList::Threads, 64u},    {TQorMarkedList::Files, 128u},   {TQorMarkedList::MemoryFindings, 256u},
  };
  ASSERT_EQ(std::size(cases), kQorMarkedLists);
  for (const auto& c : cases) {
    EXPECT_EQ(QorListBit(c.list), c.bit) << c.bit;
    EXPECT_TRUE(QorListsHold(c.bit | 1024u, c.list)) << c.bit;
    EXPECT_FALSE(QorListsHold(~c.bit, c.list)) << c.bit;
  }
  EXPECT_EQ(kQorListDrivers | kQorListObjectTypes | kQorListDevices | kQorListDpcs, 60u);
  EXPECT_EQ(kQorListThreads | kQorListFiles | kQorListMemoryFindings, 448u);
  for (const TQorKindEntry& e : QorFindingKinds()) {
    unsigned named = 0;
    for (const auto& c : cases)
      if (QorListsHold(e.lists, c.list)) named |= c.bit;
    EXPECT_EQ(named, e.lists) << static_cast<char>(e.letter);
  }
}
