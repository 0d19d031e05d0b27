/*
 * Lets the user choose a source drive, a destination and an image format, then has the disc read
 * into that file. Choosing a drive reads its layout, which forces BIN for discs that need raw
 * sectors, and proposes a file name from the volume label. accept() looks at the disc again,
 * settles typed extension, format and password against each other, and fills the results that
 * RunMakeImageDialog reads once the dialog has closed. A virtual drive can share its letter with
 * another drive, so each stretch of code that reads the disc first takes a route from RouteTo and
 * holds it until the reading is done.
 */
#include "devices/dialogs/make_image_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "core/disc_layout.h"
#include "core/formatting.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/settings.h"
#include "devices/dialogs/burn_frame_hooks.h"
#include "devices/disc_device_services.h"
#include "devices/disc_reader.h"
#include "devices/drive_list.h"
#include "devices/drive_table.h"
#include "devices/make_image.h"
#include "devices/source_layout.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/qt_text.h"
#include "operations/file_filters.h"
#include "operations/passwords.h"
#include "platform/utf.h"

namespace {

// Where the volume a system mounting the disc sees begins: the first data track of the disc's
// last session (a further session's volume descriptors describe the whole disc).
uint32_t LastSessionStart(const DiscLayout* layout) {
  // The count is used as an array index below, so one outside 1 to kMaxDiscTracks is treated like
  // a missing layout: the volume is taken to begin at sector 0.
  if (layout == nullptr || layout->trackCount < 1 || layout->trackCount > kMaxDiscTracks) return 0;
  const int32_t last = layout->trackSession[layout->trackCount - 1];
  for (int t = 0; t < layout->trackCount; ++t) {
    // The first match in track order wins. With data tracks in sessions 1, 1, 2 starting at 0,
    // 5000 and 20000, the result is 20000; if the last session held only audio, the loop would
    // find nothing and the result would be 0.
    if (layout->trackSession[t] == last && layout->trackMode[t] != TRACK_MODE_AUDIO) {
      // A negative start would turn into a huge sector number in the unsigned cast, so it is
      // raised to 0 first.
      return static_cast<uint32_t>(std::max(layout->trackStart[t], 0));
    }
  }
  return 0;
}

// The ISO 9660 volume label of that volume (at most 64 characters), or empty.
std::u16string DriveVolumeLabel(char16_t letter, const DiscLayout* layout) {
  const devices::DriveHandle h = devices::OpenDiscDevice(letter);
  if (h == nullptr) return {};
  uint8_t sector[2048];
  std::u16string label;
  // ISO 9660 puts its first volume descriptor 16 sectors into the volume, with the identifier
  // "CD001" at byte 1. For a session starting at 20000 that is sector 20016. Without the
  // identifier the label stays empty.
  if (devices::ReadDiscDataSectors(h, sector, LastSessionStart(layout) + 16, 1) &&
      std::memcmp(sector + 1, "CD001", 5) == 0) {
    // The volume identifier is a fixed field of 32 bytes at offset 40, padded and not terminated,
    // so the length is given here and the padding is cut off afterwards.
    std::string text(reinterpret_cast<const char*>(sector + 40), 32);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    label = platform::Utf8ToUtf16(text).substr(0, 64);
  }
  // Reached whether or not the sector could be read, so the opened handle is closed on both paths.
  devices::CloseDiscDevice(h);
  return label;
}

// The disc's layout, or null when it cannot be read.
DiscLayoutPtr ReadLayout(char16_t letter) {
  DiscLayoutPtr layout(NewDiscLayout());
  devices::SourceDiscInfo info;
  // Only a result of 1 counts as success. The call also fills `info`, which nobody here needs.
  if (!layout || devices::ReadSourceLayoutFromLetter(letter, layout.get(), &info) != 1) return nullptr;
  return layout;
}

// Why the disc must be copied as BIN (an audio or a multi-track disc); empty when it need not
// or when its layout cannot be read.
std::u16string RawSectorsReason(char16_t letter) {
  const DiscLayoutPtr layout = ReadLayout(letter);
  return layout ? devices::RawSectorsReason(layout.get()) : std::u16string();
}

// The format an extension names ("iso", "bin" or its sheet "cue", "xdi"), or -1.
int FormatOfExtension(std::u16string_view path) {
  const size_t dot = path.rfind(u'.');
  const size_t slash = path.rfind(u'/');
  // A dot before the last slash belongs to a folder: "/my.iso/disc" has no extension and gives -1.
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return -1;
  std::u16string extension(path.substr(dot + 1));
  // Lowers ASCII letters only, which is enough for the names compared below, so "ISO" and "Iso"
  // both match.
  for (char16_t& c : extension) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  if (extension == u"iso") return devices::MAKE_IMAGE_ISO;
  if (extension == u"bin" || extension == u"cue") return devices::MAKE_IMAGE_BIN;
  if (extension == u"xdi") return devices::MAKE_IMAGE_XDI;
  return -1;
}

// Maps a combo position to its format. The order has to agree with IndexOfFormat and with the
// order in which the constructor adds the items. Position -1, a combo without a selection, gives
// ISO.
int FormatAt(int index) {
  static constexpr int kFormats[] = {devices::MAKE_IMAGE_ISO, devices::MAKE_IMAGE_BIN, devices::MAKE_IMAGE_XDI};
  return index >= 0 && index < 3 ? kFormats[index] : devices::MAKE_IMAGE_ISO;
}

// The inverse of FormatAt; a format it does not know maps to position 0, ISO.
int IndexOfFormat(int format) { return format == devices::MAKE_IMAGE_BIN ? 1 : (format == devices::MAKE_IMAGE_XDI ? 2 : 0); }

// Set in an item's data beside the letter.
constexpr int kVirtualDriveBit = 0x10000;

// The route that makes the letter read the virtual drive chosen; none for a drive of the table.
std::unique_ptr<devices::ScopedVirtualDriveRoute> RouteTo(char16_t letter, bool virtualDrive) {
  // Null is a normal result for a drive of the table. Callers keep the pointer in a local
  // variable, so the route lasts until their scope ends; dropping the result would end it at once.
  return virtualDrive ? std::make_unique<devices::ScopedVirtualDriveRoute>(letter) : nullptr;
}

void RunInProgressDialog(JobFunction job, std::u16string_view caption) {
  // The job runner is handed no window, so the active one at the start of the job becomes the
  // parent; that may be null.
  RunJobInProgressDialog(job, nullptr, PROGRESS_MODE_MAKE_IMAGE, caption, QApplication::activeWindow());
}

}  // namespace

