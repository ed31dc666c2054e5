// kelvaro-sim-dump: loads a scenario and prints, for each request code, what
// the simulated driver answers, decoded the way the program decodes it.
//
//   kelvaro-sim-dump SCENARIO.json [CODE...] [modules] [--routine NAME[=SELECTOR]...]
//                    [--live PID=KERNELPATH...] [--raw CODE FILE]
//   kelvaro-sim-dump --help
//
// Without codes every request is shown (1, 3 to 9, 11), then the system's
// list of loaded kernel images that user mode is given ("modules"). Request 9 is sent with
// the names the scenario lists and those given with --routine. --live adds a
// process to the snapshot that the scenario may mirror. --raw writes the
// reply bytes of one request to FILE instead (a start for a hand-made reply).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qorKelvaroReplies.h"
#include "qorSimKernel.h"
#include "qorHelpSwitch.h"

namespace {

std::string U8(const std::wstring& s) { return QorWideToUtf8(s); }

std::string Addr(std::uint64_t v) {
  char b[32];
  auto hi = static_cast<unsigned>(v >> 32), lo = static_cast<unsigned>(v);
  if (hi == 0) std::snprintf(b, sizeof b, "0x%08X", lo);
  else std::snprintf(b, sizeof b, "0x%08X'%08X", hi, lo);
  return b;
}

const char* const kIrp[kQorDispatchSlots] = {
    "CREATE", "CREATE_NAMED_PIPE", "CLOSE", "READ", "WRITE", "QUERY_INFORMATION", "SET_INFORMATION",
    "QUERY_EA", "SET_EA", "FLUSH_BUFFERS", "QUERY_VOLUME_INFORMATION", "SET_VOLUME_INFORMATION",
    "DIRECTORY_CONTROL", "FILE_SYSTEM_CONTROL", "DEVICE_CONTROL", "INTERNAL_DEVICE_CONTROL", "SHUTDOWN",
    "LOCK_CONTROL", "CLEANUP", "CREATE_MAILSLOT", "QUERY_SECURITY", "SET_SECURITY", "POWER", "SYSTEM_CONTROL",
    "DEVICE_CHANGE", "QUERY_QUOTA", "SET_QUOTA"};
const char* const kProc[kQorObjectTypeProcedures] = {"Dump", "Open", "Close", "Delete",
                                                     "Parse", "Security", "QueryName", "OkayToClose"};

void Print(std::uint32_t code, const std::vector<std::uint8_t>& buf, std::uint32_t returned) {
  const void* b = buf.data();
  std::size_t n = buf.size();
  std::printf("== request %u: %u bytes returned\n", code, returned);
  switch (code) {
    case kQorReqDriverVersion: {
      std::uint32_t v = 0;
      if (QorDecodeDriverVersion(b, n, v)) std::printf("version %u (0x%X)\n", v, v);
      break;
    }
    case kQorReqDrivers:
      for (const auto& d : QorDecodeDrivers(b, n)) {
        std::printf("driver %s obj=%s type=%u flags=0x%08X attr=0x%08X handles=%u pointers=%u\n",
                    U8(d.imagePath).c_str(), Addr(d.driverObject).c_str(), d.objType, d.objFlags, d.objAttr,
                    d.handles, d.pointers);
        std::printf("  name=%s path=%s base=%s size=0x%X\n", U8(d.objName).c_str(), U8(d.objPath).c_str(),
                    Addr(d.imageBase).c_str(), d.imageSize);
        std::printf("  entry=%s unload=%s startio=%s fastio=%s\n", Addr(d.driverEntry).c_str(),
                    Addr(d.driverUnload).c_str(), Addr(d.driverStartIo).c_str(), Addr(d.fastIoDispatch).c_str());
        for (std::size_t k = 0; k < kQorDispatchSlots; ++k)
          std::printf("  IRP_MJ_%s=%s\n", kIrp[k], Addr(d.dispatch[k]).c_str());
      }
      break;
    case kQorReqDevices:
      for (const auto& d : QorDecodeDevices(b, n))
        std::printf("device %s obj=%s type=0x%08X flags=0x%08X attr=0x%08X handles=%u pointers=%u driver=%s "
                    "attached=%s extension=%s dpc=%s\n",
                    U8(d.name).c_str(), Addr(d.deviceObject).c_str(), d.deviceType, d.objFlags, d.objAttr, d.handles,
                    d.pointers, Addr(d.driverObject).c_str(), Addr(d.attachedDevice).c_str(),
                    Addr(d.deviceExtension).c_str(), Addr(d.dpcRoutine).c_str());
      break;
    case kQorReqProcesses:
      for (const auto& p : QorDecodeProcesses(b, n))
        std::printf("process %u obj=%s exit=%u flags=0x%08X attr=0x%08X handles=%u pointers=%u path=%s recorded=%s\n",
                    p.processId, Addr(p.processObject).c_str(), p.exitStatus, p.objFlags, p.objAttr, p.handles,
                    p.pointers, U8(p.imagePath).c_str(), U8(p.recordedName).c_str());
      break;
    case kQorReqThreads:
      for (const auto& t : QorDecodeThreads(b, n))
        std::printf("thread %u obj=%s process %u obj=%s\n", t.threadId, Addr(t.threadObject).c_str(), t.processId,
                    Addr(t.processObject).c_str());
      break;
    case kQorReqDPCs:
      for (const auto& d : QorDecodeDPCs(b, n))
        std::printf("dpc obj=%s number=%u importance=%u type=%u device=%s timer=%s routine=%s context=%s "
                    "arg1=%s arg2=%s\n",
                    Addr(d.dpcObject).c_str(), d.number, d.importance, d.type, Addr(d.deviceObject).c_str(),
                    Addr(d.timer).c_str(), Addr(d.deferredRoutine).c_str(), Addr(d.deferredContext).c_str(),
                    Addr(d.systemArgument1).c_str(), Addr(d.systemArgument2).c_str());
      break;
    case kQorReqFiles:
      for (const auto& f : QorDecodeFiles(b, n)) std::printf("file %s\n", U8(f.name).c_str());
      break;
    case kQorReqObjectTypes:
      for (const auto& t : QorDecodeObjectTypes(b, n)) {
        std::printf("type %s handles=%u pointers=%u\n", U8(t.name).c_str(), t.handles, t.pointers);
        for (std::size_t k = 0; k < kQorObjectTypeProcedures; ++k)
          std::printf("  %sProcedure=%s\n", kProc[k], Addr(t.procedures[k]).c_str());
      }
      break;
    case kQorReqRoutines:
      for (const auto& r : QorDecodeRoutines(b, n))
        std::printf("routine %s selector=0x%X entry=%s servicetable=%s\n", U8(r.name).c_str(), r.selector,
                    Addr(r.entry).c_str(), Addr(r.serviceTable).c_str());
      break;
  }
}

void PrintModules(const TQorSimKernel& kernel) {
  const std::optional<TQorLoadedModuleList> list = kernel.LoadedModules();
  if (!list) {
    std::printf("== modules: the list cannot be read\n");
    return;
  }
  std::printf("== modules: %zu entries%s%s\n", list->modules.size(), list->lowHalves ? ", low halves of the bases" : "",
              list->available ? "" : ", not available (no base)");
  for (const TQorLoadedModule& m : list->modules)
    std::printf("module %s base=%s size=0x%X\n", U8(m.name).c_str(), Addr(m.imageBase).c_str(), m.imageSize);
}

constexpr const char* kUsage =
    "Usage: kelvaro-sim-dump SCENARIO.json [CODE...] [modules] [--routine NAME[=SELECTOR]...]\n"
    "                        [--live PID=KERNELPATH...] [--raw CODE FILE]\n"
    "Loads the scenario and prints, for each request code (1, 3 to 9, 11; all without CODE), what the\n"
    "simulated driver answers, decoded as the program decodes it, and with \"modules\" the loaded kernel\n"
    "images user mode is given. --routine adds a name to request 9, --live a process to the live snapshot,\n"
    "--raw writes the reply bytes of one request to FILE instead.\n"
    "Exit codes: 0 done, 1 the scenario cannot be read, a code is unknown or FILE cannot be written,\n"
    "64 usage.\n";

// A bad command line: the reason and the usage on standard error, 64.
int Usage(const std::string& reason) {
  std::fprintf(stderr, "kelvaro-sim-dump: %s\n%s", reason.c_str(), kUsage);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (QorIsHelpSwitch(argv[i])) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  if (argc < 2) return Usage("no scenario file");
  if (argv[1][0] == '-') return Usage(std::string("the scenario file comes first, not ") + argv[1]);
  std::vector<std::uint32_t> codes;
  std::vector<TQorRoutineRequestItem> names;
  std::vector<TQorSimLiveProcess> live;
  long rawCode = -1;
  std::string rawFile;
  bool modules = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--routine" && i + 1 < argc) {
      std::string v = argv[++i];
      auto eq = v.find('=');
      TQorRoutineRequestItem item{QorUtf8ToWide(v.substr(0, eq)), 0};
      if (eq != std::string::npos) item.selector = static_cast<std::uint32_t>(std::strtoul(v.c_str() + eq + 1, nullptr, 0));
      names.push_back(item);
    } else if (a == "--live" && i + 1 < argc) {
      std::string v = argv[++i];
      auto eq = v.find('=');
      if (eq == std::string::npos) return Usage("--live needs PID=KERNELPATH, not " + v);
      live.push_back({static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 0)), QorUtf8ToWide(v.substr(eq + 1))});
    } else if (a == "--raw" && i + 2 < argc) {
      rawCode = std::strtol(argv[++i], nullptr, 0);
      rawFile = argv[++i];
    } else if (a == "modules") {
      modules = true;
    } else if (!a.empty() && a[0] != '-') {
      codes.push_back(static_cast<std::uint32_t>(std::strtoul(a.c_str(), nullptr, 0)));
    } else if (a == "--routine" || a == "--live" || a == "--raw") {
      return Usage(a + (a == "--raw" ? " needs a code and a file" : " needs a value"));
    } else {
      return Usage("unknown option " + a);
    }
  }
  TQorSimScenario scenario;
  std::wstring error;
  if (!QorLoadScenario(argv[1], scenario, error)) {
    std::fprintf(stderr, "%s\n", U8(error).c_str());
    return 1;
  }
  for (const auto& [name, answer] : scenario.routines) names.push_back({name, 0});
  if (codes.empty() && !modules) {
    codes = {1, 3, 4, 5, 6, 7, 8, 9, 11};
    modules = true;
  }
  if (rawCode >= 0) {
    codes = {static_cast<std::uint32_t>(rawCode)};
    modules = false;
  }

  TQorSimKernel kernel;
  kernel.SetScenario(std::move(scenario));
  kernel.SetLiveSnapshot([&live] { return live; });
  int status = 0;
  for (std::uint32_t code : codes) {
    std::uint32_t size = code == kQorReqDriverVersion ? kQorVersionReplySize : QorReplyBufferSize(code);
    if (size == 0) {
      std::fprintf(stderr, "no request has code %u\n", code);
      status = 1;
      continue;
    }
    std::vector<std::uint8_t> buf(size);
    if (code == kQorReqRoutines) QorWriteRoutineRequest(names, buf.data(), buf.size());
    std::uint32_t returned = 0;
    std::int32_t hr = kernel.Answer(code, buf.data(), size, returned);
    if (hr != kQorSimOk) {
      std::printf("== request %u: fails with 0x%08X\n", code, static_cast<unsigned>(hr));
      continue;
    }
    if (rawCode >= 0) {
      std::ofstream out(rawFile, std::ios::binary);
      out.write(reinterpret_cast<const char*>(buf.data()), returned);
      if (!out) {
        std::fprintf(stderr, "cannot write %s\n", rawFile.c_str());
        return 1;
      }
      continue;
    }
    Print(code, buf, returned);
  }
  if (modules) PrintModules(kernel);
  return status;
}
