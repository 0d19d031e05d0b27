/*
 * Shows and stores the volume label, the file systems and the name lengths of the sheet's
 * document. The check boxes themselves hold the state while the page is open: the click handlers
 * keep ISO 9660, Joliet and UDF in a valid combination, and UpdateEnabling then greys what does
 * not apply. OnOK compares the controls with the document and writes the differences. The further
 * volume texts live in a separate dialog that follows the same pattern of remembering the opened
 * text and storing only what changed.
 */
#include "operations/dialogs/prop_page_general.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/document_edit.h"
#include "core/image_document.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"

namespace {

struct BoxSpec {
  int id;
  const char16_t* text;
};

constexpr std::array<BoxSpec, 9> kBoxes{{
    {IDC_FILE_OPTIMIZATION, u"Enable file optimization"},
    {IDC_BOOTABLE, u"Bootable"},
    {IDC_ISO9660, u"ISO 9660"},
    {IDC_JOLIET, u"Joliet"},
    {IDC_UDF, u"UDF"},
    {IDC_XBOX, u"XBOX DVD"},
    {IDC_HFS, u"HFS"},
    {IDC_HFS_PLUS, u"HFS+"},
    {IDC_ALLOW_LOWER_CASE, u"Allow lower case"},
}};

// The further texts, in the dialog's order: edit id, label, volume text kind.
struct LabelSpec {
  int editId;
  const char16_t* label;
  int kind;
};

constexpr std::array<LabelSpec, 8> kMoreLabels{{
    {1020, u"System ID:", VOLUME_TEXT_SYSTEM},
    {1022, u"Volume Set ID:", VOLUME_TEXT_VOLUME_SET},
    {1023, u"Publisher ID:", VOLUME_TEXT_PUBLISHER},
    {1027, u"Data Preparer ID:", VOLUME_TEXT_PREPARER},
    {1025, u"Application ID:", VOLUME_TEXT_APPLICATION},
    {1026, u"Copyright ID:", VOLUME_TEXT_COPYRIGHT},
    {1024, u"Abstract ID:", VOLUME_TEXT_ABSTRACT},
    {1062, u"Bibliographical ID:", VOLUME_TEXT_BIBLIOGRAPHIC},
}};

bool Checked(const CPropPageGenreal* page, int id) { return page->Box(id)->isChecked(); }

// Assigns only on a difference and reports it, so OnOK can gather the results with |=, which runs
// every call even after one returned true. T is deduced from both arguments, so the value must
// have exactly the field's type.
template <typename T>
bool Store(T& field, T value) {
  if (field == value) return false;
  field = value;
  return true;
}

}  // namespace

CPropPageGenreal::CPropPageGenreal(CPropSheet* sheet) : CPropertyPage(PAGE_GENERAL, sheet), sheet_(sheet) {
  auto* outer = new QVBoxLayout(this);
  auto* labelRow = new QFormLayout;
  label_ = WithCtrlId(new QLineEdit(this), IDC_LABEL_EDIT);
  label_->setMaxLength(static_cast<int>(kVolumeTextMaxChars));
  labelRow->addRow(LangText(0, u"Label:"), label_);
  outer->addLayout(labelRow);
  auto* boxes = new QGridLayout;
  for (size_t i = 0; i < kBoxes.size(); ++i) {
    auto* box = WithCtrlId(new QCheckBox(LangText(0, kBoxes[i].text), this), kBoxes[i].id);
    // Three boxes to a row: UDF, at index 4, lands in row 1, column 1.
    boxes->addWidget(box, static_cast<int>(i / 3), static_cast<int>(i % 3));
  }
  outer->addLayout(boxes);
  // These boxes only report what the document contains; OnOK does not read them.
  for (int shownOnly : {IDC_BOOTABLE, IDC_XBOX, IDC_HFS, IDC_HFS_PLUS}) Box(shownOnly)->setEnabled(false);

  // Radio buttons exclude each other among siblings of one parent, so each name-length set needs
  // its own group box. Otherwise choosing a Joliet length would clear the ISO one.
  auto* isoGroup = new QGroupBox(LangText(0, u"ISO 9660 file name:"), this);
  auto* isoRow = new QHBoxLayout(isoGroup);
  isoDos_ = WithCtrlId(new QRadioButton(LangText(0, u"DOS(8.3)"), isoGroup), IDC_ISO_NAME_DOS);
  isoStandard_ = WithCtrlId(new QRadioButton(LangText(0, u"Standard(30)"), isoGroup), IDC_ISO_NAME_STANDARD);
  isoLong_ = WithCtrlId(new QRadioButton(LangText(0, u"Long(221)"), isoGroup), IDC_ISO_NAME_LONG);
  for (QRadioButton* radio : {isoDos_, isoStandard_, isoLong_}) isoRow->addWidget(radio);
  outer->addWidget(isoGroup);
  auto* jolietGroup = new QGroupBox(LangText(0, u"Joliet file name:"), this);
  auto* jolietRow = new QHBoxLayout(jolietGroup);
  jolietStandard_ = WithCtrlId(new QRadioButton(LangText(0, u"Standard(64)"), jolietGroup), IDC_JOLIET_NAME_STANDARD);
  jolietLong_ = WithCtrlId(new QRadioButton(LangText(0, u"Long(110)"), jolietGroup), IDC_JOLIET_NAME_LONG);
  jolietRow->addWidget(jolietStandard_);
  jolietRow->addWidget(jolietLong_);
  outer->addWidget(jolietGroup);

  auto* more = WithCtrlId(new QPushButton(LangText(0, u"More Labels ..."), this), IDC_MORE_LABELS);
  auto* moreRow = new QHBoxLayout;
  moreRow->addStretch(1);
  moreRow->addWidget(more);
  outer->addLayout(moreRow);
  outer->addStretch(1);

  // The handlers tick and untick each other's boxes. They listen to clicked, which setChecked does
  // not emit, so one handler does not set off another.
  connect(Box(IDC_ISO9660), &QCheckBox::clicked, this, [this] { OnIsoClicked(); });
  connect(Box(IDC_JOLIET), &QCheckBox::clicked, this, [this] { OnJolietClicked(); });
  connect(Box(IDC_UDF), &QCheckBox::clicked, this, [this] { OnUdfClicked(); });
  connect(more, &QPushButton::clicked, this, [this] { OnMoreLabels(); });
}

