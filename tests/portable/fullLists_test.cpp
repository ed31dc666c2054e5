// Lists that filled their reply buffer: which counts say so, and what the
// report and the findings JSON make of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorFullLists.h"
#include "qorKelvaroReplies.h"
#include "qorReplyBytes.h"

namespace {

std::optional<TQorFullList> OfCount(std::uint32_t code, std::uint32_t count) {
  std::uint8_t head[4];
  QorPutU32(head, count);
  return QorFullList(code, head, sizeof head);
}

class TNoHost : public IQorReportHost {
 public:
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring&) override { return std::nullopt; }
  TQorFileVersionTexts FileVersionTexts(const std::wstring&) override { return {}; }
  bool FileExists(const std::wstring&) override { return false; }
  void ShowPage(const std::wstring&) override {}
};

}  // namespace

// The capacities are those of the reply buffers: 4,096 records of 3,444
// bytes, 65,536 threads of 80 and 65,536 files of 1,036.
TEST(FullLists, CountAgainstTheBufferCapacity) {
  const struct {
    std::uint32_t code;
    std::uint32_t capacity;
  } lists[] = {{3, 4096}, {4, 4096}, {5, 4096}, {6, 4096}, {8, 4096}, {7, 65536}, {11, 65536}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.code);
    EXPECT_FALSE(OfCount(l.code, 0));
    EXPECT_FALSE(OfCount(l.code, l.capacity - 1));
    EXPECT_EQ(OfCount(l.code, l.capacity), (TQorFullList{l.code, l.capacity, l.capacity}));
    EXPECT_EQ(OfCount(l.code, l.capacity + 1), (TQorFullList{l.code, l.capacity + 1, l.capacity}));
    EXPECT_EQ(OfCount(l.code, 0x7FFFFFFFu), (TQorFullList{l.code, 0x7FFFFFFFu, l.capacity}));
    // Negative as a signed count: the decoders read no record.
    EXPECT_FALSE(OfCount(l.code, 0x80000000u));
    EXPECT_FALSE(OfCount(l.code, 0xFFFFFFFFu));
  }
  // The routines' count is the program's own request (sent in parts of
  // 4,096 names); the version request has no list.
  EXPECT_FALSE(OfCount(9, 4096));
  EXPECT_FALSE(OfCount(1, 5000));
  EXPECT_FALSE(OfCount(2, 5000));
  const std::uint8_t three[3] = {0xFF, 0xFF, 0};
  EXPECT_FALSE(QorFullList(6, three, sizeof three));
  EXPECT_FALSE(QorFullList(6, nullptr, 4));
}

// A list at its capacity and one beyond it: one paragraph after the
// sections, not counted, the verdict unchanged; the JSON names both lists.
TEST(FullLists, ParagraphAndJsonWithoutChangingTheVerdict) {
  const std::vector<TQorFullList> full = {{6, 4096, 4096}, {7, 70000, 65536}};
  TQorFindingTables tables;
  tables.fullLists = &full;
  const TQorFindingList findings = QorCollectFindings(tables, {});
  EXPECT_TRUE(findings.items.empty());
  EXPECT_EQ(findings.counts.irregularities, 0);
  EXPECT_EQ(QorVerdictOf(findings.counts), TQorVerdict::Clean);
  EXPECT_EQ(findings.fullLists, full);

  TNoHost host;
  TQorReportWriter report(host);
  QorWriteFindingSections(findings, report);
  const std::wstring page = report.Page();
  EXPECT_NE(page.find(L"<b>Some kernel lists may be incomplete</b>"), std::wstring::npos);
  EXPECT_NE(page.find(L"<li>Processes: the driver reported 4096 entries, as many as one answer can hold; there may "
                      L"be more, which have not been analyzed."),
            std::wstring::npos);
  EXPECT_NE(page.find(L"<li>Threads: the driver reported 70000 entries; the first 65536 have been analyzed, the "
                      L"others have not."),
            std::wstring::npos);

  TQorScanRecord record;
  record.analysed = true;
  record.findings = findings;
  const nlohmann::json j = nlohmann::json::parse(QorFindingsJson(record, nullptr, host));
  EXPECT_EQ(j["verdict"], "clean");
  EXPECT_EQ(j["formatVersion"], 7);
  EXPECT_EQ(j["listsAtCapacity"], nlohmann::json::parse(R"([
      {"list": "processes", "reportedCount": 4096, "capacity": 4096},
      {"list": "threads", "reportedCount": 70000, "capacity": 65536}])"));

  // Without full lists: no paragraph, an empty list in the JSON.
  const TQorFindingList none = QorCollectFindings(TQorFindingTables{}, {});
  TQorReportWriter plain(host);
  QorWriteFindingSections(none, plain);
  EXPECT_EQ(plain.Page().find(L"may be incomplete"), std::wstring::npos);
  record.findings = none;
  EXPECT_EQ(nlohmann::json::parse(QorFindingsJson(record, nullptr, host))["listsAtCapacity"], nlohmann::json::array());
}
