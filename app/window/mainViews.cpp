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
      {&dbViewDrivers, &engine.dataDrivers, &ListViewDrivers},     {&dbViewDevices, &engine.dataDevices, &ListViewDevices},
      {&dbViewProcesses, &engine.dataProcesses, &ListViewProcesses}, {&dbViewThreads, &engine.dataThreads, &ListViewThreads},
      {&dbViewFiles, &engine.dataFiles, &ListViewFiles},           {&dbViewTypes, &engine.dataTypes, &ListViewTypes},
      {&dbViewRoutines, &engine.dataRoutines, &ListviewRoutines},  {&dbViewDPCs, &engine.dataDPCs, &ListViewDPCs},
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
