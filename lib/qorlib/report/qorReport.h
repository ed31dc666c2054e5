// The HTML report: an ordered list of mark-up entries, the pieces they are
// made of (headings, paragraphs, red names, blue detail lines, the search
// link), and the information blocks on a responsible
// module or process.
//
// Texts passed to AddHeading and AddLog are mark-up and go in unchanged; a
// caller that embeds a name from the examined system escapes it first
// (QorHtmlEscape or GetModuleNameHtml). Names, paths and version strings
// that the writer inserts itself are always escaped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TQorFileVersionTexts {
  std::wstring product;
  std::wstring company;
  std::wstring description;
};

// What the writer needs from the program and the system.
class IQorReportHost {
 public:
  virtual ~IQorReportHost() = default;
  // "Usermode file" of the first driver row whose "Driver file" equals the
  // name without regard to case; nothing when no row matches.
  virtual std::optional<std::wstring> DriverUsermodeFile(const std::wstring& driverFile) = 0;
  virtual TQorFileVersionTexts FileVersionTexts(const std::wstring& path) = 0;
  // Whether the path names an existing file (the real system folders).
  virtual bool FileExists(const std::wstring& path) = 0;
  // What signs a user-mode file whose "Signature" reads "Signed":
  // L"embedded", L"catalog: " and the catalog's path; empty when unsigned or
  // not known (hosts that do not check signatures).
  virtual std::wstring SignatureSource(const std::wstring& path) { return std::wstring(); }
  // Writes the page to the next report file and shows it.
  virtual void ShowPage(const std::wstring& page) = 0;
  // False where no page is shown while the report grows (a scan that writes
  // the finished page once): refreshes then do not even build the page.
  virtual bool ShowsPages() const { return true; }
};

inline constexpr const wchar_t* kQorSearchAddress = L"https://www.google.com/search?q=";

class TQorReportWriter {
 public:
  explicit TQorReportWriter(IQorReportHost& host) : host_(&host) {}
  // Another host from now on (a capture puts itself between the writer and
  // the program's host while it records).
  void SetHost(IQorReportHost& host) { host_ = &host; }
  // The host the writer asks.
  IQorReportHost& host() const { return *host_; }

  void AddHeading(const std::wstring& text);
  void AddLog(const std::wstring& text, bool newLine, bool update);
  // Puts a mark-up entry before the entry at index (at the end when index
  // is past it), as a block written once what it says is known; the page
  // is refreshed.
  void InsertEntry(std::size_t index, const std::wstring& text);
  // An entry of mark-up that shows nothing (a named place of the page).
  void AddMarkup(const std::wstring& text);
  std::wstring GetModuleNameHtml(const std::wstring& name) const;
  void AddModuleInfo(const std::wstring& moduleName);
  // Lines after a block's version texts: a label ("user: ") and its value;
  // a line with an empty value is left out.
  using TDetailLines = std::vector<std::pair<std::wstring, std::wstring>>;
  void AddProcessInfo(const std::wstring& processName, const std::wstring& imagePath, const TDetailLines& more = {});
  // The same blocks from answers the host gave before: the module's
  // user-mode file (nothing: the module is not known), the file's version
  // texts and whether it exists. Nothing is asked.
  void AddModuleInfo(const std::wstring& moduleName, const std::optional<std::wstring>& usermodeFile,
                     const TQorFileVersionTexts& info, bool exists);
  void AddProcessInfo(const std::wstring& processName, const std::wstring& imagePath, const TQorFileVersionTexts& info,
                      bool exists, const TDetailLines& more = {});
  std::wstring GetSearchLinkHtml(const std::wstring& text) const;
  void RefreshReport();
  void Clear();  // empties the page (nothing is shown until the next refresh)

  // While refreshes are held, a refresh only notes that the page changed;
  // ShowChangedPage builds and shows it once, and so does the end of the
  // hold. The window holds them while an analysis runs on its thread: the
  // page can only be painted where the progress window lets messages
  // through, so showing it there alone changes nothing the user sees, and a
  // report of n paragraphs costs time linear in n instead of n squared.
  void HoldRefreshes();
  void ReleaseRefreshes();
  void ShowChangedPage();

  const std::vector<std::wstring>& html() const { return html_; }
  std::wstring Page() const;  // the entries joined by CR LF

 private:
  std::wstring DetailsBlock(const std::wstring& opening, const std::wstring& name, const std::wstring& path,
                            const TDetailLines& more = {});
  std::wstring DetailsBlock(const std::wstring& opening, const std::wstring& name, const std::wstring& path,
                            const TQorFileVersionTexts& info, bool exists, const TDetailLines& more = {});

  IQorReportHost* host_;
  std::vector<std::wstring> html_;
  bool held_ = false;
  bool changed_ = false;
};
