// The marks and values a collection records for tables written by hand in a
// test: each row's "Notes" letters, in their order, on its list, and for a
// marked row the texts its finding names, as the row shows them.
#pragma once

#include <string>

#include "qorDB.h"
#include "qorFindings.h"
#include "qorRowMarks.h"

inline TQorFindingTables QorTestWithMarks(TQorFindingTables tables, TQorRowMarks& marks) {
  const auto mark = [&marks](const TQorDb* db, TQorMarkedList list, auto record) {
    if (db == nullptr) return;
    for (int i = 0; i < db->Count(); ++i) {
      const std::wstring notes = db->Get(i, L"Notes");
      marks[list].Append(i, notes);
      if (!notes.empty()) record(*db, i);
    }
  };
  mark(tables.processes, TQorMarkedList::Processes, [&marks](const TQorDb& db, int i) {
    marks.processValues.Set(i, {db.Get(i, L"Filename (TOOLHELP)"), db.Get(i, L"Filepath (OBJ)"),
                                db.Get(i, L"Usermode file"), db.Get(i, L"Filenname (PEB)"), db.Get(i, L"PID"),
                                db.Get(i, L"PEPROCESS")});
  });
  mark(tables.routines, TQorMarkedList::Routines, [&marks](const TQorDb& db, int i) {
    marks.routineValues.Set(i, {db.Get(i, L"Routine name"), db.Get(i, L"Responsible")});
  });
  mark(tables.drivers, TQorMarkedList::Drivers, [&marks](const TQorDb& db, int i) {
    marks.driverValues.Set(i, {db.Get(i, L"Driver file"), db.Get(i, L"ObjName (OBJ)"), {db.Get(i, L"Related modules")}});
  });
  mark(tables.types, TQorMarkedList::ObjectTypes, [&marks](const TQorDb& db, int i) {
    marks.objectTypeValues.Set(i, {db.Get(i, L"Object name (OBJ)"), {db.Get(i, L"Responsible")}});
  });
  tables.marks = &marks;
  return tables;
}
