#include "qorRichReport.h"

#include <cstddef>

#include "qorUtf8Text.h"
#include "qorWebLinks.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;
constexpr std::size_t kMaxLink = 2048;  // longer targets stay plain text
constexpr int kBaseFontStep = 3;        // the HTML font size of text outside any <font>

// HTML font sizes 1..7 in points, as browsers draw them at 100 %.
int FontPoints(int step) {
  static const int points[] = {8, 10, 12, 14, 18, 24, 36};
  if (step < 1) step = 1;
  if (step > 7) step = 7;
  return points[step - 1];
}

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\f'; }

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  c = Lower(c);
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A character of the page as text for the runs: C0 controls other than
// white space, DEL and lone surrogates become U+FFFD.
std::uint32_t Sanitized(std::uint32_t cp) {
  if (cp == 9 || cp == 10 || cp == 12 || cp == 13) return cp;
  if (cp < 0x20 || cp == 0x7F || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return kReplacement;
  return cp;
}

// The character reference at html[at] ('&'), if it is one we know; sets
// length to the characters it spans.
bool DecodeEntity(std::wstring_view html, std::size_t at, std::uint32_t& cp, std::size_t& length) {
  const std::size_t semi = html.find(L';', at + 1);
  if (semi == std::wstring_view::npos || semi - at > 12) return false;
  const std::wstring_view name = html.substr(at + 1, semi - at - 1);
  if (name.size() >= 2 && name[0] == L'#') {
    const bool hex = name[1] == L'x' || name[1] == L'X';
    const std::wstring_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > (hex ? 6u : 7u)) return false;
    std::uint32_t value = 0;
    for (wchar_t c : digits) {
      const int d = hex ? HexValue(c) : (IsAsciiDigit(c) ? c - L'0' : -1);
      if (d < 0) return false;
      value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
    }
    cp = value == 0 ? kReplacement : value;
  } else {
    static const struct {
      const wchar_t* name;
      std::uint32_t cp;
    } named[] = {{L"amp", L'&'}, {L"lt", L'<'}, {L"gt", L'>'}, {L"quot", L'"'}, {L"apos", L'\''}, {L"nbsp", 0xA0}};
    bool found = false;
    for (const auto& n : named) {
      if (name == n.name) {  // entity names are case-sensitive
        cp = n.cp;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  length = semi - at + 1;
  return true;
}

// Text with its character references decoded (attribute values).
std::wstring DecodeText(std::wstring_view text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    std::size_t length = 0;
    if (text[i] == L'&' && DecodeEntity(text, i, cp, length)) {
      QorAppendCodePoint(out, Sanitized(cp));
      i += length;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

bool ParseColor(std::wstring_view value, std::uint32_t& color) {
  static const struct {
    const wchar_t* name;
    std::uint32_t rgb;
  } named[] = {{L"black", 0x000000}, {L"white", 0xFFFFFF}, {L"red", 0xFF0000},    {L"green", 0x008000},
               {L"blue", 0x0000FF},  {L"gray", 0x808080},  {L"grey", 0x808080},   {L"maroon", 0x800000},
               {L"navy", 0x000080},  {L"purple", 0x800080}, {L"olive", 0x808000}, {L"teal", 0x008080}};
  for (const auto& n : named) {
    if (EqualsNoCase(value, n.name)) {
      color = n.rgb;
      return true;
    }
  }
  if (!value.empty() && value.front() == L'#') value.remove_prefix(1);
  if (value.size() != 6 && value.size() != 3) return false;
  std::uint32_t rgb = 0;
  for (wchar_t c : value) {
    const int d = HexValue(c);
    if (d < 0) return false;
    rgb = rgb * 16 + static_cast<std::uint32_t>(d);
    if (value.size() == 3) rgb = rgb * 16 + static_cast<std::uint32_t>(d);  // "F00" is "FF0000"
  }
  color = rgb;
  return true;
}

// An HTML font size: "1".."7", or "+N"/"-N" from the base size.
bool ParseFontStep(std::wstring_view value, int& step) {
  int sign = 0;
  if (!value.empty() && (value.front() == L'+' || value.front() == L'-')) {
    sign = value.front() == L'+' ? 1 : -1;
    value.remove_prefix(1);
  }
  if (value.empty() || value.size() > 2) return false;
  int n = 0;
  for (wchar_t c : value) {
    if (!IsAsciiDigit(c)) return false;
    n = n * 10 + (c - L'0');
  }
  int result = sign == 0 ? n : kBaseFontStep + sign * n;
  if (result < 1) result = 1;
  if (result > 7) result = 7;
  step = result;
  return true;
}

// A link target as a browser reads the href value: without white space at
// either end, and without tabs and line breaks inside (the writer puts the
// address on a line of its own).
std::wstring LinkTarget(std::wstring_view href) {
  while (!href.empty() && IsSpace(href.front())) href.remove_prefix(1);
  while (!href.empty() && IsSpace(href.back())) href.remove_suffix(1);
  std::wstring target;
  for (wchar_t c : href)
    if (c != L'\t' && c != L'\r' && c != L'\n') target.push_back(c);
  return target;
}

struct TAttribute {
  std::wstring name;  // lower case
  std::wstring value;
};

struct TTag {
  std::wstring name;  // lower case
  bool closing = false;
  std::vector<TAttribute> attributes;

  const std::wstring* Find(const wchar_t* attr) const {
    for (const TAttribute& a : attributes)
      if (a.name == attr) return &a.value;
    return nullptr;
  }
};

// Reads the tag that starts at html[at] ('<' followed by a letter or '/'
// and a letter). Returns the position after its '>', or npos when the page
// ends inside the tag.
std::size_t ReadTag(std::wstring_view html, std::size_t at, TTag& tag) {
  std::size_t i = at + 1;
  if (html[i] == L'/') {
    tag.closing = true;
    ++i;
  }
  while (i < html.size() && (IsAsciiLetter(html[i]) || IsAsciiDigit(html[i]))) tag.name.push_back(Lower(html[i++]));
  while (i < html.size()) {
    const wchar_t c = html[i];
    if (c == L'>') return i + 1;
    if (IsSpace(c) || c == L'/') {
      ++i;
      continue;
    }
    TAttribute attr;
    while (i < html.size() && !IsSpace(html[i]) && html[i] != L'=' && html[i] != L'>' && html[i] != L'/')
      attr.name.push_back(Lower(html[i++]));
    if (attr.name.empty()) {  // a stray '=' and the like
      ++i;
      continue;
    }
    while (i < html.size() && IsSpace(html[i])) ++i;
    if (i < html.size() && html[i] == L'=') {
      ++i;
      while (i < html.size() && IsSpace(html[i])) ++i;
      if (i >= html.size()) return std::wstring_view::npos;
      std::wstring_view raw;
      if (html[i] == L'"' || html[i] == L'\'') {
        const std::size_t end = html.find(html[i], i + 1);
        if (end == std::wstring_view::npos) return std::wstring_view::npos;
        raw = html.substr(i + 1, end - i - 1);
        i = end + 1;
      } else {
        const std::size_t start = i;
        while (i < html.size() && !IsSpace(html[i]) && html[i] != L'>') ++i;
        raw = html.substr(start, i - start);
      }
      attr.value = DecodeText(raw);
    }
    tag.attributes.push_back(std::move(attr));
  }
  return std::wstring_view::npos;
}

struct TFontFrame {
  std::uint32_t color = 0;
  int step = kBaseFontStep;
  std::wstring face;
  bool heading = false;  // pushed by <h1>..<h6>
};

class TRunWriter {
 public:
  std::vector<TQorRichRun> runs;

  // A character of the text, white space collapsing.
  void Char(std::uint32_t cp) {
    cp = Sanitized(cp);
    if (IsSpace(static_cast<wchar_t>(cp)) && cp < 0x80) {
      if (!dropSpace_) pendingSpace_ = true;
      return;
    }
    if (pendingSpace_) Append(L" ");
    pendingSpace_ = false;
    std::wstring c;
    QorAppendCodePoint(c, cp);
    Append(c);
    dropSpace_ = false;
    lineEmpty_ = false;
  }
  void LineBreak() {
    pendingSpace_ = false;
    Append(L"\r");
    dropSpace_ = true;
    lineEmpty_ = true;
  }
  // Starts a block (a rule, a list item, a heading) on a line of its own.
  void BlockStart() {
    if (!lineEmpty_) LineBreak();
  }
  void Rule() {
    BlockStart();
    TQorRichRun run = Look();
    run.rule = true;
    run.link.clear();
    runs.push_back(std::move(run));
    LineBreak();
  }
  void Bullet() {
    BlockStart();
    Append(L"  \u2022 ");
    lineEmpty_ = false;
    dropSpace_ = true;
  }
  void Separator() {
    if (!dropSpace_) pendingSpace_ = true;
  }

  std::vector<TFontFrame> fonts{TFontFrame{}};
  int bold = 0, italic = 0, underline = 0;
  std::wstring link;

 private:
  TQorRichRun Look() const {
    TQorRichRun run;
    const TFontFrame& f = fonts.back();
    run.color = f.color;
    run.points = FontPoints(f.step);
    run.face = f.face;
    run.bold = bold > 0;
    run.italic = italic > 0;
    run.underline = underline > 0;
    run.link = link;
    return run;
  }
  void Append(std::wstring_view text) {
    TQorRichRun look = Look();
    if (!runs.empty() && !runs.back().rule && runs.back().SameLook(look)) {
      runs.back().text.append(text);
      return;
    }
    look.text.assign(text);
    runs.push_back(std::move(look));
  }

  bool pendingSpace_ = false;
  bool dropSpace_ = true;
  bool lineEmpty_ = true;
};

void OpenTag(const TTag& tag, TRunWriter& w) {
  const std::wstring& n = tag.name;
  if (n == L"br") {
    w.LineBreak();
  } else if (n == L"hr") {
    w.Rule();
  } else if (n == L"li") {
    w.Bullet();
  } else if (n == L"p" || n == L"div" || n == L"tr" || n == L"table" || n == L"ul" || n == L"ol" ||
             n == L"center") {
    w.BlockStart();
  } else if (n == L"td" || n == L"th") {
    w.Separator();
  } else if (n == L"b" || n == L"strong") {
    ++w.bold;
  } else if (n == L"i" || n == L"em") {
    ++w.italic;
  } else if (n == L"u") {
    ++w.underline;
  } else if (n == L"font") {
    TFontFrame frame = w.fonts.back();
    frame.heading = false;
    if (const std::wstring* v = tag.Find(L"color")) ParseColor(*v, frame.color);
    if (const std::wstring* v = tag.Find(L"size")) ParseFontStep(*v, frame.step);
    if (const std::wstring* v = tag.Find(L"face")) frame.face = *v;
    w.fonts.push_back(std::move(frame));
  } else if (n.size() == 2 && n[0] == L'h' && n[1] >= L'1' && n[1] <= L'6') {
    w.BlockStart();
    TFontFrame frame = w.fonts.back();
    frame.heading = true;
    frame.step = 6 - (n[1] - L'1');  // h1 is font size 6 ... h6 size 1
    w.fonts.push_back(std::move(frame));
    ++w.bold;
  } else if (n == L"a") {
    const std::wstring* href = tag.Find(L"href");
    const std::wstring target = href ? LinkTarget(*href) : std::wstring();
    w.link = target.size() <= kMaxLink && QorIsWebAddress(target) ? target : std::wstring();
  }
}

void CloseTag(const TTag& tag, TRunWriter& w) {
  const std::wstring& n = tag.name;
  const auto less = [](int& depth) {
    if (depth > 0) --depth;
  };
  if (n == L"b" || n == L"strong") {
    less(w.bold);
  } else if (n == L"i" || n == L"em") {
    less(w.italic);
  } else if (n == L"u") {
    less(w.underline);
  } else if (n == L"font") {
    if (w.fonts.size() > 1 && !w.fonts.back().heading) w.fonts.pop_back();
  } else if (n.size() == 2 && n[0] == L'h' && n[1] >= L'1' && n[1] <= L'6') {
    if (w.fonts.size() > 1 && w.fonts.back().heading) w.fonts.pop_back();
    less(w.bold);
    w.BlockStart();
  } else if (n == L"a") {
    w.link.clear();
  } else if (n == L"p" || n == L"div" || n == L"tr" || n == L"table" || n == L"ul" || n == L"ol" ||
             n == L"center" || n == L"li") {
    w.BlockStart();
  }
}

// Position after the end of an element whose contents are never text
// (<script>, <style>, <title>): after its closing tag, or the page's end.
std::size_t SkipContents(std::wstring_view html, std::size_t from, const std::wstring& name) {
  for (std::size_t i = html.find(L"</", from); i != std::wstring_view::npos; i = html.find(L"</", i + 2)) {
    if (i + 2 + name.size() <= html.size() && EqualsNoCase(html.substr(i + 2, name.size()), name)) {
      const std::size_t end = html.find(L'>', i);
      return end == std::wstring_view::npos ? html.size() : end + 1;
    }
  }
  return html.size();
}

}  // namespace

std::vector<TQorRichRun> QorRichReportRuns(std::wstring_view html) {
  TRunWriter w;
  std::size_t i = 0;
  while (i < html.size()) {
    const wchar_t c = html[i];
    if (c == L'<' && i + 1 < html.size()) {
      const wchar_t next = html[i + 1];
      if (html.substr(i, 4) == L"<!--") {
        const std::size_t end = html.find(L"-->", i + 4);
        i = end == std::wstring_view::npos ? html.size() : end + 3;
        continue;
      }
      if (next == L'!' || next == L'?') {  // <!DOCTYPE ...>, <?xml ...?>
        const std::size_t end = html.find(L'>', i);
        i = end == std::wstring_view::npos ? html.size() : end + 1;
        continue;
      }
      if (IsAsciiLetter(next) || (next == L'/' && i + 2 < html.size() && IsAsciiLetter(html[i + 2]))) {
        TTag tag;
        const std::size_t end = ReadTag(html, i, tag);
        if (end == std::wstring_view::npos) break;  // the page ends inside a tag: nothing more to show
        i = end;
        if (tag.closing) {
          CloseTag(tag, w);
        } else if (tag.name == L"script" || tag.name == L"style" || tag.name == L"title") {
          i = SkipContents(html, i, tag.name);
        } else {
          OpenTag(tag, w);
        }
        continue;
      }
    }
    if (c == L'&') {
      std::uint32_t cp = 0;
      std::size_t length = 0;
      if (DecodeEntity(html, i, cp, length)) {
        w.Char(cp);
        i += length;
        continue;
      }
    }
    std::uint32_t cp = static_cast<std::uint32_t>(c);
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < html.size()) {
        const std::uint32_t lo = static_cast<std::uint32_t>(html[i + 1]);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
    }
    w.Char(cp);
    ++i;
  }
  return std::move(w.runs);
}

std::wstring QorRichReportText(const std::vector<TQorRichRun>& runs) {
  std::wstring text;
  for (const TQorRichRun& run : runs) text += run.text;
  return text;
}
