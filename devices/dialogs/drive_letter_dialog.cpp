/*
 * Lets the user give one drive a fixed letter or leave it on Auto. The constructor turns the
 * drive's stored letter into a combo row, and accept turns the row back into a letter, refuses one
 * that another drive holds, and only then stores it. The table has one letter per drive, with 'A'
 * standing for Auto.
 */
#include "devices/dialogs/drive_letter_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "core/language.h"
#include "core/messages.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"

namespace {

QString WithNumber(QString text, int number) { return text.replace(QStringLiteral("%d"), QString::number(number)); }

}  // namespace

CDriveLetterDlg::CDriveLetterDlg(std::u16string letters, int driveIndex, QWidget* parent)
    : CSkinDialog(kTemplateId, parent), letters_(std::move(letters)), driveIndex_(driveIndex) {
  setWindowTitle(LangText(30910, u"Edit Drive Letter"));
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(WithCtrlId(
      new QLabel(WithNumber(LangText(30400, u"Edit the drive letter assignment for drive %d:"), driveIndex_), this),
      IDC_DRIVE_LETTER_HEADING));
  outer->addWidget(WithCtrlId(new QLabel(LangText(30920, u"New drive letter assignment:"), this), IDC_DRIVE_LETTER_LABEL));
  combo_ = WithCtrlId(new QComboBox(this), IDC_DRIVE_LETTER_COMBO);
  combo_->addItem(LangText(30480, u"Auto"));
  for (char letter = 'D'; letter <= 'Z'; ++letter) combo_->addItem(QString(QChar(letter)) + QStringLiteral(":"));
  const bool known = driveIndex_ >= 0 && static_cast<std::size_t>(driveIndex_) < letters_.size();
  const char16_t current = known ? letters_[static_cast<std::size_t>(driveIndex_)] : u'A';
  // Row 0 is Auto and the letters follow from D, so the row is the distance from 'C': 'F' selects
  // row 3. Anything outside D to Z shows as Auto.
  combo_->setCurrentIndex(current >= u'D' && current <= u'Z' ? current - u'C' : 0);
  outer->addWidget(combo_);
  AddOkCancelRow(this, outer);
}

void CDriveLetterDlg::accept() {
  const int item = combo_->currentIndex();
  const char16_t letter = item <= 0 ? u'A' : static_cast<char16_t>(u'C' + item);
  if (driveIndex_ < 0 || static_cast<std::size_t>(driveIndex_) >= letters_.size()) return;
  // Auto is exempt from the check because several drives may have it at once.
  if (letter != u'A') {
    for (std::size_t other = 0; other < letters_.size(); ++other) {
      if (other == static_cast<std::size_t>(driveIndex_) || letters_[other] != letter) continue;
      std::u16string text = GetLangString(30430, u"%C:\r\n\r\nThe drive letter has already been assigned to drive %d.");
      // A translation has to keep both placeholders, as replace works at the position that find
      // returns.
      text.replace(text.find(u"%C"), 2, std::u16string(1, letter));
      const std::u16string number = ToU16(QString::number(other));
      text.replace(text.find(u"%d"), 2, number);
      AppMessageBox(text, MB_ICONERROR);
      // Returning without the base accept keeps the dialog open for another choice, with the table
      // unchanged.
      return;
    }
  }
  letters_[static_cast<std::size_t>(driveIndex_)] = letter;
  CSkinDialog::accept();
}
