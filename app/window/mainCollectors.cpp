// The collectors of the main window and what they ask of user mode: the
// user-mode path of a kernel image path, version texts, signatures, service
// keys and the standard-module test. The collectors themselves are portable
// (app/analysis); here they get their reply buffers and requests.
#include <windows.h>

#include <exception>

#include "main.h"
#include "qorCollectDPCs.h"
#include "qorCollectDevices.h"
#include "qorCollectDrivers.h"
#include "qorCollectFiles.h"
#include "qorCollectObjectTypes.h"
#include "qorCollectProcesses.h"
#include "qorCollectRoutines.h"
#include "qorCollectThreads.h"
#include "qorRecheck.h"
#include "qorFileInfo.h"
#include "qorFullLists.h"
#include "qorImage.h"
#include "qorKelvaro.h"
#include "qorProcUtils.h"  // GetProcessList
#include "qorStrings.h"
#include "qorSupport.h"
#include "qorSysUtils.h"

namespace {

// A zero-filled reply buffer of a request code's size, released when the
// step ends (also when a collector throws). Null when no pages could be had.
class TReplyBuffer {
 public:
  // fullLists (may be null) gets the list when its reply fills the buffer.
  TReplyBuffer(std::uint32_t code, TQorCaptureRecorder* recorder, std::vector<TQorFullList>* fullLists = nullptr)
      : code_(code), size_(QorReplyBufferSize(code)), data_(AllocPageBuffer(size_)), recorder_(recorder),
        fullLists_(fullLists) {}
  ~TReplyBuffer() {
    if (data_) FreePageBuffer(data_);
  }
  TReplyBuffer(const TReplyBuffer&) = delete;
  TReplyBuffer& operator=(const TReplyBuffer&) = delete;

  void* data() const { return data_; }
  // What the collector may read: nothing without a buffer.
  std::size_t size() const { return data_ ? size_ : 0; }
  // Sends the buffer's request into it; without a buffer nothing is sent.
  // The status is not examined: a failed request leaves the count 0. A
  // capture gets the reply as the collector will read it.
  void Request() {
    if (data_) {
      switch (code_) {
        case kQorReqThreads: RequestThreadList(data_, size_); break;
        case kQorReqFiles: RequestFileList(data_, size_); break;
        default: RequestKernelList(code_, data_, size_);
      }
    }
    if (recorder_) recorder_->RecordSend(code_, data_, size());
    if (fullLists_) QorNoteFullList(*fullLists_, code_, data_, size());
  }

 private:
  std::uint32_t code_;
  std::uint32_t size_;
  void* data_;
  TQorCaptureRecorder* recorder_;
  std::vector<TQorFullList>* fullLists_;
};

}  // namespace

// --- what user mode knows --------------------------------------------------

std::wstring TMainForm::GetUsermodeFileName(const std::wstring& path) { return QorUsermodeFileName(path); }

bool TMainForm::GetFileInfo(const std::wstring& file, std::wstring& product, std::wstring& description,
                            std::wstring& company) {
  return ::GetFileInfo(redir, file, product, description, company);
}

void TMainForm::GetServiceInfo(const std::wstring& serviceName, std::wstring& description, std::wstring& displayName,
                               std::wstring& imagePath) {
  ::GetServiceInfo(serviceName, description, displayName, imagePath);
}

std::wstring TMainForm::UsermodeFileName(const std::wstring& kernelPath) { return GetUsermodeFileName(kernelPath); }

TQorFileVersionTexts TMainForm::FileInfo(const std::wstring& userPath) {
  TQorFileVersionTexts texts;
  if (userPath.empty()) return texts;
  GetFileInfo(userPath, texts.product, texts.description, texts.company);
  return texts;
}

std::wstring TMainForm::SignatureText(const std::wstring& userPath) {
  if (!verifier) CreateVerifier();
  return verifier->SignatureText(userPath);
}

std::wstring TMainForm::SignatureSource(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  if (!verifier) CreateVerifier();
  return verifier->SignatureSource(path);
}

TQorServiceTexts TMainForm::ServiceInfo(const std::wstring& serviceName) {
  TQorServiceTexts texts;
  GetServiceInfo(serviceName, texts.description, texts.displayName, texts.imagePath);
  return texts;
}

bool TMainForm::IsStandardModule(const std::wstring& fileName) {
  return IsStandardModuleOnSystem(redir, fileName);
}

void TMainForm::CreateVerifier() {
  const std::wstring folder = reportFiles_ ? reportFiles_->folder() : std::wstring();
  // Redirection is switched off where there is any: the 32-bit program on
  // 64-bit Windows (the 64-bit program has none; its guard finds nothing to
  // switch).
  bool windows64 = true;
  try {
    windows64 = IsWindows64();
  } catch (const std::exception&) {
    // The question failed: switching off where there is no redirection
    // changes nothing, so the guard stays.
  }
  verifier = std::make_unique<TQorFileVerifier>(windows64, folder);
}

IQorUsermodeFacts& TMainForm::Facts() {
  if (recorder) return *recorder;
  return *this;
}

