/*
 * Builds the configuration sheet and carries its values between the settings and the controls.
 * DoModal lets the pages load their values before the window opens; the General page remembers
 * what it loaded in the opened... fields. On OK the sheet first asks the pages whether they may
 * close, then lets them store, and the General page compares its controls with the remembered
 * values to write just the differences. Some buttons, such as the update check and the history
 * clearing, act at once and don't wait for OK.
 */
#include "operations/dialogs/options_sheet.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/language.h"
#include "core/messages.h"
#include "core/processes.h"
#include "core/settings.h"
#include "core/temp_files.h"
#include "operations/file_associations.h"
#include "operations/open_image_file.h"
#include "operations/shell_integration.h"
#include "operations/update_check.h"
#include "operations/update_thread.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/qt_text.h"

namespace {

constexpr int kOptionsPageId = 230;

// Returns false and leaves *path untouched when the user cancels or nothing is selected, so the
// caller can keep its old text. On success the first selected file is stored.
bool ChooseViewerWithFileDialog(QWidget* owner, std::u16string* path) {
  QFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
  if (RunModalDialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  *path = ToU16(dialog.selectedFiles().front());
  return true;
}

// Never null: SetViewerChooser puts the file dialog back when it is given a null pointer, so the
// browse button calls it without a check.
ViewerChooser g_viewerChooser = ChooseViewerWithFileDialog;

CImageButton* BrowseButton(QWidget* parent, int ctrlId) {
  auto* button = WithCtrlId(new CImageButton(QString(), parent), ctrlId);
  button->SetIconResource(ICON_BROWSE, 1);
  return button;
}

}  // namespace

void SetViewerChooser(ViewerChooser chooser) { g_viewerChooser = chooser != nullptr ? chooser : ChooseViewerWithFileDialog; }

// Creates the controls and their connections but loads no values; the fields stay blank and the
// association list empty until OnInitPage runs.
COptionPageGeneral::COptionPageGeneral(QWidget* parent) : CPropertyPage(kOptionsPageId, parent) {
  auto* outer = new QVBoxLayout(this);
  auto* shellGroup = WithCtrlId(new QGroupBox(LangText(0, u"Shell Integration"), this), 1306);
  auto* shellRow = new QVBoxLayout(shellGroup);
  shell_ = WithCtrlId(new QCheckBox(LangText(0, u"Enable Shell Integration"), shellGroup), IDC_OPT_SHELL);
  shellRow->addWidget(shell_);
  outer->addWidget(shellGroup);

  auto* assocGroup = WithCtrlId(new QGroupBox(LangText(0, u"File Associations: "), this), 1484);
  auto* assocGrid = new QGridLayout(assocGroup);
  associations_ = WithCtrlId(new QListWidget(assocGroup), IDC_OPT_ASSOCIATIONS);
  associations_->setFlow(QListView::TopToBottom);
  // Together with the top-to-bottom flow and the fixed height, wrapping makes the extensions
  // continue in a further column when one is full.
  associations_->setWrapping(true);
  associations_->setFixedHeight(110);
  auto* selectAll = WithCtrlId(new QPushButton(LangText(0, u"Select All"), assocGroup), IDC_OPT_SELECT_ALL);
  auto* removeAll = WithCtrlId(new QPushButton(LangText(0, u"Remove All"), assocGroup), IDC_OPT_REMOVE_ALL);
  assocGrid->addWidget(associations_, 0, 0, 3, 1);
  assocGrid->addWidget(selectAll, 0, 1);
  assocGrid->addWidget(removeAll, 1, 1);
  outer->addWidget(assocGroup);
  // Changes just the ticks in the list. Nothing is registered or given back before OnOK compares
  // the rows with openedAssociations_, so Cancel still discards a Select All.
  auto tickAll = [this](Qt::CheckState state) {
    for (int row = 0; row < associations_->count(); ++row) associations_->item(row)->setCheckState(state);
  };
  connect(selectAll, &QPushButton::clicked, this, [tickAll] { tickAll(Qt::Checked); });
  connect(removeAll, &QPushButton::clicked, this, [tickAll] { tickAll(Qt::Unchecked); });

  auto* viewerGroup = WithCtrlId(new QGroupBox(LangText(0, u"Default Viewer:"), this), 1234);
  auto* viewerRow = new QHBoxLayout(viewerGroup);
  viewer_ = WithCtrlId(new QLineEdit(viewerGroup), IDC_OPT_VIEWER);
  CImageButton* viewerBrowse = BrowseButton(viewerGroup, IDC_OPT_VIEWER_BROWSE);
  viewerRow->addWidget(viewer_, 1);
  viewerRow->addWidget(viewerBrowse);
  outer->addWidget(viewerGroup);

  auto* tempGroup = WithCtrlId(new QGroupBox(LangText(0, u"Temporary Folder:"), this), 1485);
  auto* tempGrid = new QGridLayout(tempGroup);
  temp_ = WithCtrlId(new QLineEdit(tempGroup), IDC_OPT_TEMP);
  CImageButton* tempBrowse = BrowseButton(tempGroup, IDC_OPT_TEMP_BROWSE);
  tempGrid->addWidget(temp_, 0, 0);
  tempGrid->addWidget(tempBrowse, 0, 1);
  tempGrid->addWidget(WithCtrlId(new QLabel(LangText(0, u"Note: Leave blank if using system temporary folder."), tempGroup), 1486),
                      1, 0, 1, 2);
  outer->addWidget(tempGroup);

  auto* updateGroup = WithCtrlId(new QGroupBox(LangText(0, u"Online Upgrade:"), this), 1307);
  auto* updateRow = new QVBoxLayout(updateGroup);
  update_ = WithCtrlId(new QCheckBox(LangText(0, u"Check for updates automatically"), updateGroup), IDC_OPT_UPDATE);
  auto* checkNow = WithCtrlId(new QPushButton(LangText(0, u"Check Now..."), updateGroup), IDC_OPT_CHECK_NOW);
  updateRow->addWidget(update_);
  updateRow->addWidget(checkNow, 0, Qt::AlignLeft);
  outer->addWidget(updateGroup);
  connect(checkNow, &QPushButton::clicked, this, [] { StartUpdateThread(true); });

  auto* otherGroup = WithCtrlId(new QGroupBox(LangText(0, u"Miscellaneous:"), this), 1321);
  auto* otherRow = new QHBoxLayout(otherGroup);
  auto* clearHistory =
      WithCtrlId(new QPushButton(LangText(0, u"Clear opened files history"), otherGroup), IDC_OPT_CLEAR_HISTORY);
  // The enabled state is decided once, when the page is built. The click handler tests the pointer
  // again because it can have changed since then.
  clearHistory->setEnabled(g_clearRecentFiles != nullptr);
  otherRow->addWidget(clearHistory);
  otherRow->addStretch(1);
  outer->addWidget(otherGroup);
  outer->addStretch(1);
  connect(clearHistory, &QPushButton::clicked, this, [] {
    if (g_clearRecentFiles != nullptr) g_clearRecentFiles();
  });

  connect(viewerBrowse, &QPushButton::clicked, this, [this] {
    std::u16string path;
    if (g_viewerChooser(this, &path)) viewer_->setText(ToQString(path));
  });
  // Browsing starts in the folder typed in the field, or in the root when the field is blank.
  // BrowseForFolder returns 0 when a folder was chosen; with another result the field keeps its
  // text.
  connect(tempBrowse, &QPushButton::clicked, this, [this] {
    std::u16string folder = ToU16(temp_->text());
    if (folder.empty()) folder = u"/";
    if (BrowseForFolder(this, LangText(0, u"Temporary Folder:").toStdU16String(), &folder) == 0) temp_->setText(ToQString(folder));
  });
}

// Fills the controls and the opened... fields from the same values, which is what lets OnOK detect
// a change. A new setting on this page needs both halves, or OnOK would compare it with a stale
// value.
void COptionPageGeneral::OnInitPage() {
  openedShell_ = IsShellIntegrationOn();
  openedViewer_ = GetDefaultViewer();
  openedTemp_ = RegGetString(u"TempFolder").value_or(std::u16string());
  // The setting stores "off" in bit 31, so the test is inverted for the check box: 0 ticks it,
  // 0x80000000 leaves it clear.
  openedUpdate_ = (GetSettingInRange(u"CheckUpgrade", 0, 0, 0xFFFFFFFFu) & kUpdateCheckOff) == 0;
  shell_->setChecked(openedShell_);
  viewer_->setText(ToQString(openedViewer_));
  temp_->setText(ToQString(openedTemp_));
  update_->setChecked(openedUpdate_);

  // Both lists are emptied together, because row i of the widget and entry i of
  // openedAssociations_ must describe the same extension. Without this, opening the sheet again
  // would append the extensions a second time.
  associations_->clear();
  openedAssociations_.clear();
  const std::unique_ptr<AssociationBackend> backend = MakeUserAssociations();
  for (std::u16string_view extension : kAssociationExtensions) {
    const bool taken = backend->IsFileTypeRegistered(extension);
    // Passing the list as parent already inserts the item at the end, so no addItem call follows.
    auto* item = new QListWidgetItem(ToQString(std::u16string(extension)), associations_);
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(taken ? Qt::Checked : Qt::Unchecked);
    openedAssociations_.push_back(taken);
  }
}

// Stores the groups one after another. A failure in the shell or association step shows a message
// and the later steps still run, so part of the changes can be stored while another part is not.
void COptionPageGeneral::OnOK() {
  const std::u16string viewer = ToU16(viewer_->text());
  if (viewer != openedViewer_) (void)SetDefaultViewer(viewer);
  if (shell_->isChecked() != openedShell_ && !SetShellIntegration(shell_->isChecked())) {
    AppMessageBox(GetLangString(0, u"The file manager menu could not be set up."), MB_ICONERROR);
  }
  // The rows whose tick changed: "2" take, "1" give back, "0" leave; character 0 is the shell
  // integration, applied above.
  std::u16string status(1, u'0');
  bool anyChanged = false;
  // The second bound keeps the index inside openedAssociations_ should the widget hold more rows
  // than were loaded. Row r becomes character r + 1: with rows opened as on, off, off and now off,
  // on, off, the status is "0120".
  for (int row = 0; row < associations_->count() && row < static_cast<int>(openedAssociations_.size()); ++row) {
    const bool ticked = associations_->item(row)->checkState() == Qt::Checked;
    const bool changed = ticked != openedAssociations_[static_cast<size_t>(row)];
    status.push_back(changed ? (ticked ? u'2' : u'1') : u'0');
    anyChanged = anyChanged || changed;
  }
  // With no changed row the backend is not even created, so pressing OK on an untouched list
  // leaves the registrations alone.
  if (anyChanged) {
    const std::unique_ptr<AssociationBackend> backend = MakeUserAssociations();
    if (!ApplyAssociationStatus(status, *backend)) {
      AppMessageBox(GetLangString(0, u"The file associations could not be changed: ") + LastAssociationError(), MB_ICONERROR);
    }
  }
  // Surrounding blanks are cut, so a field holding just spaces counts as empty, which stands for
  // the system temporary folder. The value is stored before InitTempWorkFolder runs.
  const std::u16string temp = ToU16(temp_->text().trimmed());
  if (temp != openedTemp_) {
    (void)RegSetString(u"TempFolder", temp);
    InitTempWorkFolder();
  }
  // Ticking clears bit 31 and keeps the lower bits, so 0x80000005 becomes 5. Unticking stores
  // 0x80000000 alone and drops the lower bits. A newly ticked box also starts a check right away.
  if (update_->isChecked() != openedUpdate_) {
    const uint32_t stored = GetSettingInRange(u"CheckUpgrade", 0, 0, 0xFFFFFFFFu);
    (void)RegSetDword(u"CheckUpgrade", update_->isChecked() ? (stored & ~kUpdateCheckOff) : kUpdateCheckOff);
    if (update_->isChecked()) StartUpdateThread(false);
  }
}

// The General page is created here and is the first entry of pages_. Other pages come in through
// AddFrontPage, which has to be called before DoModal so that their OnInitPage runs with the rest.
COptionSheet::COptionSheet(QWidget* parent) : CSkinDialog(0, parent) {
  setWindowTitle(LangText(1230, u"Configuration"));
  auto* outer = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  general_ = new COptionPageGeneral(tabs_);
  WithCtrlId(general_, kOptionsPageId);
  tabs_->addTab(general_, general_->Title(QStringLiteral("General")));
  pages_.push_back(general_);
  outer->addWidget(tabs_);
  AddOkCancelRow(this, outer);
  resize(480, 420);
}

// The new tab goes to the front, but the page goes to the end of pages_. Loading, checking and
// storing therefore still begin with the General page, whatever the tab order is.
void COptionSheet::AddFrontPage(CPropertyPage* page, const QString& englishTitle) {
  page->setParent(tabs_);
  tabs_->insertTab(0, page, page->Title(englishTitle));
  tabs_->setCurrentIndex(0);
  pages_.push_back(page);
}

// The values are loaded on each call, before the window shows, so the pages start from the current
// settings and not from those at construction.
int COptionSheet::DoModal() {
  for (CPropertyPage* page : pages_) page->OnInitPage();
  return RunModalDialog(this);
}

// Works in two passes: a page that refuses in OnKillActive is brought to the front and the sheet
// stays open before any OnOK has run. Merging the loops would store earlier pages although a later
// one refuses.
void COptionSheet::accept() {
  for (CPropertyPage* page : pages_) {
    if (!page->OnKillActive()) {
      tabs_->setCurrentWidget(page);
      return;
    }
  }
  for (CPropertyPage* page : pages_) page->OnOK();
  CSkinDialog::accept();
}
