// What the command table offers besides CMainFrame::RegisterCommandTable.
#pragma once

#include <span>

// The answer of a command whose dialog or engine this build does not have.
void ReportCommandNotAvailable();
// The ids registered with that answer when the window starts.
std::span<const int> CommandsNotAvailableYet();
