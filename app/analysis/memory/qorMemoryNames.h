// The names of the memory scan's values, one table per kind of value: the
// captures write and read them, the JSON writes them ("pushReturn",
// "notStartedFrom", ...).
#pragma once

#include <cstddef>

#include "qorMemoryScan.h"
#include "qorProcessMemoryFacts.h"

template <class T>
struct TQorValueName {
  T value;
  const char* name;     // as the capture and the JSON write it
  const wchar_t* text;  // the same name, for the texts of the findings
};

inline constexpr TQorValueName<TQorTransfer> kQorTransferNames[] = {
    {TQorTransfer::Jump, "jump", L"jump"},
    {TQorTransfer::Call, "call", L"call"},
    {TQorTransfer::PushReturn, "pushReturn", L"pushReturn"},
    {TQorTransfer::MoveJump, "moveJump", L"moveJump"},
    {TQorTransfer::Breakpoint, "breakpoint", L"breakpoint"},
    {TQorTransfer::Unknown, "unknown", L"unknown"},
};

inline constexpr TQorValueName<TQorRegionKind> kQorRegionKindNames[] = {
    {TQorRegionKind::Image, "image", L"image"},
    {TQorRegionKind::Mapped, "mapped", L"mapped"},
    {TQorRegionKind::Private, "private", L"private"},
};

inline constexpr TQorValueName<TQorLoaderDisagreement> kQorLoaderDisagreementNames[] = {
    {TQorLoaderDisagreement::OtherFile, "otherFile", L"otherFile"},
    {TQorLoaderDisagreement::NotListed, "notListed", L"notListed"},
    {TQorLoaderDisagreement::NoImage, "noImage", L"noImage"},
};

inline constexpr TQorValueName<TQorImageDifference> kQorImageDifferenceNames[] = {
    {TQorImageDifference::NotImage, "notImage", L"notImage"},
    {TQorImageDifference::Headers, "headers", L"headers"},
    {TQorImageDifference::Code, "code", L"code"},
    {TQorImageDifference::FileGone, "fileGone", L"fileGone"},
    {TQorImageDifference::NotStartedFrom, "notStartedFrom", L"notStartedFrom"},
};

inline constexpr TQorValueName<TQorMemoryOpen> kQorMemoryOpenNames[] = {
    {TQorMemoryOpen::Opened, "opened", L"opened"},
    {TQorMemoryOpen::Denied, "denied", L"denied"},
    {TQorMemoryOpen::Gone, "gone", L"gone"},
    {TQorMemoryOpen::Wider, "wider", L"wider"},
    {TQorMemoryOpen::OtherMachine, "otherMachine", L"otherMachine"},
};

// The entry of a value; the table's first for a value it does not hold.
template <class T, std::size_t N>
constexpr const TQorValueName<T>& QorValueName(const TQorValueName<T> (&names)[N], T value) {
  for (const TQorValueName<T>& n : names)
    if (n.value == value) return n;
  return names[0];
}
