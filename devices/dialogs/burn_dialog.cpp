#include "devices/dialogs/burn_dialog.h"

#include <QScopedValueRollback>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>

#include "operations/dialogs/skin_progress_bar.h"
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/add_files.h"
#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/disc_layout.h"
#include "core/document_names.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "core/settings.h"
#include "devices/burn_report.h"
#include "devices/burn_session.h"
#include "devices/burn_state.h"
#include "devices/device_clock.h"
#include "devices/disc_append.h"
#include "filesystems/iso9660/rock_ridge_question.h"
#include "devices/dialogs/burn_banner.h"
#include "devices/dialogs/burn_capacity.h"
#include "devices/dialogs/burn_frame_hooks.h"
#include "devices/dialogs/burn_panes.h"
#include "devices/disc_device_services.h"
#include "devices/drive_handles.h"
#include "devices/drive_list.h"
#include "devices/drive_speed.h"
#include "devices/media_control.h"
#include "devices/scsi_command.h"
#include "operations/dialogs/qt_paths.h"
#include "operations/dialogs/qt_text.h"
#include "operations/file_filters.h"
#include "operations/open_image_file.h"
#include "operations/refresh_image_layout.h"
#include "operations/dialogs/skin_progress_bar.h"

QPointer<CBurnDialog> g_activeBurnDialog;

namespace {

// Main-frame commands the compilation buttons run.
constexpr int ID_ADD_FILES = 32860;
constexpr int ID_ADD_MUSIC = 33210;
constexpr int ID_DELETE_TRACKS = 33224;
constexpr int ID_TRACK_UP = 33139;
constexpr int ID_TRACK_DOWN = 33140;

// The shared value of a check box, for the burn thread (which must not read the widget).
struct CheckState {
  std::atomic<bool> verify{false};
  std::atomic<bool> eject{false};
};
CheckState g_checks;

QPushButton* Button(QWidget* parent, int ctrlId, int langId, std::u16string_view english) {
  return WithCtrlId(new QPushButton(ToQString(GetLangString(langId, english)), parent), ctrlId);
}

}  // namespace

// Queues every report to the dialog's thread. Registered while the dialog lives; the report
// lock is held during each call, so the dialog cannot go away while a call is being queued.
class CBurnDialog::ReportSink final : public devices::BurnReportSink {
 public:
  explicit ReportSink(CBurnDialog* dialog) : dialog_(dialog) {}
  void AddLogLine(bool isError, const std::u16string& text) override {
    const QString line = ToQString(text);
    QMetaObject::invokeMethod(dialog_, [d = dialog_, isError, line] { d->AddLogLine(isError, line); }, Qt::QueuedConnection);
  }
  void ReplaceLastLogLine(bool isError, const std::u16string& text) override {
    const QString line = ToQString(text);
    QMetaObject::invokeMethod(dialog_, [d = dialog_, isError, line] { d->ReplaceLastLogLine(isError, line); },
                              Qt::QueuedConnection);
  }
  void ShowProgress(int percent) override {
    QMetaObject::invokeMethod(dialog_, [d = dialog_, percent] { d->SetProgressPercent(percent); }, Qt::QueuedConnection);
  }

 private:
  CBurnDialog* dialog_;
};

CBurnDialog::CBurnDialog(int templateId, std::u16string initialFile, QWidget* parent)
    : CSkinDialog(templateId, parent),
      initialFile_(std::move(initialFile)),
      sink_(std::make_unique<ReportSink>(this)),
      drives_(std::make_unique<devices::OpticalDriveList>()) {
  g_activeBurnDialog = this;
  devices::InstallDiscDeviceServices();
  BuildLayout();
  OnInitDialog();
  devices::SetBurnReportSink(sink_.get());
}

CBurnDialog::~CBurnDialog() {
  if (thread_.joinable()) {
    devices::g_burnCancelRequested = true;
    thread_.join();
  }
  devices::SetBurnReportSink(nullptr);
  FreeSource();
  if (g_activeBurnDialog == this) g_activeBurnDialog = nullptr;
}

