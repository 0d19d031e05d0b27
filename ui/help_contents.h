// The program's help: HTML pages in the folder "help" of the install folder, opened at their
// overview page in the desktop's browser.
#pragma once

#include <string>

// The overview page: "<install folder>/help/Overview.htm".
std::u16string HelpContentsPath();
// Opens the overview page; a message says so when the page is missing or no browser could be
// started. True when it was handed to the browser.
bool OpenHelpContents();
