// "Import Session": picks what to open when an image holds more than one thing (a session of a
// disc image, a partition of a disk image, an image of a WIM file). The rows come from the
// opening code (core/import_choice.h); the preselected row is selected, Import is on exactly when
// one row is selected, and a double click on a row imports it.
#pragma once

#include "core/import_choice.h"
#include "operations/dialogs/skin_dialog.h"

class QTreeWidget;

enum ImportSessionControl : int {
  IDC_IMPORT_LIST = 1257,
};

class CImportSessionDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 305;

  CImportSessionDlg(const ImportChoice& choice, QWidget* parent = nullptr);

  // The row imported; -1 until Import.
  int ChosenRow() const { return chosenRow_; }
  QTreeWidget* List() const { return list_; }

  void accept() override;

 private:
  int SelectedRow() const;

  const ImportChoice& choice_;
  QTreeWidget* list_ = nullptr;
  int chosenRow_ = -1;
};
