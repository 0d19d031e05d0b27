/*
 * Asks where and what to extract, then runs the extraction. ExtractWithDialog shows a CExtractDlg.
 * Its accept keeps the folder for ChosenPath and writes the radio buttons and check boxes into
 * globals. Those globals have to be set before ExtractItems runs, so the extraction starts only
 * after the dialog has closed with OK.
 */
#include "operations/dialogs/extract_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "core/errors.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/processes.h"
#include "core/services.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/qt_text.h"
#include "operations/extraction_engine.h"
#include "operations/selected_items.h"
#include "platform/utf.h"

CExtractDlg::CExtractDlg(QWidget* parent) : CSkinDialog(kTemplateId, parent), history_(u"ExtractPath", kHistoryCapacity) {
  setWindowTitle(LangText(0, u"Extract"));
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(WithCtrlId(new QLabel(LangText(1471, u"Extract to (will be created if it does not exist) :"), this), 1471));
  auto* pathRow = new QHBoxLayout;
  combo_ = WithCtrlId(new QComboBox(this), IDC_EXTRACT_PATH);
  combo_->setEditable(true);
  combo_->setMinimumWidth(360);
  combo_->setInsertPolicy(QComboBox::NoInsert);
  auto* browse = WithCtrlId(new CImageButton(QString(), this), IDC_EXTRACT_BROWSE);
  browse->SetIconResource(ICON_BROWSE, 0);
  // An auto-default button becomes the default when it gets the focus, and Enter would then open
  // the folder chooser instead of confirming the dialog.
  browse->setAutoDefault(false);
  pathRow->addWidget(combo_, 1);
  pathRow->addWidget(browse);
  outer->addLayout(pathRow);

  auto* groups = new QHBoxLayout;
  auto* files = WithCtrlId(new QGroupBox(LangText(1472, u"Files: "), this), 1472);
  auto* filesLayout = new QVBoxLayout(files);
  selected_ = WithCtrlId(new QRadioButton(LangText(1020, u"&Selected files"), files), IDC_EXTRACT_SELECTED);
  all_ = WithCtrlId(new QRadioButton(LangText(1021, u"&All files"), files), IDC_EXTRACT_ALL);
  filesLayout->addWidget(selected_);
  filesLayout->addWidget(all_);
  auto* options = WithCtrlId(new QGroupBox(LangText(1473, u"Options:"), this), 1473);
  auto* optionsLayout = new QVBoxLayout(options);
  openAfter_ = WithCtrlId(new QCheckBox(LangText(1150, u"Open the folder after extraction"), options), IDC_OPEN_FOLDER_AFTER);
  overwrite_ = WithCtrlId(new QCheckBox(LangText(1460, u"Overwrite existing files"), options), IDC_OVERWRITE_EXISTING);
  optionsLayout->addWidget(openAfter_);
  optionsLayout->addWidget(overwrite_);
  groups->addWidget(files);
  groups->addWidget(options, 1);
  outer->addLayout(groups);

  // OK is connected to the virtual QDialog::accept, so a click lands in CExtractDlg::accept and
  // its path check.
  AddOkCancelRow(this, outer);
  connect(browse, &QPushButton::clicked, this, &CExtractDlg::OnBrowse);

  // The whole document is being extracted: there is no selection to choose.
  if (g_extractAllFiles != 0) {
    all_->setChecked(true);
    selected_->setEnabled(false);
  } else {
    selected_->setChecked(true);
  }
  history_.Load();
  combo_->clear();
  for (const auto& item : history_.Items()) combo_->addItem(ToQString(item));
  // Adding to an empty combo box selects the first item by itself. With g_automation set, or with
  // no history, the index is therefore cleared and the edit field starts blank.
  if (combo_->count() > 0 && g_automation.load() == 0) {
    combo_->setCurrentIndex(0);
  } else {
    combo_->setCurrentIndex(-1);
    combo_->setEditText(QString());
  }
}

// Starts browsing at the text typed so far, or at "/" when there is none. A nonzero result leaves
// the combo box as it was. The chosen folder goes to the top of this list only; the history gets
// it in accept.
void CExtractDlg::OnBrowse() {
  std::u16string folder = combo_->currentText().toStdU16String();
  if (folder.empty()) folder.assign(1, u'/');
  if (BrowseForFolder(this, GetLangString(1000, u"Select the folder to extract to:"), &folder) != 0) return;
  combo_->insertItem(0, ToQString(folder));
  combo_->setCurrentIndex(0);
}

// An empty or all-blank path keeps the dialog open and returns before a global or the history is
// touched.
void CExtractDlg::accept() {
  const QString path = combo_->currentText().trimmed();
  if (path.isEmpty()) {
    AppMessageBox(GetLangString(990, u"The extract path can not be empty."), MB_ICONINFORMATION);
    combo_->setFocus();
    return;
  }
  g_extractAllFiles = all_->isChecked() ? 1 : 0;
  // Reset on each OK, so a value left by an earlier extraction does not carry over into this one.
  g_overwriteSilently = 0;
  g_openFolderAfterExtract = openAfter_->isChecked() ? 1 : 0;
  g_overwriteAll = overwrite_->isChecked() ? 1 : 0;
  chosenPath_ = path.toStdU16String();
  history_.AddItem(chosenPath_);
  CSkinDialog::accept();
}

// Returns 1 once OK was pressed, even if errors occurred; those show in g_lastErrorCode, and a
// nonzero code also keeps the folder from being opened.
int ExtractWithDialog(QWidget* parent, CSelectedItemList& list) {
  CExtractDlg dialog(parent);
  if (RunModalDialog(&dialog) != QDialog::Accepted) return 0;
  list.m_destination = dialog.ChosenPath();
  // The dialog promises that the folder "will be created if it does not exist"; the engine
  // only makes folders below it. A failure here is reported by the extraction itself.
  std::error_code ignored;
  std::filesystem::create_directories(platform::Utf16ToUtf8(list.m_destination), ignored);
  list.ExtractItems();
  if (g_openFolderAfterExtract != 0 && g_lastErrorCode.load() == 0) ShellOpen(list.m_destination);
  return 1;
}
