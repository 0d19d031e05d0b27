/*
 * Collects the paths, format and password for one of three image conversions and starts the
 * conversion with them. A command handler calls RunConversionCommand, which shows the dialog and,
 * once accept has let it close, passes its paths and settings to RunImageConversion. The
 * constructor creates only the controls its operation needs, so the pointers to the others stay
 * null and are tested before use. The handlers that change a path read the edits into the members
 * first, alter the members and write them back, so text the user has typed is kept.
 */
#include "ui/conversion_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "containers/conversion/image_conversion.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/settings.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"
#include "operations/file_filters.h"
#include "operations/passwords.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"

namespace {

struct OperationTexts {
  int templateId;
  const char16_t* title;
  const char16_t* sourceGroup;
  const char16_t* destinationGroup;
};

// The default case serves convert (3) and would also take an unknown number.
OperationTexts TextsOf(int operation) {
  switch (operation) {
    case 1: return {365, u"Compress Disc Image File", u"Source disc image file:", u"Destination XDI image file:"};
    case 2: return {366, u"Decompress XDI image file", u"Source XDI file:", u"Destination ISO file:"};
    default: return {367, u"Convert disc image file", u"Source image file:", u"Destination image file:"};
  }
}

// An empty result leaves both path edits blank at the start. That happens without a document or
// image path, when discDocument is set, and in every case for convert.
std::u16string InitialSource(int operation) {
  const ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || doc->imagePath.empty() || doc->discDocument != 0 || operation == 3) return {};
  // Compressing starts from images that are not compressed already.
  if (operation == 1 && (doc->kind == DOC_KIND_DAA || doc->kind == DOC_KIND_XDI)) return {};
  return doc->imagePath;
}

// One path takes two grid rows, the caption above the edit and its button, which is why the
// callers pass rows 0 and 2. The button goes back through `browse` so the constructor can connect
// it later; `owner` is the Qt parent that frees the widgets.
QLineEdit* AddPathRow(QWidget* owner, QGridLayout* grid, int row, const QString& caption, int groupId, int editId,
                      int browseId, int icon, QPushButton** browse) {
  grid->addWidget(WithCtrlId(new QLabel(caption, owner), groupId), row, 0, 1, 2);
  auto* edit = WithCtrlId(new QLineEdit(owner), editId);
  auto* button = WithCtrlId(new CImageButton(QString(), owner), browseId);
  button->SetIconResource(icon, 1);
  grid->addWidget(edit, row + 1, 0);
  grid->addWidget(button, row + 1, 1);
  *browse = button;
  return edit;
}

}  // namespace

