// The kinds of finding: the one table that declares each kind with the
// list whose rows it marks, its letter, its name in the JSON, its heading in
// the report, the sentence its letter shows in the lists' "Notes", the name
// of its check and its severity rule. Everything else that names a kind, a
// letter or one of these texts reads them from here.
#pragma once

#include <cstddef>
#include <span>

// The kinds of item the report lists, each under its own heading (a
// process kind under one heading per letter), in report order.
enum class TQorFindingKind {
  Process,                // P, N, U, I, C
  SystemRoutines,         // S or R
  DispatchHijack,         // E (its victims carry V)
  ObjectTypes,            // O
  // What hides in the kernel (qorHidingFindings).
  OutsideModules,         // X
  HiddenDriverObject,     // D
  UnlistedDriver,         // M
  NoServiceKey,           // K
  UnlinkedProcess,        // T
  HiddenFile,             // F
  KnownMaliciousDriver,   // L
  KnownVulnerableDriver,  // W
  HiddenFromView,         // H: a process one user-mode source shows and another misses
  // What the memory scan found in running processes (qorMemoryFindings).
  PatchedExport,          // J: an export of a system DLL patched to transfer control
  RedirectedImport,       // A: an import entry of a main image that leads elsewhere
  ImplantedCode,          // Y: executable memory without a file that holds an image or started a thread
  ImageDiffersFromFile,   // G: a module in memory that is not what its file holds
  LoaderListDisagrees,    // B: the loader's lists and the images the system maps disagree
};

// The families of kinds: each collects its items and writes their report
// sections and JSON in a unit of its own (qorHookFindings,
// qorHidingFindings, qorKnownDriverFindings, qorUsermodeFindings,
// qorMemoryFindings), in this order.
enum class TQorFindingFamily { KernelHooks, Hiding, KnownDrivers, Usermode, Memory };

// The lists whose rows carry letters: the collectors' tables, whose rows
// the checks mark (qorRowMarks), and memoryfindings.csv, whose "Letter" the
// memory scan's items fill.
enum class TQorMarkedList { Processes, Routines, Drivers, ObjectTypes, Devices, DPCs, Threads, Files, MemoryFindings };
inline constexpr std::size_t kQorMarkedLists = 9;

// A set of lists as bits, one per list (a letter may mark rows of several
// lists): the registry's and an item's way of naming its lists.
constexpr unsigned QorListBit(TQorMarkedList list) { return 1u << static_cast<unsigned>(list); }
constexpr bool QorListsHold(unsigned lists, TQorMarkedList list) { return (lists & QorListBit(list)) != 0; }
inline constexpr unsigned kQorListProcesses = QorListBit(TQorMarkedList::Processes);
inline constexpr unsigned kQorListRoutines = QorListBit(TQorMarkedList::Routines);
inline constexpr unsigned kQorListDrivers = QorListBit(TQorMarkedList::Drivers);
inline constexpr unsigned kQorListObjectTypes = QorListBit(TQorMarkedList::ObjectTypes);
inline constexpr unsigned kQorListDevices = QorListBit(TQorMarkedList::Devices);
inline constexpr unsigned kQorListDpcs = QorListBit(TQorMarkedList::DPCs);
inline constexpr unsigned kQorListThreads = QorListBit(TQorMarkedList::Threads);
inline constexpr unsigned kQorListFiles = QorListBit(TQorMarkedList::Files);
inline constexpr unsigned kQorListMemoryFindings = QorListBit(TQorMarkedList::MemoryFindings);

// When an item of a kind is severe.
enum class TQorSeverityRule {
  Never,
  Always,
  // Patched exports and redirected imports: when the final target lies in
  // no module; a patched export also when where it leads could not be read,
  // and never when it is a breakpoint (QorMemoryTargetKnown).
  ByTarget,
  // Images that differ from their file: when the main image is no image
  // mapped from a file or not the file the process was started from.
  ByImage,
  // The loader's lists against what the system maps: when an entry names
  // another file name than the file mapped there, or lies over executable
  // memory of the process alone (TQorLoaderMismatch::strong).
  ByLoaderList,
};

