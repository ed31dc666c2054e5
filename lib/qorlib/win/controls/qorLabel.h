#pragma once

#include <windows.h>

#include <string>

// A static text, left-aligned; auto-sized to its text when asked.
class TQorLabel {
 public:
  bool Create(HWND parent, UINT id, const std::wstring& text = L"");
  void SetText(const std::wstring& text);
  std::wstring text() const;
  // The width and height of the text in the label's font, in pixels.
  SIZE TextSize() const;
  // Sizes the label to its text.
  void AutoSize();
  void SetWidth(int width);
  int width() const;
  HWND handle() const { return wnd_; }

 private:
  HWND wnd_ = nullptr;
};