// Callers use the result without a null test, so ctrlId has to be the id of a box made from
// kBoxes.
QCheckBox* CPropPageGenreal::Box(int ctrlId) const { return FindCtrlAs<QCheckBox>(const_cast<CPropPageGenreal*>(this), ctrlId); }

void CPropPageGenreal::OnInitPage() {
  const ImageDocument* doc = sheet_->Document();
  if (doc == nullptr) return;
  // Kept as the baseline that OnOK compares with to tell whether the user edited the label.
  openedLabel_ = GetVolumeText(doc, VOLUME_TEXT_LABEL);
  label_->setText(ToQString(openedLabel_));
  Box(IDC_FILE_OPTIMIZATION)->setChecked(doc->optimizeDuplicates != 0);
  Box(IDC_BOOTABLE)->setChecked(doc->bootCatalog != nullptr);
  Box(IDC_ISO9660)->setChecked(doc->isoDisabled == 0);
  Box(IDC_JOLIET)->setChecked(doc->jolietLevel != 0);
  Box(IDC_UDF)->setChecked(doc->udfEnabled != 0);
  Box(IDC_XBOX)->setChecked(doc->isXbox != 0);
  Box(IDC_HFS)->setChecked(doc->hfsVolume != nullptr);
  Box(IDC_HFS_PLUS)->setChecked(doc->hfsPlusVolume != nullptr);
  Box(IDC_ALLOW_LOWER_CASE)->setChecked(doc->allowLowerCase != 0);
  (doc->isoNameLimit == 12 ? isoDos_ : doc->isoNameLimit == 30 ? isoStandard_ : isoLong_)->setChecked(true);
  (doc->jolietNameLimit == 64 ? jolietStandard_ : jolietLong_)->setChecked(true);
  // Applies the Joliet rule to the loaded state, so a document with Joliet shows ISO 9660 ticked
  // too, and sets the enabled states.
  OnJolietClicked();
}

// With joliet true the handler also ticks ISO 9660; with joliet false the ISO 9660 box stays as it
// was. Only the controls change here, and the document follows in OnOK.
void CPropPageGenreal::SetUdfAndJoliet(bool udf, bool joliet) {
  Box(IDC_UDF)->setChecked(udf);
  Box(IDC_JOLIET)->setChecked(joliet);
  OnJolietClicked();
}

void CPropPageGenreal::OnIsoClicked() {
  // Without ISO 9660 there is no Joliet either, and UDF carries the names.
  if (!Checked(this, IDC_ISO9660)) {
    Box(IDC_JOLIET)->setChecked(false);
    Box(IDC_UDF)->setChecked(true);
  }
  UpdateEnabling();
}

void CPropPageGenreal::OnJolietClicked() {
  if (Checked(this, IDC_JOLIET)) Box(IDC_ISO9660)->setChecked(true);
  UpdateEnabling();
}

// Ticking UDF drops Joliet, and unticking it brings ISO 9660 back so that a file system remains.
// The reverse is not enforced: ticking Joliet leaves UDF as it is.
void CPropPageGenreal::OnUdfClicked() {
  if (Checked(this, IDC_UDF)) {
    Box(IDC_JOLIET)->setChecked(false);
  } else {
    Box(IDC_ISO9660)->setChecked(true);
  }
  UpdateEnabling();
}