void CBurnDialog::BuildLayout() {
  static const std::u16string_view kTitles[] = {u"Burn compact disc image file", u"Burn Audio CD",
                                                u"Burn Data Disc -- CD, DVD, BD"};
  const int titleIndex = TemplateId() == IDD_BURN_AUDIO_CD ? 1 : (TemplateId() == IDD_BURN_DATA_DISC ? 2 : 0);
  setWindowTitle(ToQString(kTitles[titleIndex]));
  setMinimumSize(450, 564);
  auto* outer = new QVBoxLayout(this);

  banner_ = WithCtrlId(new CBurnBanner(ToQString(kTitles[titleIndex]), this), IDC_BURN_STATUS);
  outer->addWidget(banner_);

  if (!IsCompilation()) {
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(ToQString(GetLangString(0, u"Image file:")), this));
    sourceEdit_ = WithCtrlId(new QLineEdit(this), IDC_BURN_SOURCE);
    row->addWidget(sourceEdit_, 1);
    browse_ = WithCtrlId(new QPushButton(QStringLiteral("..."), this), IDC_BURN_BROWSE);
    connect(browse_, &QPushButton::clicked, this, [this] { OnBrowse(); });
    row->addWidget(browse_);
    outer->addLayout(row);
  } else {
    panes_ = WithCtrlId(new QSplitter(Qt::Horizontal, this), IDC_BURN_PANES);
    treePane_ = new CBurnTreeView(panes_);
    filePane_ = new CBurnFileView(TemplateId() == IDD_BURN_AUDIO_CD ? CBurnFileView::kTracks : CBurnFileView::kFiles, panes_);
    panes_->addWidget(treePane_);
    panes_->addWidget(filePane_);
    // Connected after the pane's own handler, which has handed the selection to the window by
    // then: the buttons ask the window's commands whether they apply to it.
    connect(filePane_->List(), &QTreeWidget::itemSelectionChanged, this, [this] { UpdateCompilationButtons(); });
    outer->addWidget(panes_, 2);
    auto* row = new QHBoxLayout();
    auto* add = Button(this, IDC_BURN_ADD, 0, u"Add...");
    connect(add, &QPushButton::clicked, this, [this] { OnAdd(); });
    row->addWidget(add);
    auto* remove = Button(this, IDC_BURN_REMOVE, 0, u"Remove...");
    connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    row->addWidget(remove);
    auto* properties = Button(this, IDC_BURN_PROPERTIES, 0, u"Properties...");
    connect(properties, &QPushButton::clicked, this, [this] { OnProperties(); });
    row->addWidget(properties);
    if (TemplateId() == IDD_BURN_AUDIO_CD) {
      auto* up = Button(this, IDC_BURN_UP, 0, u"Up");
      connect(up, &QPushButton::clicked, this, [this] { OnMoveTrack(ID_TRACK_UP); });
      auto* down = Button(this, IDC_BURN_DOWN, 0, u"Down");
      connect(down, &QPushButton::clicked, this, [this] { OnMoveTrack(ID_TRACK_DOWN); });
      row->addWidget(up);
      row->addWidget(down);
      row->addWidget(WithCtrlId(new QLabel(QStringLiteral("00:00  / 75:00"), this), IDC_BURN_TIME));
    }
    row->addStretch(1);
    outer->addLayout(row);
    auto* capacityRow = new QHBoxLayout();
    if (TemplateId() == IDD_BURN_DATA_DISC) {
      capacityRow->addWidget(new QLabel(ToQString(GetLangString(0, u"Label:")), this));
      label_ = WithCtrlId(new QLineEdit(this), IDC_BURN_LABEL);
      label_->setMaxLength(static_cast<int>(kVolumeTextMaxChars));
      connect(label_, &QLineEdit::textEdited, this, [this](const QString& text) { OnLabelEdited(text); });
      capacityRow->addWidget(label_, 1);
    }
    capacity_ = WithCtrlId(new QProgressBar(this), TemplateId() == IDD_BURN_AUDIO_CD ? IDC_BURN_CAPACITY_AUDIO
                                                                                     : IDC_BURN_CAPACITY_DATA);
    capacity_->setTextVisible(true);
    capacityRow->addWidget(capacity_, 2);
    outer->addLayout(capacityRow);
  }

  auto* grid = new QGridLayout();
  grid->addWidget(new QLabel(ToQString(GetLangString(0, u"Burning drive:")), this), 0, 0);
  driveCombo_ = WithCtrlId(new QComboBox(this), IDC_BURN_DRIVE);
  grid->addWidget(driveCombo_, 0, 1);
  grid->addWidget(new QLabel(ToQString(GetLangString(0, u"Writing speed:")), this), 1, 0);
  speedCombo_ = WithCtrlId(new QComboBox(this), IDC_BURN_SPEED);
  grid->addWidget(speedCombo_, 1, 1);
  verify_ = WithCtrlId(new QCheckBox(ToQString(GetLangString(0, u"Verify written data")), this), IDC_BURN_VERIFY);
  eject_ = WithCtrlId(new QCheckBox(ToQString(GetLangString(0, u"Eject disc after burning")), this), IDC_BURN_EJECT);
  grid->addWidget(verify_, 2, 0, 1, 2);
  grid->addWidget(eject_, 3, 0, 1, 2);
  if (TemplateId() != IDD_BURN_AUDIO_CD) {
    // Unticked, the session is closed and the disc left open for more.
    finalize_ = WithCtrlId(new QCheckBox(ToQString(GetLangString(0, u"Finalize Disc")), this), IDC_BURN_FINALIZE);
    finalize_->setChecked(true);
    grid->addWidget(finalize_, 4, 0, 1, 2);
  }
  if (TemplateId() == IDD_BURN_DATA_DISC) {
    append_ = WithCtrlId(new QCheckBox(ToQString(GetLangString(0, u"Append to the disc in the drive")), this),
                         IDC_BURN_APPEND);
    grid->addWidget(append_, 5, 0, 1, 2);
    connect(append_, &QCheckBox::toggled, this, [this](bool on) { OnAppendToggled(on); });
  }
  grid->setColumnStretch(1, 1);
  outer->addLayout(grid);
  connect(driveCombo_, qOverload<int>(&QComboBox::activated), this, [this] { OnDriveChanged(); });
  connect(verify_, &QCheckBox::toggled, this, [](bool on) { g_checks.verify = on; });
  connect(eject_, &QCheckBox::toggled, this, [](bool on) { g_checks.eject = on; });

  log_ = WithCtrlId(new QTreeWidget(this), IDC_BURN_LOG);
  log_->setRootIsDecorated(false);
  log_->setSelectionBehavior(QAbstractItemView::SelectRows);
  log_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(log_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    QAction* copy = menu.addAction(ToQString(GetLangString(30900, u"Copy to Clipboard")));
    copy->setData(ID_COPY_BURN_LOG);
    connect(copy, &QAction::triggered, this, [this] { OnCopyLog(); });
    menu.exec(log_->viewport()->mapToGlobal(at));
  });
  outer->addWidget(log_, 3);

  // The flat bar with its percentage centred on it (0..100).
  progress_ = WithCtrlId(new CSkinProgressBar(this), IDC_BURN_PROGRESS);
  outer->addWidget(progress_);

  auto* buttons = new QHBoxLayout();
  // "More settings..." has no action in this dialog: shown, never clickable.
  auto* more = Button(this, IsCompilation() ? IDC_BURN_MORE_SETTINGS_COMPILATION : IDC_BURN_MORE_SETTINGS, 0,
                      u"More settings...");
  more->setEnabled(false);
  buttons->addWidget(more);
  buttons->addStretch(1);
  burnButton_ = Button(this, IDC_BURN_BURN, 0, u"Burn");
  eraseButton_ = Button(this, IDC_BURN_ERASE, 0, u"Erase");
  closeButton_ = Button(this, IDC_BURN_CLOSE, 0, u"Close");
  connect(burnButton_, &QPushButton::clicked, this, [this] { OnBurn(); });
  connect(eraseButton_, &QPushButton::clicked, this, [this] { OnErase(); });
  connect(closeButton_, &QPushButton::clicked, this, [this] { reject(); });
  buttons->addWidget(burnButton_);
  buttons->addWidget(eraseButton_);
  buttons->addWidget(closeButton_);
  outer->addLayout(buttons);
  resize(560, IsCompilation() ? 720 : 600);
}

