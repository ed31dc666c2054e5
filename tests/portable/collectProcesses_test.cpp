#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qorCollectProcesses.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorSimEncode.h"
#include "qorStrings.h"

namespace {

const std::wstring kWinDir = L"C:\\Windows";
const std::wstring kSysDir = L"C:\\Windows\\system32";

// User mode as a table: kernel paths "\??\c:\..." and "\SystemRoot\..."
// become lower-case DOS paths, version texts and existing files are listed.
class TProcFacts : public IQorUsermodeFacts {
 public:
  // The look-up is by exact spelling, so a key must be what UsermodeFileName returns: for a
  // \SystemRoot path the prefix keeps the capitals of kWinDir.
  std::map<std::wstring, TQorFileVersionTexts> versions;  // by user-mode path
  std::set<std::wstring> files;                           // lower case
  std::vector<std::wstring> asked;                        // UsermodeFileName arguments

  std::wstring UsermodeFileName(const std::wstring& kernelPath) override {
    asked.push_back(kernelPath);
    std::wstring low = QorLowerCase(kernelPath);
    if (low.rfind(L"\\??\\", 0) == 0) return low.substr(4);
    // The prefix has 12 characters; cutting 11 keeps the backslash, so \systemroot\system32\a.exe
    // gives C:\Windows\system32\a.exe.
    if (low.rfind(L"\\systemroot\\", 0) == 0) return kWinDir + low.substr(11);
    return low;
  }
  TQorFileVersionTexts FileInfo(const std::wstring& userPath) override {
    auto it = versions.find(userPath);
    return it == versions.end() ? TQorFileVersionTexts{} : it->second;
  }
  std::wstring SignatureText(const std::wstring&) override { return {}; }
  TQorServiceTexts ServiceInfo(const std::wstring&) override { return {}; }
  bool IsStandardModule(const std::wstring&) override { return false; }
  // Only the argument is lowered, so entries in files have to be lower case already or they are
  // never found.
  bool FileExists(const std::wstring& path) override { return files.count(QorLowerCase(path)) != 0; }

  void Versioned(const std::wstring& userPath) { versions[userPath] = {L"Product", L"Maker", L"Description"}; }
};

// The tests pass 0 or 260 as the exit status to get a record that the collector leaves out.
TQorProcessRecord Proc(std::uint32_t pid, const std::wstring& path, const std::wstring& own,
                       std::uint32_t exitStatus = kQorStillActive) {
  TQorProcessRecord r;
  r.processObject = 0xFFFFFA8000001000ull + pid;
  r.processId = pid;
  r.exitStatus = exitStatus;
  r.imagePath = path;
  r.recordedName = own;
  return r;
}

struct TCollect {
  TQorDb db;
  TQorDbView view;
  TProcFacts facts;
  TQorStringList snapshot;
  std::vector<std::uint8_t> buffer;

  TCollect() { view.SetData(&db); }

  // The ASSERT macro returns from this function only, which must therefore be void, and the
  // calling test goes on after a failure. The buffer is kept so that a test can change the count
  // and collect again without encoding.
  void Run(const std::vector<TQorProcessRecord>& list) {
    buffer.assign(4 + list.size() * kQorKernelListStride, 0);
    ASSERT_EQ(QorEncodeProcesses(list, buffer.data(), buffer.size()), buffer.size());
    QorCollectProcesses(snapshot, buffer.data(), buffer.size(), kWinDir, kSysDir, view, facts);
  }
  std::wstring Get(int row, const wchar_t* field) const { return db.Get(row, field); }
  int Row(const std::wstring& kernelName) const { return db.Find(L"Filename (OBJ)", kernelName, 0); }
};

}  // namespace

