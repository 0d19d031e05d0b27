// What the window needs from the start-up bundle and the language before its first bar is
// made: the unpacked pictures, the UI font and the UI image table.
#pragma once

#include <QFont>

// Unpacks the start-up bundle (once), creates the UI font and prepares the UI image table.
// The windowed start calls it right after the application object exists; the main frame
// calls it again while it is made, which then does nothing.
void PrepareUiResources();

// The UI font as CreateUiFont chose it for the current language ("Tahoma" 8 points unless the
// language names another face); remade by CreateUiQFont after a language switch.
const QFont& UiFont();
void CreateUiQFont();
