// The companion library's one export: trust verification of one file,
// reduced to a small result code (0 signed, 1 unknown error, 2 no signature,
// 3 form unknown, 4 trust provider unknown, 5 distrusted, 6 not trusted).
#pragma once

#include <cstdint>

extern "C" {
#ifdef QOR_TRUST_BUILD
__declspec(dllexport)
#else
__declspec(dllimport)
#endif
std::int32_t __stdcall qorVerifySig(std::int32_t flag, const wchar_t* path);
}
