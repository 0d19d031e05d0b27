// The volumes of a split DAA, KVF or XDI set that could not be opened before the set is edited,
// converted or mounted: the first volume's path, the missing files, and (when the caller allows
// it) the choice to go on without them. OK looks again; Cancel gives up.
#pragma once

#include "operations/dialogs/skin_dialog.h"

struct MissingVolumesQuestion;
class QCheckBox;
class QListWidget;

enum MissingVolumesControl : int {
  IDC_MISSING_FIRST_VOLUME = 1128,
  IDC_MISSING_LIST = 1138,
  IDC_MISSING_SKIP = 1139,
};

class CMissingVolumesDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 259;

  CMissingVolumesDlg(const MissingVolumesQuestion& question, QWidget* parent = nullptr);

  bool SkipMissing() const;
  QListWidget* MissingList() const { return list_; }

 private:
  QListWidget* list_ = nullptr;
  QCheckBox* skip_ = nullptr;
};
