// The capture's own texts, shared by its writer and its reader: the JSON
// document type, a text as written, the names of path kinds, and the reading
// of a whole document. Inside kelvaro_capture only.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "qorCapture.h"

using TQorCaptureDoc = nlohmann::ordered_json;

// A text: UTF-8 when the UTF-16 is well formed, else {"utf16le": the code
// units in base64}.
TQorCaptureDoc QorCaptureText(const std::wstring& s);
const char* QorCapturePathKindName(TQorPathKind kind);  // "missing", "file", "folder"
// The memory scan's values: "jump", "call", "pushReturn", "moveJump",
// "breakpoint"; "image", "mapped", "private"; "notImage", "headers",
// "code", "fileGone", "notStartedFrom".
const char* QorCaptureTransferName(TQorTransfer transfer);
const char* QorCaptureRegionKindName(TQorRegionKind kind);
const char* QorCaptureImageDifferenceName(TQorImageDifference what);

// The capture a document holds. Throws TQorJsonFault naming the field.
void QorCaptureFromDocument(const TQorCaptureDoc& root, TQorCapture& c);
