#include "qorDBViewFilters.h"

#include <algorithm>

#include "qorStrings.h"
#include "qorWinUtils.h"

namespace {

constexpr int kPanelBorder = 2;
// The rows' labels: the words and four blanks.
const wchar_t kIncludeCaption[] = L"Include Filter:    ";
const wchar_t kExcludeCaption[] = L"Exclude Filter:    ";

}  // namespace

TQorDbViewFilters::TQorDbViewFilters(TQorDbView& view) : view_(view) {
  if (!popupMenuFilter.Create()) return;
  popupMenuFilter.AddItem(kCmdDisplayIncludeFilter, L"Display include filter");
  popupMenuFilter.AddItem(kCmdDisplayExcludeFilter, L"Display exclude filter");
  popupMenuFilter.AddItem(kCmdFiltersAtTop, L"Filters at top");
  popupMenuFilter.onPopup = [this] { RefreshChecks(); };
}

TQorDbViewFilters::~TQorDbViewFilters() {
  // The panels die with their parent; they must not call back into us.
  includeCombo.onExit = includeCombo.onEnter = includeCombo.onDblClick = nullptr;
  excludeCombo.onExit = excludeCombo.onEnter = nullptr;
  includePanel.onCommand = excludePanel.onCommand = nullptr;
  includePanel.onContextMenu = excludePanel.onContextMenu = nullptr;
  includePanel.onResize = excludePanel.onResize = nullptr;
  if (list_ && IsWindow(list_)) QorSetAlign(list_, alNone);
}

bool TQorDbViewFilters::CreateControls(HWND parent) {
  if (!includePanel.Create(parent, 0) || !excludePanel.Create(parent, 0)) return false;
  if (!includePanelLabel.Create(includePanel.handle(), 0) || !excludePanelLabel.Create(excludePanel.handle(), 0))
    return false;
  if (!includeCombo.Create(includePanel.handle(), 0) || !excludeCombo.Create(excludePanel.handle(), 0)) return false;

  TQorPanel* panels[] = {&includePanel, &excludePanel};
  for (TQorPanel* panel : panels) {
    const bool include = panel == &includePanel;
    panel->onCommand = [this](WPARAM wp, LPARAM lp) {
      return includeCombo.HandleCommand(wp, lp) || excludeCombo.HandleCommand(wp, lp);
    };
    panel->onContextMenu = [this](int x, int y) {
      if (x == -1 && y == -1) {
        POINT pt{};
        GetCursorPos(&pt);
        x = pt.x;
        y = pt.y;
      }
      FilterPopup(x, y, false);
    };
    panel->onResize = [this, include](int, int) { LayoutPanel(include); };
  }
  includeCombo.onExit = [this] { view_.SetIncludeFilter(includeCombo.text()); };
  includeCombo.onEnter = [this] { view_.SetIncludeFilter(includeCombo.text()); };
  includeCombo.onDblClick = [this] { EditFilter(); };
  excludeCombo.onExit = [this] { view_.SetExcludeFilter(excludeCombo.text()); };
  excludeCombo.onEnter = [this] { view_.SetExcludeFilter(excludeCombo.text()); };
  return true;
}

void TQorDbViewFilters::Place(HWND listView) {
  list_ = listView;
  if (!listView) return;
  HWND parent = GetParent(listView);
  if (!created_) {
    if (!CreateControls(parent)) return;
    created_ = true;
  } else if (parent != parent_) {
    includePanel.SetParent(parent);
    excludePanel.SetParent(parent);
  }
  parent_ = parent;
  // The rows use the list's font.
  const WPARAM font = static_cast<WPARAM>(SendMessageW(listView, WM_GETFONT, 0, 0));
  for (HWND wnd : {includePanelLabel.handle(), excludePanelLabel.handle(), includeCombo.handle(),
                   excludeCombo.handle()}) {
    SendMessageW(wnd, WM_SETFONT, font, FALSE);
  }
  includeCombo.SetText(L"");
  excludeCombo.SetText(L"");
  // The exclude label takes the include label's width, shown or not.
  includePanelLabel.SetText(kIncludeCaption);
  includePanelLabel.AutoSize();
  QorSetAlign(listView, alClient);
  SetFiltersPosition(position_);
  SetShowIncludePanel(showInclude_);
  SetShowExcludePanel(showExclude_);
}

