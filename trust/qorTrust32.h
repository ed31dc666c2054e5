// The companion library's exports: trust verification of one file, reduced
// to a small result code (0 signed, 1 unknown error, 2 no signature, 3 form
// unknown, 4 trust provider unknown, 5 distrusted, 6 not trusted).
//
// A file without an embedded signature is looked up in the system's
// catalogs; when a catalog holds its hash, the check through that catalog
// gives the code. With a non-zero flag the file is opened with WOW64
// redirection off (only the open: the trust calls run with it on).
#pragma once

#include <cstdint>

extern "C" {
#ifdef QOR_TRUST_BUILD
__declspec(dllexport)
#else
__declspec(dllimport)
#endif
std::int32_t __stdcall qorVerifySig(std::int32_t flag, const wchar_t* path);

// As qorVerifySig; in addition catalog (catalogChars characters, 260 are
// enough) receives the path of the catalog that signs the file when the code
// is 0 through a catalog, and an empty text otherwise (an embedded
// signature, or no signature). A plain C call, so that its name is the
// same in both builds.
#ifdef QOR_TRUST_BUILD
__declspec(dllexport)
#else
__declspec(dllimport)
#endif
std::int32_t __cdecl qorVerifySigEx(std::int32_t flag, const wchar_t* path, wchar_t* catalog,
                                      std::uint32_t catalogChars);
}