// Which information block an item's section shows after it (the file's path,
// version texts and a search link), and so what the host is asked about it.
enum class TQorInfoBlock {
  None,
  Module,   // the responsible module (the first of modules; "" when there is none)
  Modules,  // every module of modules
  Process,  // the process's user-mode file
};

struct TQorKindEntry {
  TQorFindingKind kind;
  TQorFindingFamily family;
  bool finding;         // false: a letter that marks rows and makes no item (the dispatch victim V)
  unsigned lists;       // kQorList... bits
  wchar_t letter;
  TQorInfoBlock info;
  const wchar_t* jsonKind;   // the JSON's "kind"; null for a mark only
  const wchar_t* heading;    // the report's section heading (HTML); null for a mark only
  const wchar_t* item;       // the rest of a process or dispatch item's sentence; null for other kinds
  const wchar_t* sentence;   // the letter's sentence in the lists' "Notes"; null: the lists show none
  const wchar_t* checkTitle; // the check's name in the report's lines on checks that could not judge
  TQorSeverityRule severity;
};

inline constexpr wchar_t kQorRoutinesHeading[] =
     L"<b>System routines are being intercepted</b><br><br>One or more system services are being intercepted on your "
     L"system. This could be initiated by a rootkit or malware but there is also the possibility a security product is "
     L"responsible for this. With the indications given you should find out if this is the work of a product that you "
     L"have installed deliberately or not. Note that these SSDT hooks are very notorious because they rely on "
     L"undocumented techniques and are incredibly difficult to implement right for a programmer. Even if they are "
     L"installed by a legitimate product, these hooks very often are the cause of sudden unexpected reboots, blue "
     L"screens, hangups and other misery. If you have more than one product installed which makes use of these "
     L"techniques then your system is almost sure to be messed up. ";

