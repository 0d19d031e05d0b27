// Tells the user that the writer stores a name differently from the one in the tree (prompt
// PROMPT_NAME_CHANGE): the old and the new name, and "Do not display this message again" for
// the rest of the save.
#pragma once

#include <string_view>

#include "operations/dialogs/skin_dialog.h"

class QCheckBox;

enum NameChangeControl : int {
  IDC_NAME_CHANGE_TEXT = 1474,
  IDC_NAME_CHANGE_OLD = 1142,
  IDC_NAME_CHANGE_NEW = 1143,
  IDC_NAME_CHANGE_QUIET = 1145,
};

class CFolderNameChangeDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 260;

  CFolderNameChangeDlg(std::u16string_view oldName, std::u16string_view newName, bool isFolder,
                       QWidget* parent = nullptr);

  bool DoNotShowAgain() const;

 private:
  QCheckBox* quiet_ = nullptr;
};
