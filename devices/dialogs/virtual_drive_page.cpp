/*
 * Edits a working copy of the virtual-drive settings and writes back what differs from the values
 * read when the page opened. OnInitPage takes those opened values and starts a background query
 * for what the drives hold; ShowDrives rebuilds the list from the count box, the working letters
 * and whichever captions have arrived. OnOK compares against the opened values, so OnInitPage has
 * to run before it. Settings are stored directly, while requests to the drives are handed to the
 * runner given to the constructor.
 */
#include "devices/dialogs/virtual_drive_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QListWidget>
#include <QPushButton>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>
#include <optional>

#include "core/prompts.h"

#include "devices/dialogs/drive_letter_dialog.h"
#include "devices/drive_service_records.h"
#include "devices/virtual_drive_settings.h"
#include "devices/virtual_drives.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/skin_dialog.h"

namespace {

// Replaces every "%d" in the text; a translation without one comes back unchanged, with no number
// shown.
QString WithNumber(QString text, int number) { return text.replace(QStringLiteral("%d"), QString::number(number)); }

}  // namespace

COptionPageVirtualDrive::COptionPageVirtualDrive(DriveWorkRunner runDriveWork, QWidget* parent)
    : CPropertyPage(kTemplateId, parent), runDriveWork_(std::move(runDriveWork)) {
  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  count_ = WithCtrlId(new QComboBox(this), IDC_VD_COUNT);
  // Item 0 stands for no drives and item n for n drives, so the box's index is itself the drive
  // count; the other methods use it that way.
  count_->addItem(LangText(30240, u"Disable"));
  for (int n = 1; n <= devices::kMaxVirtualDrives; ++n) count_->addItem(WithNumber(LangText(30250, u"%d Drives"), n));
  form->addRow(LangText(30230, u"&Set Number of Drives").remove(QLatin1Char('&')) + QStringLiteral(":"), count_);
  outer->addLayout(form);
  drives_ = WithCtrlId(new QListWidget(this), IDC_VD_DRIVES);
  outer->addWidget(drives_, 1);
  editLetter_ = WithCtrlId(new QPushButton(LangText(30910, u"Edit Drive Letter") + QStringLiteral("..."), this),
                           IDC_VD_EDIT_LETTER);
  outer->addWidget(editLetter_, 0, Qt::AlignLeft);
  autostart_ = WithCtrlId(new QCheckBox(LangText(30290, u"Auto&start"), this), IDC_VD_AUTOSTART);
  automount_ = WithCtrlId(new QCheckBox(LangText(30300, u"Auto&mount"), this), IDC_VD_AUTOMOUNT);
  outer->addWidget(autostart_);
  outer->addWidget(automount_);
  // Connected after the items are added, so filling the box does not call ShowDrives before the
  // rest of the page exists.
  connect(count_, &QComboBox::currentIndexChanged, this, [this] { ShowDrives(); });
  connect(drives_, &QListWidget::currentRowChanged, this, [this](int row) { editLetter_->setEnabled(row >= 0); });
  connect(editLetter_, &QPushButton::clicked, this, [this] { EditSelectedLetter(); });
  connect(drives_, &QListWidget::itemDoubleClicked, this, [this] { EditSelectedLetter(); });
}

void COptionPageVirtualDrive::OnInitPage() {
  // These opened values are what OnOK compares with; the edits go to letters_ and the controls.
  openedCount_ = devices::GetWantedVirtualDriveCount();
  openedLetters_ = letters_ = devices::LoadVirtualDriveLetters();
  openedFlags_ = devices::GetVirtualDriveFlags();
  // What the drives hold now, from a service that runs (none is started to tell it): asked away
  // from the UI thread, it replaces the stored images in the list when it comes.
  liveCaptions_.clear();
  // Shared by both callbacks: the query fills this vector and not the page, which may be gone
  // before the query ends.
  auto live = std::make_shared<std::vector<std::u16string>>();
  (void)RunOffUiThread(
      [live] {
        if (!devices::IsDriveServiceRunning()) return;
        for (const devices::VirtualDriveEntry& drive : devices::EnumerateVirtualDrives()) {
          // Grows the list to reach the drive's index: a first drive with index 2 makes three
          // captions, and 0 and 1 stay empty, for which ShowDrives falls back to the stored image
          // name.
          if (live->size() <= static_cast<std::size_t>(drive.index)) live->resize(drive.index + 1);
          (*live)[static_cast<std::size_t>(drive.index)] = devices::FormatVirtualDriveCaption(drive);
        }
      },
      [page = QPointer<COptionPageVirtualDrive>(this), live] {
        if (page.isNull() || live->empty()) return;
        page->liveCaptions_ = std::move(*live);
        page->ShowDrives();
      });
  count_->setCurrentIndex(openedCount_);
  autostart_->setChecked((openedFlags_ & devices::kVirtualDriveAutostart) != 0);
  automount_->setChecked((openedFlags_ & devices::kVirtualDriveAutomount) != 0);
  // Needed although setCurrentIndex may already have called it: with an opened count of 0 the
  // index does not change and no signal comes.
  ShowDrives();
}