void TQorDbViewFilters::ShowPanel(bool include) {
  TQorPanel& panel = include ? includePanel : excludePanel;
  TQorLabel& label = include ? includePanelLabel : excludePanelLabel;
  TQorComboBox& combo = include ? includeCombo : excludeCombo;
  QorSetAlign(panel.handle(), position_ == alTop ? alTop : alBottom);
  label.SetText(include ? kIncludeCaption : kExcludeCaption);
  label.AutoSize();
  if (!include) label.SetWidth(includePanelLabel.width());  // both boxes start at the same position
  ShowWindow(label.handle(), SW_SHOWNA);
  RECT r{};
  GetWindowRect(panel.handle(), &r);
  const int height = combo.height() + 2 * kPanelBorder;
  SetWindowPos(panel.handle(), nullptr, 0, 0, std::max<LONG>(r.right - r.left, 1), height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  LayoutPanel(include);
  ShowWindow(combo.handle(), SW_SHOWNA);
}

void TQorDbViewFilters::LayoutPanel(bool include) {
  TQorPanel& panel = include ? includePanel : excludePanel;
  TQorLabel& label = include ? includePanelLabel : excludePanelLabel;
  TQorComboBox& combo = include ? includeCombo : excludeCombo;
  if (!panel.handle()) return;
  RECT client{};
  GetClientRect(panel.handle(), &client);
  const int inner = std::max<LONG>(client.bottom - 2 * kPanelBorder, 0);
  const int labelWidth = label.width();
  SetWindowPos(label.handle(), nullptr, kPanelBorder, kPanelBorder, labelWidth, inner, SWP_NOZORDER | SWP_NOACTIVATE);
  // The box fills the row right of the label (the height given is the
  // extent of its drop-down list).
  const int left = kPanelBorder + labelWidth;
  SetWindowPos(combo.handle(), nullptr, left, kPanelBorder, std::max<LONG>(client.right - kPanelBorder - left, 0), 200,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void TQorDbViewFilters::SetShowIncludePanel(bool value) {
  showInclude_ = value;
  if (value && list_ && created_) ShowPanel(true);
  popupMenuFilter.SetChecked(kCmdDisplayIncludeFilter, value);
  StackFilterPanels();
  if (created_) ShowWindow(includePanel.handle(), value ? SW_SHOWNA : SW_HIDE);
  Realign();
}

void TQorDbViewFilters::SetShowExcludePanel(bool value) {
  showExclude_ = value;
  if (value && list_ && created_) ShowPanel(false);
  popupMenuFilter.SetChecked(kCmdDisplayExcludeFilter, value);
  StackFilterPanels();
  if (created_) ShowWindow(excludePanel.handle(), value ? SW_SHOWNA : SW_HIDE);
  Realign();
}

void TQorDbViewFilters::SetFiltersPosition(TQorAlign value) {
  position_ = value;
  if (!created_) return;
  if (value == alTop) {
    QorSetAlign(includePanel.handle(), alTop);
    QorSetAlign(excludePanel.handle(), alTop);
  } else if (value == alBottom) {
    QorSetAlign(excludePanel.handle(), alBottom);
    QorSetAlign(includePanel.handle(), alBottom);
  } else {
    return;
  }
  StackFilterPanels();
  Realign();
}

void TQorDbViewFilters::ShowDefaultFilters() {
  SetShowIncludePanel(true);
  SetShowExcludePanel(true);
  SetFiltersPosition(alBottom);
}

void TQorDbViewFilters::StackFilterPanels() {
  // Panels of one alignment are laid out in the order of their tops: the
  // include row goes before the exclude row.
  if (!created_) return;
  auto topOf = [this](HWND wnd) {
    RECT r{};
    GetWindowRect(wnd, &r);
    MapWindowPoints(HWND_DESKTOP, parent_, reinterpret_cast<POINT*>(&r), 2);
    return static_cast<int>(r.top);
  };
  auto moveTo = [](HWND wnd, int top) {
    SetWindowPos(wnd, nullptr, 0, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  const int includeTop = topOf(excludePanel.handle()) - 100;
  moveTo(includePanel.handle(), includeTop);
  moveTo(excludePanel.handle(), includeTop + 100);
}

void TQorDbViewFilters::Realign() {
  // Until a panel was shown the parent's layout stays as its owner made it.
  if (showInclude_ || showExclude_) laidOut_ = true;
  if (created_ && parent_ && laidOut_) QorAlignChildren(parent_);
}

void TQorDbViewFilters::EnableBoxes(bool enabled) {
  if (!created_) return;
  EnableWindow(includeCombo.handle(), enabled ? TRUE : FALSE);
  EnableWindow(excludeCombo.handle(), enabled ? TRUE : FALSE);
}

void TQorDbViewFilters::RefreshChecks() {
  popupMenuFilter.SetChecked(kCmdDisplayIncludeFilter, showInclude_);
  popupMenuFilter.SetChecked(kCmdDisplayExcludeFilter, showExclude_);
  popupMenuFilter.SetChecked(kCmdFiltersAtTop, position_ == alTop);
}

void TQorDbViewFilters::FilterPopup(int x, int y, bool /*filterOnly*/) {
  HWND owner = list_ ? GetAncestor(list_, GA_ROOT) : nullptr;
  const UINT id = popupMenuFilter.Popup(owner, x, y);
  if (id) HandleCommand(id);
}

void TQorDbViewFilters::ButtonFilterClick() {
  POINT pt{};
  GetCursorPos(&pt);
  FilterPopup(std::max<LONG>(pt.x - 8, 0), pt.y + 20, false);
}

void TQorDbViewFilters::AppendMenuItems(HMENU menu) const {
  auto append = [menu](UINT id, const wchar_t* caption, bool checked) {
    AppendMenuW(menu, MF_STRING | (checked ? MF_CHECKED : MF_UNCHECKED), id, caption);
  };
  append(kCmdDisplayIncludeFilter, L"Display include filter", showInclude_);
  append(kCmdDisplayExcludeFilter, L"Display exclude filter", showExclude_);
  append(kCmdFiltersAtTop, L"Filters at top", position_ == alTop);
}

bool TQorDbViewFilters::HandleCommand(UINT id) {
  switch (id) {
    case kCmdDisplayIncludeFilter:
      SetShowIncludePanel(!showInclude_);
      return true;
    case kCmdDisplayExcludeFilter:
      SetShowExcludePanel(!showExclude_);
      return true;
    case kCmdFiltersAtTop:
      SetFiltersPosition(position_ == alTop ? alBottom : alTop);
      return true;
    default:
      return false;
  }
}

void TQorDbViewFilters::EditFilter() {
  HWND ownerForm = list_ ? GetAncestor(list_, GA_ROOT) : nullptr;
  TeditFilterForm form;
  if (!form.Create(ownerForm)) return;
  form.Prepare(QorGetWindowText(ownerForm) + L" Display Filter", TQorDbView::CleanFilterTerms(includeCombo.text(), true),
               TQorDbView::CleanFilterTerms(view_.excludeFilter(), true), showExclude_);
  const int result = showFilterDialog ? showFilterDialog(form) : form.ShowModal();
  if (result != TeditFilterForm::kResultOk) return;
  includeCombo.SetText(JoinText(form.includeLines(), L";"));
  excludeCombo.SetText(JoinText(form.excludeLines(), L";"));
  view_.SetFilters(includeCombo.text(), excludeCombo.text());
}

void TQorDbViewFilters::RememberFilterText(bool include) {
  TQorComboBox& combo = include ? includeCombo : excludeCombo;
  if (!combo.handle()) return;
  const std::wstring text = combo.text();
  if (text.empty()) return;
  if (combo.itemCount() > 0 && combo.item(0) == text) return;
  combo.InsertItem(0, text);
}

void TQorDbViewFilters::ClearFilterBox(bool include) {
  TQorComboBox& combo = include ? includeCombo : excludeCombo;
  if (combo.handle()) combo.SetText(L"");
}
