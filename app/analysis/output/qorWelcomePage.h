// The report's welcome page: what the program looks for and how to start.
#pragma once

#include "qorReport.h"

// Starts report over with the welcome page.
void QorShowWelcomePage(TQorReportWriter& report);