CDriveComboBox::CDriveComboBox(QWidget* parent) : QComboBox(parent) {}

void CDriveComboBox::Fill() {
  clear();
  devices::OpticalDriveList list;
  devices::RefreshDriveList(&list, true);
  for (const auto& drive : list.drives) {
    // Packs both facts into one integer: the letter in the low 16 bits, the virtual flag above
    // them. Drive E: is 0x45, a virtual E: is 0x10045.
    addItem(ToQString(drive->caption), QVariant(static_cast<int>(drive->letter) | (drive->virtualDrive ? kVirtualDriveBit : 0)));
  }
  if (count() > 0) setCurrentIndex(0);
}

// Returns 0 when the list is empty, which callers take as "no drive".
char16_t CDriveComboBox::SelectedLetter() const {
  const QVariant data = currentData();
  return data.isValid() ? static_cast<char16_t>(data.toInt() & 0xFFFF) : 0;
}

bool CDriveComboBox::SelectedIsVirtualDrive() const {
  const QVariant data = currentData();
  return data.isValid() && (data.toInt() & kVirtualDriveBit) != 0;
}

// Ignores case and takes the first item with the letter, so when a virtual drive shares it the
// list order decides. With no match the selection stays as it was.
void CDriveComboBox::SelectLetter(char16_t letter) {
  for (int i = 0; i < count(); ++i) {
    if (QChar(static_cast<char16_t>(itemData(i).toInt() & 0xFFFF)).toUpper() == QChar(letter).toUpper()) {
      setCurrentIndex(i);
      return;
    }
  }
}