// Only the enabled state changes. A greyed name length keeps its selection, which returns when the
// box is ticked again and which OnOK stores in either case.
void CPropPageGenreal::UpdateEnabling() {
  const bool joliet = Checked(this, IDC_JOLIET);
  const bool iso = Checked(this, IDC_ISO9660);
  jolietStandard_->setEnabled(joliet);
  jolietLong_->setEnabled(joliet);
  for (QRadioButton* radio : {isoDos_, isoStandard_, isoLong_}) radio->setEnabled(iso);
  Box(IDC_ALLOW_LOWER_CASE)->setEnabled(iso);
}

// The dialog writes to the document when it is itself confirmed, before this page's OnOK runs.
void CPropPageGenreal::OnMoreLabels() {
  CMoreLabelsDlg dialog(sheet_->Document(), this);
  (void)RunModalDialog(&dialog);
}

void CPropPageGenreal::OnOK() {
  ImageDocument* doc = sheet_->Document();
  if (doc == nullptr) return;
  const std::u16string label = CutTextWithoutSplitting(ToU16(label_->text()), kVolumeTextMaxChars);
  // An untouched label is not written at all. A changed one goes through RenameVolumeLabel for the
  // current document and straight into the volume text for another; neither path sets the changed
  // flag below.
  if (label != openedLabel_) {
    if (doc == g_currentDocument) {
      (void)RenameVolumeLabel(label);
    } else {
      SetVolumeText(doc, VOLUME_TEXT_LABEL, label);
    }
  }
  bool changed = false;
  changed |= Store(doc->optimizeDuplicates, Checked(this, IDC_FILE_OPTIMIZATION) ? 1 : 0);
  // Only a switch between off and on is stored, so an existing level survives: a document at level
  // 1 stays at 1 while the box is ticked, and one at 0 goes to 3.
  if (Checked(this, IDC_JOLIET) && doc->jolietLevel == 0) changed |= Store(doc->jolietLevel, 3);
  if (!Checked(this, IDC_JOLIET) && doc->jolietLevel != 0) changed |= Store(doc->jolietLevel, 0);
  changed |= Store(doc->allowLowerCase, Checked(this, IDC_ALLOW_LOWER_CASE) ? 1 : 0);
  changed |= Store(doc->udfEnabled, Checked(this, IDC_UDF) ? 1 : 0);
  // Read before the next Store overwrites the field, because the line after it must recognise the
  // change from off to on.
  const bool isoWasOff = doc->isoDisabled != 0;
  changed |= Store(doc->isoDisabled, Checked(this, IDC_ISO9660) ? 0 : 1);
  if (isoWasOff && doc->isoDisabled == 0) doc->volumeTextsChanged = 1;
  // OnInitPage shows a limit other than 12 or 30 as "Long", so a stored 100 becomes 221 here and
  // counts as a change.
  changed |= Store(doc->isoNameLimit, isoDos_->isChecked() ? 12 : isoStandard_->isChecked() ? 30 : 221);
  changed |= Store(doc->jolietNameLimit, jolietStandard_->isChecked() ? 64 : 110);
  // Must follow the Store above: for UDF without Joliet, 127 replaces the 64 or 110 taken from the
  // radio buttons.
  if (doc->udfEnabled != 0 && doc->jolietLevel == 0) doc->jolietNameLimit = 127;
  if (changed && doc == g_currentDocument) SetDocumentModified(kModifiedEntries);
}

// ---------------------------------------------------------------------------------------------

CMoreLabelsDlg::CMoreLabelsDlg(ImageDocument* doc, QWidget* parent) : CSkinDialog(kTemplateId, parent), doc_(doc) {
  setWindowTitle(LangText(0, u"More Labels"));
  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  for (size_t i = 0; i < kMoreLabels.size(); ++i) {
    edits_[i] = WithCtrlId(new QLineEdit(this), kMoreLabels[i].editId);
    edits_[i]->setMaxLength(static_cast<int>(kVolumeTextMaxChars));
    // Without a document the fields are simply empty, and accept stores nothing.
    opened_[i] = doc_ != nullptr ? GetVolumeText(doc_, kMoreLabels[i].kind) : std::u16string();
    edits_[i]->setText(ToQString(opened_[i]));
    form->addRow(LangText(0, kMoreLabels[i].label), edits_[i]);
  }
  outer->addLayout(form);
  AddOkCancelRow(this, outer);
  setMinimumWidth(420);
}

// Compares each edit with the text it was opened with and stores only the differing ones, so
// untouched texts are not rewritten. The base accept comes last and closes the dialog, also when
// nothing changed or there is no document.
void CMoreLabelsDlg::accept() {
  bool changed = false;
  for (size_t i = 0; i < kMoreLabels.size() && doc_ != nullptr; ++i) {
    const std::u16string text = CutTextWithoutSplitting(ToU16(edits_[i]->text()), kVolumeTextMaxChars);
    if (text == opened_[i]) continue;
    SetVolumeText(doc_, kMoreLabels[i].kind, text);
    changed = true;
  }
  if (changed && doc_ == g_currentDocument) SetDocumentModified(kModifiedLabel);
  CSkinDialog::accept();
}