TEST(CollectProcesses, HiddenProcessRowInFull) {
  TCollect c;
  c.snapshot = {{L"c:\\windows\\explorer.exe", 1200}};
  TQorProcessRecord evil = Proc(666, L"\\??\\C:\\Temp\\evil.exe", L"evil.exe");
  evil.processObject = 0xFFFFFA80'0ABC1230ull;
  evil.objFlags = 0x10;
  evil.objAttr = 0x2;
  evil.handles = 0;
  evil.pointers = 4294967295u;
  c.Run({evil});

  std::vector<std::wstring> fields;
  c.db.GetFields(fields);
  EXPECT_EQ(fields, (std::vector<std::wstring>{L"Filename (OBJ)", L"Filename (TOOLHELP)", L"Filenname (PEB)",
                                               L"Filepath (OBJ)", L"Usermode file", L"Description (FILE)",
                                               L"Company (FILE)", L"Product (FILE)", L"PEPROCESS", L"PID",
                                               L"Obj Flags", L"Obj Attr", L"Handles", L"Pointers", L"Notes",
                                               L"Responsible", L"SHA-256", L"Signature", L"Command line",
                                               L"Parent PID", L"Parent", L"User", L"Started (UTC)"}));
  ASSERT_EQ(c.db.Count(), 1);
  std::vector<std::wstring> row;
  c.db.Get(0, row);
  EXPECT_EQ(row, (std::vector<std::wstring>{L"evil.exe", L"<HIDDEN>", L"evil.exe", L"\\??\\C:\\Temp\\evil.exe",
                                            L"c:\\temp\\evil.exe", L"", L"", L"", L"[] 0xFFFFFA80'0ABC1230",
                                            L"666", L"0x00000010", L"0x00000002", L"0", L"4294967295", L"CP",
                                            L"c:\\temp\\evil.exe", L"", L"", L"", L"", L"", L"", L""}));

  // With version information the hidden process keeps only "P".
  c.facts.Versioned(L"c:\\temp\\evil.exe");
  c.Run({evil});
  ASSERT_EQ(c.db.Count(), 1);
  EXPECT_EQ(c.Get(0, L"Notes"), L"P");
  EXPECT_EQ(c.Get(0, L"Description (FILE)"), L"Description");
  EXPECT_EQ(c.Get(0, L"Company (FILE)"), L"Maker");
  EXPECT_EQ(c.Get(0, L"Product (FILE)"), L"Product");
  EXPECT_EQ(c.Get(0, L"Responsible"), L"c:\\temp\\evil.exe");
}

TEST(CollectProcesses, FlagsByCase) {
  struct TCase {
    const wchar_t* what;
    std::wstring kernelPath;
    std::wstring own;
    std::wstring snapshotPath;  // empty: not in the snapshot
    bool versioned;
    std::wstring existing;  // a file that exists in the Windows or system folder
    std::wstring notes;
  };
  const TCase cases[] = {
      {L"plain", L"\\??\\c:\\apps\\tool.exe", L"tool.exe", L"c:\\apps\\tool.exe", true, L"", L""},
      {L"no version information", L"\\??\\c:\\apps\\tool.exe", L"tool.exe", L"c:\\apps\\tool.exe", false, L"",
       L"C"},
      {L"own name differs beyond the 14th character", L"\\??\\c:\\apps\\verylongprocessname.exe",
       L"verylongprocesXYZ", L"c:\\apps\\verylongprocessname.exe", true, L"", L""},
      {L"own name differs at the 14th character", L"\\??\\c:\\apps\\verylongprocessname.exe", L"verylongprocezz",
       L"c:\\apps\\verylongprocessname.exe", true, L"", L"N"},
      {L"own name differs in case only", L"\\??\\c:\\apps\\tool.exe", L"TOOL.EXE", L"c:\\apps\\tool.exe", true,
       L"", L""},
      {L"kernel name in upper case", L"\\SystemRoot\\System32\\SVCHOST.EXE", L"svchost.exe",
       L"c:\\windows\\system32\\svchost.exe", true, L"C:\\Windows\\system32\\svchost.exe", L""},
      {L"snapshot name differs", L"\\??\\c:\\apps\\tool.exe", L"tool.exe", L"c:\\apps\\other.exe", true, L"",
       L"N"},
      {L"snapshot and own name differ: one N", L"\\??\\c:\\apps\\tool.exe", L"lsass.exe", L"c:\\apps\\other.exe",
       false, L"", L"CN"},
      {L"hidden, own name differs", L"\\??\\c:\\apps\\tool.exe", L"other.exe", L"", true, L"", L"PN"},
      {L"document name", L"\\??\\c:\\mail\\invoice.pdf      .exe", L"invoice.pdf      .exe",
       L"c:\\mail\\invoice.pdf      .exe", true, L"", L"U"},
      {L"document name with one dot", L"\\??\\c:\\mail\\invoice pdf      .exe", L"invoice pdf      .exe",
       L"c:\\mail\\invoice pdf      .exe", true, L"", L""},
      {L"Windows name run from elsewhere", L"\\??\\c:\\users\\bob\\svchost.exe", L"svchost.exe",
       L"c:\\users\\bob\\svchost.exe", true, L"C:\\Windows\\system32\\svchost.exe", L"I"},
      {L"Windows folder name run from elsewhere", L"\\??\\c:\\temp\\explorer.exe", L"explorer.exe",
       L"c:\\temp\\explorer.exe", false, L"C:\\Windows\\explorer.exe", L"CI"},
      {L"Windows name run from syswow64", L"\\??\\c:\\windows\\syswow64\\svchost.exe", L"svchost.exe",
       L"c:\\windows\\syswow64\\svchost.exe", true, L"C:\\Windows\\system32\\svchost.exe", L""},
      {L"standard process is exempt", L"", L"", L"memory compression", false, L"", L""},
      {L"standard process imitating", L"\\??\\c:\\temp\\MemCompression", L"", L"c:\\temp\\memcompression", false,
       L"C:\\Windows\\memcompression", L"I"},
      {L"empty path, not the system process", L"", L"ghost.exe", L"ghost.exe", true, L"", L"N"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.what);
    TCollect c;
    // The other item comes first, so the process is found by its id 77 and not by its place in the
    // list.
    if (!t.snapshotPath.empty()) c.snapshot = {{L"c:\\windows\\explorer.exe", 1}, {t.snapshotPath, 77}};
    if (!t.existing.empty()) c.facts.files.insert(QorLowerCase(t.existing));
    // The collector asks about an empty path as <unnamed>, so the version texts have to be filed
    // under the translation of that word; under an empty key they would be missed and the
    // ghost.exe case would gain a C.
    if (t.versioned) c.facts.Versioned(c.facts.UsermodeFileName(t.kernelPath.empty() ? L"<unnamed>" : t.kernelPath));
    c.Run({Proc(77, t.kernelPath, t.own)});
    ASSERT_EQ(c.db.Count(), 1);
    EXPECT_EQ(c.Get(0, L"Notes"), t.notes);
    // Whichever letter is set, the blame falls on the user-mode file; without marks the field
    // stays empty.
    EXPECT_EQ(c.Get(0, L"Responsible"), t.notes.empty() ? L"" : c.Get(0, L"Usermode file"));
  }
}