void CBurnDialog::OnInitDialog() {
  log_->setHeaderLabels({ToQString(GetLangString(32010, u"Time")), ToQString(GetLangString(32020, u"Event"))});
  log_->setColumnWidth(0, width() * 20 / 100);
  FillDriveCombo();
  verify_->setChecked((GetStatusFlags() & (1u << 18)) != 0);
  g_checks.verify = verify_->isChecked();
  g_checks.eject = eject_->isChecked();
  timerId_ = startTimer(100);
  const BurnFrameHooks& hooks = GetBurnFrameHooks();
  if (TemplateId() == IDD_BURN_AUDIO_CD) {
    panes_->setSizes({0, 100});  // only the track list shows
    if (hooks.startNewAudioCd) hooks.startNewAudioCd();
    source_ = g_currentDocument;
  } else if (TemplateId() == IDD_BURN_DATA_DISC) {
    panes_->setSizes({30, 70});
    if (hooks.startNewDataDisc) hooks.startNewDataDisc();
    source_ = g_currentDocument;
    if (source_ != nullptr) {
      source_->isoNameLimit = 127;
      source_->udfEnabled = 1;
      label_->setText(ToQString(GetVolumeText(source_, VOLUME_TEXT_LABEL)));
    }
  } else {
    LoadSourceImage(initialFile_);
  }
  RefreshPanes();
}

bool CBurnDialog::CanAdd() const {
  const BurnFrameHooks& hooks = GetBurnFrameHooks();
  const int command = TemplateId() == IDD_BURN_AUDIO_CD ? ID_ADD_MUSIC : ID_ADD_FILES;
  if (hooks.canRunCommand && hooks.canRunCommand(command)) return true;
  return TemplateId() == IDD_BURN_DATA_DISC && static_cast<bool>(hooks.chooseOpenFile);
}

bool CBurnDialog::CanRemove() const {
  const BurnFrameHooks& hooks = GetBurnFrameHooks();
  if (TemplateId() == IDD_BURN_AUDIO_CD) return hooks.canRunCommand && hooks.canRunCommand(ID_DELETE_TRACKS);
  return hooks.canDeleteSelectedEntries && hooks.canDeleteSelectedEntries();
}

bool CBurnDialog::CanShowProperties() const {
  const auto& can = GetBurnFrameHooks().canShowInformation;
  return can && can(MirroredList());
}

void CBurnDialog::EnableCompilationButtons(bool enabled) {
  const BurnFrameHooks& hooks = GetBurnFrameHooks();
  const auto can = [&hooks](int command) { return hooks.canRunCommand && hooks.canRunCommand(command); };
  const std::pair<int, bool> buttons[] = {{IDC_BURN_ADD, CanAdd()},
                                          {IDC_BURN_REMOVE, CanRemove()},
                                          {IDC_BURN_PROPERTIES, CanShowProperties()},
                                          {IDC_BURN_UP, can(ID_TRACK_UP)},
                                          {IDC_BURN_DOWN, can(ID_TRACK_DOWN)}};
  // A button whose command the window does not have is never clickable.
  for (const auto& [ctrlId, available] : buttons) {
    if (QWidget* button = FindCtrl(this, ctrlId)) button->setEnabled(enabled && available);
  }
}

void CBurnDialog::UpdateCompilationButtons() {
  if (IsCompilation()) EnableCompilationButtons(!burning_.load());
}

void CBurnDialog::RefreshPanes() {
  if (!IsCompilation()) return;
  if (g_currentDocument == nullptr) {
    UpdateCompilationButtons();
    return;
  }
  if (TemplateId() == IDD_BURN_AUDIO_CD) {
    filePane_->ShowTracks(g_currentDocument->discLayout);
    // The rows the window keeps selected (a moved track, the tracks just added) stay selected.
    filePane_->SyncSelection();
    const int32_t frames = g_currentDocument->discLayout != nullptr ? DiscLayoutSectorCount(g_currentDocument->discLayout) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d  / 75:00", frames / 4500, frames / 75 % 60);
    if (auto* time = FindCtrlAs<QLabel>(this, IDC_BURN_TIME)) time->setText(QString::fromLatin1(text));
  } else {
    // The folder the window's list shows, which a double click in the list may have opened: the
    // tree's items are made anew, and a folder is only taken from the document's own tree.
    treePane_->ShowRoot(g_currentDocument->rootFolder);
    TreeFolder* shown = treePane_->SelectFolder(g_currentFolder) ? g_currentFolder : g_currentDocument->rootFolder;
    filePane_->ShowFolder(shown);
    // The entries the window picked (those just added) are picked here too.
    filePane_->SyncSelection();
  }
  ShowCapacity();
  UpdateCompilationButtons();
}

void CBurnDialog::FollowShownFolder(TreeFolder* folder) {
  if (TemplateId() != IDD_BURN_DATA_DISC) return;
  (void)treePane_->SelectFolder(folder);
  filePane_->ShowFolder(folder);
  filePane_->SyncSelection();
  UpdateCompilationButtons();
}

void CBurnDialog::FollowMainSelection() {
  if (filePane_ == nullptr) return;
  filePane_->SyncSelection();
  UpdateCompilationButtons();
}

