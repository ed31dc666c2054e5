// Hostile replies fed through a scenario's raw reply files into the object
// type and routine collections: counts above what the buffer holds or the
// program wrote, names without terminators, addresses 0 and all-ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qorCollectObjectTypes.h"
#include "qorCollectRoutines.h"
#include "qorDB.h"
#include "qorDBView.h"
#include "qorKelvaroReplies.h"
#include "qorModules.h"
#include "qorSimKernel.h"
#include "qorSimScenario.h"

namespace {

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}
void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
  Put32(b, at, static_cast<std::uint32_t>(v));
  Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
void PutUnits(std::vector<std::uint8_t>& b, std::size_t at, wchar_t c, std::size_t units) {
  if (b.size() < at + 2 * units) b.resize(at + 2 * units);
  for (std::size_t i = 0; i < units; ++i) {
    b[at + 2 * i] = static_cast<std::uint8_t>(c);
    b[at + 2 * i + 1] = 0;
  }
}

class HostileReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kelvaro-hostile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir_);
    modules_.Add({0xFFFFF80000000000ull, 0xFFFFF80000800000ull, L"ntoskrnl.exe", 0, L""});
    modules_.Add({0xFFFFF80001000000ull, 0xFFFFF80001010000ull, L"rogue.sys", 0, L""});
    modules_.SetResolutionSupported(true);
    view_.SetData(&db_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A scenario whose reply to code is the given bytes.
  void UseRaw(std::uint32_t code, const std::vector<std::uint8_t>& bytes) {
    const std::string name = "raw" + std::to_string(code) + ".bin";
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(bytes.size()));
    const std::string text = "{\"rawReplies\": {\"" + std::to_string(code) + "\": \"" + name + "\"}}";
    TQorSimScenario s;
    std::wstring error;
    ASSERT_TRUE(QorParseScenario(text, dir_ / "s.json", s, error)) << QorWideToUtf8(error);
    kernel_.SetScenario(s);
  }

  std::filesystem::path dir_;
  TQorSimKernel kernel_;
  TQorModuleTable modules_;
  TQorDb db_;
  TQorDbView view_;
};

TEST_F(HostileReplies, ObjectTypes) {
  std::vector<std::uint8_t> raw;
  Put32(raw, 0, 0x7FFFFFFF);                     // far above the 4096 records
  PutUnits(raw, 4 + 96, L'A', 512);              // record 0: a name without terminator
  Put64(raw, 4 + 3220, 0);                       // its DumpProcedure
  Put64(raw, 4 + 3228, ~0ull);                   // its OpenProcedure
  Put64(raw, 4 + 3444 + 3228, 0xFFFFF80001000040ull);  // record 1: OpenProcedure in rogue.sys
  Put64(raw, 4 + 3444 + 3276, ~0ull);
  UseRaw(3, raw);
  std::vector<std::uint8_t> buffer(QorReplyBufferSize(3));
  std::uint32_t returned = 0;
  ASSERT_EQ(kernel_.Answer(3, buffer.data(), static_cast<std::uint32_t>(buffer.size()), returned), kQorSimOk);
  QorCollectObjectTypes(buffer.data(), buffer.size(), view_, modules_, nullptr);
  ASSERT_EQ(db_.Count(), 4096);
  EXPECT_EQ(db_.Get(0, L"Object name (OBJ)"), std::wstring(512, L'A'));
  EXPECT_EQ(db_.Get(0, L"OpenProcedure"), L"[] 0xFFFFFFFF'FFFFFFFF");
  EXPECT_EQ(db_.Get(0, L"Notes"), L"X");   // the all-ones callout lies in no module
  EXPECT_EQ(db_.Get(1, L"Notes"), L"OX");
  EXPECT_EQ(db_.Get(1, L"Responsible"), L"rogue.sys");
  EXPECT_EQ(db_.Get(4095, L"Object name (OBJ)"), L"");
}

TEST_F(HostileReplies, Routines) {
  std::vector<std::uint8_t> raw;
  Put32(raw, 0, 5000);               // more than the three names written
  PutUnits(raw, 4, L'R', 68);        // record 0: its name runs on into the entry address
  Put64(raw, 4 + 128, ~0ull);        // ... which is all ones
  Put64(raw, 4 + 148 + 140, ~0ull);  // record 1: A 0, B all ones
  UseRaw(9, raw);
  std::vector<std::uint8_t> buffer(QorReplyBufferSize(9));
  QorCollectRoutines({{L"NtOpenProcess", 0x26}, {L"NtClose", 0xF}, {L"HalDispatch", 0}}, buffer.data(),
                     buffer.size(),
                     [this](void* b, std::size_t size) {
                       std::uint32_t returned = 0;
                       kernel_.Answer(9, b, static_cast<std::uint32_t>(size), returned);
                     },
                     view_, modules_);
  ASSERT_EQ(db_.Count(), 3);
  EXPECT_EQ(db_.Get(0, L"Routine name"), std::wstring(64, L'R'));
  EXPECT_EQ(db_.Get(0, L"Address"), L"0xFFFFFFFF'FFFFFFFF");
  EXPECT_EQ(db_.Get(0, L"Notes"), L"R");
  EXPECT_EQ(db_.Get(0, L"Responsible"), L"<not found>");
  EXPECT_EQ(db_.Get(1, L"Routine name"), L"");
  EXPECT_EQ(db_.Get(1, L"Address"), L"NA");
  EXPECT_EQ(db_.Get(1, L"Notes"), L"");
  // The third record is as the program wrote it.
  EXPECT_EQ(db_.Get(2, L"Routine name"), L"HalDispatch");
  EXPECT_EQ(db_.Get(2, L"Address"), L"NA");
}

}  // namespace
