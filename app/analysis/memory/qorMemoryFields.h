// The fields of the memory scan's records, described once: the capture
// writes and reads each record by this description, and the findings' JSON
// writes it. A description calls visit(field, member) for each field in the
// order both write them; the visitor picks how to write or read a member by
// its type and the field's form.
#pragma once

#include "qorMemoryScan.h"
#include "qorProcessMemoryFacts.h"

enum class TQorFieldForm {
  Plain,    // as its type says: a text, a number, a name (qorMemoryNames), hex bytes, a place, a list
  Address,  // a number the JSON writes as an address text ("0x00007FF8'00001000")
  Protect,  // a PAGE_* value: the JSON writes its name after it ("protection")
  Leads,    // where a transfer leads (target): the JSON writes target, final target and its signature here
  Final,    // the final target: written by the JSON with Leads
};

struct TQorField {
  const char* capture;  // the capture's key
  const char* json;     // the JSON's key; null: the JSON does not write it
  TQorFieldForm form = TQorFieldForm::Plain;
  // Added to its record later: absent in older captures (then read as the
  // member's default), and left out of the capture and the JSON while the
  // member holds its default.
  bool optional = false;
};

// R is the record, const or not.
template <class R, class V>
void QorPatchedExportFields(R& e, V&& visit) {
  visit(TQorField{"module", "moduleName"}, e.module);
  visit(TQorField{"modulePath", "modulePath"}, e.modulePath);
  visit(TQorField{"function", "function"}, e.function);
  visit(TQorField{"otherNames", "otherNames", TQorFieldForm::Plain, true}, e.otherNames);
  visit(TQorField{"address", "address", TQorFieldForm::Address}, e.address);
  visit(TQorField{"transfer", "transfer"}, e.transfer);
  visit(TQorField{"targetKnown", nullptr}, e.targetKnown);
  visit(TQorField{"target", "target", TQorFieldForm::Leads}, e.target);
  visit(TQorField{"finalTarget", "finalTarget", TQorFieldForm::Final}, e.finalTarget);
  visit(TQorField{"memoryBytes", "memoryBytes"}, e.memoryBytes);
  visit(TQorField{"fileBytes", "fileBytes"}, e.fileBytes);
  visit(TQorField{"path", "path", TQorFieldForm::Plain, true}, e.path);
  visit(TQorField{"laterTargets", "laterTargets", TQorFieldForm::Plain, true}, e.laterTargets);
}

// One hop of a patch's path.
template <class R, class V>
void QorPathHopFields(R& h, V&& visit) {
  visit(TQorField{"place", "place"}, h.place);
  visit(TQorField{"ranCode", "ranCode"}, h.ranCode);
}

template <class R, class V>
void QorRedirectedImportFields(R& i, V&& visit) {
  visit(TQorField{"importedFrom", "importedFrom"}, i.importedFrom);
  visit(TQorField{"function", "function"}, i.function);
  visit(TQorField{"slot", "slot", TQorFieldForm::Address}, i.slot);
  visit(TQorField{"target", "target", TQorFieldForm::Leads}, i.target);
  visit(TQorField{"finalTarget", "finalTarget", TQorFieldForm::Final}, i.finalTarget);
  visit(TQorField{"importer", "importerName", TQorFieldForm::Plain, true}, i.importer);
  visit(TQorField{"importerPath", "importerPath", TQorFieldForm::Plain, true}, i.importerPath);
}

template <class R, class V>
void QorImplantedRegionFields(R& r, V&& visit) {
  visit(TQorField{"base", "base", TQorFieldForm::Address}, r.base);
  visit(TQorField{"size", "size"}, r.size);
  visit(TQorField{"protect", "protect", TQorFieldForm::Protect}, r.protect);
  visit(TQorField{"kind", "regionKind"}, r.kind);
  visit(TQorField{"peHeader", "peHeader"}, r.peHeader);
  visit(TQorField{"threads", "threads"}, r.threads);
  visit(TQorField{"allocationSize", "allocationSize", TQorFieldForm::Plain, true}, r.allocationSize);
  visit(TQorField{"allocationRegions", "allocationRegions", TQorFieldForm::Plain, true}, r.allocationRegions);
}

// A region of an implant's allocation; the JSON writes the protection's
// name after it.
template <class R, class V>
void QorAllocationRegionFields(R& a, V&& visit) {
  visit(TQorField{"base", "base", TQorFieldForm::Address}, a.base);
  visit(TQorField{"size", "size"}, a.size);
  visit(TQorField{"protect", "protect", TQorFieldForm::Protect}, a.protect);
}

template <class R, class V>
void QorDifferingImageFields(R& g, V&& visit) {
  visit(TQorField{"module", "moduleName"}, g.module);
  visit(TQorField{"modulePath", "modulePath"}, g.modulePath);
  visit(TQorField{"base", "base", TQorFieldForm::Address}, g.base);
  visit(TQorField{"what", "difference"}, g.what);
  visit(TQorField{"differingBytes", "differingBytes"}, g.differingBytes);
  visit(TQorField{"startedFrom", "startedFrom"}, g.startedFrom);
  visit(TQorField{"firstChanged", "firstChanged", TQorFieldForm::Address, true}, g.firstChanged);
  visit(TQorField{"changedExport", "changedExport", TQorFieldForm::Plain, true}, g.changedExport);
  visit(TQorField{"changedSection", "changedSection", TQorFieldForm::Plain, true}, g.changedSection);
  visit(TQorField{"changedOffset", "changedOffset", TQorFieldForm::Plain, true}, g.changedOffset);
  visit(TQorField{"transfers", "transfers", TQorFieldForm::Plain, true}, g.transfers);
  visit(TQorField{"transfer", nullptr, TQorFieldForm::Plain, true}, g.transfer);  // the JSON writes it with the target
  visit(TQorField{"targetKnown", nullptr, TQorFieldForm::Plain, true}, g.targetKnown);
  visit(TQorField{"target", "target", TQorFieldForm::Leads, true}, g.target);
  visit(TQorField{"finalTarget", "finalTarget", TQorFieldForm::Final, true}, g.finalTarget);
}

template <class R, class V>
void QorLoaderMismatchFields(R& b, V&& visit) {
  visit(TQorField{"module", "moduleName"}, b.module);
  visit(TQorField{"base", "base", TQorFieldForm::Address}, b.base);
  visit(TQorField{"size", "size"}, b.size);
  visit(TQorField{"what", "disagreement"}, b.what);
  visit(TQorField{"listedPath", "listedPath"}, b.listedPath);
  visit(TQorField{"mappedPath", "mappedPath"}, b.mappedPath);
  visit(TQorField{"strong", "strong"}, b.strong);
}

// A thread's start address is written by the JSON as an address, or null
// when it is not known.
template <class R, class V>
void QorMemoryThreadFields(R& t, V&& visit) {
  visit(TQorField{"threadId", "threadId"}, t.threadId);
  visit(TQorField{"startKnown", nullptr}, t.startKnown);
  visit(TQorField{"startAddress", "startAddress", TQorFieldForm::Address}, t.startAddress);
}
