// What the rows of the kernel lists show: the texts of one record as a list
// row (addresses with the module that holds them, "Notes" letters as
// sentences), which rows are drawn as flagged, and the texts of the details
// window with its clipboard form. The list views and the details window only
// put these texts on screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorDBView.h"

// The module file that holds a kernel address ("" when none does).
using TQorAddr2File = std::function<std::wstring(std::uint64_t address)>;

// How a list turns a record into its row.
enum class TQorRowKind {
  Generic,         // caption as stored; marked addresses resolved, "Notes" as sentences
  AddressCaption,  // Generic, and the caption resolved as a marked address too (DPCs, routines, threads)
  Plain,           // every value unchanged but "Notes" as sentences (file objects)
};

// Fills item from record recordIndex of view's Data(): caption = first value,
// one sub-item per further value. The table is only read.
void QorShowRecord(TQorListItem& item, const TQorDbView& view, int recordIndex, TQorRowKind kind,
                   const TQorAddr2File& addr2File);

// Whether a row is drawn red and bold: its second-to-last sub-item (the
// "Notes" column as the row shows it) is not empty. For the object type and
// routine lists; the driver and process lists end with further columns and
// are judged by their "Notes" field (QorRecordHasNotes).
bool QorIsFlaggedItem(const TQorListItem& item);
// Whether a record of the devices, DPC, thread or file list carries a letter
// in its "Notes" (their last column, where only the letters of what hides in
// the kernel stand); false for a record index outside the table.
bool QorRecordHasNotes(const TQorDbView& view, int recordIndex);

// The details window's value text: a value of more than two characters that
// starts with "[]" is an address marked for resolution; it is shown without
// the marker, followed by two blanks and the module in parentheses when the
// address is not 0. Other values unchanged.
std::wstring QorDetailsValueText(std::wstring_view value, const TQorAddr2File& addr2File);

// The details window's lines: field name and value text per field of the record.
std::vector<std::pair<std::wstring, std::wstring>> QorDetailsLines(const TQorDbView& view, int recordIndex,
                                                                   const TQorAddr2File& addr2File);

// The clipboard text of the details window: each name padded with blanks to
// 33 characters (longer names unchanged, no blank), the value, CR LF.
std::wstring QorDetailsCopyText(const std::vector<std::pair<std::wstring, std::wstring>>& lines);
