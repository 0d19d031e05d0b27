/*
 * Edits how an archive is saved, in one class as a page of the property sheet and in the other as
 * a dialog on one document's options. Both fill their widgets from the stored settings, let the
 * split box and the output kind decide what is enabled, and write back on OK; they share the
 * helpers for the volume size combo. In the page, passwordFlag_ holds the user's choice until
 * OnOK, while an accepted password goes straight into the sheet's record. OnInitPage has to come
 * first, since it loads that flag and fills the size list.
 */
#include "operations/dialogs/prop_page_advanced.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/set_password_dialog.h"
#include "operations/passwords.h"
#include "operations/volumes.h"

namespace {

QString VolumeSizeExplanation() {
  return LangText(0, u"Volume size(bytes, K means 1024, M means 1024K, G means 1024M):");
}

}  // namespace

// Depends on FillVolumeSizeCombo adding "Autodetect" last. In an empty combo both the index and
// count - 1 are -1, hence the test for 0. The box is only ticked here; picking another size does
// not untick it.
void TickPauseOnAutodetect(const QComboBox* size, QCheckBox* pause) {
  // "Autodetect" is the last item.
  if (size->currentIndex() >= 0 && size->currentIndex() == size->count() - 1) pause->setChecked(true);
}

void FillVolumeSizeCombo(QComboBox* combo, uint64_t size) {
  combo->clear();
  combo->setEditable(true);
  for (const std::u16string& preset : VolumeSizePresets()) combo->addItem(ToQString(preset));
  combo->addItem(ToQString(FormatVolumeSize(VOLUME_SIZE_AUTODETECT)));
  // The size is set as text, not as a selected item, so a value outside the presets shows as well.
  // ReadVolumeSizeCombo reads the text for the same reason.
  combo->setEditText(ToQString(FormatVolumeSize(size)));
}

bool ReadVolumeSizeCombo(const QComboBox* combo, uint64_t* size) {
  return ReadVolumeSizeText(ToU16(combo->currentText()), size) != 0;
}

