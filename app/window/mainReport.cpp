// The report page: the writer's pages written into the run folder and shown
// in the browser control or the rich text view, and the report's start.
#include <windows.h>

#include "main.h"
#include "resource.h"
#include "qorSysUtils.h"
#include "qorWelcomePage.h"

// The report files go into the run folder of the analysis, made fresh for
// this run. When it cannot be made the program runs on without report
// files; every refresh tries again.
bool TMainForm::OpenRunFolder() {
  if (reportFiles_) return true;
  if (!analysis.facts.OpenRunFolder()) return false;
  reportFiles_.emplace(analysis.facts.RunFolder(), GetTickCount());
  return true;
}

void TMainForm::StartReport() {
  // The report page is the browser control when the system has the HTML
  // engine it shows pages with, else the rich text view. The control alone
  // proves nothing: without an engine it is created and takes every page but
  // stays blank (so under Wine), hence the engine's own document object is
  // made first (QorHtmlEngineStatus). Without either view the page stays an
  // empty panel; the report is still written.
  if (FAILED(QorHtmlEngineStatus()) || FAILED(browser.Create(ReportPanel()))) {
    browser.Destroy();
    richView.Create(ReportPanel(), IDC_REPORTVIEW);
  }
  OpenRunFolder();
  QorShowWelcomePage(html);
  RefreshReport();
}

void TMainForm::RefreshReport() { html.RefreshReport(); }

void TMainForm::ShowPage(const std::wstring& page) {
  if (!OpenRunFolder()) return;
  const std::wstring file = reportFiles_->WriteNext(page);
  if (richView.Created()) {
    richView.Show(page);  // the same text as the file: the page just written
  } else {
    browser.Navigate(file);
    browser.Repaint();
  }
}