// One entry per kind and letter, in report order.
inline constexpr TQorKindEntry kQorFindingKinds[] = {
    {TQorFindingKind::Process, TQorFindingFamily::KernelHooks, true, kQorListProcesses, L'P', TQorInfoBlock::Process, L"process",
     L"<b>Hidden processes have been detected</b><br><br>One or more hidden processes have been detected on your "
     L"system. It is typical for a rootkit or virus to hide itself so it cannot be detected by the user or by "
     L"antivirus software so that it can continue its activities. However it is not sure this is really the work of "
     L"malware because certain antivirus or security software may be making use of the same controversial "
     L"techniques in order to hide itself from potential viruses. In any case you should find out if this process "
     L"belongs to software that you have installed deliberately or not. ",
     L" is doing efforts to hide itself in order not to be detected.", L"This process is hidden. ", nullptr, TQorSeverityRule::Never},
    {TQorFindingKind::Process, TQorFindingFamily::KernelHooks, true, kQorListProcesses, L'N', TQorInfoBlock::Process, L"process",
     L"<b>Processes with obfuscated names have been detected</b><br><br>One or more processes are doing efforts of "
     L"spoofing their names so that they appear as innocent standard processes. This is a typical sign of malware at "
     L"work. ",
     L" is reporting a fake name.", L"Name of this process has been altered. ", nullptr, TQorSeverityRule::Always},
    {TQorFindingKind::Process, TQorFindingFamily::KernelHooks, true, kQorListProcesses, L'U', TQorInfoBlock::Process, L"process",
     L"<b>Processes with very suspicious filenames have been detected</b><br><br>One or more processes have been "
     L"detected which are doing efforts to appear as an innocent document type. This is a typical sign of malware at "
     L"work. ",
     L" is very suspicious as it is trying to appear as an innocent document file.", L"Name of this process is very suspicious. ", nullptr, TQorSeverityRule::Always},
    {TQorFindingKind::Process, TQorFindingFamily::KernelHooks, true, kQorListProcesses, L'I', TQorInfoBlock::Process, L"process",
     L"<b>Processes with suspicious filenames have been detected</b><br><br>One or more processes have been "
     L"detected which are trying to appear as a standard Windows process. This may be an indication of malware at "
     L"work. ",
     L" is suspicious as it is trying to appear as a a standard Windows process.", L"This process name is imitating a standard Microsoft process. ", nullptr, TQorSeverityRule::Never},
    {TQorFindingKind::Process, TQorFindingFamily::KernelHooks, true, kQorListProcesses, L'C', TQorInfoBlock::Process, L"process",
     L"<b>Processes are running without company, product and description information</b><br><br>One or more "
     L"processes have been detected which have not registered any company, product and description information. "
     L"This is not uncommon or necessarily the work of a virus or malware but does raise a flag of suspicion. It is "
     L"suggested that you find out what this process belongs to and why it is running on your system. ",
     L" does not have any product, company or description information.", L"This file contains no company or product information. ", nullptr, TQorSeverityRule::Never},
    {TQorFindingKind::SystemRoutines, TQorFindingFamily::KernelHooks, true, kQorListRoutines, L'S', TQorInfoBlock::Module, L"systemRoutines",
     kQorRoutinesHeading,
     nullptr, L"This routine has been hooked through the SSDT. ", nullptr, TQorSeverityRule::Never},
    {TQorFindingKind::SystemRoutines, TQorFindingFamily::KernelHooks, true, kQorListRoutines, L'R', TQorInfoBlock::Module, L"systemRoutines",
     kQorRoutinesHeading,
     nullptr, L"The entry address for this routine has been changed. ", nullptr, TQorSeverityRule::Never},
    {TQorFindingKind::DispatchHijack, TQorFindingFamily::KernelHooks, true, kQorListDrivers, L'E', TQorInfoBlock::Module, L"dispatchHijack",
     L"<b>Some driver entry points are being hijacked by other modules</b><br>",
     L" is overwriting one or more dispatch entry points of other drivers running in the system. This controversial "
     L"technique  could be the work of malware running in the system but it could also be the work of legitimate "
     L"software. ", L"This module is overwriting dispatch entry points of other drivers. ", nullptr, TQorSeverityRule::Never},
    {TQorFindingKind::DispatchHijack, TQorFindingFamily::KernelHooks, false, kQorListDrivers, L'V', TQorInfoBlock::None, nullptr,
     nullptr,
     nullptr, L"The entry points of this driver have been overwritten. ", nullptr, TQorSeverityRule::Never},
    {TQorFindingKind::ObjectTypes, TQorFindingFamily::KernelHooks, true, kQorListObjectTypes, L'O', TQorInfoBlock::Modules, L"objectTypes",
     L"<b>Object type callout routines are hijacked</b><br><br>Hijacking object type callouts is a very controversial "
     L"technique which is typically the work of a rootkit or other malware. There should be no reason for software "
     L"that is not part of the operating system to make use of this technique. It can give the reponsbile module "
     L"complete control over any type of kernel object which include files, registry keys, processes and threads. ",
     nullptr, L"Callout routines for these objects have been hooked. ", nullptr, TQorSeverityRule::Always},
    {TQorFindingKind::OutsideModules, TQorFindingFamily::Hiding, true, kQorListDrivers | kQorListObjectTypes | kQorListDevices | kQorListDpcs, L'X', TQorInfoBlock::None, L"codeOutsideModules",
     L"<b>Code is running outside every loaded module</b><br><br>One or more routines of the kernel lead into memory "
     L"that belongs to no loaded driver or system module. Every legitimate driver is loaded from a file and listed by "
     L"the system; code that runs from memory which no module owns has usually been copied into the kernel by a tool "
     L"that goes around the system's driver loader, which is the way today's rootkits hide themselves. This is a "
     L"typical sign of malware at work. No file belongs to such code, so a virus scanner will most likely not find "
     L"it: have the system examined with an offline scanner or by a specialist, and do not trust it with sensitive "
     L"data until then. ",
     nullptr, L"This code lies outside every loaded module. ", L"Code outside every loaded module", TQorSeverityRule::Always},
    {TQorFindingKind::HiddenDriverObject, TQorFindingFamily::Hiding, true, kQorListDevices, L'D', TQorInfoBlock::None, L"hiddenDriverObject",
     L"<b>Drivers are hiding from the driver list</b><br><br>One or more devices belong to a driver that the "
     L"kernel's list of drivers does not hold. A driver that owns devices while it is missing from that list has "
     L"been taken out of it on purpose, so that it can neither be seen nor unloaded. This is a typical sign of "
     L"malware at work. The devices below are the hidden driver's doors into the system; if they do not belong to "
     L"software you know, have the system examined by a specialist. ",
     nullptr, L"The driver of this device is missing from the driver list. ", L"Drivers hiding from the driver list", TQorSeverityRule::Always},
    {TQorFindingKind::UnlistedDriver, TQorFindingFamily::Hiding, true, kQorListDrivers, L'M', TQorInfoBlock::Module, L"unlistedDriver",
     L"<b>Drivers are hiding from the system's module list</b><br><br>One or more drivers that the kernel runs are "
     L"missing from the list of loaded modules that Windows shows to programs. A driver only disappears from that "
     L"list when it has been unlinked from it, which rootkits do so that other programs and security software do not "
     L"see them. This is a typical sign of malware at work. ",
     nullptr, L"This driver is missing from the system's list of loaded modules. ", L"Drivers hiding from the system's module list", TQorSeverityRule::Always},
    {TQorFindingKind::NoServiceKey, TQorFindingFamily::Hiding, true, kQorListDrivers, L'K', TQorInfoBlock::Module, L"missingServiceKey",
     L"<b>Drivers are running without a service key</b><br><br>One or more drivers are loaded while their service "
     L"key in the registry is missing. Windows loads a driver from its service key; a key that is gone while its "
     L"driver runs was removed after the driver was loaded. Malware does this to leave fewer traces, but some "
     L"legitimate tools do the same with a driver they only need while they run. This is not necessarily the work "
     L"of malware, but you should find out which software this driver belongs to. ",
     nullptr, L"This driver has no service key in the registry. ", L"Drivers without a service key", TQorSeverityRule::Never},
    {TQorFindingKind::UnlinkedProcess, TQorFindingFamily::Hiding, true, kQorListThreads, L'T', TQorInfoBlock::None, L"unlinkedProcess",
     L"<b>Processes have been unlinked from the kernel's process list</b><br><br>Threads are running for one or more "
     L"processes that the kernel's own list of processes does not hold. A running process only disappears from that "
     L"list when the kernel's memory has been changed on purpose, to hide the process from every program on the "
     L"system. This is a typical sign of malware at work. Write down the process ids below and have the system "
     L"examined by a specialist. ",
     nullptr, L"This thread belongs to a process missing from the process list. ", L"Processes unlinked from the kernel's process list", TQorSeverityRule::Always},
    {TQorFindingKind::HiddenFile, TQorFindingFamily::Hiding, true, kQorListFiles, L'F', TQorInfoBlock::None, L"hiddenFile",
     L"<b>Hidden files have been detected</b><br><br>One or more files are open on your system that can be found by "
     L"their name but are left out when their folder is listed. A file system filter that removes files from folder "
     L"listings is typical for a rootkit that hides its files from the user and from antivirus software; however "
     L"some security, backup or copy protection software hides its own files in the same way. In any case you "
     L"should find out which software these files belong to. ",
     nullptr, L"This file is hidden from the listing of its folder. ", L"Files hidden from their folder's listing", TQorSeverityRule::Never},
    {TQorFindingKind::KnownMaliciousDriver, TQorFindingFamily::KnownDrivers, true, kQorListDrivers, L'L', TQorInfoBlock::Module, L"knownMaliciousDriver",
     L"<b>Known malicious drivers are loaded</b><br><br>One or more loaded drivers are files that a public list of "
     L"known malicious drivers names by their hash. Such a driver was made to attack Windows: it gives whoever loads "
     L"it the run of the kernel, to switch off security software, to hide other malware or to take the system over. "
     L"This is a typical sign of malware at work. Find out which software installed the driver (its service key and "
     L"its folder may tell) and remove it, and have the system examined with an offline scanner or by a specialist; "
     L"do not trust it with sensitive data until then. ",
     nullptr, L"This driver's file is on the list of known malicious drivers. ", nullptr, TQorSeverityRule::Always},
    {TQorFindingKind::KnownVulnerableDriver, TQorFindingFamily::KnownDrivers, true, kQorListDrivers, L'W', TQorInfoBlock::Module, L"knownVulnerableDriver",
     L"<b>Known vulnerable drivers are loaded</b><br><br>One or more loaded drivers are files that a public list of "
     L"vulnerable drivers names by their hash. They are legitimate, signed drivers, often of hardware, overclocking, "
     L"backup or diagnostics tools, with a flaw that lets any program running as administrator reach the kernel "
     L"through them; attackers bring such drivers along to switch off security software or to hide. This is not "
     L"necessarily the work of malware, but you should find out which software installed the driver and remove it "
     L"or update it to a version without the flaw, and switch on the system's vulnerable driver blocklist where "
     L"Windows offers it (Windows Security, Device security, Core isolation). ",
     nullptr, L"This driver's file is on the list of known vulnerable drivers. ", nullptr, TQorSeverityRule::Never},
    {TQorFindingKind::HiddenFromView, TQorFindingFamily::Usermode, true, kQorListProcesses, L'H', TQorInfoBlock::Process, L"processHiddenFromView",
     L"<b>Processes are hidden from some of the system's own process lists</b><br><br>Windows offers programs "
     L"several ways to see which processes run: the process snapshot, the system's process list, and opening a "
     L"process or one of its threads by its number. They all read the same records of the kernel, so on a healthy "
     L"system they agree. The processes below were shown by one of them and missed by another, twice in a row, "
     L"while Kelvaro was looking. Malware that lives in user mode hides its processes in exactly this way, by "
     L"changing what these functions answer inside the programs that ask. This is a typical sign of malware at work. "
     L"Write down the process ids below, do not trust this system with sensitive data, and have it examined with an "
     L"offline scanner or by a specialist. ",
     nullptr, nullptr, nullptr, TQorSeverityRule::Always},
    {TQorFindingKind::PatchedExport, TQorFindingFamily::Memory, true, kQorListMemoryFindings, L'J', TQorInfoBlock::None, L"patchedExport",
     L"<b>Functions of the system's DLLs are patched in running processes</b><br><br>The first instructions of the "
     L"functions below, which DLLs of Windows export to every program, differ in the memory of the named processes "
     L"from what the DLL's file holds, and the change sends the function elsewhere. User-mode rootkits and "
     L"information stealers patch these functions to hide processes, files and registry keys, or to read what "
     L"programs send and receive. A patch that leads into no module, into memory of the process that no file "
     L"backs, is typical of malware. Where it leads into a module, that module is named with the signature of its "
     L"file: security products, accessibility tools and browser sandboxes patch functions this way too, so find out "
     L"whether the module belongs to software you installed deliberately. ",
     nullptr, nullptr, nullptr, TQorSeverityRule::ByTarget},
    {TQorFindingKind::RedirectedImport, TQorFindingFamily::Memory, true, kQorListMemoryFindings, L'A', TQorInfoBlock::None, L"redirectedImport",
     L"<b>Imports of programs are redirected</b><br><br>A program reaches the functions of other DLLs through its "
     L"import table, which the system fills when the program starts. In the processes below an entry of that table "
     L"leads somewhere other than the DLL that exports the function. Malware redirects these entries to watch or "
     L"change what a program asks of the system. An entry that leads into no module, into memory of the process that "
     L"no file backs, is typical of malware. Where it leads into a module, that module is named with the signature "
     L"of its file: security and accessibility products redirect entries too. The compatibility fixes Windows applies "
     L"to older programs do the same; they are recognised and not reported. ",
     nullptr, nullptr, nullptr, TQorSeverityRule::ByTarget},
    {TQorFindingKind::ImplantedCode, TQorFindingFamily::Memory, true, kQorListMemoryFindings, L'Y', TQorInfoBlock::None, L"implantedCode",
     L"<b>Code has been implanted into running processes</b><br><br>The processes below hold executable memory that "
     L"no file on disk backs and that holds a whole program image, or where a thread of the process started. This is "
     L"how malware runs inside other processes without a file of its own: it copies its image into them (reflective "
     L"loading, process hollowing) or injects code and starts a thread there. Just-in-time compilers (.NET, Java, "
     L"JavaScript engines) also own executable memory without a file, but they keep no program image in it and "
     L"start no thread there. This is typical of malware at work. Write down the process ids, do not trust this "
     L"system with sensitive data, and have it examined offline or by a specialist. ",
     nullptr, nullptr, nullptr, TQorSeverityRule::Always},
    {TQorFindingKind::ImageDiffersFromFile, TQorFindingFamily::Memory, true, kQorListMemoryFindings, L'G', TQorInfoBlock::None, L"imageDiffersFromFile",
     L"<b>Program images in memory differ from their files</b><br><br>The modules below are not in memory what "
     L"their files on disk hold, beyond the changes the system's loader makes itself. Malware that hollows a process "
     L"replaces the program's image with its own: a main image that the loader did not map from a file, or whose "
     L"file is not the one the process was started from, is typical of malware. Headers or code that differ, and "
     L"files that are gone, have harmless causes too: packers and copy protections rewrite their own image in "
     L"memory, and an update may replace a file while a program still runs. ",
     nullptr, nullptr, nullptr, TQorSeverityRule::ByImage},
    {TQorFindingKind::LoaderListDisagrees, TQorFindingFamily::Memory, true, kQorListMemoryFindings, L'B', TQorInfoBlock::None, L"loaderListDisagrees",
     L"<b>The module lists of processes disagree with what the system maps</b><br><br>Every process keeps lists of "
     L"its modules in its own memory, which programs (and most tools) read to learn what a process has loaded. The "
     L"system itself knows which files it maps. In the processes below the two disagree: an entry of the lists names "
     L"another file than the one mapped at its address, a module the system maps with code is missing from the lists "
     L"(it was unlinked to hide it), or an entry names a module where no file is mapped (code in the process's own "
     L"memory posing as a module). Malware does this to hide its code or to pass it off as a system DLL. An entry "
     L"that names another file name, or that lies over executable memory of the process alone, is typical of malware. "
     L"The others have harmless causes too: programs that load a DLL only to read its resources, and other spellings "
     L"of one path the scan could not match. Where it is typical of malware, write down the process ids, do not trust "
     L"this system with sensitive data, and have it examined offline; the other items of the same processes say what "
     L"the hidden code does. ",
     nullptr, nullptr, nullptr, TQorSeverityRule::ByLoaderList},
};