void COptionPageVirtualDrive::ShowDrives() {
  // Read before clear(), which loses the current row.
  const int row = drives_->currentRow();
  drives_->clear();
  // Bounded by the letters as well as by the count, since each row reads its own letter.
  for (int i = 0; i < count_->currentIndex() && static_cast<std::size_t>(i) < letters_.size(); ++i) {
    const char16_t letter = letters_[static_cast<std::size_t>(i)];
    // The letter A is the mark for automatic assignment, not a drive A:.
    const QString where = letter == u'A' ? LangText(30480, u"Auto") : QString(QChar(letter)) + QStringLiteral(":");
    QString text = WithNumber(LangText(0, u"Drive %d"), i) + QStringLiteral("  [") + where + QStringLiteral("]");
    if (static_cast<std::size_t>(i) < liveCaptions_.size() && !liveCaptions_[static_cast<std::size_t>(i)].empty()) {
      text += QStringLiteral("    ") + ToQString(liveCaptions_[static_cast<std::size_t>(i)]);
    } else if (const std::optional<std::u16string> image =
                   devices::GetVirtualDriveSettingString(devices::ImageNameSetting(i));
               image && !image->empty()) {
      text += QStringLiteral("    ") + ToQString(*image);
    }
    drives_->addItem(text);
  }
  // Keeps the selection within a shorter list: row 4 with three rows left becomes row 2, and an
  // empty list gives -1, no selection.
  drives_->setCurrentRow(std::min(row, drives_->count() - 1));
  editLetter_->setEnabled(drives_->currentRow() >= 0);
}

void COptionPageVirtualDrive::EditSelectedLetter() {
  const int row = drives_->currentRow();
  if (row < 0) return;
  CDriveLetterDlg dialog(letters_, row, this);
  if (RunModalDialog(&dialog) != QDialog::Accepted) return;
  // The dialog works on the letters of all drives, so its whole string replaces the working copy;
  // cancelling leaves that as it was.
  letters_ = dialog.Letters();
  ShowDrives();
}

void COptionPageVirtualDrive::OnOK() {
  const int count = count_->currentIndex();
  // Clears and sets just the two bits shown on the page; other bits read at opening are stored
  // back unchanged.
  const uint32_t flags = (openedFlags_ & ~(devices::kVirtualDriveAutostart | devices::kVirtualDriveAutomount)) |
                         (autostart_->isChecked() ? devices::kVirtualDriveAutostart : 0) |
                         (automount_->isChecked() ? devices::kVirtualDriveAutomount : 0);
  const bool lettersChanged = letters_ != openedLetters_;
  const bool countChanged = count != openedCount_;
  const bool flagsChanged = flags != openedFlags_;
  // The settings at once; the letters first: drives the new count adds take theirs.
  if (lettersChanged) (void)devices::SetVirtualDriveLetters(letters_);
  if (countChanged) (void)devices::SetVirtualDriveSettingDword(u"DiskCount", static_cast<uint32_t>(count));
  if (flagsChanged) (void)devices::SetVirtualDriveSettingDword(u"FLAGS", flags);
  if (!lettersChanged && !countChanged && !flagsChanged) return;
  // The drives change at once only when the service runs (otherwise it finds the settings when
  // it starts), asked away from the UI thread; Autostart starts the service.
  std::function<void()> work =
      [count, countChanged, lettersChanged, flagsChanged, flags, letters = letters_, opened = openedLetters_] {
        const bool running = devices::IsDriveServiceRunning();
        // A service that does not answer is said so once, and not taken for one without drives.
        const bool answered = !(countChanged && running) || devices::SetVirtualDriveCount(count);
        // Listed after the count is set, so that drives just added are compared too.
        const std::optional<std::vector<devices::VirtualDriveEntry>> drives =
            answered && lettersChanged && running ? devices::TryEnumerateVirtualDrives(false) : std::nullopt;
        if (drives) {
          for (const devices::VirtualDriveEntry& drive : *drives) {
            const auto i = static_cast<std::size_t>(drive.index);
            if (i >= letters.size() || i >= opened.size() || letters[i] == opened[i]) continue;
            // A drive that already has the wanted letter is left alone: changing A to F asks
            // nothing when the drive is at F:, but does when it is at E:. A change to automatic is
            // requested whatever letter the drive has now.
            if (letters[i] == u'A' || letters[i] != drive.letter) (void)devices::ChangeVirtualDriveLetter(drive.index, letters[i]);
          }
        }
        if (flagsChanged) (void)devices::ApplyVirtualDriveFlags(flags);
      };
  // The work holds copies of the values and no pointer to the page, so it may run after the page
  // has closed.
  runDriveWork_(std::move(work));
}
