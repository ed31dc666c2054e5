#include "qorRichView.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cwchar>

#include "qorProcUtils.h"
#include "qorRichReport.h"
#include "qorSysUtils.h"
#include "qorWebLinks.h"

namespace {

constexpr UINT_PTR kSubclassId = 0x51525656;  // one subclass per parent
constexpr int kRulePoints = 8;
constexpr LONG kMarginTwips = 120;  // 1/12 inch
constexpr LONG kLongestDeletion = 65536;  // characters deleted in place at most
constexpr COLORREF kRuleColor = RGB(0xA0, 0xA0, 0xA0);
constexpr COLORREF kLinkColor = RGB(0x00, 0x00, 0xEE);  // the usual colour of a link not yet visited

RECT ClientRect(HWND wnd) {
  RECT rc{};
  GetClientRect(wnd, &rc);
  return rc;
}

// A device context of the screen for measuring, released at the end of the scope.
struct TScreenDc {
  HDC dc = GetDC(nullptr);
  ~TScreenDc() {
    if (dc) ReleaseDC(nullptr, dc);
  }
};

int CALLBACK FaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

bool FaceInstalled(const std::wstring& face) {
  if (face.empty() || face.size() >= LF_FACESIZE) return false;
  TScreenDc screen;
  if (!screen.dc) return false;
  LOGFONTW lf{};
  lf.lfCharSet = DEFAULT_CHARSET;
  wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  bool found = false;
  EnumFontFamiliesExW(screen.dc, &lf, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

std::wstring Trimmed(const std::wstring& s) {
  const std::size_t first = s.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  return s.substr(first, s.find_last_not_of(L" \t") - first + 1);
}

// A line of underscores across the width, as the rule of the page.
std::wstring RuleText(HWND control, const std::wstring& face) {
  int count = 100;
  TScreenDc screen;
  if (screen.dc) {
    LOGFONTW lf{};
    lf.lfHeight = -MulDiv(kRulePoints, GetDeviceCaps(screen.dc, LOGPIXELSY), 72);
    lf.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    TQorGdiObject font(CreateFontIndirectW(&lf));
    if (font) {
      const HGDIOBJ old = SelectObject(screen.dc, font.get());
      SIZE size{};
      if (GetTextExtentPoint32W(screen.dc, L"__________", 10, &size) && size.cx > 0) {
        // Leave room for the margins and the vertical scroll bar.
        const int margins = 2 * MulDiv(kMarginTwips, GetDeviceCaps(screen.dc, LOGPIXELSX), 1440);
        const int width = static_cast<int>(ClientRect(control).right) - GetSystemMetrics(SM_CXVSCROLL) - margins - 8;
        count = std::max(10, static_cast<int>(width * 10 / size.cx));
      }
      SelectObject(screen.dc, old);
    }
  }
  return std::wstring(static_cast<std::size_t>(std::min(count, 400)), L'_');
}

}  // namespace

TQorRichView::TQorRichView() : openLink(ShellOpen) {}

TQorRichView::~TQorRichView() { Destroy(); }

DWORD TQorRichView::Create(HWND parent, int id) {
  if (Created()) return ERROR_ALREADY_INITIALIZED;
  if (!IsWindow(parent)) return ERROR_INVALID_WINDOW_HANDLE;

  // The system's own copies only, never a DLL of the same name elsewhere on
  // the search path.
  static const struct {
    const wchar_t* dll;
    const wchar_t* cls;
  } kinds[] = {{L"msftedit.dll", MSFTEDIT_CLASS}, {L"riched20.dll", L"RichEdit20W"}};
  const std::wstring system = GetSystemDir();
  DWORD error = ERROR_CLASS_DOES_NOT_EXIST;
  TQorModule library;
  TQorWindowHandle wnd;
  const wchar_t* cls = L"";
  const RECT rc = ClientRect(parent);
  for (const auto& kind : kinds) {
    TQorModule dll(LoadLibraryW((system + L"\\" + kind.dll).c_str()));
    if (!dll) {
      error = GetLastError();
      continue;
    }
    wnd.reset(NewControl(kind.cls, parent, id, rc));
    if (!wnd) {
      error = GetLastError() ? GetLastError() : ERROR_CLASS_DOES_NOT_EXIST;
      continue;
    }
    library = std::move(dll);
    cls = kind.cls;
    break;
  }
  if (!wnd) return error;

  SetUp(wnd.get());

  if (!SetWindowSubclass(parent, ParentProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    return GetLastError() ? GetLastError() : ERROR_INVALID_WINDOW_HANDLE;  // the window and the DLL go
  }
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    defaultFace_ = metrics.lfMessageFont.lfFaceName;
  if (defaultFace_.empty()) defaultFace_ = L"Arial";
  parent_ = parent;
  subclassed_ = true;
  class_ = cls;
  library_ = std::move(library);
  wnd_ = std::move(wnd);
  return ERROR_SUCCESS;
}

void TQorRichView::Destroy() {
  if (subclassed_) {
    RemoveWindowSubclass(parent_, ParentProc, kSubclassId);
    subclassed_ = false;
  }
  wnd_.reset();
  library_.reset();
  links_.clear();
  shown_.clear();
  ends_.clear();
  parent_ = nullptr;
  class_ = L"";
}

std::wstring TQorRichView::PickFace(const std::wstring& faces) {
  std::size_t start = 0;
  while (start <= faces.size()) {
    std::size_t end = faces.find(L',', start);
    if (end == std::wstring::npos) end = faces.size();
    const std::wstring face = Trimmed(faces.substr(start, end - start));
    if (!face.empty()) {
      auto known = std::find_if(faces_.begin(), faces_.end(), [&](const auto& f) { return f.first == face; });
      if (known == faces_.end()) {
        faces_.emplace_back(face, FaceInstalled(face));
        known = faces_.end() - 1;
      }
      if (known->second) return face;
    }
    start = end + 1;
  }
  return defaultFace_;
}

HWND TQorRichView::NewControl(const wchar_t* cls, HWND parent, int id, const RECT& rc) {
  return CreateWindowExW(0, cls, L"",
                         WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPSIBLINGS | ES_MULTILINE | ES_READONLY |
                             ES_AUTOVSCROLL,
                         0, 0, rc.right, rc.bottom, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

void TQorRichView::SetUp(HWND control) {
  // Plain white paper; no addresses made into links by the control itself
  // (only the page's own web links are links); room for long reports.
  SendMessageW(control, EM_SETBKGNDCOLOR, 0, RGB(0xFF, 0xFF, 0xFF));
  SendMessageW(control, EM_AUTOURLDETECT, FALSE, 0);
  SendMessageW(control, EM_EXLIMITTEXT, 0, 16 * 1024 * 1024);
  SendMessageW(control, EM_SETUNDOLIMIT, 0, 0);
  SendMessageW(control, EM_SETEVENTMASK, 0, ENM_LINK);
}

bool TQorRichView::Renew() {
  const int id = GetDlgCtrlID(wnd_.get());
  TQorWindowHandle fresh(NewControl(class_, parent_, id, ClientRect(parent_)));
  if (!fresh) return false;
  SetUp(fresh.get());
  const bool focused = GetFocus() == wnd_.get();
  wnd_ = std::move(fresh);  // the old control goes
  if (focused) SetFocus(wnd_.get());
  links_.clear();
  shown_.clear();
  ends_.clear();
  return true;
}

bool TQorRichView::Show(std::wstring_view html) {
  if (!wnd_) return false;
  HWND control = wnd_.get();
  std::vector<TQorRichRun> runs = QorRichReportRuns(html);

  // The report grows while the analysis runs, and each refresh shows the
  // whole page again: the runs the control already shows stay, only those
  // after the first difference are replaced. A page that begins differently
  // is shown from its start; a grown one keeps the user's place.
  std::size_t same = 0;
  while (same < runs.size() && same < shown_.size() && runs[same].SameLook(shown_[same]) &&
         runs[same].text == shown_[same].text)
    ++same;
  LONG from = same == 0 ? 0 : ends_[same - 1];
  const bool keepPlace = same > 0;
  POINT scroll{};
  if (keepPlace) SendMessageW(control, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&scroll));
  // Some rich edit controls (Wine's) pay for every run they delete with a
  // walk over all the paragraphs of their text, so a long deletion costs
  // time growing with the square of its length. The report's verdict,
  // written at its top once the counts are known, makes everything after it
  // go and come back: past a few pages the text goes with a fresh control
  // in place of the old one, filled from the start.
  if (!shown_.empty() && ends_.back() - from > kLongestDeletion && Renew()) {
    control = wnd_.get();
    same = 0;
    from = 0;
  }

  // The text goes in while the control is writable; the user never gets to
  // change it.
  SendMessageW(control, WM_SETREDRAW, FALSE, 0);
  SendMessageW(control, EM_SETREADONLY, FALSE, 0);
  CHARRANGE old{from, -1};
  SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&old));
  SendMessageW(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
  std::vector<TLink> links;
  for (const TLink& link : links_)
    if (link.end <= from) links.push_back(link);
  std::vector<LONG> ends(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(same));
  LONG end = from;
  // Each run goes in at the caret, in the look set on the empty selection
  // just before it; the caret then stands after the run, where the next one
  // goes. No position is looked up per run, which costs the control a walk
  // over its text each time (a report of thousands of runs would otherwise
  // take time growing with the square of its length).
  for (std::size_t i = same; i < runs.size(); ++i) {
    const TQorRichRun& run = runs[i];
    const std::wstring face = PickFace(run.face);
    const std::wstring text = run.rule ? RuleText(control, face) : run.text;
    if (text.empty()) {
      ends.push_back(end);
      continue;
    }
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof(cf);
    cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_COLOR | CFM_SIZE | CFM_FACE | CFM_LINK | CFM_CHARSET;
    cf.bCharSet = DEFAULT_CHARSET;
    wcsncpy(cf.szFaceName, face.c_str(), LF_FACESIZE - 1);
    cf.yHeight = (run.rule ? kRulePoints : run.points) * 20;
    const std::uint32_t rgb = run.color;
    cf.crTextColor = run.rule ? kRuleColor : RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    if (run.bold && !run.rule) cf.dwEffects |= CFE_BOLD;
    if (run.italic) cf.dwEffects |= CFE_ITALIC;
    if (run.underline) cf.dwEffects |= CFE_UNDERLINE;
    if (!run.link.empty()) {
      cf.dwEffects |= CFE_LINK | CFE_UNDERLINE;
      cf.crTextColor = kLinkColor;
    }
    SendMessageW(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    SendMessageW(control, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    CHARRANGE after{end, end};
    SendMessageW(control, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&after));
    if (after.cpMax <= end) {  // nothing went in (the control is full)
      ends.push_back(end);
      continue;
    }
    if (!run.link.empty()) links.push_back(TLink{end, after.cpMax, run.link});
    end = after.cpMax;
    ends.push_back(end);
  }
  // A margin on both sides, as paragraph indents (Wine's rich edit control
  // ignores EM_SETMARGINS).
  CHARRANGE added{from, -1};
  SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&added));
  PARAFORMAT2 pf{};
  pf.cbSize = sizeof(pf);
  pf.dwMask = PFM_STARTINDENT | PFM_RIGHTINDENT;
  pf.dxStartIndent = kMarginTwips;
  pf.dxRightIndent = kMarginTwips;
  SendMessageW(control, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  CHARRANGE start{0, 0};
  SendMessageW(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
  if (keepPlace) {
    SendMessageW(control, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&scroll));
  } else {
    SendMessageW(control, WM_VSCROLL, SB_TOP, 0);
  }
  SendMessageW(control, EM_SETREADONLY, TRUE, 0);
  SendMessageW(control, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(control, nullptr, TRUE);
  links_ = std::move(links);
  shown_ = std::move(runs);
  ends_ = std::move(ends);
  return true;
}

void TQorRichView::FitToParent() {
  if (!wnd_ || !parent_) return;
  const RECT rc = ClientRect(parent_);
  MoveWindow(wnd_.get(), 0, 0, rc.right, rc.bottom, TRUE);
}

const std::wstring* TQorRichView::LinkAt(LONG position) const {
  for (const TLink& link : links_)
    if (position >= link.first && position < link.end) return &link.url;
  return nullptr;
}

bool TQorRichView::ActivateLink(LONG position) {
  const std::wstring* url = LinkAt(position);
  if (!url || !QorIsWebAddress(*url) || !openLink) return false;
  const std::wstring address = *url;  // the page may change while the link opens
  openLink(address);
  return true;
}

LRESULT CALLBACK TQorRichView::ParentProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data) {
  auto* self = reinterpret_cast<TQorRichView*>(data);
  if (msg == WM_SIZE) {
    self->FitToParent();
  } else if (msg == WM_NOTIFY && lp) {
    const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
    if (hdr->hwndFrom == self->wnd_.get() && hdr->code == EN_LINK) {
      const auto* link = reinterpret_cast<const ENLINK*>(lp);
      // A click opens the link on the button's release; other mouse
      // messages over a link are left to the control.
      if (link->msg == WM_LBUTTONUP) self->ActivateLink(link->chrg.cpMin);
      return 0;
    }
  } else if (msg == WM_NCDESTROY) {
    // The control dies with its parent.
    RemoveWindowSubclass(wnd, ParentProc, id);
    self->subclassed_ = false;
    self->wnd_.release();
    self->parent_ = nullptr;
    self->links_.clear();
    self->shown_.clear();
    self->ends_.clear();
  }
  return DefSubclassProc(wnd, msg, wp, lp);
}
