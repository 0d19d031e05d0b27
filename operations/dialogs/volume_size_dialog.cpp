/*
 * Shows the next volume's name, size and pause choice, and writes the answer into the question it
 * was given. The constructor only reads the question to fill the controls, and accept stores the
 * two answers, so closing the dialog by Cancel leaves them unchanged. The question is held by
 * reference and must outlive the dialog.
 */
#include "operations/dialogs/volume_size_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/volume_prompts.h"
#include "operations/archive_save_settings.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/prop_page_advanced.h"
#include "operations/dialogs/qt_text.h"

CVolumeSizeDlg::CVolumeSizeDlg(NextVolumeQuestion& question, QWidget* parent)
    : CSkinDialog(kTemplateId, parent), question_(question) {
  setWindowTitle(LangText(0, u"Next Volume"));
  auto* outer = new QVBoxLayout(this);
  auto* text = WithCtrlId(new QLabel(LangText(0, u"Velmorabinder is now ready to create the next volume. Please "
                                                 u"insert the new disk if you are using floppy disk or any other "
                                                 u"removable media."),
                                     this),
                          IDC_NEXT_VOLUME_TEXT);
  text->setWordWrap(true);
  outer->addWidget(text);
  name_ = WithCtrlId(new QLineEdit(ToQString(question.volumeName), this), IDC_NEXT_VOLUME_NAME);
  name_->setReadOnly(true);
  name_->setMinimumWidth(360);
  outer->addWidget(name_);
  outer->addWidget(WithCtrlId(
      new QLabel(LangText(0, u"Volume size(bytes, K means 1024, M means 1024K, G means 1024M):"), this),
      IDC_NEXT_VOLUME_SIZE_LABEL));
  size_ = WithCtrlId(new QComboBox(this), IDC_NEXT_VOLUME_SIZE);
  FillVolumeSizeCombo(size_, question.volumeSize);
  outer->addWidget(size_);
  pause_ = WithCtrlId(new QCheckBox(LangText(0, u"Pause after each volume"), this), IDC_NEXT_VOLUME_PAUSE);
  pause_->setChecked(question.pauseAfterEachVolume);
  outer->addWidget(pause_);
  AddOkCancelRow(this, outer);
  // The activated signal comes from a user's pick, not from setting the index in code, so filling
  // the combo box does not reach this handler.
  connect(size_, &QComboBox::activated, this, [this] { TickPauseOnAutodetect(size_, pause_); });
}

void CVolumeSizeDlg::accept() {
  uint64_t size = 0;
  // An unreadable size returns before anything is stored, leaving the dialog open and the question
  // untouched.
  if (!ReadVolumeSizeCombo(size_, &size)) return;
  question_.volumeSize = size;
  // Autodetect implies a pause even when the user cleared the box after picking that size.
  question_.pauseAfterEachVolume = size == VOLUME_SIZE_AUTODETECT || pause_->isChecked();
  CSkinDialog::accept();
}
