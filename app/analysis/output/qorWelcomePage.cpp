#include "qorWelcomePage.h"

namespace {

const wchar_t kWelcome1[] =
    L"This program does a thorough check on your system to look for irregularities which are typically the work of "
    L"rootkits, viruses and other malware. This software goes to great lengths to check your system for hidden "
    L"processes, hidden drivers, hidden threads and detects many different types of hooks, hacks and hijacks. "
    L"<br><br>Note that certain irregularities may be the work of antivirus or another security product that you "
    L"have installed. This is because security software itself often makes use of the same controversial techniques "
    L"which are normally associated with malware. This is why it is recommended to first disable all antivirus, "
    L"antispyware, firewall and other security software which may be running on your system. <br><br>In case any "
    L"irregularities are found the report will attempt to find a responsbile process or module and offer "
    L"suggestions on how to proceed in the investigation. <br><br>Note that although this software creates a "
    L"comprehensible report it is not intended for absolute novice users who do not have not any type of idea "
    L"about the software that is installed and running on their systems. <br>";

const wchar_t kWelcome2[] =
    L"Kelvaro will do great efforts to detect: <br><br><li>Hidden processes<br><li>Processes with spoofed "
    L"names<br><li>Processes attempting to appear as standard Windows processes<br><li>Processes with obviously "
    L"deceptive names<br><li>Processes without product, company and description information<br><li>Valid "
    L"signatures in processes and kernel modules<br><li>Intercepted system services and the modules "
    L"responsible<br><li>Intercepted kernel routines and the modules responsible<br><li>Intercepted kernel object "
    L"callout routines and the modules responsible<br><li>Drivers with intercepted dispatch entry "
    L"points<br><br><br><li>Hidden drivers<br><li>Hidden files<br>";

}  // namespace

void QorShowWelcomePage(TQorReportWriter& report) {
  report.Clear();
  report.AddHeading(L"Welcome to Kelvaro 3.52");
  report.AddLog(kWelcome1, true, true);
  report.AddLog(kWelcome2, true, true);
  report.AddLog(L"Click the Analyze button to start analyzing your system...<br><br>", true, true);
}