// The order of the steps matters: the widgets must exist before they are filled, the wanted drive
// must be selected before a destination is proposed for it, and the formats must be in their combo
// before ProposeDestination() selects one.
CMakeImageDlg::CMakeImageDlg(char16_t preselected, QWidget* parent)
    : CSkinDialog(kTemplateId, parent), preselected_(preselected), settings_(std::make_unique<ArchiveSaveSettings>()) {
  devices::InstallDiscDeviceServices();
  settings_->compressionLevel = static_cast<int32_t>(GetCompressionLevel());
  BuildLayout();
  drives_->Fill();
  if (preselected_ != 0) drives_->SelectLetter(preselected_);
  // These three items must stay in the order ISO, BIN, XDI that FormatAt and IndexOfFormat assume.
  formats_->addItem(ToQString(GetLangString(30760, u"Standard ISO Images") + u" (.ISO)"));
  formats_->addItem(ToQString(GetLangString(30801, u"BIN Image Files") + u" (.BIN/.CUE)"));
  formats_->addItem(ToQString(GetLangString(30802, u"Extended Disc Image Files") + u" (.XDI)"));
  formats_->setCurrentIndex(0);
  // The target is still empty here, so this only sets format_ and switches the password controls.
  OnFormatChanged();
  ProposeDestination();
}

CMakeImageDlg::~CMakeImageDlg() = default;

bool CMakeImageDlg::HasDrives() const { return drives_->count() > 0; }

void CMakeImageDlg::BuildLayout() {
  setWindowTitle(ToQString(GetLangString(0, u"Make CD/DVD/BD Image File")));
  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  drives_ = WithCtrlId(new CDriveComboBox(this), IDC_MAKE_IMAGE_DRIVE);
  form->addRow(ToQString(GetLangString(0, u"Source CD/DVD/BD drive:")), drives_);
  auto* targetRow = new QHBoxLayout();
  target_ = WithCtrlId(new QLineEdit(this), IDC_MAKE_IMAGE_TARGET);
  auto* browse = WithCtrlId(new CImageButton(QStringLiteral("..."), this), IDC_MAKE_IMAGE_BROWSE);
  targetRow->addWidget(target_, 1);
  targetRow->addWidget(browse);
  form->addRow(ToQString(GetLangString(0, u"Output file name:")), targetRow);
  formats_ = WithCtrlId(new QComboBox(this), IDC_MAKE_IMAGE_FORMAT);
  form->addRow(ToQString(GetLangString(0, u"Output format:")), formats_);
  outer->addLayout(form);
  passwordOn_ = WithCtrlId(new QCheckBox(ToQString(GetLangString(0, u"Enable password protection")), this),
                           IDC_MAKE_IMAGE_PASSWORD_ON);
  outer->addWidget(passwordOn_);
  auto* passwords = new QFormLayout();
  password_ = WithCtrlId(new QLineEdit(this), IDC_MAKE_IMAGE_PASSWORD);
  confirm_ = WithCtrlId(new QLineEdit(this), IDC_MAKE_IMAGE_CONFIRM);
  password_->setEchoMode(QLineEdit::Password);
  confirm_->setEchoMode(QLineEdit::Password);
  passwords->addRow(ToQString(GetLangString(0, u"Password:")), password_);
  passwords->addRow(ToQString(GetLangString(0, u"Confirm password:")), confirm_);
  outer->addLayout(passwords);
  auto* buttons = new QHBoxLayout();
  // The property sheet of the save settings is not part of this window: the button stays off.
  more_ = WithCtrlId(new QPushButton(ToQString(GetLangString(0, u"More settings...")), this), IDC_MAKE_IMAGE_MORE);
  more_->setEnabled(false);
  buttons->addWidget(more_);
  buttons->addStretch(1);
  auto* ok = WithCtrlId(new CImageButton(ToQString(GetLangString(0, u"OK")), this), 1);
  auto* cancel = WithCtrlId(new CImageButton(ToQString(GetLangString(0, u"Cancel")), this), 2);
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  outer->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  // QComboBox emits activated only when the user picks an item, not on setCurrentIndex. So
  // chosenFormat_ records real choices, and the BIN that SetFormat forces for a disc does not
  // overwrite it.
  connect(formats_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    chosenFormat_ = FormatAt(index);
    OnFormatChanged();
  });
  // Also limited to the user's own picks, which is why the constructor calls ProposeDestination()
  // itself after selecting a drive.
  connect(drives_, qOverload<int>(&QComboBox::activated), this, [this] { ProposeDestination(); });
  connect(passwordOn_, &QCheckBox::toggled, this, [this] { UpdatePasswordEdits(); });
  resize(520, 260);
}

