#include "qorDriverKernel.h"

#include <windows.h>

#include "qorImage.h"
#include "qorKelvaro.h"
#include "qorKelvaroReplies.h"
#include "qorProcUtils.h"  // GetProcessList
#include "qorSupport.h"
#include "qorSysUtils.h"
#include "qorSysinfo.h"

namespace {

// A zero-filled page buffer of a request code's size, released with the
// reply (also when a collector throws). Empty when no pages could be had.
class TPageReply : public IQorKernelReply {
 public:
  explicit TPageReply(std::uint32_t code) : size_(QorReplyBufferSize(code)), data_(AllocPageBuffer(size_)) {}
  ~TPageReply() override {
    if (data_) FreePageBuffer(data_);
  }
  TPageReply(const TPageReply&) = delete;
  TPageReply& operator=(const TPageReply&) = delete;

  void* data() override { return data_; }
  // What the collector may read: nothing without a buffer.
  std::size_t size() const override { return data_ ? size_ : 0; }

 private:
  std::uint32_t size_;
  void* data_;
};

// The current local date and time as the user's regional settings show it:
// the short date, a blank, the long time.
std::wstring LocalDateTimeText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t date[128] = {};
  wchar_t time[128] = {};
  if (!GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 128)) date[0] = 0;
  if (!GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, 128)) time[0] = 0;
  return std::wstring(date) + L" " + time;
}

}  // namespace

TQorDriverKernel::TQorDriverKernel(TFSRedir& redir) : vistaOrGreater(IsVistaOrLater(true)), redir_(redir) {}

int TQorDriverKernel::StartDriver() {
  const TQorStringList volumes = {{L"c:", 0}};
  return StartDriverLink(volumes);
}

void TQorDriverKernel::StopDriver() { StopDriverLink(); }

// The status is not examined: a failed request leaves the count 0. Without
// a buffer nothing is sent.
std::unique_ptr<IQorKernelReply> TQorDriverKernel::Send(std::uint32_t code) {
  auto reply = std::make_unique<TPageReply>(code);
  if (void* data = reply->data()) {
    const auto size = static_cast<std::uint32_t>(reply->size());
    switch (code) {
      case kQorReqThreads: RequestThreadList(data, size); break;
      case kQorReqFiles: RequestFileList(data, size); break;
      default: RequestKernelList(code, data, size);
    }
  }
  return reply;
}

std::unique_ptr<IQorKernelReply> TQorDriverKernel::RoutineBuffer() {
  return std::make_unique<TPageReply>(kQorReqRoutines);
}

void TQorDriverKernel::SendRoutines(void* buffer, std::size_t size) {
  RequestRoutineList(buffer, static_cast<std::uint32_t>(size));
}

TQorRoutineNameLists TQorDriverKernel::RoutineNames() {
  TQorRoutineNameLists lists;
  ReadRoutineNameLists(redir_, lists.kernel, lists.services, lists.hal);
  return lists;
}

TQorOsVersion TQorDriverKernel::OsVersion() {
  TQorOSVersion os;
  GetOSVersionInfo(os);  // all 0 when it cannot be read
  return {os.majorVersion, os.minorVersion, os.servicePackMajor};
}

TQorStringList TQorDriverKernel::ProcessSnapshot() {
  TQorStringList snapshot;
  GetProcessList(true, true, snapshot);
  return snapshot;
}

std::wstring TQorDriverKernel::FilePath(const std::wstring& objectName) {
  bool isFile = false;
  return QorFileObjectPathTranslator().ObjectPath2FilePath(objectName, isFile);
}

std::wstring TQorDriverKernel::WindowsDir() {
  const TFSRedirOff off(redir_);
  return GetWindowsDir();
}

std::wstring TQorDriverKernel::SystemDir() {
  const TFSRedirOff off(redir_);
  return GetSystemDir();
}

TQorSystemSummary TQorDriverKernel::SystemSummary() {
  TQorSystemSummary summary;
  {
    // Freed with the conclusion.
    const TQorSysInfo info(true, false);
    summary.windowsVersionStr = info.windowsVersionStr;
    summary.ServicePacktitleStr = info.ServicePacktitleStr;
    summary.WindowsVersionMajor = info.WindowsVersionMajor;
    summary.WindowsVersionMinor = info.WindowsVersionMinor;
    summary.WindowsBuild = info.WindowsBuild;
    summary.windowsDir = info.windowsDir;
    summary.cpuVendor = info.cpuVendor;
    summary.cpuName = info.cpuName;
    summary.cpuManufacturer = info.cpuManufacturer;
    summary.processorType = info.processorType;
    summary.processorLevel = info.processorLevel;
    summary.numberOfProcessors = info.numberOfProcessors;
    summary.activeProcessorMask = info.activeProcessorMask;
    summary.totalPhys = info.memoryStatus.ullTotalPhys;
  }
  summary.generatedOn = LocalDateTimeText();
  return summary;
}
