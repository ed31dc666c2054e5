#include "qorNotesText.h"

std::wstring NotesToText(std::wstring_view notes) {
  std::wstring r;
  for (wchar_t c : notes) {
    switch (c) {
      case L'C': r += L"This file contains no company or product information. "; break;
      case L'E': r += L"This module is overwriting dispatch entry points of other drivers. "; break;
      case L'I': r += L"This process name is imitating a standard Microsoft process. "; break;
      case L'N': r += L"Name of this process has been altered. "; break;
      case L'O': r += L"Callout routines for these objects have been hooked. "; break;
      case L'P': r += L"This process is hidden. "; break;
      case L'R': r += L"The entry address for this routine has been changed. "; break;
      case L'S': r += L"This routine has been hooked through the SSDT. "; break;
      case L'U': r += L"Name of this process is very suspicious. "; break;
      case L'V': r += L"The entry points of this driver have been overwritten. "; break;
      // What hides in the kernel.
      case L'X': r += L"This code lies outside every loaded module. "; break;
      case L'D': r += L"The driver of this device is missing from the driver list. "; break;
      case L'M': r += L"This driver is missing from the system's list of loaded modules. "; break;
      case L'K': r += L"This driver has no service key in the registry. "; break;
      case L'T': r += L"This thread belongs to a process missing from the process list. "; break;
      case L'F': r += L"This file is hidden from the listing of its folder. "; break;
      // Known drivers.
      case L'L': r += L"This driver's file is on the list of known malicious drivers. "; break;
      case L'W': r += L"This driver's file is on the list of known vulnerable drivers. "; break;
      default: break;
    }
  }
  return r;
}
