// What one analysis fills: the eight record tables, the loaded modules with
// their address cache, the process objects of the process list, and the
// scan of the processes' memory with its two lists. The analysis engine
// holds it for every run (window, headless runs, replay), so the findings
// and the CSV lists read the same tables in the same way.
#pragma once

#include "qorDB.h"
#include "qorFindings.h"
#include "qorFindingsOutput.h"
#include "qorFullLists.h"
#include "qorHiding.h"
#include "qorHidingView.h"
#include "qorKnownDrivers.h"
#include "qorModules.h"
#include "qorRowMarks.h"

struct TQorAnalysisData {
  // The loaded kernel modules of the last driver collection with the cache of
  // address look-ups and the flag addrResolutionSupported.
  TQorModuleTable modules;
  // Every process object of the last process list, ended ones too, for the
  // thread list's look for processes unlinked from it.
  TQorProcessObjects processObjects;
  // The record tables, one per kernel list.
  TQorDb dataDrivers, dataDevices, dataProcesses, dataThreads, dataFiles, dataTypes, dataRoutines, dataDPCs;
  // The lists of the last analysis whose replies filled their buffers
  // (qorFullLists.h); emptied when an analysis starts.
  std::vector<TQorFullList> fullLists;
  // The list of known drivers the last driver collection compared with.
  TQorKnownDriverListInUse knownDrivers;
  // The scan without the driver: set by its collections (ran stays false
  // for the analysis with the driver).
  TQorUsermodeRun usermode;
  // What the checks for hidden things judged, the values of the rows they
  // marked and what the second reading dropped; reset when an analysis
  // starts.
  TQorHidingView hidingView;
  // What the checks decided about the rows of the eight tables: their
  // letters (and the known drivers' matches), recorded by the collectors,
  // filtered by the second reading; each collector clears its own list.
  TQorRowMarks marks;

  // The scan of the processes' memory, set by its step in both analyses
  // (scan.ran false until it ran), and its two lists: one row per process,
  // one per finding (qorCollectMemory.h).
  TQorMemoryRun memoryRun;
  TQorDb dataMemoryScan, dataMemoryFindings;

  // The tables as the findings read them, and as the CSV lists do.
  TQorFindingTables FindingTables() const {
    return {&dataProcesses, &dataRoutines, &dataDrivers, &dataTypes,    &dataDevices, &dataDPCs,   &dataThreads,
            &dataFiles,     &modules,      &fullLists,   &knownDrivers, &usermode,    &hidingView, &memoryRun,
            &marks};
  }
  // Writes the marks' letters into the tables' "Notes", once, before the
  // findings are collected: the lists and the CSV files show them from then.
  void WriteNotesFromMarks() {
    TQorNotesTables tables;
    tables[TQorMarkedList::Drivers] = &dataDrivers;
    tables[TQorMarkedList::Devices] = &dataDevices;
    tables[TQorMarkedList::Processes] = &dataProcesses;
    tables[TQorMarkedList::Threads] = &dataThreads;
    tables[TQorMarkedList::Files] = &dataFiles;
    tables[TQorMarkedList::ObjectTypes] = &dataTypes;
    tables[TQorMarkedList::Routines] = &dataRoutines;
    tables[TQorMarkedList::DPCs] = &dataDPCs;
    QorWriteNotes(marks, tables);
  }
  TQorCsvTables CsvTables() const {
    return {&dataDrivers,  &dataDevices,  &dataProcesses,  &dataThreads,       &dataFiles,
            &dataTypes,    &dataRoutines, &dataDPCs,       &dataMemoryScan,    &dataMemoryFindings};
  }
  // With the list of signatures too: the findings of the analysis and the
  // host asked how each file is signed.
  TQorCsvTables CsvTables(const TQorFindingList& findings, IQorReportHost& host) const {
    TQorCsvTables tables = CsvTables();
    tables.findings = &findings;
    tables.host = &host;
    return tables;
  }
};