CImageConversionDlg::CImageConversionDlg(int operation, QWidget* parent)
    : CSkinDialog(TextsOf(operation).templateId, parent), operation_(operation) {
  // The dialog starts from the current compression level but works on its own record, so changes
  // made under "More settings..." reach only this conversion.
  settings_.compressionLevel = static_cast<int32_t>(GetCompressionLevel());
  const OperationTexts texts = TextsOf(operation);
  setWindowTitle(LangText(0, texts.title));
  auto* outer = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  QPushButton* browseSource = nullptr;
  QPushButton* browseDestination = nullptr;
  source_ = AddPathRow(this, grid, 0, LangText(0, texts.sourceGroup), 1026, IDC_CONV_SOURCE, IDC_CONV_SOURCE_BROWSE,
                       ICON_BROWSE, &browseSource);
  destination_ = AddPathRow(this, grid, 2, LangText(0, texts.destinationGroup), 1503, IDC_CONV_DESTINATION,
                            IDC_CONV_DESTINATION_BROWSE, ICON_BROWSE_ALT, &browseDestination);
  outer->addLayout(grid);
  if (operation != 2) {
    auto* settings = WithCtrlId(new QGroupBox(LangText(0, operation == 1 ? u"Settings:" : u"Settings"), this),
                                operation == 1 ? 1411 : 1555);
    auto* settingsGrid = new QGridLayout(settings);
    int row = 0;
    if (operation == 3) {
      settingsGrid->addWidget(WithCtrlId(new QLabel(LangText(0, u"Output format:"), settings), 1557), row, 0);
      // The order of the items matters: DestinationExtension, OnFormatChanged and accept all read
      // index 0 as ISO, 1 as BIN and 2 as XDI.
      format_ = WithCtrlId(new QComboBox(settings), IDC_CONV_FORMAT);
      format_->addItem(LangText(30760, u"Standard ISO Images") + QStringLiteral(" (.ISO)"));
      format_->addItem(LangText(30801, u"BIN Image Files") + QStringLiteral(" (.BIN/.CUE)"));
      format_->addItem(LangText(30802, u"Extended Disc Image Files") + QStringLiteral(" (.XDI)"));
      settingsGrid->addWidget(format_, row++, 1);
    }
    passwordOn_ = WithCtrlId(new QCheckBox(LangText(0, u"Enable password protection"), settings), IDC_CONV_PASSWORD_ON);
    settingsGrid->addWidget(passwordOn_, row++, 0, 1, 2);
    settingsGrid->addWidget(WithCtrlId(new QLabel(LangText(0, u"Enter password:"), settings), 1517), row, 0);
    passwordEdit_ = WithCtrlId(new QLineEdit(settings), IDC_CONV_PASSWORD);
    passwordEdit_->setEchoMode(QLineEdit::Password);
    settingsGrid->addWidget(passwordEdit_, row++, 1);
    settingsGrid->addWidget(WithCtrlId(new QLabel(LangText(0, u"Confirm password:"), settings), 1518), row, 0);
    confirmEdit_ = WithCtrlId(new QLineEdit(settings), IDC_CONV_PASSWORD_CONFIRM);
    confirmEdit_->setEchoMode(QLineEdit::Password);
    settingsGrid->addWidget(confirmEdit_, row++, 1);
    auto* more = WithCtrlId(new QPushButton(LangText(0, u"More settings..."), settings), IDC_CONV_MORE_SETTINGS);
    settingsGrid->addWidget(more, row, 1, Qt::AlignRight);
    outer->addWidget(settings);
    // A clicked signal comes from the user's click, not from setEnabled, so OnFormatChanged has to
    // call UpdatePasswordEdits itself after it enables or disables the box.
    connect(passwordOn_, &QCheckBox::clicked, this, [this] { UpdatePasswordEdits(); });
    connect(more, &QPushButton::clicked, this, [this] { OnMoreSettings(); });
  }
  AddOkCancelRow(this, outer);
  connect(browseSource, &QPushButton::clicked, this, [this] { OnBrowseSource(); });
  connect(browseDestination, &QPushButton::clicked, this, [this] { OnBrowseDestination(); });
  setMinimumWidth(460);

  sourcePath_ = InitialSource(operation);
  if (!sourcePath_.empty()) destinationPath_ = ReplaceFileExtension(sourcePath_, DestinationExtension(), 1);
  WriteControls();
  // The index is set before the signal is connected, and the handler is then called once by hand.
  // This puts the controls in their ISO state, with the password box and "More settings..."
  // disabled, before the user picks a format.
  if (format_ != nullptr) {
    format_->setCurrentIndex(0);
    connect(format_, &QComboBox::currentIndexChanged, this, [this] { OnFormatChanged(); });
    OnFormatChanged();
  } else if (passwordOn_ != nullptr) {
    UpdatePasswordEdits();
  }
}

// The extension comes without a dot; OnBrowseDestination adds one for the save dialog. Without a
// format box the index counts as 0, though compress and decompress have returned by then.
std::u16string CImageConversionDlg::DestinationExtension() const {
  if (operation_ == 1) return u"xdi";
  if (operation_ == 2) return u"iso";
  const int index = format_ != nullptr ? format_->currentIndex() : 0;
  return index == 0 ? u"iso" : index == 1 ? u"bin" : u"xdi";
}

