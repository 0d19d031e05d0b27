// The frame's commands that open the property and settings dialogs: the archive property sheet
// (properties, settings), "Split Archive", and the sheet in its "Save Archive" form for the
// task step SAVE_AS.
#pragma once

#include <string>
#include <string_view>

class CMainFrame;

// Sets the handlers of the commands above on the frame.
void RegisterPropertyCommands(CMainFrame& frame);

// Runs the archive property sheet on the current document in `mode`; true on OK.
bool RunArchivePropertySheet(CMainFrame& frame, int mode);

// "Save Archive": the sheet with `proposed` as the target, then the save. True with the saved
// path when the document was written; false when cancelled or the save failed.
bool SaveArchiveWithSheet(CMainFrame& frame, std::u16string_view proposed, std::u16string* savedPath);
