#include "operations/dialogs/run_file_choice_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/language.h"
#include "operations/dialogs/image_button.h"

namespace {
QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
QString Lang(int id, std::u16string_view english) { return Q(GetLangString(id, english)); }
}  // namespace

CRunFileChoiceDlg::CRunFileChoiceDlg(std::u16string_view fileName, QWidget* parent)
    : CSkinDialog(kTemplateId, parent) {
  setWindowTitle(u"Velmorabinder"_qs);
  auto* outer = new QVBoxLayout(this);
  auto* intro = WithCtrlId(new QLabel(Lang(1480, u"You are about to run an executable file. We recommend you to extract "
                                                 u"all files to a temporary folder, then run the file."),
                                      this),
                           1480);
  intro->setWordWrap(true);
  outer->addWidget(intro);
  auto* name = WithCtrlId(new QLineEdit(Q(fileName), this), IDC_RUN_FILE_NAME);
  name->setReadOnly(true);
  outer->addWidget(name);
  outer->addWidget(WithCtrlId(new QLabel(Lang(1481, u"Please select:"), this), 1481));
  direct_ = WithCtrlId(new QRadioButton(Lang(1191, u"Run the file directly"), this), IDC_RUN_DIRECTLY);
  extractFirst_ =
      WithCtrlId(new QRadioButton(Lang(1192, u"Extract all files to temporary folder"), this), IDC_EXTRACT_ALL_FIRST);
  extractFirst_->setChecked(true);
  outer->addWidget(direct_);
  outer->addWidget(extractFirst_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = WithCtrlId(new CImageButton(Lang(0, u"OK"), this), 1);
  ok->SetIconResource(ICON_OK, 0);
  ok->setDefault(true);
  auto* cancel = WithCtrlId(new CImageButton(Lang(0, u"Cancel"), this), 2);
  cancel->SetIconResource(ICON_CANCEL, 0);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  outer->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &CRunFileChoiceDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CRunFileChoiceDlg::reject);
  setMinimumWidth(380);
}

void CRunFileChoiceDlg::accept() {
  choice_ = direct_->isChecked() ? IDC_RUN_DIRECTLY : IDC_EXTRACT_ALL_FIRST;
  CSkinDialog::accept();
}
