// What this machine answers the analysis in user mode: the user-mode path
// of a kernel image path, version texts, signatures (checked on copies in
// the run folder), service keys, the standard-module test; what user mode
// sees of hidden things (the system view in force: KelvaroSim.exe's shows
// the simulated machine); the hashes of driver files and the list file of
// known drivers; the report's questions about files. The file system is
// read with redirection off. The window and the headless runs share it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorCollectMemory.h"
#include "qorFSredir.h"
#include "qorHidingFacts.h"
#include "qorKnownDriverFacts.h"
#include "qorProcessDetailFacts.h"
#include "qorProcessMemoryWin.h"
#include "qorProcessSourcesWin.h"
#include "qorReport.h"
#include "qorTrust.h"
#include "qorUsermodeFacts.h"

class TQorWindowsFacts : public IQorUsermodeFacts,
                         public IQorHidingFacts,
                         public IQorKnownDriverFacts,
                         public IQorProcessDetailFacts,
                         public IQorReportHost {
 public:
  // widerNotReadReason: why the memory scan did not read the 64-bit
  // processes (the 32-bit program runs in place of the 64-bit one; empty
  // otherwise).
  explicit TQorWindowsFacts(std::wstring widerNotReadReason);
  TQorWindowsFacts(const TQorWindowsFacts&) = delete;
  TQorWindowsFacts& operator=(const TQorWindowsFacts&) = delete;

  TFSRedir redir;

  // The program's own folder in the temporary folder, made once (true when
  // it exists); empty while it could not be made.
  bool OpenRunFolder();
  const std::wstring& RunFolder() const { return runFolder_; }
  // The verifier checks copies of the files in the run folder: made anew
  // (CreateVerifier), or made again where it came without one and the
  // folder can be made now (RenewVerifier); released at the end.
  void CreateVerifier();
  void RenewVerifier();
  void ReleaseVerifier() { verifier_.reset(); }
  // Forgets the process image files' hashes and signatures of the last
  // run: each run reads the files as they are then.
  void ForgetImageFacts() { imageFacts_.clear(); }

  // The report's block on a responsible module reads the driver table
  // (set by the owner of the analysis); unset, no module is found.
  std::function<std::optional<std::wstring>(const std::wstring& driverFile)> findDriverUsermodeFile;
  // Writes and shows a page of the report (the window); unset, no page is
  // shown while the report grows.
  std::function<void(const std::wstring& page)> showPage;

  // The system's answers to the user-mode process sources and the scan of
  // the running processes' memory.
  IQorProcessSourceFacts& ProcessSources() { return processSources_; }
  IQorMemoryScanFacts& MemoryScan() { return memoryScan_; }
  // The processes themselves, for the memory evidence taken after the
  // analysis (never through a capture's recorder).
  IQorProcessMemorySource& ProcessMemory() { return processMemory_; }

  // IQorUsermodeFacts (FileExists is shared with the report host)
  std::wstring UsermodeFileName(const std::wstring& kernelPath) override;
  TQorFileVersionTexts FileInfo(const std::wstring& userPath) override;
  std::wstring SignatureText(const std::wstring& userPath) override;
  TQorServiceTexts ServiceInfo(const std::wstring& serviceName) override;
  bool IsStandardModule(const std::wstring& fileName) override;
  bool FileExists(const std::wstring& path) override;
  // IQorHidingFacts
  TQorLoadedModuleList LoadedModules() override;
  bool ServiceKeyExists(const std::wstring& serviceName) override;
  std::vector<std::uint32_t> ProcessIdsNow() override;
  std::optional<std::vector<std::wstring>> ListedNames(const std::wstring& folder,
                                                       const std::vector<std::wstring>& names) override;
  TQorPathKind PathKind(const std::wstring& path) override;
  // IQorKnownDriverFacts: the file's hashes with CryptoAPI; the list file
  // the system view names (beside the program; KelvaroSim.exe's scenario
  // may name another).
  TQorFileHashTexts FileHashes(const std::wstring& userPath) override;
  TQorListFileAnswer KnownDriverListFile() override;
  // IQorProcessDetailFacts: the process's own answers
  // (app/sources/qorProcessDetailsWin.h), the image file's SHA-256 (not for
  // a file above kQorMaxHashedImageSize) and its "Signature" as the drivers
  // list checks it; nothing where the process of that id now runs another
  // image than imagePath.
  TQorProcessDetails ProcessDetails(std::uint32_t processId, const std::wstring& imagePath) override;
  // IQorReportHost
  std::optional<std::wstring> DriverUsermodeFile(const std::wstring& driverFile) override;
  TQorFileVersionTexts FileVersionTexts(const std::wstring& path) override;
  std::wstring SignatureSource(const std::wstring& path) override;
  void ShowPage(const std::wstring& page) override;
  bool ShowsPages() const override { return static_cast<bool>(showPage); }

 private:
  std::wstring runFolder_;
  std::unique_ptr<TQorFileVerifier> verifier_;  // reads with redirection off; copies go into the run folder
  TQorSystemProcessSources processSources_;
  TQorSystemProcessMemory processMemory_;
  TQorMemoryScanner memoryScan_;
  // The SHA-256 and signature of each process image file asked, by its
  // lower-case path.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> imageFacts_;
};