// The entries, in report order.
constexpr std::span<const TQorKindEntry> QorFindingKinds() { return kQorFindingKinds; }

// The first entry of a kind (a kind with several letters has one per letter).
constexpr const TQorKindEntry& QorKindEntry(TQorFindingKind kind) {
  for (const TQorKindEntry& e : kQorFindingKinds)
    if (e.kind == kind) return e;
  return kQorFindingKinds[0];
}
// The entry of a kind's letter; null when the kind has no such letter.
constexpr const TQorKindEntry* QorKindEntry(TQorFindingKind kind, wchar_t letter) {
  for (const TQorKindEntry& e : kQorFindingKinds)
    if (e.kind == kind && e.letter == letter) return &e;
  return nullptr;
}
// The letter of a kind with one letter (the first of a kind with several);
// n: the nth letter of the kind (0 for none).
constexpr wchar_t QorKindLetter(TQorFindingKind kind, std::size_t n = 0) {
  for (const TQorKindEntry& e : kQorFindingKinds)
    if (e.kind == kind && n-- == 0) return e.letter;
  return 0;
}
// The JSON's "kind" of a kind.
constexpr const wchar_t* QorKindName(TQorFindingKind kind) { return QorKindEntry(kind).jsonKind; }
// Whether the severity of a kind is fixed, and what it is.
constexpr bool QorKindFixedSeverity(const TQorKindEntry& e) {
  return e.severity == TQorSeverityRule::Never || e.severity == TQorSeverityRule::Always;
}
// The sentence of a letter in the lists' "Notes"; null when it has none.
// A letter with a sentence marks rows of its lists only, and no other
// letter with a sentence is the same (the registry's test holds that).
const wchar_t* QorLetterSentence(wchar_t letter);