void CMakeImageDlg::UpdatePasswordEdits() {
  // The box keeps its check mark while another format disables it, so both conditions are needed.
  // Going from XDI to ISO and back brings the password fields back as they were.
  const bool on = passwordOn_->isEnabled() && passwordOn_->isChecked();
  password_->setEnabled(on);
  confirm_->setEnabled(on);
}

// Selecting by code does not emit activated, so the follow-up is called by hand. chosenFormat_ is
// left alone; a caller that acts on a user's choice sets it first.
void CMakeImageDlg::SetFormat(int format) {
  formats_->setCurrentIndex(IndexOfFormat(format));
  OnFormatChanged();
}

void CMakeImageDlg::OnFormatChanged() {
  // The combo is the source and format_ follows it, so the format should be changed through
  // SetFormat and not by assigning format_.
  format_ = FormatAt(formats_->currentIndex());
  const QString text = target_->text();
  // An empty field stays empty instead of turning into a bare extension.
  if (!text.isEmpty()) {
    target_->setText(ToQString(ReplaceFileExtension(text.toStdU16String(), devices::MakeImageExtension(format_), 1)));
  }
  const bool xdi = format_ == devices::MAKE_IMAGE_XDI;
  passwordOn_->setEnabled(xdi);
  UpdatePasswordEdits();
}

void CMakeImageDlg::ProposeDestination() {
  // Cleared before the format changes, so OnFormatChanged finds no old name to rewrite. The field
  // stays empty when there is no drive or no label.
  target_->clear();
  const char16_t letter = drives_->SelectedLetter();
  if (letter == 0) return;
  // Must live to the end of the method, as both the layout and the volume label are read from the
  // drive below.
  const auto route = RouteTo(letter, drives_->SelectedIsVirtualDrive());
  const std::u16string folder = QDir::homePath().toStdU16String();
  const DiscLayoutPtr layout = ReadLayout(letter);
  // A layout that cannot be read counts as not needing BIN, so the user keeps a free choice of
  // format.
  const bool raw = layout && !devices::RawSectorsReason(layout.get()).empty();
  // An audio or multi-track disc takes BIN; any other disc gets the format the user chose back.
  SetFormat(raw ? devices::MAKE_IMAGE_BIN : chosenFormat_);
  // The disabled combo also tells OnBrowse() that a typed extension may not change the format.
  formats_->setEnabled(!raw);
  const std::u16string label = DriveVolumeLabel(letter, layout.get());
  if (!label.empty()) {
    // Uses the format_ that SetFormat has just settled, so the proposed name already carries the
    // right extension.
    target_->setText(ToQString(MakeImageFileName(CombinePath(folder, label), format_, 0)));
  }
}

void CMakeImageDlg::OnBrowse() {
  const auto& choose = GetBurnFrameHooks().chooseSaveFile;
  // Without an installed file chooser the button does nothing.
  if (!choose) return;
  const std::u16string filter = format_ == devices::MAKE_IMAGE_BIN ? BuildBinFilter()
                                : format_ == devices::MAKE_IMAGE_XDI ? BuildXdiFilter()
                                                                     : BuildIsoFilter();
  std::u16string extension = u".";
  extension += devices::MakeImageExtension(format_);
  if (const auto path = choose(this, filter, extension, target_->text().toStdU16String()); path && !path->empty()) {
    // A name typed in the file chooser with another image extension chooses that format.
    if (const int typed = FormatOfExtension(*path); typed >= 0 && typed != format_ && formats_->isEnabled()) {
      chosenFormat_ = typed;
      SetFormat(typed);
    }
    // Comes after the possible change of format. If the disc forces BIN, a name chosen as "a.iso"
    // gets the BIN extension here.
    target_->setText(ToQString(ReplaceFileExtension(*path, devices::MakeImageExtension(format_), 1)));
  }
}

