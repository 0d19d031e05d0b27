/*
 * Asks how an executable should be opened and keeps the answer as a control id. The constructor
 * builds the prompt, the read-only file name and the two radio buttons; accept() turns the checked
 * button into the value Choice() returns.
 */
#include "operations/dialogs/run_file_choice_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/language.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"

CRunFileChoiceDlg::CRunFileChoiceDlg(std::u16string_view fileName, QWidget* parent)
    : CSkinDialog(kTemplateId, parent) {
  setWindowTitle(u"Velmorabinder"_qs);
  auto* outer = new QVBoxLayout(this);
  auto* intro = WithCtrlId(new QLabel(LangText(1480, u"You are about to run an executable file. We recommend you to extract "
                                                 u"all files to a temporary folder, then run the file."),
                                      this),
                           1480);
  intro->setWordWrap(true);
  outer->addWidget(intro);
  auto* name = WithCtrlId(new QLineEdit(ToQString(fileName), this), IDC_RUN_FILE_NAME);
  name->setReadOnly(true);
  outer->addWidget(name);
  outer->addWidget(WithCtrlId(new QLabel(LangText(1481, u"Please select:"), this), 1481));
  direct_ = WithCtrlId(new QRadioButton(LangText(1191, u"Run the file directly"), this), IDC_RUN_DIRECTLY);
  extractFirst_ =
      WithCtrlId(new QRadioButton(LangText(1192, u"Extract all files to temporary folder"), this), IDC_EXTRACT_ALL_FIRST);
  // Agrees with the initial value of choice_, so the recommended answer is the one a plain OK
  // gives.
  extractFirst_->setChecked(true);
  outer->addWidget(direct_);
  outer->addWidget(extractFirst_);
  AddOkCancelRow(this, outer);
  setMinimumWidth(380);
}

void CRunFileChoiceDlg::accept() {
  // Stored before the base class ends the dialog. Cancelling skips this and leaves the default, so
  // Choice() alone does not tell that the user agreed.
  choice_ = direct_->isChecked() ? IDC_RUN_DIRECTLY : IDC_EXTRACT_ALL_FIRST;
  CSkinDialog::accept();
}