// The letters the collectors write, by their kinds.
inline constexpr wchar_t kQorLetterServiceTableHook = QorKindLetter(TQorFindingKind::SystemRoutines, 0);  // S
inline constexpr wchar_t kQorLetterRoutineChanged = QorKindLetter(TQorFindingKind::SystemRoutines, 1);    // R
inline constexpr wchar_t kQorLetterDispatchHijack = QorKindLetter(TQorFindingKind::DispatchHijack, 0);    // E
inline constexpr wchar_t kQorLetterDispatchVictim = QorKindLetter(TQorFindingKind::DispatchHijack, 1);    // V
inline constexpr wchar_t kQorLetterObjectTypes = QorKindLetter(TQorFindingKind::ObjectTypes);
inline constexpr wchar_t kQorLetterOutsideModules = QorKindLetter(TQorFindingKind::OutsideModules);
inline constexpr wchar_t kQorLetterHiddenDriver = QorKindLetter(TQorFindingKind::HiddenDriverObject);
inline constexpr wchar_t kQorLetterUnlistedDriver = QorKindLetter(TQorFindingKind::UnlistedDriver);
inline constexpr wchar_t kQorLetterNoServiceKey = QorKindLetter(TQorFindingKind::NoServiceKey);
inline constexpr wchar_t kQorLetterUnlinkedProcess = QorKindLetter(TQorFindingKind::UnlinkedProcess);
inline constexpr wchar_t kQorLetterHiddenFile = QorKindLetter(TQorFindingKind::HiddenFile);
inline constexpr wchar_t kQorLetterKnownMalicious = QorKindLetter(TQorFindingKind::KnownMaliciousDriver);
inline constexpr wchar_t kQorLetterKnownVulnerable = QorKindLetter(TQorFindingKind::KnownVulnerableDriver);
inline constexpr wchar_t kQorLetterHiddenFromView = QorKindLetter(TQorFindingKind::HiddenFromView);
inline constexpr wchar_t kQorLetterPatchedExport = QorKindLetter(TQorFindingKind::PatchedExport);
inline constexpr wchar_t kQorLetterRedirectedImport = QorKindLetter(TQorFindingKind::RedirectedImport);
inline constexpr wchar_t kQorLetterImplantedCode = QorKindLetter(TQorFindingKind::ImplantedCode);
inline constexpr wchar_t kQorLetterImageDiffers = QorKindLetter(TQorFindingKind::ImageDiffersFromFile);
