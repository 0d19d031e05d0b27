/*
 * Shows which volumes of a set are missing and whether to go on without them. The constructor
 * copies the question's texts into the widgets; afterwards the caller reads the dialog result and
 * SkipMissing.
 */
#include "operations/dialogs/missing_volumes_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "core/language.h"
#include "core/volume_prompts.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"

// The question is read only during construction, so it need not outlive the dialog.
CMissingVolumesDlg::CMissingVolumesDlg(const MissingVolumesQuestion& question, QWidget* parent)
    : CSkinDialog(kTemplateId, parent) {
  setWindowTitle(LangText(0, u"Multi-volume archive"));
  auto* outer = new QVBoxLayout(this);
  auto* text = new QLabel(ToQString(VolumesTogetherAdvice()), this);
  text->setWordWrap(true);
  outer->addWidget(text);
  outer->addWidget(new QLabel(LangText(30690, u"Volume path:"), this));
  auto* first = WithCtrlId(new QLineEdit(ToQString(question.firstVolume), this), IDC_MISSING_FIRST_VOLUME);
  // Read-only rather than disabled, so a long path can still be scrolled, selected and copied.
  first->setReadOnly(true);
  first->setMinimumWidth(360);
  outer->addWidget(first);
  outer->addWidget(new QLabel(LangText(30700, u"Volumes missed or can not be opened:"), this));
  list_ = WithCtrlId(new QListWidget(this), IDC_MISSING_LIST);
  for (const std::u16string& path : question.missing) list_->addItem(ToQString(VolumeFileName(path)));
  outer->addWidget(list_);
  skip_ = WithCtrlId(new QCheckBox(LangText(30710, u"Skip unaccessible volumes"), this), IDC_MISSING_SKIP);
  skip_->setEnabled(question.allowSkip);
  outer->addWidget(skip_);
  AddOkCancelRow(this, outer);
}

// The enabled test keeps a tick from counting when question.allowSkip was false, even if code set
// it.
bool CMissingVolumesDlg::SkipMissing() const { return skip_->isEnabled() && skip_->isChecked(); }