void CBurnDialog::ShowCapacity() {
  if (capacity_ == nullptr || g_currentDocument == nullptr) return;
  if (TemplateId() == IDD_BURN_AUDIO_CD) {
    const int32_t frames = g_currentDocument->discLayout != nullptr ? DiscLayoutSectorCount(g_currentDocument->discLayout) : 0;
    capacity_->setRange(0, kAudioCdFrames);
    capacity_->setValue(std::clamp<int32_t>(frames, 0, kAudioCdFrames));
    capacity_->setFormat(QStringLiteral("%p%"));
    return;
  }
  TreeStats stats;
  if (g_currentDocument->rootFolder != nullptr) CollectTreeStats(g_currentDocument, g_currentDocument->rootFolder, &stats, 1);
  uint64_t used = stats.fileBytes;
  if (const DiscSessionInfo& session = g_currentDocument->discSession;
      session.appendToDisc != 0 && session.nextWritableAddress > 0) {
    // The disc's earlier sessions stay where they are, and their files are not written again.
    used = uint64_t{static_cast<uint32_t>(session.nextWritableAddress)} * 2048 + stats.fileBytes -
           std::min(stats.previousSessionBytes, stats.fileBytes);
  }
  if (mediumTakesNoMore_) {
    // What such a disc holds is no room for the compilation: the bar is full.
    capacity_->setRange(0, 1);
    capacity_->setValue(1);
    capacity_->setFormat(
        ToQString(FormatSize(used) + u" / " + GetLangString(0, u"the disc in the drive takes no more data")));
    return;
  }
  const uint64_t capacity = mediumBytes_ != 0 ? mediumBytes_ : DataDiscCapacityFor(used);
  // The bar counts in kilobytes, so that every medium fits its int range.
  capacity_->setRange(0, static_cast<int>(std::min<uint64_t>(capacity / 1024, INT32_MAX)));
  capacity_->setValue(static_cast<int>(std::min<uint64_t>(std::min(used, capacity) / 1024, INT32_MAX)));
  capacity_->setFormat(ToQString(FormatSize(used) + u" / " + FormatSize(capacity)));
}

void CBurnDialog::ReadMediumCapacity() {
  mediumBytes_ = 0;
  mediumFreeBlocks_ = 0;
  mediumTakesNoMore_ = false;
  ticksSinceMediumRead_ = 0;
  if (TemplateId() != IDD_BURN_DATA_DISC || burning_.load()) return;
  const char16_t letter = SelectedLetter();
  devices::DriveHandle handle = letter != 0 ? devices::AcquireDriveHandle(letter) : nullptr;
  if (handle == nullptr) return;
  const uint32_t code = devices::DetectMediaType(handle);
  devices::MediaCapacity medium;
  if (code >= 1 && code < devices::MEDIA_UNKNOWN && devices::GetMediaCapacity(handle, code, false, &medium) != 0) {
    mediumBytes_ = uint64_t{medium.capacity} * 2048;
    mediumFreeBlocks_ = medium.freeBlocks;
    // A finalized or full disc (or a pressed one) tells as its capacity what it holds: the
    // end of its last track, with no writable address after it.
    mediumTakesNoMore_ = medium.freeBlocks == 0;
  }
  devices::ReleaseDriveHandle(handle);
}

void CBurnDialog::FollowMediumChange() {
  constexpr int kTicksBetweenReads = 20;
  if (TemplateId() != IDD_BURN_DATA_DISC || burning_.load() || ++ticksSinceMediumRead_ < kTicksBetweenReads) return;
  const uint64_t bytes = mediumBytes_;
  const uint32_t freeBlocks = mediumFreeBlocks_;
  const bool full = mediumTakesNoMore_;
  ReadMediumCapacity();
  const bool sameFigures = mediumBytes_ == bytes && mediumFreeBlocks_ == freeBlocks && mediumTakesNoMore_ == full;
  // Another disc of other figures, or this one written elsewhere; a disc the compilation
  // continues is also compared with another of the same figures.
  const bool followed =
      (!sameFigures || (source_ != nullptr && source_->discSession.appendToDisc != 0)) && FollowAppendedDisc();
  if (!sameFigures || followed) ShowCapacity();
}

bool CBurnDialog::FollowAppendedDisc() {
  // Never inside another change of the compilation (a question it asks runs the timer).
  if (followingDisc_ || append_ == nullptr || !append_->isChecked() || source_ == nullptr ||
      source_ != g_currentDocument) {
    return false;
  }
  const QScopedValueRollback following(followingDisc_, true);
  const char16_t letter = SelectedLetter();
  devices::AppendPoint point;
  const bool takes = letter != 0 && devices::FindAppendPoint(letter, &point, true) != 0;
  const bool sameFigures = takes && point.nextWritableAddress == source_->discSession.nextWritableAddress;
  if (sameFigures && JoinedDiscIsIn(letter)) return false;
  // Another disc, or one a failed write changed: the compilation continues the disc now in the
  // drive, or becomes a new disc when that one takes no session. A disc that only its contents
  // tell from the last one would change what the list shows unnoticed: the log says so.
  RejoinDisc(takes ? letter : char16_t{0}, true);
  if (sameFigures && append_->isChecked()) {
    AddLogLine(false, ToQString(GetLangString(0, u"The disc in the drive has changed: the compilation now continues "
                                                 u"the disc in the drive, with its files.")));
  }
  return true;
}

bool CBurnDialog::JoinedDiscIsIn(char16_t letter) const {
  if (!joinedDiscKnown_) return true;
  devices::DiscIdentity now;
  return devices::ReadDiscIdentity(letter, &now) && now == joinedDisc_;
}

void CBurnDialog::OnLabelEdited(const QString& text) {
  if (source_ == nullptr) return;
  if (source_ == g_currentDocument) {
    // As the window's own label edit: its folder tree shows the new label too.
    (void)RenameVolumeLabel(text.toStdU16String());
  } else {
    SetVolumeText(source_, VOLUME_TEXT_LABEL, text.toStdU16String());
  }
  treePane_->ShowRootLabel(ToQString(GetVolumeText(source_, VOLUME_TEXT_LABEL)));
}

