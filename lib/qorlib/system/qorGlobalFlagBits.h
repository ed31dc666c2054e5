// The one bit of the system-wide global flag that the program sets and
// clears, and the start-up decisions that hang on it. Windows keeps a list
// of objects per object type when FLG_MAINTAIN_OBJECT_TYPELIST is set at boot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::uint32_t kQorFlgMaintainObjectTypeList = 0x00004000;

inline bool QorGlobalFlagBitSet(std::uint32_t value) { return (value & kQorFlgMaintainObjectTypeList) != 0; }
inline std::uint32_t QorGlobalFlagWithBit(std::uint32_t value) { return value | kQorFlgMaintainObjectTypeList; }
inline std::uint32_t QorGlobalFlagWithoutBit(std::uint32_t value) { return value & ~kQorFlgMaintainObjectTypeList; }

// True when the first command-line parameter (after the program name) is
// "/uninstall" in any letter case.
bool QorIsUninstallRequest(const std::vector<std::wstring>& params);

// The start-up question: asked when the bit is off; any answer but No sets
// the flag and ends the program so that the user can reboot.
enum class TQorAnswer { Yes, No, Ok, Cancel };
inline bool QorShouldOfferGlobalFlag(bool flagSet) { return !flagSet; }
inline bool QorAnswerSetsGlobalFlag(TQorAnswer answer) { return answer != TQorAnswer::No; }