// Passwords travel only in this direction: WriteControls puts back the two paths and leaves the
// password edits as the user typed them.
void CImageConversionDlg::ReadControls() {
  sourcePath_ = ToU16(source_->text());
  destinationPath_ = ToU16(destination_->text());
  if (passwordEdit_ != nullptr) {
    password_ = ToU16(passwordEdit_->text());
    confirmation_ = ToU16(confirmEdit_->text());
  }
}

void CImageConversionDlg::WriteControls() {
  source_->setText(ToQString(sourcePath_));
  destination_->setText(ToQString(destinationPath_));
}

void CImageConversionDlg::UpdatePasswordEdits() {
  // The box must be both enabled and ticked. If the user ticks it for XDI and switches to ISO, it
  // stays ticked but disabled and the edits lock; switching back to XDI opens them again.
  const bool on = passwordOn_ != nullptr && passwordOn_->isEnabled() && passwordOn_->isChecked();
  if (passwordEdit_ != nullptr) {
    passwordEdit_->setEnabled(on);
    confirmEdit_->setEnabled(on);
  }
}

void CImageConversionDlg::OnFormatChanged() {
  ReadControls();
  // The destination is derived again from the source, so a destination typed by hand is replaced
  // on a format change. With an empty source it stays as it is.
  if (!sourcePath_.empty()) destinationPath_ = ReplaceFileExtension(sourcePath_, DestinationExtension(), 1);
  // Only XDI output carries a password and compression settings.
  const bool xdi = format_->currentIndex() == 2;
  for (int id : {IDC_CONV_MORE_SETTINGS, IDC_CONV_PASSWORD_ON}) {
    if (QWidget* control = FindCtrl(this, id)) control->setEnabled(xdi);
  }
  UpdatePasswordEdits();
  WriteControls();
}

void CImageConversionDlg::OnBrowseSource() {
  ReadControls();
  const std::u16string filter = operation_ == 1 ? BuildImageOpenFilter() : operation_ == 2 ? BuildXdiFilter() : BuildOpenFilter();
  const std::u16string_view extension = operation_ == 1 ? u".iso" : operation_ == 2 ? u".xdi" : u".zip";
  // Cancelling leaves both paths as typed; choosing a file replaces the destination as well as the
  // source.
  if (const std::optional<std::u16string> chosen = ShowOpenFileDialog(this, filter, extension)) {
    sourcePath_ = *chosen;
    destinationPath_ = ReplaceFileExtension(sourcePath_, DestinationExtension(), 1);
  }
  WriteControls();
}

void CImageConversionDlg::OnBrowseDestination() {
  ReadControls();
  const std::u16string extension = DestinationExtension();
  const std::u16string filter = extension == u"xdi" ? BuildXdiFilter() : extension == u"bin" ? BuildBinFilter() : BuildIsoFilter();
  // Splits the current destination to preset the save dialog: "/img/disc.xdi" gives the folder
  // "/img" and the name "disc.xdi". Without a slash the folder is empty and the whole text is the
  // name.
  const size_t slash = destinationPath_.rfind(u'/');
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : destinationPath_.substr(0, slash);
  const std::u16string name = slash == std::u16string::npos ? destinationPath_ : destinationPath_.substr(slash + 1);
  if (const std::optional<std::u16string> chosen = ShowSaveFileDialog(this, filter, u"." + extension, name, folder)) {
    destinationPath_ = *chosen;
  }
  WriteControls();
}

void CImageConversionDlg::OnMoreSettings() {
  CPropSheet sheet(this, nullptr, PROP_SHEET_SETTINGS_ONLY);
  sheet.settings = settings_;
  // Only an XDI output has these settings.
  sheet.SetOutputKind(DOC_KIND_XDI);
  // The password is set on this dialog.
  sheet.HidePasswordSection();
  // The sheet edits a copy, so cancelling it drops every change. On OK the whole record is
  // replaced, and accept later sets its password fields afresh.
  if (sheet.DoModal() == QDialog::Accepted) settings_ = sheet.settings;
}

