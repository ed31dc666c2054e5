#include "qorProcNames.h"

#include "qorStrings.h"

namespace {

std::wstring Quoted(std::wstring_view text) {
  std::wstring out = L"\"";
  for (wchar_t c : text)
    if (c != L'"') out.push_back(c);
  out.push_back(L'"');
  return out;
}

}  // namespace

std::wstring ExplorerCommandLine(std::wstring_view folder, std::wstring_view windowsDir) {
  std::wstring dir = QorTrimRight(folder, L"\\");
  if (dir.size() == 2 && dir[1] == L':') dir.push_back(L'\\');  // "C:" alone would mean C:'s current folder
  if (dir.empty() && !folder.empty()) dir = L"\\";
  const std::wstring program = windowsDir.empty() ? std::wstring(L"explorer")
                                                  : Quoted(QorTrimRight(windowsDir, L"\\") + L"\\explorer.exe");
  return program + L" " + Quoted(dir);
}

std::wstring ProcessListName(std::uint32_t pid, const std::function<std::wstring()>& fileName,
                             std::wstring_view exeName, bool lowerCase) {
  std::wstring name;
  if (pid == 0) {
    name = L"System Idle Process";
  } else {
    if (fileName) name = fileName();
    if (name.empty()) name = exeName;
  }
  return lowerCase ? QorLowerCase(name) : name;
}
