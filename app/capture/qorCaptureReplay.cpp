#include "qorCaptureReplay.h"

#include <algorithm>

#include "qorFindingsOutput.h"
#include "qorKelvaroReplies.h"

// The kernel's replies and the machine's answers as the capture holds them,
// each send checked against the next one captured.
class TQorReplayKernel : public IQorKernelSide, public IQorMachineSide {
 public:
  TQorReplayKernel(const TQorCapture& capture, TQorCapture* owned, TQorReplayFacts& facts)
      : capture_(capture), owned_(owned), facts_(facts) {}

  std::unique_ptr<IQorKernelReply> Send(std::uint32_t code) override {
    const TQorCaptureSend& send = Next(code);
    std::vector<std::uint8_t> buffer;
    if (owned_) {
      // The capture's own bytes become the buffer: a full list's reply is
      // never held twice.
      buffer = std::move(owned_->sends[next_ - 1].reply);
      buffer.resize(QorReplyBufferSize(code), 0);
    } else {
      buffer.assign(QorReplyBufferSize(code), 0);
      std::copy_n(send.reply.begin(), std::min(send.reply.size(), buffer.size()), buffer.begin());
    }
    Release();
    return std::make_unique<TQorKernelReplyBytes>(std::move(buffer));
  }
  std::unique_ptr<IQorKernelReply> RoutineBuffer() override {
    return std::make_unique<TQorKernelReplyBytes>(std::vector<std::uint8_t>(QorReplyBufferSize(kQorReqRoutines), 0));
  }
  void SendRoutines(void* data, std::size_t size) override {
    const TQorCaptureSend& send = Next(kQorReqRoutines);
    auto* bytes = static_cast<std::uint8_t*>(data);
    // The request must be the one captured: the same names and selectors.
    if (send.request.size() > size || !std::equal(send.request.begin(), send.request.end(), bytes))
      throw TQorCaptureMissing("the routine request differs from the one captured");
    std::copy_n(send.reply.begin(), std::min(send.reply.size(), size), bytes);
    Release();
  }
  TQorRoutineNameLists RoutineNames() override { return capture_.routineNames; }
  TQorOsVersion OsVersion() override { return capture_.osVersion; }
  TQorStringList ProcessSnapshot() override { return capture_.processSnapshot; }
  std::wstring FilePath(const std::wstring& objectName) override { return facts_.FilePath(objectName); }
  bool CollectsFiles() override { return capture_.vistaOrGreater; }
  // A capture taken before the second reading holds no sends after the
  // routine request: its items stay as that program reported them.
  bool RereadsLists() override { return next_ < capture_.sends.size(); }
  void StopDriver() override {}

  std::wstring WindowsDir() override { return capture_.windowsDir; }
  std::wstring SystemDir() override { return capture_.systemDir; }
  TQorSystemSummary SystemSummary() override { return capture_.summary; }

  // Sends the capture holds that the analysis did not make.
  std::size_t Unsent() const { return capture_.sends.size() - next_; }

 private:
  // The next captured send, which must have this code.
  const TQorCaptureSend& Next(std::uint32_t code) {
    if (next_ >= capture_.sends.size())
      throw TQorCaptureMissing("the capture holds no reply to request " + std::to_string(code) + " (send " +
                               std::to_string(next_) + ")");
    const TQorCaptureSend& send = capture_.sends[next_];
    if (send.code != code)
      throw TQorCaptureMissing("sends[" + std::to_string(next_) + "] is request " + std::to_string(send.code) +
                               ", the analysis sends request " + std::to_string(code));
    ++next_;
    return send;
  }
  // The reply of the send just taken is not needed again (a capture taken over).
  void Release() {
    if (owned_ && next_ > 0) std::vector<std::uint8_t>().swap(owned_->sends[next_ - 1].reply);
  }

  const TQorCapture& capture_;
  TQorCapture* owned_;
  TQorReplayFacts& facts_;
  std::size_t next_ = 0;
};

TQorReplay::TQorReplay(TQorCapture&& c)
    : TQorAnalysisEngine(facts), owned_(std::make_unique<TQorCapture>(std::move(c))), capture(*owned_),
      facts(*owned_) {
  Bind();
}

TQorReplay::TQorReplay(const TQorCapture& c) : TQorAnalysisEngine(facts), capture(c), facts(c) { Bind(); }

TQorReplay::~TQorReplay() = default;

void TQorReplay::Bind() {
  kernel_ = std::make_unique<TQorReplayKernel>(capture, owned_.get(), facts);
  kernel = kernel_.get();
  machine = kernel_.get();
  // A capture of format version 2 holds no hashes: its replay does not check
  // known drivers, as the program that took it did not.
  answers = {&facts, &facts, capture.knownDrivers ? &facts : nullptr, &facts, &facts,
             [this](const std::wstring& a, const std::wstring& b) { return facts.CompareText(a, b); }, &facts};
  facts.findDriverUsermodeFile = [this](const std::wstring& driverFile) { return DriverUsermodeFile(driverFile); };
}

void TQorReplay::Run() {
  // The analysis the program ran: without the driver when the capture says so.
  TQorAnalysisEngine::Run(!capture.withoutDriver, capture.withoutDriver ? capture.driverLink : std::nullopt);
  if (const std::size_t unsent = kernel_->Unsent())
    throw TQorCaptureMissing("the capture holds " + std::to_string(unsent) + " sends the analysis did not make");
}

std::vector<TQorCsvFile> TQorReplay::CsvFiles() { return QorCsvFiles(CsvTables(findings, facts)); }

std::string TQorReplay::FindingsJson() {
  TQorScanRecord record;
  record.program = capture.program;
  record.version = capture.version;
  record.scanTime = capture.takenAt;
  record.exitCode = ExitCode();
  record.analysed = true;
  record.findings = findings;
  record.summary = systemSummary;
  record.listRows = QorCsvRowCounts(CsvTables(findings, facts));
  return QorFindingsJson(record, &dataDrivers, facts);
}