TEST(CollectProcesses, SystemProcess) {
  TCollect c;
  c.snapshot = {{L"system idle process", 0}, {L"system", 4}};
  // Even with files named System in both folders it does not imitate.
  c.facts.files = {L"c:\\windows\\system", L"c:\\windows\\system32\\system"};
  // There are no version texts here and <unnamed> does not match System, which for an ordinary
  // process would mean C and N. Process 4 is spared both.
  c.Run({Proc(4, L"", L"System")});
  ASSERT_EQ(c.db.Count(), 1);
  EXPECT_EQ(c.Get(0, L"Filename (OBJ)"), L"<unnamed>");
  EXPECT_EQ(c.Get(0, L"Filepath (OBJ)"), L"<unnamed>");
  EXPECT_EQ(c.Get(0, L"Filename (TOOLHELP)"), L"system");
  EXPECT_EQ(c.Get(0, L"Filenname (PEB)"), L"System");
  EXPECT_EQ(c.Get(0, L"Notes"), L"");
  EXPECT_EQ(c.Get(0, L"Responsible"), L"");

  // Hidden from the snapshot it is still reported, under "P" only.
  c.snapshot.clear();
  c.Run({Proc(4, L"", L"System")});
  EXPECT_EQ(c.Get(0, L"Notes"), L"P");
}

TEST(CollectProcesses, SnapshotLookUp) {
  TCollect c;
  // The first item carrying an id wins; the name is the part after the last
  // "\" or ":" of the snapshot path.
  c.snapshot = {{L"c:\\apps\\a.exe", 10}, {L"c:\\apps\\b.exe", 20}, {L"c:\\apps\\x.exe", 10}, {L"d:c.exe", 30}};
  // With version texts in place no C can appear, so empty Notes means the names matched. Had the
  // last item with id 10 won, the first row would show x.exe and an N.
  for (const wchar_t* p : {L"c:\\apps\\a.exe", L"c:\\apps\\b.exe", L"d:\\c.exe"}) c.facts.Versioned(p);
  c.Run({Proc(10, L"\\??\\c:\\apps\\a.exe", L"a.exe"), Proc(20, L"\\??\\c:\\apps\\b.exe", L"b.exe"),
         Proc(30, L"\\??\\d:\\c.exe", L"c.exe")});
  ASSERT_EQ(c.db.Count(), 3);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(c.Get(row, L"Filename (TOOLHELP)"), c.Get(row, L"Filename (OBJ)"));
    EXPECT_EQ(c.Get(row, L"Notes"), L"");
  }
}

