// The report page as formatted text runs, for a rich text view where no
// HTML engine can show the report file.
//
// Reads the small mark-up set the report writer uses: <font face size
// color>, <b>, <i>, <u>, <br>, <p>, <hr>, <li>, <h1>..<h6>, <a href>, and the
// entities &amp; &lt; &gt; &quot; &apos; &nbsp; &#N; &#xN;. Every other tag
// is dropped with its attributes (the text between stays), and the contents
// of <script>, <style> and <!-- comments --> are dropped as well. White space
// collapses as a browser collapses it.
//
// The page holds names from the examined system, so nothing in it is more
// than text: the runs carry plain characters only (no mark-up of any kind
// survives into them), and a link keeps its target only when that is an
// http or https address (anything else leaves its text as plain text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TQorRichRun {
  // The characters; a line break is L'\r' (a paragraph end in a rich text
  // control). A rule run carries no text: the view draws a line for it.
  std::wstring text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool rule = false;
  std::uint32_t color = 0;  // 0xRRGGBB
  int points = 10;          // font size in points
  // The font families to try, in order (the "face" list of the mark-up).
  std::wstring face;
  // The web address the run links to; empty for plain text.
  std::wstring link;

  bool SameLook(const TQorRichRun& o) const {
    return bold == o.bold && italic == o.italic && underline == o.underline && rule == o.rule &&
           color == o.color && points == o.points && face == o.face && link == o.link;
  }
};

// The page as runs, in order; neighbouring runs of the same look are joined.
std::vector<TQorRichRun> QorRichReportRuns(std::wstring_view html);

// The characters of the runs, joined (a rule counts as no character).
std::wstring QorRichReportText(const std::vector<TQorRichRun>& runs);
