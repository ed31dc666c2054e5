// "Save memory evidence..." of the "&File" menu: after an analysis whose
// memory scan found implants or modules whose code differs from its file,
// the same dumps as /dump FOLDER, into a folder the user chooses in the
// save box (the folder of the index evidence.csv), and a box with what was
// written, cut and left out.
#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "main.h"
#include "qorErrorForm.h"
#include "qorEvidenceFolderWin.h"
#include "qorMemoryEvidence.h"
#include "qorSysUtils.h"
#include "resource.h"

namespace {

constexpr const wchar_t* kTitle = L"Save memory evidence";

// The folder the user picks by saving the index there; empty when the box
// was cancelled.
std::wstring ChooseEvidenceFolder(HWND owner) {
  std::vector<wchar_t> buffer(32768, L'\0');
  const std::wstring initial = L"evidence.csv";
  std::copy(initial.begin(), initial.end(), buffer.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = L"The index of the memory evidence (evidence.csv)\0*.csv\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrDefExt = L"csv";
  ofn.lpstrTitle = L"Save memory evidence: the folder for the files and their index";
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN;
  if (!GetSaveFileNameW(&ofn)) return std::wstring();
  std::wstring path = buffer.data();
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::wstring();
  path.resize(slash == 2 && path[1] == L':' ? 3 : slash);  // "C:\" keeps its backslash
  return path;
}

}  // namespace

void TMainForm::UpdateEvidenceMenu() {
  mainMenu.SetEnabled(IDM_SAVEEVIDENCE, engine.concluded && QorDumpableFindings(engine.memoryRun.scan) != 0);
}

void TMainForm::SaveMemoryEvidenceClick() {
  if (analysisRunning_) return;
  // Whatever fails here ends in the error report; the window goes on.
  try {
    if (!engine.concluded || QorDumpableFindings(engine.memoryRun.scan) == 0) {
      QorMessageBox(wnd_,
                    L"The last analysis found no implanted code and no module whose code differs from its file: "
                    L"there is no memory evidence to save.",
                    kTitle, MB_OK | MB_ICONINFORMATION);
      return;
    }
    const std::wstring folder = ChooseEvidenceFolder(wnd_);
    if (folder.empty()) return;
    TQorEvidenceFolderWin target;
    bool isLink = false;
    if (const DWORD opened = target.Open(folder, isLink); opened != ERROR_SUCCESS) {
      QorMessageBox(wnd_,
                    L"The memory evidence cannot be saved in \"" + folder + L"\": " +
                        (isLink ? std::wstring(L"it is a symbolic link, a junction or another reparse point, and the "
                                               L"memory evidence is written only into a real folder.")
                                : QorEvidenceErrorText(opened) + L"."),
                    kTitle, MB_OK | MB_ICONERROR);
      return;
    }
    BeginWaitCursor();
    StatusBar.SetSimpleText(L"Status: Saving memory evidence...");
    TQorMemoryEvidence evidence;
    try {
      evidence = analysis.TakeMemoryEvidence(target, folder);
    } catch (...) {
      target.Close(true);
      EndWaitCursor();
      SetStatusReady();
      throw;
    }
    target.Close(false);
    EndWaitCursor();
    SetStatusReady();
    const bool complete = evidence.NotWritten() == 0 && !evidence.index.empty();
    QorMessageBox(wnd_, QorEvidenceSummary(evidence, folder) +
                            L"\n\nThe files may hold secrets of the programs (passwords, keys): keep them safe.",
                  kTitle, MB_OK | (complete ? MB_ICONINFORMATION : MB_ICONWARNING));
  } catch (...) {
    QorReportHandlerException(L"Save memory evidence");
  }
}
