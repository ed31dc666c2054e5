// qorpe FILE: lists the exports of a PE file in export table order (name and
// RVA in hex, one per line) and states its image checksum.
//
// Output:
//   PE32+ image, machine 0x8664, 3 exports
//     NtClose 0x0000A1B0
//     RtlInitUnicodeString 0x00043E20 forwarder
//   checksum stored 0x0038E075 computed 0x0038E075 valid
//
// Bytes of a name outside printable ASCII (and the backslash) are written as
// \xNN. Exit code 0; 1 when the file cannot be read or is not a valid PE
// image; 2 when the export table is damaged (the readable entries are still
// listed); 64 usage (the usage on standard error). --help prints the usage
// on standard output and ends with 0.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qorHelpSwitch.h"
#include "qorPE.h"

namespace {

std::string Escape(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x21 || c > 0x7E || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

constexpr const char* kUsage =
    "Usage: qorpe FILE\n"
    "Lists the exports of the PE file FILE in export table order (name and RVA) and states its image checksum.\n"
    "Exit codes: 0 done, 1 the file cannot be read or is no valid PE image, 2 the export table is damaged,\n"
    "64 usage.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && QorIsHelpSwitch(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A name that begins with "-" is taken for an option; "./-name" reaches such a file.
  if (argc != 2 || argv[1][0] == '-') {
    if (argc >= 2 && argv[1][0] == '-') std::fprintf(stderr, "qorpe: unknown option %s\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 64;
  }
  const char* path = argv[1];
  std::vector<std::uint8_t> data;
  if (!QorReadFileBytes(path, data)) {
    std::fprintf(stderr, "qorpe: cannot read %s\n", path);
    return 1;
  }
  const TQorPeImage image(data);
  if (!image.IsValid()) {
    std::fprintf(stderr, "qorpe: %s is not a valid PE image\n", path);
    return 1;
  }
  std::printf("%s image, machine 0x%04X, %zu exports\n", image.Is64() ? "PE32+" : "PE32", image.Machine(),
              image.Exports().size());
  for (const TQorPeExport& e : image.Exports())
    std::printf("  %s 0x%08X%s\n", Escape(e.name).c_str(), e.rva, e.forwarder ? " forwarder" : "");
  const char* state = image.StoredCheckSum() == 0 ? "absent" : image.CheckSumOk() ? "valid" : "wrong";
  std::printf("checksum stored 0x%08X computed 0x%08X %s\n", image.StoredCheckSum(), image.ComputedCheckSum(), state);
  if (!image.ExportsIntact()) {
    std::fprintf(stderr, "qorpe: %s: the export table is damaged\n", path);
    return 2;
  }
  return 0;
}
