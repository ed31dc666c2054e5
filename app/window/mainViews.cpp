// The record tables of the main window and their table views: one view per
// list page, each showing one table in that page's virtual list view.
#include "main.h"

void TMainForm::CreateTableViews() {
  struct TBinding {
    TQorDbViewWin* view;
    TQorDb* data;
    TQorListView* list;
  };
  const TBinding bindings[] = {
      {&dbViewDrivers, &dataDrivers, &ListViewDrivers},     {&dbViewDevices, &dataDevices, &ListViewDevices},
      {&dbViewProcesses, &dataProcesses, &ListViewProcesses}, {&dbViewThreads, &dataThreads, &ListViewThreads},
      {&dbViewFiles, &dataFiles, &ListViewFiles},           {&dbViewTypes, &dataTypes, &ListViewTypes},
      {&dbViewRoutines, &dataRoutines, &ListviewRoutines},  {&dbViewDPCs, &dataDPCs, &ListViewDPCs},
  };
  for (const TBinding& binding : bindings) {
    // Sorted by a click on a column header, columns made from the table's
    // fields, not being filled. The display filters stay off: every view
    // shows its whole table.
    binding.view->SetSortOnColumnClick(true);
    binding.view->SetAutoColumns(true);
    binding.view->SetRunning(false);
    binding.view->SetListView(binding.list);
    binding.view->SetData(binding.data);
  }
}