TEST(CollectProcesses, OnlyActiveRecordsSortedByName) {
  TCollect c;
  c.snapshot = {{L"c:\\p\\zeta.exe", 1}, {L"c:\\p\\alpha.exe", 2}, {L"c:\\p\\mid.exe", 3}, {L"c:\\p\\gone.exe", 4}};
  for (const wchar_t* p : {L"c:\\p\\zeta.exe", L"c:\\p\\alpha.exe", L"c:\\p\\mid.exe", L"c:\\p\\gone.exe"})
    c.facts.Versioned(p);
  // gone.exe is in the snapshot and has version texts, so only its exit status of 0 keeps it out;
  // ended.exe is left out with 260. The rows become zeta, alpha, mid, and the sorted view maps its
  // items 0, 1, 2 to records 1, 2, 0.
  c.Run({Proc(1, L"\\??\\c:\\p\\zeta.exe", L"zeta.exe"), Proc(4, L"\\??\\c:\\p\\gone.exe", L"gone.exe", 0),
         Proc(2, L"\\??\\c:\\p\\alpha.exe", L"alpha.exe"), Proc(5, L"\\??\\c:\\p\\ended.exe", L"ended.exe", 260),
         Proc(3, L"\\??\\c:\\p\\mid.exe", L"mid.exe")});
  ASSERT_EQ(c.db.Count(), 3);  // rows stay in reply order ...
  EXPECT_EQ(c.Get(0, L"Filename (OBJ)"), L"zeta.exe");
  EXPECT_EQ(c.Row(L"gone.exe"), -1);
  EXPECT_EQ(c.Row(L"ended.exe"), -1);
  // ... and the view shows them by "Filename (OBJ)", ascending.
  EXPECT_EQ(c.view.SortColumn(), 0);
  EXPECT_TRUE(c.view.SortAscending());
  std::vector<std::wstring> shown;
  for (int i = 0; i < 3; ++i) shown.push_back(c.Get(c.view.ItemIndex2RecordIndex(i), L"Filename (OBJ)"));
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"alpha.exe", L"mid.exe", L"zeta.exe"}));
}

TEST(CollectProcesses, NoReplyLeavesTableEmpty) {
  TCollect c;
  c.snapshot = {{L"c:\\p\\a.exe", 1}};
  c.Run({Proc(1, L"\\??\\c:\\p\\a.exe", L"a.exe")});
  ASSERT_EQ(c.db.Count(), 1);
  // The next run without a buffer empties the table of the last one.
  QorCollectProcesses(c.snapshot, nullptr, kQorKernelListBufferSize, kWinDir, kSysDir, c.view, c.facts);
  EXPECT_EQ(c.db.Count(), 0);
  // The same four bytes serve twice: with size 0 even the count may not be read, with size 4 it is
  // read and is 0.
  const std::uint8_t zeros[4] = {};
  QorCollectProcesses(c.snapshot, zeros, 0, kWinDir, kSysDir, c.view, c.facts);
  EXPECT_EQ(c.db.Count(), 0);
  QorCollectProcesses(c.snapshot, zeros, sizeof zeros, kWinDir, kSysDir, c.view, c.facts);
  EXPECT_EQ(c.db.Count(), 0);
  EXPECT_EQ(c.facts.asked.size(), 1u);  // only the first run asked user mode
}

TEST(CollectProcesses, CountAboveWhatTheBufferHolds) {
  TCollect c;
  c.snapshot = {{L"c:\\p\\a.exe", 1}, {L"c:\\p\\b.exe", 2}};
  c.Run({Proc(1, L"\\??\\c:\\p\\a.exe", L"a.exe"), Proc(2, L"\\??\\c:\\p\\b.exe", L"b.exe")});
  // The buffer holds exactly two records (the sanitizers catch any read
  // past it); the counts claim more, up to a negative number.
  for (std::uint32_t count : {3u, kQorKernelListCapacity + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    std::memcpy(c.buffer.data(), &count, 4);  // little-endian in every build
    QorCollectProcesses(c.snapshot, c.buffer.data(), c.buffer.size(), kWinDir, kSysDir, c.view, c.facts);
    // As a signed number 0xFFFFFFFF is -1 and yields no rows; the other three are positive and are
    // cut to the two records present.
    EXPECT_EQ(c.db.Count(), count == 0xFFFFFFFFu ? 0 : 2);
  }
  // A buffer that ends inside the second record yields the first only.
  std::uint32_t two = 2;
  std::memcpy(c.buffer.data(), &two, 4);
  // One byte short, the space after the count holds only one whole stride, so b.exe is dropped
  // entirely and not read in part.
  QorCollectProcesses(c.snapshot, c.buffer.data(), c.buffer.size() - 1, kWinDir, kSysDir, c.view, c.facts);
  ASSERT_EQ(c.db.Count(), 1);
  EXPECT_EQ(c.Get(0, L"Filename (OBJ)"), L"a.exe");
}