TQorTextCompare TMainForm::UserCompare() {
  if (recorder) return recorder->CompareFunction();
  return QorCompareUserText;
}

// --- the collectors --------------------------------------------------------

void TMainForm::CollectDrivers() {
  TReplyBuffer reply(kQorReqDrivers, recorder, &fullLists);
  reply.Request();
  QorCollectDrivers(reply.data(), reply.size(), dbViewDrivers, modules, Facts(), &HidingFacts(), &KnownDriverFacts(),
                    &knownDrivers, &hidingView, &marks);
}

void TMainForm::CollectProcesses() {
  // The snapshot comes first: a process started after it reads as hidden.
  TQorStringList snapshot;
  GetProcessList(true, true, snapshot);
  TReplyBuffer reply(kQorReqProcesses, recorder, &fullLists);
  reply.Request();
  redir.DisableRedir();
  const std::wstring windowsDir = GetWindowsDir();
  const std::wstring systemDir = GetSystemDir();
  redir.RevertRedir();
  if (recorder) {
    recorder->capture().processSnapshot = snapshot;
    recorder->capture().windowsDir = windowsDir;
    recorder->capture().systemDir = systemDir;
  }
  QorCollectProcesses(snapshot, reply.data(), reply.size(), windowsDir, systemDir, dbViewProcesses, Facts(),
                      &processObjects, &hidingView, &marks);
}

void TMainForm::CollectObjectTypes() {
  TReplyBuffer reply(kQorReqObjectTypes, recorder, &fullLists);
  reply.Request();
  QorCollectObjectTypes(reply.data(), reply.size(), dbViewTypes, modules, UserCompare(), &hidingView, &marks);
}

void TMainForm::CollectRoutines() {
  TQorRoutineNameLists lists;
  ReadRoutineNameLists(redir, lists.kernel, lists.services, lists.hal);
  TQorOSVersion os;
  GetOSVersionInfo(os);  // all 0 when it cannot be read
  const TQorOsVersion version{os.majorVersion, os.minorVersion, os.servicePackMajor};
  if (recorder) {
    recorder->capture().routineNames = lists;
    recorder->capture().osVersion = version;
  }
  const std::vector<TQorRoutineRequestItem> names = QorRoutineRequestNames(std::move(lists), version);
  TReplyBuffer request(kQorReqRoutines, nullptr);
  TQorCaptureRecorder* capture = recorder;
  QorCollectRoutines(
      names, request.data(), request.size(),
      [capture](void* buffer, std::size_t size) {
        std::vector<std::uint8_t> written;
        if (capture) written = capture->RoutineRequestBytes(buffer, size);
        RequestRoutineList(buffer, static_cast<std::uint32_t>(size));
        if (capture) capture->RecordRoutineSend(std::move(written), buffer, size);
      },
      dbViewRoutines, modules, &marks);
}

void TMainForm::CollectDevices() {
  TReplyBuffer reply(kQorReqDevices, recorder, &fullLists);
  reply.Request();
  QorCollectDevices(reply.data(), reply.size(), dbViewDevices, modules, &hidingView, &marks);
}

void TMainForm::CollectDPCs() {
  TReplyBuffer reply(kQorReqDPCs, recorder, &fullLists);
  reply.Request();
  QorCollectDPCs(reply.data(), reply.size(), dbViewDPCs, &dataDevices, &modules, &hidingView, &marks);
}

void TMainForm::CollectThreads() {
  TReplyBuffer reply(kQorReqThreads, recorder, &fullLists);
  reply.Request();
  QorCollectThreads(reply.data(), reply.size(), dbViewThreads, &dataProcesses, &processObjects, &HidingFacts(),
                    &hidingView, &marks);
}

void TMainForm::CollectFiles() {
  TReplyBuffer reply(kQorReqFiles, recorder, &fullLists);
  reply.Request();
  TQorCaptureRecorder* capture = recorder;
  QorCollectFiles(reply.data(), reply.size(), dbViewFiles, [capture](const std::wstring& name) {
    bool isFile = false;
    std::wstring path = QorFileObjectPathTranslator().ObjectPath2FilePath(name, isFile);
    if (capture) capture->RecordFilePath(name, path);
    return path;
  }, &HidingFacts(), &hidingView, &marks);
}

void TMainForm::Recheck() {
  // The replies of the second reading go into the capture like every other
  // send; they are not lists of this analysis, so none is noted as full.
  QorRecheck(
      hidingView,
      [this](std::uint32_t code) {
        TReplyBuffer reply(code, recorder);
        reply.Request();
        const auto* bytes = static_cast<const std::uint8_t*>(reply.data());
        return bytes ? std::vector<std::uint8_t>(bytes, bytes + reply.size()) : std::vector<std::uint8_t>();
      },
      HidingFacts(), &marks);
  for (TQorDbViewWin* view : {&dbViewDrivers, &dbViewTypes, &dbViewDevices, &dbViewDPCs, &dbViewThreads})
    view->UpdateView(true, false, false);
}