void CBurnDialog::FillDriveCombo() {
  devices::RefreshDriveList(drives_.get(), false);
  driveCombo_->clear();
  for (const auto& drive : drives_->drives) {
    driveCombo_->addItem(ToQString(drive->caption), QVariant(static_cast<int>(drive->letter)));
  }
  const bool any = driveCombo_->count() > 0;
  burnButton_->setEnabled(any);
  eraseButton_->setEnabled(any);
  if (any) driveCombo_->setCurrentIndex(0);
  FillSpeedCombo();
  ReadMediumCapacity();
}

char16_t CBurnDialog::SelectedLetter() const {
  const QVariant data = driveCombo_->currentData();
  return data.isValid() ? static_cast<char16_t>(data.toInt()) : 0;
}

void CBurnDialog::OnDriveChanged() {
  FillSpeedCombo();
  ReadMediumCapacity();
  ShowCapacity();
}

void CBurnDialog::FillSpeedCombo() {
  const QVariant kept = speedCombo_->currentData();
  speedCombo_->clear();
  devices::DriveHandle handle = nullptr;
  if (const char16_t letter = SelectedLetter(); letter != 0 && !burning_.load()) handle = devices::AcquireDriveHandle(letter);
  for (const devices::SpeedEntry& entry : devices::ListWriteSpeeds(handle, true)) {
    speedCombo_->addItem(ToQString(entry.text), QVariant(entry.kbPerSecond));
  }
  if (handle != nullptr) devices::ReleaseDriveHandle(handle);
  const int index = kept.isValid() ? speedCombo_->findData(kept) : -1;
  speedCombo_->setCurrentIndex(index >= 0 ? index : 0);
}

void CBurnDialog::FreeSource() {
  if (source_ != nullptr && ownsSource_ && source_ != g_currentDocument) FreeImageDocument(source_);
  source_ = nullptr;
  ownsSource_ = false;
}

void CBurnDialog::LoadSourceImage(std::u16string_view path) {
  FreeSource();
  if (sourceEdit_ != nullptr) sourceEdit_->clear();
  if (!path.empty()) {
    ImageDocument* doc = OpenImageFile(path, 0, 1, 0);
    if (doc == nullptr) return;
    source_ = doc;
    ownsSource_ = doc != g_currentDocument;
    if (sourceEdit_ != nullptr) sourceEdit_->setText(ToQString(path));
  } else if (ImageDocument* doc = g_currentDocument;
             doc != nullptr && !doc->imagePath.empty() && doc->sectorCount > 0 && !doc->discDocument) {
    source_ = doc;
    // The file the window opened: the sheet of an image opened through its CUE or MDS sheet.
    if (sourceEdit_ != nullptr) sourceEdit_->setText(ToQString(GetDocumentDisplayName(doc).value_or(doc->imagePath)));
  }
  if (source_ == nullptr || source_->sectorCount <= 0) return;
  // The file of a document changed in the window is not what is burnt: the size of the image
  // built from the window's tree is told when Burn builds it.
  if (source_ == g_currentDocument && source_->modifiedMask != 0) return;
  LogImageSize(source_->sectorCount, source_->kind == DOC_KIND_AUDIO ? 2352 : 2048);
}

bool CBurnDialog::TakeTypedSource() {
  if (sourceEdit_ == nullptr || !sourceEdit_->isModified()) return true;
  const QString typed = sourceEdit_->text().trimmed();
  if (typed.isEmpty()) return true;
  // The name as shown stands for the file on the disk, whose name may not be valid UTF-8.
  const std::optional<std::u16string> path = ExactPickedPath(typed.toStdU16String());
  if (!path) return false;
  LoadSourceImage(*path);
  if (source_ == nullptr) {
    // Kept as typed, and tried again at the next Burn.
    sourceEdit_->setText(typed);
    sourceEdit_->setModified(true);
  }
  return true;
}

bool CBurnDialog::LearnWholeImageSize() {
  // An image read from a compressed stream is burnt whole, as its plain file would be, not only
  // as far as its volume claims (an appended boot partition lies past it).
  const int32_t known = source_->sectorCount;
  if (!LearnImageFileSize(source_)) return false;
  if (source_->sectorCount != known) LogImageSize(source_->sectorCount, 2048);
  return true;
}

void CBurnDialog::LogImageSize(int32_t sectorCount, uint32_t sectorBytes) {
  const uint64_t sectors = static_cast<uint64_t>(std::max(sectorCount, 0));
  const uint64_t bytes = sectors * sectorBytes;
  std::u16string line = GetLangString(32101, u"Image file size:") + u" " + FormatThousands(sectors) + u" " +
                        GetLangString(32780, u"sectors") + u", " + FormatSize(bytes) + u" (" + FormatThousands(bytes) + u" " +
                        GetLangString(1470, u"bytes") + u")  ";
  AddLogLine(false, ToQString(line));
}

void CBurnDialog::OnBrowse() {
  const auto& choose = GetBurnFrameHooks().chooseOpenFile;
  if (!choose) return;
  if (const std::optional<std::u16string> path = choose(this, BuildImageOpenFilter(), u".iso"); path && !path->empty()) {
    LoadSourceImage(*path);
  }
}

