// The report page: the writer's operations on the main window, what the
// writer needs from the program (driver rows, version texts, file tests,
// writing and showing the page) and the report's start.
#include <windows.h>

#include "main.h"
#include "resource.h"
#include "qorFileVersion.h"
#include "qorSysUtils.h"
#include "qorWelcomePage.h"

// The report files go into a folder of our own inside the temporary folder,
// made fresh for this run. When it cannot be made the program runs on
// without report files; every refresh tries again.
bool TMainForm::OpenRunFolder() {
  if (reportFiles_) return true;
  std::wstring folder;
  if (QorCreateRunFolder(GetTempDir(), folder) != ERROR_SUCCESS) return false;
  reportFiles_.emplace(folder, GetTickCount());
  tempDir = reportFiles_->folder();
  lastTempFile = reportFiles_->lastTempFile();
  lastTempCount = reportFiles_->lastTempCount();
  return true;
}

void TMainForm::StartReport() {
  // The report page is the browser control when the system has the HTML
  // engine it shows pages with, else the rich text view. The control alone
  // proves nothing: without an engine it is created and takes every page but
  // stays blank (so under Wine), hence the engine's own document object is
  // made first (QorHtmlEngineStatus). Without either view the page stays an
  // empty panel; the report is still written. The headless scan shows no page.
  if (!headless) {
    if (FAILED(QorHtmlEngineStatus()) || FAILED(browser.Create(ReportPanel()))) {
      browser.Destroy();
      richView.Create(ReportPanel(), IDC_REPORTVIEW);
    }
  }
  OpenRunFolder();
  ShowWelcomePage();
  RefreshReport();
}

void TMainForm::AddHeading(const std::wstring& text) { html.AddHeading(text); }

void TMainForm::AddLog(const std::wstring& text, bool newLine, bool update) { html.AddLog(text, newLine, update); }

std::wstring TMainForm::GetModuleNameHtml(const std::wstring& name) const { return html.GetModuleNameHtml(name); }

void TMainForm::AddModuleInfo(const std::wstring& moduleName) { html.AddModuleInfo(moduleName); }

void TMainForm::AddProcessInfo(const std::wstring& processName, const std::wstring& imagePath) {
  html.AddProcessInfo(processName, imagePath);
}

std::wstring TMainForm::GetSearchLinkHtml(const std::wstring& text) const { return html.GetSearchLinkHtml(text); }

void TMainForm::RefreshReport() { html.RefreshReport(); }

void TMainForm::ShowWelcomePage() { QorShowWelcomePage(html); }

std::optional<std::wstring> TMainForm::DriverUsermodeFile(const std::wstring& driverFile) {
  if (!findDriverUsermodeFile) return std::nullopt;
  return findDriverUsermodeFile(driverFile);
}

TQorFileVersionTexts TMainForm::FileVersionTexts(const std::wstring& path) {
  TQorFileVersionTexts texts;
  redir.DisableRedir();
  QorReadFileVersionTexts(path, texts);
  redir.RevertRedir();
  return texts;
}

bool TMainForm::FileExists(const std::wstring& path) {
  if (path.empty()) return false;
  const TFSRedirOff off(redir);
  return QorFileExists(path);
}

void TMainForm::ShowPage(const std::wstring& page) {
  if (headless) return;  // the scan writes the last page to its own file
  if (!OpenRunFolder()) return;
  const std::wstring file = reportFiles_->WriteNext(page);
  lastTempFile = file;
  lastTempCount = reportFiles_->lastTempCount();
  if (richView.Created()) {
    richView.Show(page);  // the same text as the file: the page just written
  } else {
    browser.Navigate(file);
    browser.Repaint();
  }
}
