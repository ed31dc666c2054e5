#include "qorReport.h"

#include "qorHtml.h"
#include "qorNameFolding.h"
#include "qorStrings.h"

namespace {

const wchar_t kText[] = L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"000000\">";
const wchar_t kRed[] = L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"FF0000\">";
const wchar_t kBlue[] = L"<font face=\"Segoe UI,  Arial\" size=\"2\" color=\"0000FF\">";

std::wstring DetailLine(const wchar_t* label, const std::wstring& value) {
  return std::wstring(kBlue) + label + QorHtmlKeepBlanks(QorHtmlEscape(value)) + L"</font>" + L"<br>";
}

const wchar_t kModuleNotFound[] =
    L"The responsbile kernel module could not be found. This likely means the module has allocated some kernel "
    L"memory in which it can excecute. For certain well-known antivirus software this is a normal course but "
    L"unfortunately this does not allow us to find the responsbile module at this point. For further analysis we "
    L"suggest disabling any antivirus, anyspyware, firewall and other security software to see if this changes.";

}  // namespace

void TQorReportWriter::AddHeading(const std::wstring& text) {
  html_.push_back(L"<font face=\"Segoe UI, Arial\" size=\"4\"><b><hr>" + text + L"</b><hr></b></font>" + L"<br>");
}

void TQorReportWriter::AddLog(const std::wstring& text, bool newLine, bool update) {
  std::wstring entry = kText + text + L"</font>";
  if (newLine) entry += L"<br><br>";
  html_.push_back(std::move(entry));
  if (update) RefreshReport();
}

void TQorReportWriter::InsertEntry(std::size_t index, const std::wstring& text) {
  if (index > html_.size()) index = html_.size();
  html_.insert(html_.begin() + static_cast<std::ptrdiff_t>(index), text);
  RefreshReport();
}

void TQorReportWriter::AddMarkup(const std::wstring& text) { html_.push_back(text); }

std::wstring TQorReportWriter::GetModuleNameHtml(const std::wstring& name) const {
  // Direction controls are written visibly: they would turn the sentence
  // around the name.
  const std::wstring shown = name.empty() ? L"<not found>" : QorShowBidiControls(name);
  return std::wstring(kRed) + L"<b>" + QorHtmlKeepBlanks(QorHtmlEscape(shown)) + L" " + L"</b></font>";
}

std::wstring TQorReportWriter::GetSearchLinkHtml(const std::wstring& text) const {
  // One fragment per line.
  return JoinText(std::vector<std::wstring>{std::wstring(kText) + L"<a href=\"",
                                            kQorSearchAddress + QorUrlEncode(text), L"\" target=\"_blank\">",
                                            L"Click here to do a Google search on " + QorHtmlKeepBlanks(QorHtmlEscape(QorShowBidiControls(text))), L"</a>",
                                            L"</font>", L"<br>", L"<br>"},
                  L"\r\n");
}

std::wstring TQorReportWriter::DetailsBlock(const std::wstring& opening, const std::wstring& name,
                                            const std::wstring& path, const TDetailLines& more) {
  const TQorFileVersionTexts info = host_->FileVersionTexts(path);
  return DetailsBlock(opening, name, path, info, host_->FileExists(path), more);
}

std::wstring TQorReportWriter::DetailsBlock(const std::wstring& opening, const std::wstring& name,
                                            const std::wstring& path, const TQorFileVersionTexts& info, bool exists,
                                            const TDetailLines& more) {
  std::wstring entry = std::wstring(kText) + opening + kRed + L"<b>" + QorHtmlKeepBlanks(QorHtmlEscape(QorShowBidiControls(name))) +
                       L"</b></font>" +
                       L":<br><br>" + L"</font>";
  entry += DetailLine(L"file path: ", QorShowBidiControls(path));
  if (!info.product.empty()) entry += DetailLine(L"product: ", info.product);
  if (!info.description.empty()) entry += DetailLine(L"description: ", info.description);
  if (!info.company.empty()) entry += DetailLine(L"company: ", info.company);
  for (const auto& [label, value] : more)
    if (!value.empty()) entry += DetailLine(label.c_str(), QorShowBidiControls(value));
  if (!exists) {
    entry += std::wstring(kBlue) +
             L"This file is no longer available. We suggest you try to find this file in another location on your "
             L"hard disk. " +
             L"</font>" + L"<br>";
  }
  entry += GetSearchLinkHtml(name);
  return entry;
}

void TQorReportWriter::AddModuleInfo(const std::wstring& moduleName) {
  const std::wstring name = moduleName == L"<not found>" ? std::wstring() : moduleName;
  const std::optional<std::wstring> usermodeFile = host_->DriverUsermodeFile(name);
  if (!usermodeFile) {
    html_.push_back(kText + std::wstring(kModuleNotFound) + L"<br><br>:<br><br></font>");
  } else {
    html_.push_back(DetailsBlock(L"Information about the responsible module ", name, *usermodeFile));
  }
  RefreshReport();
}

void TQorReportWriter::AddProcessInfo(const std::wstring& processName, const std::wstring& imagePath,
                                      const TDetailLines& more) {
  html_.push_back(DetailsBlock(L"Information about the responsible process ", processName, imagePath, more));
  RefreshReport();
}

void TQorReportWriter::AddModuleInfo(const std::wstring& moduleName, const std::optional<std::wstring>& usermodeFile,
                                     const TQorFileVersionTexts& info, bool exists) {
  const std::wstring name = moduleName == L"<not found>" ? std::wstring() : moduleName;
  if (!usermodeFile)
    html_.push_back(kText + std::wstring(kModuleNotFound) + L"<br><br>:<br><br></font>");
  else
    html_.push_back(DetailsBlock(L"Information about the responsible module ", name, *usermodeFile, info, exists));
  RefreshReport();
}

void TQorReportWriter::AddProcessInfo(const std::wstring& processName, const std::wstring& imagePath,
                                      const TQorFileVersionTexts& info, bool exists, const TDetailLines& more) {
  html_.push_back(
      DetailsBlock(L"Information about the responsible process ", processName, imagePath, info, exists, more));
  RefreshReport();
}

void TQorReportWriter::RefreshReport() {
  if (!host_->ShowsPages()) return;
  if (held_) {
    changed_ = true;
    return;
  }
  changed_ = false;
  host_->ShowPage(Page());
}

void TQorReportWriter::HoldRefreshes() { held_ = true; }

void TQorReportWriter::ReleaseRefreshes() {
  held_ = false;
  ShowChangedPage();
}

void TQorReportWriter::ShowChangedPage() {
  if (!changed_) return;
  changed_ = false;
  if (host_->ShowsPages()) host_->ShowPage(Page());
}

void TQorReportWriter::Clear() { html_.clear(); }

std::wstring TQorReportWriter::Page() const { return JoinText(html_, L"\r\n"); }