bool CBurnDialog::CollectBurnChoices() {
  devices::BurnChoices choices;
  choices.mode = mode_;
  const QVariant speed = speedCombo_->currentData();
  choices.writeSpeed = speedCombo_->currentIndex() <= 0 || !speed.isValid() ? -1 : speed.toInt();
  choices.verifyAfterBurn = [] { return g_checks.verify.load(); };
  choices.ejectAfterBurn = [] { return g_checks.eject.load(); };
  choices.letter = SelectedLetter();
  choices.finalizeDisc = finalize_ == nullptr || finalize_->isChecked();
  if (driveCombo_->currentIndex() >= 0) AddLogLine(false, driveCombo_->currentText());
  const char16_t letter = choices.letter != 0 ? choices.letter : u'A';
  devices::DriveHandle handle = devices::AcquireDriveHandle(letter);
  if (handle == nullptr) {
    QString line = ToQString(GetLangString(32040, u"Error opening device[%C:]."));
    line.replace(QStringLiteral("%C"), QString(QChar(letter)));
    AddLogLine(true, line);
    return false;
  }
  devices::g_currentMediaType = devices::DetectMediaType(handle);
  devices::ReleaseDriveHandle(handle);
  devices::g_burnChoices = std::move(choices);
  return true;
}

bool CBurnDialog::CheckBurnSource() {
  if (source_ == nullptr || (!IsCompilation() && sourceEdit_->text().isEmpty())) {
    (void)AppMessageBox(GetLangString(32030, u"Please select the file to be burned."), MB_OK | MB_ICONERROR);
    if (browse_ != nullptr) browse_->setFocus();
    return false;
  }
  if (driveCombo_->currentIndex() < 0) {
    (void)AppMessageBox(GetLangString(32760, u"Please select the burning drive."), MB_OK | MB_ICONERROR);
    return false;
  }
  if (!IsCompilation()) {
    const int sessions = source_->discLayout != nullptr ? EffectiveSessionCount(source_->discLayout) : 1;
    return sessions > 1 ? BuildChosenSession(sessions) : PrepareEditedSource();
  }
  if (source_->kind == DOC_KIND_AUDIO) {
    source_->sectorCount = DiscLayoutSectorCount(source_->discLayout);
  } else {
    if (source_->discSession.appendToDisc != 0 && !PrepareAppendedSession()) return false;
    // A medium written in place keeps the first sectors of every session free for the
    // descriptors of the next one, which are copied there.
    g_rewriteMultisession = devices::IsRewrittenInPlace(devices::g_currentMediaType) ? 1 : 0;
    // The plan reads the compilation's files where they are (those of the disc through the
    // drive) to find identical ones, not through the image of an earlier burn.
    source_->readFromVirtualImage = 0;
    const int built = RefreshImageLayoutForBurn(source_);
    g_rewriteMultisession = 0;
    if (built != 0) {
      (void)AppMessageBox(GetLangString(32770, u"Preparing data failed."), MB_OK | MB_ICONERROR);
      return false;
    }
    source_->sectorCount = source_->layoutSectorCount;
    // The compilation is burnt from the virtual image just built.
    source_->readFromVirtualImage = 1;
  }
  if (source_->sectorCount <= 0) {
    (void)AppMessageBox(GetLangString(32030, u"Please select the file to be burned."), MB_OK | MB_ICONERROR);
    return false;
  }
  return true;
}

bool CBurnDialog::BuildChosenSession(int sessions) {
  // The writers put every track of an image into one session: a disc of several sessions would
  // come out as one whose readers see only its first session's files. The session chosen when
  // the image was opened is what the window shows; its files make a disc of their own.
  if (source_->selectedSession <= 0 || !CanBuildFromTree()) {
    std::u16string text = GetLangString(0, u"The image holds %d sessions; only an image of one session can be burnt.");
    if (const size_t at = text.find(u"%d"); at != std::u16string::npos) {
      const std::string count = std::to_string(sessions);
      text.replace(at, 2, std::u16string(count.begin(), count.end()));
    }
    AddLogLine(true, ToQString(text));
    (void)AppMessageBox(text, MB_OK | MB_ICONERROR);
    return false;
  }
  QString note = ToQString(GetLangString(0, u"Session %1 of the image is burnt as a disc of one session, built from its files."));
  return BuildFromTree(note.arg(source_->selectedSession));
}

bool CBurnDialog::CanBuildFromTree() const {
  return source_->rootFolder != nullptr && source_->kind != DOC_KIND_AUDIO && source_->videoCdKind == 0 &&
         source_->isMixedMode == 0;
}

bool CBurnDialog::BuildFromTree(const QString& note) {
  // The tree shows neither the image's Rock Ridge names nor its links: what the disc would lose
  // of them is the user's to allow, as for a session appended to a disc.
  if (!iso9660::AcceptRockRidgeLoss(source_, !CanAskNow(), GetLangString(0, u"Do you want to burn the disc anyway?"))) {
    AddLogLine(false, ToQString(GetLangString(0, u"The image's Rock Ridge names and links would change on the disc, "
                                                 u"which was not agreed to: nothing is burnt.")));
    return false;
  }
  if (RefreshImageLayoutForBurn(source_) != 0) {
    (void)AppMessageBox(GetLangString(32770, u"Preparing data failed."), MB_OK | MB_ICONERROR);
    return false;
  }
  LogImageSize(source_->layoutSectorCount, 2048);
  AddLogLine(false, note);
  savedSectorCount_ = source_->sectorCount;
  source_->sectorCount = source_->layoutSectorCount;
  source_->readFromVirtualImage = 1;
  return true;
}

bool CBurnDialog::PrepareEditedSource() {
  if (source_ != g_currentDocument || source_->modifiedMask == 0) return LearnWholeImageSize();
  if (source_->kind == DOC_KIND_AUDIO && source_->discLayout != nullptr && source_->isMixedMode == 0) {
    // Every track is read from where the window's list takes it (the saved ones from the image,
    // an added one from its music file), so the disc is the list as it stands, and so is its size.
    const int32_t listed = DiscLayoutSectorCount(source_->discLayout);
    LogImageSize(listed, 2352);
    AddLogLine(false, ToQString(GetLangString(0, u"The disc is burnt from the window's tracks, with the changes not yet saved.")));
    savedSectorCount_ = source_->sectorCount;
    source_->sectorCount = listed;
    return true;
  }
  const bool fromTree =
      CanBuildFromTree() && (source_->discLayout == nullptr || source_->discLayout->layoutSectorSize != 2352);
  if (!fromTree) {
    (void)AppMessageBox(GetLangString(710, u"The current file has been changed. You need save it first."),
                        MB_OK | MB_ICONINFORMATION);
    return false;
  }
  return BuildFromTree(
      ToQString(GetLangString(0, u"The image is built from the window's files, with the changes not yet saved.")));
}

