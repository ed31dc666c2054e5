// What a normal Windows system looks like: the kernel's own images, Windows'
// own driver files, exempt processes, and what a deceptive or imitating
// process file name looks like. Names are compared whole and without regard
// to case. The checks that look at files take the look-ups as arguments; the
// caller switches WOW64 redirection off around them.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

inline constexpr std::size_t kQorStandardDriverCount = 459;

// The fixed table of Windows driver file names, in stored order.
const std::array<const wchar_t*, kQorStandardDriverCount>& StandardDriverNames();
bool IsStandardDriverName(std::wstring_view fileName);

bool IsDefaultKernelModule(std::wstring_view fileName);
bool IsFltMgr(std::wstring_view fileName);

struct TQorStandardProbe {
  std::function<bool(const std::wstring& path)> fileExists;
  std::function<std::wstring(const std::wstring& path)> companyName;  // from the version resource
};

// A standard Windows, VMware or own module: by name, else by the company of
// a file of that name in systemDir\drivers.
bool isStandardMSorVmWareModule(std::wstring_view fileName, const std::wstring& systemDir,
                                const TQorStandardProbe& probe);

bool ProcessIsStandard(std::wstring_view processName);
bool IsDeceptiveFileName(std::wstring_view fileName);

// A process whose kernel file name exists in the Windows or system folder
// but whose image runs from elsewhere; a name with look-alike letters of
// other scripts (qorNameFolding) is compared by its Latin reading, and
// imitates that file wherever it runs from.
bool ImitatesStandardProcess(std::wstring_view fileName, std::wstring_view imagePath, const std::wstring& windowsDir,
                             const std::wstring& systemDir, const std::function<bool(const std::wstring&)>& fileExists);