void CMakeImageDlg::accept() {
  // Taken at the start of every attempt, because RunMakeImageDialog passes these two members, not
  // the combo's state, to the job.
  letter_ = drives_->SelectedLetter();
  virtualDrive_ = drives_->SelectedIsVirtualDrive();
  const auto route = RouteTo(letter_, virtualDrive_);
  const std::u16string typedTarget = target_->text().trimmed().toStdU16String();
  if (typedTarget.empty()) {
    (void)AppMessageBox(GetLangString(2370, u"Please input the destination file name."), MB_OK | MB_ICONINFORMATION);
    target_->setFocus();
    return;
  }
  const std::u16string rawReason = letter_ != 0 ? RawSectorsReason(letter_) : std::u16string();
  // Rewrites the extension in the target field, but typedTarget was copied before. So "a.iso"
  // typed for an audio disc is still seen as a mismatch below, and the user is told why.
  if (!rawReason.empty()) SetFormat(devices::MAKE_IMAGE_BIN);
  // The extension typed names the format; one that the disc cannot take is said, never replaced
  // behind the user's back.
  if (const int typed = FormatOfExtension(typedTarget); typed >= 0 && typed != format_) {
    if (!rawReason.empty()) {
      (void)AppMessageBox(rawReason, MB_OK | MB_ICONINFORMATION);
      target_->setText(ToQString(ReplaceFileExtension(typedTarget, devices::MakeImageExtension(format_), 1)));
      target_->setFocus();
      return;
    }
    // Here the disc takes any format, so the typed extension beats the combo: "a.xdi" with ISO
    // selected makes an XDI image.
    chosenFormat_ = typed;
    SetFormat(typed);
  }
  // Evaluated after the last change of format. The box can still be checked under ISO or BIN, so
  // its state alone does not mean protection.
  const bool protect = format_ == devices::MAKE_IMAGE_XDI && passwordOn_->isChecked();
  if (protect && password_->text() != confirm_->text()) {
    (void)AppMessageBox(GetLangString(910, u"The two passwords do not match."), MB_OK | MB_ICONINFORMATION);
    return;
  }
  // settings_ outlives a refused attempt, so each OK starts without a password and sets one only
  // when protection applies.
  settings_->password.fill('\0');
  settings_->passwordEnabled = 0;
  if (protect) {
    std::array<char, kPasswordBytes> converted{};
    // A password that cannot be stored stops here (the reason was shown): an image the user
    // asked to protect is never written without its password.
    if (ConvertPassword(password_->text().toStdU16String(), converted, 0, 64) != 1) {
      password_->setFocus();
      return;
    }
    // The two buffers may differ in size, so the smaller one limits the copy, and the last byte is
    // then forced to be the terminator.
    std::memcpy(settings_->password.data(), converted.data(), std::min(settings_->password.size(), converted.size()));
    settings_->password.back() = '\0';
    settings_->passwordEnabled = 1;
  }
  // Reads the field again, not typedTarget, because SetFormat may have rewritten it since. A name
  // such as "a.img" names no known format and passes the check above, so the extension is applied
  // once more.
  destination_ = ReplaceFileExtension(target_->text().trimmed().toStdU16String(), devices::MakeImageExtension(format_), 1);
  CSkinDialog::accept();
}

int RunMakeImageDialog(QWidget* parent, char16_t preselected) {
  CMakeImageDlg dialog(preselected, parent);
  if (!dialog.HasDrives()) {
    (void)AppMessageBox(GetLangString(2240, u"No CD/DVD/BD drive available."), MB_OK | MB_ICONINFORMATION);
    return -1;
  }
  if (RunModalDialog(&dialog) != QDialog::Accepted) return -1;
  // Must be set before MakeImageFromDisc is called, so that the job runs in the progress dialog.
  devices::SetMakeImageJobRunner(&RunInProgressDialog);
  const ArchiveSaveSettings settings = dialog.Settings();
  // The routes taken inside the dialog ended with the methods that held them, so the job needs its
  // own. As a local it lasts until MakeImageFromDisc has returned.
  const auto route = RouteTo(dialog.Letter(), dialog.IsVirtualDrive());
  return devices::MakeImageFromDisc(dialog.Letter(), dialog.Destination(), dialog.Format(), &settings);
}