CPropPageAdvanced::CPropPageAdvanced(CPropSheet* sheet) : CPropertyPage(PAGE_ADVANCED, sheet), sheet_(sheet) {
  auto* outer = new QVBoxLayout(this);

  auto* compression = WithCtrlId(new QGroupBox(LangText(0, u"Compression:"), this), IDC_COMPRESSION_GROUP);
  auto* compressionRow = new QHBoxLayout(compression);
  compressionRow->addWidget(new QLabel(LangText(0, u"Compression Level: "), compression));
  level_ = WithCtrlId(new QComboBox(compression), IDC_COMPRESSION_LEVEL);
  level_->addItem(LangText(1110, u"Normal"));
  level_->addItem(LangText(1120, u"Better"));
  level_->addItem(LangText(1130, u"Best(slowest)"));
  compressionRow->addWidget(level_, 1);
  outer->addWidget(compression);

  auto* volumes = WithCtrlId(new QGroupBox(LangText(0, u"Multiple volumes support: "), this), IDC_VOLUMES_GROUP);
  auto* volumesGrid = new QGridLayout(volumes);
  split_ = WithCtrlId(new QCheckBox(LangText(0, u"Split to multiple volumes"), volumes), IDC_SPLIT_VOLUMES);
  pause_ = WithCtrlId(new QCheckBox(LangText(0, u"Pause after each volume"), volumes), IDC_PAUSE_AFTER_VOLUME);
  volumesGrid->addWidget(split_, 0, 0);
  volumesGrid->addWidget(pause_, 0, 1);
  volumesGrid->addWidget(new QLabel(VolumeSizeExplanation(), volumes), 1, 0, 1, 2);
  size_ = WithCtrlId(new QComboBox(volumes), IDC_VOLUME_SIZE);
  volumesGrid->addWidget(size_, 2, 0, 1, 2);
  outer->addWidget(volumes);

  passwordGroup_ = WithCtrlId(new QGroupBox(LangText(0, u"Password protection: "), this), IDC_PASSWORD_GROUP);
  auto* passwordRow = new QHBoxLayout(passwordGroup_);
  enablePassword_ = WithCtrlId(new QPushButton(LangText(0, u"Enable password protection"), passwordGroup_), IDC_ENABLE_PASSWORD);
  enablePassword_->setCheckable(true);
  changePassword_ = WithCtrlId(new QPushButton(LangText(0, u"Change password..."), passwordGroup_), IDC_CHANGE_PASSWORD);
  passwordRow->addWidget(enablePassword_);
  passwordRow->addWidget(changePassword_);
  outer->addWidget(passwordGroup_);
  outer->addStretch(1);

  // Qt emits clicked and activated for user actions, not for setChecked or for filling the combo,
  // so OnInitPage and UpdateEnabling can set the widgets without calling these handlers.
  connect(split_, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
  connect(size_, &QComboBox::activated, this, [this] { TickPauseOnAutodetect(size_, pause_); });
  // The button's own toggling is undone: the flag decides its state.
  connect(enablePassword_, &QPushButton::clicked, this, [this] { OnEnablePassword(); });
  connect(changePassword_, &QPushButton::clicked, this, [this] { OnChangePassword(); });
}

void CPropPageAdvanced::HidePasswordSection() {
  // Only the display changes: the password flag is still loaded by OnInitPage and stored by OnOK.
  passwordHidden_ = true;
  passwordGroup_->hide();
}

void CPropPageAdvanced::OnInitPage() {
  const ArchiveSaveSettings& record = sheet_->settings;
  split_->setChecked(record.splitToVolumes != 0);
  pause_->setChecked(record.pauseAfterEachVolume != 0);
  passwordFlag_ = record.passwordEnabled != 0;
  FillVolumeSizeCombo(size_, record.volumeSize);
  // A level outside 0 to 2, such as 5, shows as the last item; OnOK leaves such a level in the
  // record as it is.
  level_->setCurrentIndex(static_cast<uint32_t>(record.compressionLevel) > 2 ? 2 : record.compressionLevel);
  // Comes last because it reads the split box and the password flag set above.
  UpdateEnabling();
}

bool CPropPageAdvanced::OutputCanPause() const {
  const int kind = sheet_->OutputKind();
  // An unknown output kind counts as able to pause, so the box is not withdrawn while the kind is
  // undecided.
  return kind == DOC_KIND_UNKNOWN || CanPauseBetweenVolumes(kind);
}

void CPropPageAdvanced::UpdateEnabling() {
  size_->setEnabled(split_->isChecked());
  // A writer that never stops between volumes would ignore the box.
  const bool canPause = OutputCanPause();
  // The tick is removed, not just greyed, and this method does not bring it back if the output
  // kind later allows pausing.
  if (!canPause) pause_->setChecked(false);
  pause_->setEnabled(split_->isChecked() && canPause);
  changePassword_->setEnabled(passwordFlag_);
  enablePassword_->setChecked(passwordFlag_);
}

bool CPropPageAdvanced::AskPasswordInto(int newPassword) {
  CSetPasswordDlg dialog(newPassword, this);
  if (RunModalDialog(&dialog) != QDialog::Accepted) return false;
  std::array<char, kPasswordBytes> converted{};
  // The conversion goes into a local buffer first, so a cancelled dialog or a refused password
  // leaves the record's earlier password untouched.
  if (ConvertPassword(dialog.Password(), converted, 0, 256) == 0) return false;
  sheet_->settings.password = converted;
  return true;
}

// Compares two states: passwordFlag_ is the choice on the page, record.passwordEnabled the one
// already stored. Turning protection on needs an accepted password, and only the removal of a
// stored one is confirmed, with "No" as the default button.
void CPropPageAdvanced::OnEnablePassword() {
  ArchiveSaveSettings& record = sheet_->settings;
  if (!passwordFlag_) {
    if (AskPasswordInto(0)) passwordFlag_ = true;
  } else if (record.passwordEnabled == 0) {
    // Set since the sheet opened: nothing stored yet to ask about.
    passwordFlag_ = false;
  } else if (AppMessageBox(GetLangString(950, u"Do you want to remove the password?"),
                           MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
    // Cleared at once, so a password set again on this page can then be dropped without the
    // question.
    record.passwordEnabled = 0;
    passwordFlag_ = false;
  }
  // Needed on every path: the click has already toggled the button, and a cancelled dialog or a
  // "No" must put it back to match the flag.
  UpdateEnabling();
}

void CPropPageAdvanced::OnChangePassword() {
  // The result can be ignored, because the flag stays set and a cancelled change keeps the old
  // password.
  if (passwordFlag_) (void)AskPasswordInto(1);
  UpdateEnabling();
}

bool CPropPageAdvanced::OnKillActive() {
  uint64_t size = 0;
  // The text counts only while splitting is ticked, so unreadable text in the disabled combo does
  // not hold the user up.
  return !split_->isChecked() || ReadVolumeSizeCombo(size_, &size);
}

void CPropPageAdvanced::OnOK() {
  ArchiveSaveSettings& record = sheet_->settings;
  record.splitToVolumes = split_->isChecked() ? 1 : 0;
  // The output kind is asked again, so a tick made before the kind changed is not stored for a
  // writer that cannot pause.
  record.pauseAfterEachVolume = pause_->isChecked() && OutputCanPause() ? 1 : 0;
  uint64_t size = 0;
  // Without splitting, or with unreadable text, the record keeps its earlier volume size.
  if (split_->isChecked() && ReadVolumeSizeCombo(size_, &size)) {
    record.volumeSize = size;
    if (size == VOLUME_SIZE_AUTODETECT) record.pauseAfterEachVolume = 1;
  }
  if (static_cast<uint32_t>(record.compressionLevel) <= 2) record.compressionLevel = level_->currentIndex();
  record.passwordEnabled = passwordFlag_ ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------

CSplitArchiveDlg::CSplitArchiveDlg(ImageDocument* doc, QWidget* parent) : CSkinDialog(kTemplateId, parent), doc_(doc) {
  setWindowTitle(LangText(0, u"Split Archive"));
  auto* outer = new QVBoxLayout(this);
  auto* group = WithCtrlId(new QGroupBox(LangText(0, u"Multiple volumes support: "), this), 1493);
  auto* grid = new QGridLayout(group);
  split_ = WithCtrlId(new QCheckBox(LangText(0, u"Split to multiple volumes"), group), IDC_SPLIT_VOLUMES);
  pause_ = WithCtrlId(new QCheckBox(LangText(0, u"Pause after each volume"), group), IDC_PAUSE_AFTER_VOLUME);
  grid->addWidget(split_, 0, 0);
  grid->addWidget(pause_, 0, 1);
  grid->addWidget(WithCtrlId(new QLabel(VolumeSizeExplanation(), group), 1478), 1, 0, 1, 2);
  size_ = WithCtrlId(new QComboBox(group), IDC_VOLUME_SIZE);
  grid->addWidget(size_, 2, 0, 1, 2);
  outer->addWidget(group);
  AddOkCancelRow(this, outer);
  // Without a document the boxes stay unticked and the size list empty, and accept closes the
  // dialog without storing anything.
  if (doc_ != nullptr) {
    split_->setChecked(doc_->saveOptions.splitIntoVolumes != 0);
    pause_->setChecked(doc_->saveOptions.pauseBetweenVolumes != 0);
    FillVolumeSizeCombo(size_, doc_->saveOptions.volumeSize);
  }
  connect(split_, &QCheckBox::clicked, this, [this] { UpdateEnabling(); });
  connect(size_, &QComboBox::activated, this, [this] { TickPauseOnAutodetect(size_, pause_); });
  UpdateEnabling();
}

void CSplitArchiveDlg::UpdateEnabling() {
  size_->setEnabled(split_->isChecked());
  // The document is saved in its own kind: a writer that never stops would ignore the box.
  const bool canPause = doc_ == nullptr || CanPauseBetweenVolumes(doc_->kind);
  if (!canPause) pause_->setChecked(false);
  pause_->setEnabled(split_->isChecked() && canPause);
}

void CSplitArchiveDlg::accept() {
  if (doc_ == nullptr) {
    CSkinDialog::accept();
    return;
  }
  SaveOptions& options = doc_->saveOptions;
  // Records whether the stored options really change. The modified mark set at the end names no
  // document, so it is set only if doc_ is the current one.
  bool changed = false;
  if (split_->isChecked()) {
    uint64_t size = 0;
    // Returning before the base accept keeps the dialog open for a correction, and no option has
    // been written yet.
    if (!ReadVolumeSizeCombo(size_, &size)) return;
    const int pause = size == VOLUME_SIZE_AUTODETECT || pause_->isChecked() ? 1 : 0;
    // Must compare before the assignments below overwrite the old values. Confirming the same size
    // and pause on an already split document gives false, so it is not marked as modified.
    changed = options.splitIntoVolumes == 0 || options.volumeSize != size || options.pauseBetweenVolumes != pause;
    options.splitIntoVolumes = 1;
    options.pauseBetweenVolumes = pause;
    options.volumeSize = size;
  } else if (options.splitIntoVolumes != 0) {
    // Unticking undoes an earlier split choice.
    options.splitIntoVolumes = 0;
    // The volume size stays in the options, so the dialog offers it again when splitting is next
    // wanted.
    changed = true;
  }
  // A changed split is a change to save: closing the document then asks.
  if (changed && doc_ == g_currentDocument) SetDocumentModified(kModifiedEntries);
  CSkinDialog::accept();
}