bool CBurnDialog::PrepareAppendedSession() {
  devices::AppendPoint point;
  if (!devices::FindAppendPoint(SelectedLetter(), &point, false)) return false;
  if (point.nextWritableAddress != source_->discSession.nextWritableAddress ||
      point.rewrittenInPlace != devices::IsRewrittenInPlace(devices::g_currentMediaType) ||
      !JoinedDiscIsIn(SelectedLetter())) {
    (void)AppMessageBox(GetLangString(0, u"The disc in the drive is not the one whose files are in the compilation."),
                        MB_OK | MB_ICONERROR);
    return false;
  }
  devices::g_burnChoices.sessionStart = point.nextWritableAddress;
  devices::g_burnChoices.sessionTrackNumber = point.trackNumber;
  return true;
}

void CBurnDialog::OnAppendToggled(bool on) {
  if (source_ == nullptr || source_ != g_currentDocument) return;
  const QScopedValueRollback following(followingDisc_, true);
  RejoinDisc(on ? SelectedLetter() : char16_t{0}, false);
  ReadMediumCapacity();
  ShowCapacity();
}

void CBurnDialog::RejoinDisc(char16_t letter, bool quiet) {
  const bool wasJoined = source_->discDocument != 0;
  devices::DetachDiscSession(source_);
  // Whether the disc's Rock Ridge names may change is the user's to say, even unasked
  // otherwise; but not over another question or window.
  const bool askNames = !quiet || CanAskNow();
  const int appended =
      letter != 0 ? devices::AppendDiscSessionTo(source_, letter, lastBurn_.get(), quiet, askNames) : 0;
  const bool joined = appended == 1;
  joinedDiscKnown_ = joined && devices::ReadDiscIdentity(letter, &joinedDisc_);
  if (!joined && append_->isChecked()) {
    const QSignalBlocker silent(append_);
    append_->setChecked(false);
    // Unasked, the box goes off only with a word in the log; asked, the box told why.
    if (quiet) AddLogLine(false, ToQString(AppendOffReason(appended, askNames)));
  }
  if (!wasJoined && !joined) return;
  SetDocumentModified(kModifiedEntries);
  label_->setText(ToQString(GetVolumeText(source_, VOLUME_TEXT_LABEL)));
  if (const auto& show = GetBurnFrameHooks().showFolder) show(source_->rootFolder);
  RefreshPanes();
}

std::u16string CBurnDialog::AppendOffReason(int appended, bool namesAsked) {
  if (appended != devices::kNamesNotAccepted) {
    return GetLangString(0, u"The disc in the drive takes no further session: the compilation is burnt as a new disc.");
  }
  if (namesAsked) {
    return GetLangString(0, u"The names the disc in the drive keeps in Rock Ridge records would change in a further "
                            u"session, which was declined: the compilation is burnt as a new disc.");
  }
  return GetLangString(0, u"The names the disc in the drive keeps in Rock Ridge records would change in a further "
                          u"session, and no question could be asked then: Append is off and the compilation is "
                          u"burnt as a new disc; tick Append to be asked.");
}

bool CBurnDialog::CanAskNow() const {
  const QWidget* modal = QApplication::activeModalWidget();
  return isVisible() && (modal == nullptr || modal == this);
}

void CBurnDialog::FollowBurntDisc() {
  if (source_ == nullptr || source_ != g_currentDocument) return;
  const QScopedValueRollback following(followingDisc_, true);
  lastBurn_ = std::make_unique<devices::BurntCompilation>(devices::RecordBurntCompilation(source_, burnLetter_));
  if (append_ == nullptr || !append_->isChecked()) return;
  // The disc now ends with what was just burnt: the compilation continues from there, so that
  // the next Burn adds another session with only what is added by then.
  RejoinDisc(burnLetter_, true);
}

void CBurnDialog::OnBurn() {
  if (burning_.load()) return;
  if (!TakeTypedSource()) return;
  mode_ = 1;
  if (!CollectBurnChoices()) return;
  progress_->SetPos(0);
  if (!CheckBurnSource()) return;
  StartBurnThread();
}

void CBurnDialog::OnErase() {
  if (burning_.load()) return;
  mode_ = 2;
  if (!CollectBurnChoices()) return;
  progress_->SetPos(0);
  StartBurnThread();
}

void CBurnDialog::EnableControls(bool enabled) {
  const bool any = driveCombo_->count() > 0;
  burnButton_->setEnabled(enabled && any);
  eraseButton_->setEnabled(enabled && any);
  driveCombo_->setEnabled(enabled);
  speedCombo_->setEnabled(enabled);
  if (finalize_ != nullptr) finalize_->setEnabled(enabled);
  if (append_ != nullptr) append_->setEnabled(enabled);
  closeButton_->setEnabled(enabled);
  if (browse_ != nullptr) browse_->setEnabled(enabled);
  if (IsCompilation()) EnableCompilationButtons(enabled);
}

void CBurnDialog::StartBurnThread() {
  burnLetter_ = SelectedLetter();
  EnableControls(false);
  devices::BeginBurnReport();
  burning_ = true;
  lastResult_ = -1;
  const int mode = mode_;
  const char16_t letter = burnLetter_;
  ImageDocument* source = source_;
  QPointer<CBurnDialog> self(this);
  thread_ = std::thread([this, mode, letter, source] {
    devices::DeviceSleep(50);
    devices::g_driveSpeedFactor = 0;
    devices::SetBurnProgress(0, 100);
    const int result = devices::BurnDisc(letter, mode == 2, mode == 2 ? nullptr : source);
    // A failed burn ends with a failure line: the engine's own error, or this one.
    if (result == 0 && mode != 2) devices::ReportBurnFailedLine(devices::g_scsiUserError.load());
    devices::g_driveSpeedFactor = 0;
    // The dialog waits for this thread before it goes, so `this` is alive here.
    QMetaObject::invokeMethod(this, [this, result] { OnBurnThreadEnded(result); }, Qt::QueuedConnection);
  });
}