// Returning without calling CSkinDialog::accept keeps the dialog open, which is how each refused
// input lets the user correct it. The checks run in order and stop at the first that fails, so one
// message shows at a time.
void CImageConversionDlg::accept() {
  ReadControls();
  // Decompression has no password or format to collect and closes here, with targetFormat_ still
  // 0; RunConversionCommand names the ISO target itself.
  if (operation_ == 2) {
    CSkinDialog::accept();
    return;
  }
  // Returns nothing, so accept can show the message, move the focus and leave in a single return
  // statement.
  auto refuse = [](int id, std::u16string_view text, QWidget* focus) {
    AppMessageBox(GetLangString(id, text), MB_ICONINFORMATION);
    focus->setFocus();
  };
  if (sourcePath_.empty()) return refuse(2360, u"Please input the source file name.", source_);
  if (destinationPath_.empty()) return refuse(2370, u"Please input the destination file name.", destination_);
  if (sourcePath_ == destinationPath_) {
    return refuse(2380, u"The source file name and destination file name can not be same.", source_);
  }
  const bool asked = operation_ == 3 || passwordOn_->isChecked();
  // Cleared first, so the record carries a password only if the steps below put one there.
  settings_.password.fill('\0');
  settings_.passwordEnabled = 0;
  if (asked) {
    if (password_ != confirmation_) return refuse(910, u"The two passwords do not match.", passwordEdit_);
    // A ticked box demands a password when compressing. When converting, two blank edits match,
    // pass this check and leave passwordEnabled at 0.
    if (operation_ == 1 && password_.empty()) return refuse(2450, u"The password can't be empty.", passwordEdit_);
    std::array<char, kPasswordBytes> converted{};
    if (!password_.empty() && ConvertPassword(password_, converted, 0, 256) != 0) {
      settings_.password = converted;
      settings_.passwordEnabled = converted[0] != '\0' ? 1 : 0;
    }
  }
  if (format_ != nullptr) {
    const int index = format_->currentIndex();
    // The list index is not the format number: index 2, XDI, becomes 8.
    targetFormat_ = index == 0 ? 0 : index == 1 ? 1 : 8;
  } else {
    targetFormat_ = operation_ == 1 ? DOC_KIND_XDI : DOC_KIND_ISO;
  }
  CSkinDialog::accept();
}

// The dialog must live until RunImageConversion returns, because the conversion is given the
// address of the settings held inside it.
int RunConversionCommand(CMainFrame& frame, int operation) {
  CImageConversionDlg dialog(operation, &frame);
  if (RunModalDialog(&dialog) != QDialog::Accepted) return -1;
  struct Caption {
    int id;
    const char16_t* text;
  };
  const Caption caption = operation == 1   ? Caption{2270, u"Compressing disc image file..."}
                          : operation == 2 ? Caption{2280, u"Decompressing disc image file..."}
                                           : Caption{2290, u"Converting disc image file..."};
  // The target follows from the operation for compress and decompress; only convert asks the
  // dialog.
  const int target = operation == 1 ? DOC_KIND_XDI : operation == 2 ? DOC_KIND_ISO : dialog.TargetFormat();
  return RunImageConversion(operation, GetLangString(caption.id, caption.text), dialog.SourcePath(),
                            dialog.DestinationPath(), -1, target, &dialog.Settings());
}

void RegisterConversionCommands(CMainFrame& frame) {
  CMainFrame* owner = &frame;
  for (int operation : {1, 2, 3}) {
    const int id = operation == 1 ? ID_COMPRESS_IMAGE : operation == 2 ? ID_DECOMPRESS_IMAGE : ID_CONVERT_IMAGE;
    // The operation is captured by value because the loop variable is gone when the command runs.
    // The frame is captured as a pointer and must outlive its handlers.
    frame.SetCommandHandler(id, [owner, operation] { (void)RunConversionCommand(*owner, operation); });
  }
}
