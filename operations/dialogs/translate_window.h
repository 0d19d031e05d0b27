// Dialogs in the user's language: every control that carries a numeric control id ("ctrlId")
// takes the loaded language's text for (dialog template id, control id). OK and Cancel buttons
// take the shared texts 30870 and 30880, and a "..." button keeps its dots. Without a loaded
// language nothing changes.
#pragma once

class QDialog;
class QWidget;

// Translates `root` and every widget below it by the dialog id.
void TranslateWindowTree(QWidget* root, int dialogId);
// TranslateWindowTree for a dialog, and the caption of the internal runs ("-ii1": the virtual
// drive's name, "-ii2": the program's). Every skinned dialog runs it when it is first shown.
int TranslateDialog(QDialog* dialog, int dialogId);