void CBurnDialog::OnBurnThreadEnded(int result) {
  if (thread_.joinable()) thread_.join();
  burning_ = false;
  if (savedSectorCount_ >= 0 && source_ != nullptr) {
    // The edited document reads its image file again.
    source_->sectorCount = savedSectorCount_;
    source_->readFromVirtualImage = 0;
    savedSectorCount_ = -1;
  }
  lastResult_ = result;
  // The compilation burnt on the fly is read from its files again, as the window reads it.
  if (IsCompilation() && source_ != nullptr && source_ == g_currentDocument) source_->readFromVirtualImage = 0;
  if (mode_ == 1 && result == 1 && TemplateId() == IDD_BURN_DATA_DISC) FollowBurntDisc();
  // A write that failed may have left part of a session on the disc.
  if (mode_ == 1 && result != 1) (void)FollowAppendedDisc();
  if (mode_ == 2 && result == 1) progress_->SetPos(100);
  // What the disc now holds, or a disc erased: the medium is measured again.
  ReadMediumCapacity();
  ShowCapacity();
  EnableControls(true);
  emit burnFinished(result);
}

void CBurnDialog::AddLogLine(bool isError, const QString& text) {
  if (log_->topLevelItemCount() > kBurnLogMaxRows) delete log_->takeTopLevelItem(0);
  auto* item = new QTreeWidgetItem();
  item->setText(0, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
  item->setIcon(0, style()->standardIcon(isError ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation));
  item->setData(0, Qt::UserRole, isError);
  item->setText(1, text);
  log_->addTopLevelItem(item);
  log_->scrollToItem(item);
}

void CBurnDialog::ReplaceLastLogLine(bool isError, const QString& text) {
  QTreeWidgetItem* item = log_->topLevelItem(log_->topLevelItemCount() - 1);
  if (item == nullptr) {
    AddLogLine(isError, text);
    return;
  }
  item->setText(0, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
  item->setIcon(0, style()->standardIcon(isError ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation));
  item->setData(0, Qt::UserRole, isError);
  item->setText(1, text);
}

void CBurnDialog::SetProgressPercent(int percent) { progress_->SetPos(std::clamp(percent, 0, 100)); }

QString CBurnDialog::LogText() const {
  QString text;
  for (int row = 0; row < log_->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = log_->topLevelItem(row);
    text += QStringLiteral("[") + item->text(0) + QStringLiteral("] ") + item->text(1) + QStringLiteral("\r\n");
  }
  return text;
}

void CBurnDialog::OnCopyLog() { QApplication::clipboard()->setText(LogText()); }

void CBurnDialog::OnAdd() {
  const BurnFrameHooks& hooks = GetBurnFrameHooks();
  const int command = TemplateId() == IDD_BURN_AUDIO_CD ? ID_ADD_MUSIC : ID_ADD_FILES;
  if (hooks.runCommand && hooks.canRunCommand && hooks.canRunCommand(command)) {
    hooks.runCommand(command);
  } else if (TemplateId() == IDD_BURN_DATA_DISC && hooks.chooseOpenFile && g_currentDocument != nullptr) {
    // Until the window has its own add command, a chosen file goes into the folder shown.
    const std::optional<std::u16string> path = hooks.chooseOpenFile(this, BuildAllFilesFilter(), {});
    TreeFolder* folder = treePane_->SelectedFolder();
    if (path && !path->empty()) (void)AddPathToDocument(folder != nullptr ? folder : g_currentDocument->rootFolder, *path);
  }
  RefreshPanes();
}

void CBurnDialog::OnRemove() {
  const BurnFrameHooks& hooks = GetBurnFrameHooks();
  if (TemplateId() == IDD_BURN_AUDIO_CD) {
    if (hooks.runCommand) hooks.runCommand(ID_DELETE_TRACKS);
  } else if (hooks.deleteSelectedEntries) {
    hooks.deleteSelectedEntries();
  }
  RefreshPanes();
}

void CBurnDialog::OnProperties() {
  if (const auto& show = GetBurnFrameHooks().showInformation) show(this, MirroredList());
  // A date fixed there shows in the list.
  RefreshPanes();
}

void CBurnDialog::OnMoveTrack(int commandId) {
  const auto& run = GetBurnFrameHooks().runCommand;
  if (run) run(commandId);
  RefreshPanes();
}

void CBurnDialog::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timerId_) {
    CSkinDialog::timerEvent(event);
    return;
  }
  UpdateTimedProgress();
  FollowMediumChange();
}

void CBurnDialog::UpdateTimedProgress() {
  if (mode_ != 2 || !devices::TimedProgressActive()) return;
  const int percent = devices::TimedProgressPercent();
  if (percent != progress_->Pos()) progress_->SetPos(percent);
}

void CBurnDialog::reject() {
  if (burning_.load()) return;
  // The main window reads its compilation from its files again.
  if (source_ != nullptr && source_ == g_currentDocument) source_->readFromVirtualImage = 0;
  CSkinDialog::reject();
}

void CBurnDialog::closeEvent(QCloseEvent* event) {
  if (burning_.load()) {
    event->ignore();
    return;
  }
  CSkinDialog::closeEvent(event);
}

int RunBurnDialog(int templateId, std::u16string_view initialFile, QWidget* parent) {
  if (g_activeBurnDialog != nullptr) {
    g_activeBurnDialog->raise();
    return 0;
  }
  CBurnDialog dialog(templateId, std::u16string(initialFile), parent);
  return RunModalDialog(&dialog);
}
