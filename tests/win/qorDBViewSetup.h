// What the table view's window tests share: a table view bound to a form's
// list and its own table, and the three driver rows they show.
#pragma once

#include "qorDB.h"
#include "qorDBViewWin.h"

// Rows: Name, Address, Notes.
inline void FillDrivers(TQorDbView& view) {
  const wchar_t* rows[][3] = {{L"tcpip.sys", L"0x8F000000", L""},
                              {L"Beep.SYS", L"0x8E000000", L"E"},
                              {L"ntfs.sys", L"0x90000000", L"V"}};
  for (const auto& row : rows) {
    const int r = view.Add(L"Name", row[0]);
    view.SetRec(r, L"Address", row[1]);
    view.SetRec(r, L"Notes", row[2]);
  }
}

// Form: a window with a TQorListView `list` and a Create() that shows it.
template <class Form>
struct TQorViewSetup {
  Form form;
  TQorDb db;
  TQorDbViewWin view;
  bool Create() {
    if (!form.Create()) return false;
    view.SetSortOnColumnClick(true);
    view.SetAutoColumns(true);
    view.SetListView(&form.list);
    view.SetData(&db);
    return true;
  }
};
