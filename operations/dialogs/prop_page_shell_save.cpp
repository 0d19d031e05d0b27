/*
 * Lets the user choose the target file and output type of a save, and keeps both in choice_.
 * Picking a type runs ChooseType, which updates choice_, has ApplyType adapt the file name and the
 * sheet's image pages, and then tells the sheet that the output kind changed. Browsing replaces
 * the path and goes through ApplyType as well. OnKillActive refuses an empty target, and OnOK
 * settles the final name and writes the file system fields of the document.
 */
#include "operations/dialogs/prop_page_shell_save.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>

#include "core/document_edit.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/prop_page_general.h"
#include "operations/dialogs/qt_text.h"

namespace {

// One selectable output type. subKind tells ZIP (1) from 7Z (2), which share DOC_KIND_ARCHIVE; the
// other types have 0.
struct TypeSpec {
  int radioId;
  const char16_t* text;
  int type;
  int subKind;
  const char* filter;
};

constexpr std::array<TypeSpec, 5> kTypes{{
    {IDC_TYPE_ZIP, u"ZIP Archive", DOC_KIND_ARCHIVE, 1, "ZIP Archives (*.zip)"},
    {IDC_TYPE_7Z, u"7Z Archive", DOC_KIND_ARCHIVE, 2, "7z Archives (*.7z)"},
    {IDC_TYPE_KVF, u"KVF Archive", DOC_KIND_KVF, 0, "KVF Archives (*.kvf)"},
    {IDC_TYPE_ISO, u"ISO Image File", DOC_KIND_ISO, 0, "Standard ISO Images (*.iso)"},
    {IDC_TYPE_XDI, u"XDI Image File", DOC_KIND_XDI, 0, "Standard ISO Images (*.iso)"},
}};

// The sub-kind is compared for archives only: DOC_KIND_ARCHIVE with 2 finds 7Z, while KVF matches
// whatever its sub-kind. A choice that matches no entry falls back to ZIP, the first one.
const TypeSpec& SpecOf(const SaveArchiveChoice& choice) {
  for (const TypeSpec& typeEntry : kTypes) {
    if (typeEntry.type == choice.type && (typeEntry.type != DOC_KIND_ARCHIVE || typeEntry.subKind == choice.subKind)) return typeEntry;
  }
  return kTypes[0];
}

// Returns false and leaves *path untouched when the dialog is cancelled or yields no file.
bool ChooseWithFileDialog(QWidget* owner, const SaveArchiveChoice& choice, std::u16string* path) {
  QFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QString::fromLatin1(SpecOf(choice).filter));
  dialog.selectFile(ToQString(choice.path));
  if (RunModalDialog(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  *path = ToU16(dialog.selectedFiles().front());
  return true;
}

// The function OnBrowse calls to ask for a target. It is never null, since passing null to
// SetSaveTargetChooser restores the file dialog, so OnBrowse needs no test.
SaveTargetChooser g_saveTargetChooser = ChooseWithFileDialog;


}  // namespace

void SetSaveTargetChooser(SaveTargetChooser chooser) { g_saveTargetChooser = chooser != nullptr ? chooser : ChooseWithFileDialog; }

CPropPageShellSave::CPropPageShellSave(CPropSheet* sheet) : CPropertyPage(PAGE_SHELL_SAVE, sheet), sheet_(sheet) {
  auto* outer = new QVBoxLayout(this);
  auto* targetGroup = WithCtrlId(new QGroupBox(LangText(0, u"Save archive to:"), this), 1071);
  auto* targetRow = new QHBoxLayout(targetGroup);
  target_ = WithCtrlId(new QLineEdit(targetGroup), IDC_SAVE_TARGET);
  auto* browse = WithCtrlId(new CImageButton(QString(), targetGroup), IDC_SAVE_BROWSE);
  browse->SetIconResource(ICON_BROWSE, 1);
  targetRow->addWidget(target_, 1);
  targetRow->addWidget(browse);
  outer->addWidget(targetGroup);
  auto* typeGroup = WithCtrlId(new QGroupBox(LangText(0, u"Archive type:"), this), 1445);
  auto* typeColumn = new QVBoxLayout(typeGroup);
  for (const TypeSpec& typeEntry : kTypes) {
    auto* radio = WithCtrlId(new QRadioButton(LangText(0, typeEntry.text), typeGroup), typeEntry.radioId);
    typeColumn->addWidget(radio);
    // The id is copied into the lambda because the loop variable is gone by the time of the click.
    // ChooseType's own setChecked does not emit clicked and so does not call back.
    connect(radio, &QRadioButton::clicked, this, [this, id = typeEntry.radioId] { ChooseType(id); });
  }
  outer->addWidget(typeGroup);
  outer->addStretch(1);
  connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
}

// Starts from ZIP and lets the target's extension override it. An extension other than zip, 7z or
// kvf selects ISO, so "disc.img" opens as an ISO image and gets the image pages.
void CPropPageShellSave::OnInitPage() {
  choice_.type = DOC_KIND_ARCHIVE;
  choice_.subKind = 1;
  const std::u16string extension = LowerCaseExtension(choice_.path);
  if (!extension.empty()) {
    const int radio = extension == u"zip" ? IDC_TYPE_ZIP
                      : extension == u"7z" ? IDC_TYPE_7Z
                      : extension == u"kvf" ? IDC_TYPE_KVF
                                            : IDC_TYPE_ISO;
    ChooseType(radio);
  } else {
    target_->setText(ToQString(choice_.path));
    if (auto* zip = FindCtrlAs<QRadioButton>(this, IDC_TYPE_ZIP)) zip->setChecked(true);
    // A target without an extension stays on zip; the image pages follow the type.
    sheet_->RemoveImagePages();
  }
}

void CPropPageShellSave::ChooseType(int radioId) {
  // What the user typed wins; the stored path is used only while the edit is empty, as on the
  // first call from OnInitPage.
  choice_.path = ToU16(target_->text().isEmpty() ? ToQString(choice_.path) : target_->text());
  for (const TypeSpec& typeEntry : kTypes) {
    if (typeEntry.radioId != radioId) continue;
    choice_.type = typeEntry.type;
    choice_.subKind = typeEntry.subKind;
    if (auto* radio = FindCtrlAs<QRadioButton>(this, radioId)) radio->setChecked(true);
  }
  // Choosing an archive type afterwards does not clear this flag, and OnOK still acts on it.
  if (choice_.type == DOC_KIND_ISO || choice_.type == DOC_KIND_XDI) imageChosen_ = true;
  ApplyType();
  sheet_->OutputKindChanged();
}

// An empty result from MakeImageFileName leaves the path as it was. Only ISO gets the image pages:
// XDI sets imageChosen_ too, but takes the branch that removes them.
void CPropPageShellSave::ApplyType() {
  if (!choice_.path.empty()) {
    const std::u16string named = MakeImageFileName(choice_.path, choice_.type, choice_.subKind == 1 ? 1 : 0);
    if (!named.empty()) choice_.path = named;
  }
  target_->setText(ToQString(choice_.path));
  if (choice_.type == DOC_KIND_ISO) {
    sheet_->AddImagePages();
    // The label page shows the file systems this output will have.
    sheet_->General()->SetUdfAndJoliet(imageChosen_, !imageChosen_);
  } else {
    sheet_->RemoveImagePages();
  }
}

void CPropPageShellSave::OnBrowse() {
  // Taken from the edit first, so the chooser starts at the typed name and a cancel keeps it.
  choice_.path = ToU16(target_->text());
  std::u16string chosen;
  if (!g_saveTargetChooser(this, choice_, &chosen)) return;
  choice_.path = chosen;
  // The type stays as selected even if the chosen name has another extension; the name is adapted
  // to the type.
  ApplyType();
}

// OK without a target would close the sheet having saved nothing, and a task's SAVE_AS would go
// on as if it had saved.
bool CPropPageShellSave::OnKillActive() {
  // Blanks alone count as empty, so a target of three spaces is refused.
  if (!target_->text().trimmed().isEmpty()) return true;
  AppMessageBox(GetLangString(0, u"Please enter the file to save to."), MB_ICONWARNING);
  target_->setFocus();
  return false;
}

void CPropPageShellSave::OnOK() {
  // The edit may have been changed since the last ApplyType, so the name is made to fit the type
  // once more. This happens before the document test, so choice_ is final even without a document.
  choice_.path = ToU16(target_->text());
  if (!choice_.path.empty()) {
    const std::u16string named = MakeImageFileName(choice_.path, choice_.type, choice_.subKind == 1 ? 1 : 0);
    if (!named.empty()) choice_.path = named;
  }
  ImageDocument* doc = sheet_->Document();
  if (doc == nullptr) return;
  // The file systems of the output: UDF without Joliet once an image type was chosen.
  if (imageChosen_) {
    doc->udfEnabled = 1;
    doc->jolietLevel = 0;
  } else {
    // With no image type chosen, UDF is switched off, and the Joliet level is left alone unless
    // the output is ISO.
    doc->udfEnabled = 0;
    if (choice_.type == DOC_KIND_ISO) doc->jolietLevel = 3;
  }
}
