// The driver collection: the reply to the driver list request turned into
// the rows of the driver table, the module table that every later address
// look-up rests on, and the dispatch check ("E"/"V", "Related modules").
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "qorDBView.h"
#include "qorHidingFacts.h"
#include "qorHidingView.h"
#include "qorKnownDrivers.h"
#include "qorModules.h"
#include "qorRowMarks.h"
#include "qorUsermodeFacts.h"

// reply/size: the reply buffer of request 4 (null or 0 when no buffer could
// be had: the tables are emptied and stay empty). Never reads beyond size.
// hiding answers the checks for hidden drivers ("M", "K"); without it only
// code outside every module ("X") is looked for. known answers the two
// hashes of each driver's file ("SHA-256 (FILE)", "Authenticode SHA-256
// (FILE)") and the list file; the list chosen goes to listInUse, and a file
// the list names gets "L" (malicious) or "W" (vulnerable). Without known the
// hash columns stay empty and listInUse is left as it was.
// The system's module list is read right after the reply is decoded, before
// any file or key is looked at. hidingView (may be null) gets the ranges of
// the images the module list confirms (code outside them is "X"), the rows
// marked "X" and "M" with their values, and whether X, D, M and K could
// judge: nothing is judged on an empty driver list, X and D nothing on one
// that filled its buffer (it may be cut), X and M nothing without the
// module list. marks (may be null) gets the rows' letters (E, V, X, M, K, L,
// W, in the order "Notes" shows them) and each known driver's match, and
// "Notes" stays empty until QorWriteNotes; without marks the rows get their
// letters at once.
void QorCollectDrivers(const void* reply, std::size_t size, TQorDbView& view, TQorModuleTable& modules,
                       IQorUsermodeFacts& facts, IQorHidingFacts* hiding = nullptr,
                       IQorKnownDriverFacts* known = nullptr, TQorKnownDriverListInUse* listInUse = nullptr,
                       TQorHidingView* hidingView = nullptr, TQorRowMarks* marks = nullptr);

// The driver table filled from the system's module list alone, for the scan
// without the driver: one row per module (at most kQorMaxModulesFromList),
// with the columns user mode can give (the file's names, path, base, size,
// version texts, signature and hashes); the columns of the driver object,
// its entry points and its service key stay empty. The module table
// resolves addresses only when the list holds bases. Known drivers as in
// QorCollectDrivers.
inline constexpr std::size_t kQorMaxModulesFromList = 4096;
void QorCollectDriversFromModules(const TQorLoadedModuleList& list, TQorDbView& view, TQorModuleTable& modules,
                                  IQorUsermodeFacts& facts, IQorKnownDriverFacts* known = nullptr,
                                  TQorKnownDriverListInUse* listInUse = nullptr, TQorRowMarks* marks = nullptr);

// The "Usermode file" of the first driver row with this "Driver file";
// nothing when no row has it.
std::optional<std::wstring> QorDriverUsermodeFile(const TQorDb& drivers, const std::wstring& driverFile);
