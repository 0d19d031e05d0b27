/*
 * Assembles the tabbed property sheet and runs it from first display to confirmation. The
 * constructor creates all six pages and puts a choice of them into tabs by mode and document.
 * DoModal then fills the shown pages in a fixed order, and accept checks them all before any is
 * told to store its values. Pages can join or leave while the sheet runs; the tab widget says
 * which take part, and initialised_ remembers which have already been filled.
 */
#include "operations/dialogs/archive_property_sheet.h"

#include <QTabWidget>

#include <algorithm>
#include <QVBoxLayout>

#include "core/document_names.h"
#include "core/image_document.h"
#include "core/language.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/prop_page_advanced.h"
#include "operations/dialogs/prop_page_comment.h"
#include "operations/dialogs/prop_page_date_time.h"
#include "operations/dialogs/prop_page_general.h"
#include "operations/dialogs/prop_page_info.h"
#include "operations/dialogs/prop_page_shell_save.h"
#include "operations/dialogs/qt_text.h"

// The file system pointers count beside the kind, so a document of another kind that carries an
// HFS volume still qualifies. No document means no image pages.
bool IsImageForPropertyPages(const ImageDocument* doc) {
  if (doc == nullptr) return false;
  return doc->kind == DOC_KIND_ISO || doc->udfVolume != nullptr || doc->isXbox != 0 || doc->hfsVolume != nullptr ||
         doc->hfsPlusVolume != nullptr || doc->kind == DOC_KIND_ISZ;
}

bool HasNoCompressionPages(const ImageDocument* doc) { return doc != nullptr && doc->kind == DOC_KIND_AUDIO; }

// In save mode the choice on the save-to page wins over everything else. Otherwise a kind set by
// the caller goes before the document's own, and without a document outputKind_ is returned even
// when it is still unknown.
int CPropSheet::OutputKind() const {
  if (mode_ == PROP_SHEET_SAVE_ARCHIVE) return shellSave_->Choice().type;
  if (outputKind_ != DOC_KIND_UNKNOWN || doc_ == nullptr) return outputKind_;
  return doc_->kind;
}

bool CPropSheet::OutputHoldsComment() const {
  const int kind = OutputKind();
  if (kind == DOC_KIND_UNKNOWN) return true;
  if (kind != DOC_KIND_ARCHIVE) return KindStoresComment(kind, false);
  // The second argument says whether the archive is a 7z, here sub-kind 2.
  if (mode_ == PROP_SHEET_SAVE_ARCHIVE) return KindStoresComment(kind, shellSave_->Choice().subKind == 2);
  // An opened archive is saved in its own format: a 7z keeps no comment.
  if (doc_ == nullptr) return true;
  // The format name hook may be unset; the document's own sub-kind then decides.
  if (g_archiveFormatName != nullptr) return KindStoresComment(kind, g_archiveFormatName(doc_) == u"7z");
  return KindStoresComment(kind, doc_->archiveSubKind == 2);
}

// Both pages exist in all modes, so this is valid even when they have no tab.
void CPropSheet::OutputKindChanged() {
  advanced_->UpdateEnabling();
  comment_->UpdateEnabling();
}

CPropSheet::CPropSheet(QWidget* parent, ImageDocument* doc, int mode)
    : CSkinDialog(0, parent), doc_(doc), mode_(mode) {
  setWindowTitle(mode == PROP_SHEET_SAVE_ARCHIVE ? LangText(1240, u"Save Archive") : LangText(1220, u"Archive Properties"));
  auto* outer = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  outer->addWidget(tabs_);
  shellSave_ = new CPropPageShellSave(this);
  info_ = new CPropPageInfo(this);
  general_ = new CPropPageGenreal(this);
  advanced_ = new CPropPageAdvanced(this);
  comment_ = new CPropPageComment(this);
  dateTime_ = new CPropPageDateTime(this);
  // The pages are already children of the sheet, so one that gets no tab would otherwise appear on
  // top of the sheet's contents.
  for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{shellSave_, info_, general_, advanced_, comment_, dateTime_}) {
    page->hide();
  }
  switch (mode) {
    case PROP_SHEET_SAVE_ARCHIVE:
      AddPage(shellSave_, QStringLiteral("Save Archive"));
      AddCommonPages();
      break;
    case PROP_SHEET_SETTINGS_ONLY:
      AddPage(advanced_, QStringLiteral("Advanced"));
      AddPage(comment_, QStringLiteral("Comment"));
      break;
    case PROP_SHEET_COMMENT:
      AddPage(advanced_, QStringLiteral("Advanced"));
      AddPage(comment_, QStringLiteral("Comment"));
      if (IsImageForPropertyPages(doc_)) AddImagePages();
      // Without this the sheet would open on its first tab, the compression page.
      tabs_->setCurrentWidget(comment_);
      break;
    default:
      AddPage(info_, QStringLiteral("Information"));
      AddCommonPages();
      break;
  }
  CImageButton* ok = AddOkCancelRow(this, outer);
  // A read-only image can be looked at but not changed.
  if (doc_ != nullptr && doc_ == g_currentDocument && IsCurrentImageReadOnly()) ok->setEnabled(false);
  resize(560, 460);
}

CPropSheet::~CPropSheet() = default;

void CPropSheet::AddCommonPages() {
  if (!HasNoCompressionPages(doc_)) {
    AddPage(advanced_, QStringLiteral("Advanced"));
    AddPage(comment_, QStringLiteral("Comment"));
  }
  if (IsImageForPropertyPages(doc_)) AddImagePages();
}

void CPropSheet::AddPage(CPropertyPage* page, const QString& englishTitle) {
  WithCtrlId(page, page->TemplateId());
  tabs_->addTab(page, page->Title(englishTitle));
}

// Tabs already present are not added twice, so repeated calls do no harm. During construction no
// page has been filled yet, and the new ones wait for DoModal.
void CPropSheet::AddImagePages() {
  if (tabs_->indexOf(general_) < 0) AddPage(general_, QStringLiteral("General"));
  if (tabs_->indexOf(dateTime_) < 0) AddPage(dateTime_, QStringLiteral("Date/Time"));
  imagePagesShown_ = true;
  // Pages that join a running sheet show the document's values too.
  if (!initialised_.empty()) {
    InitPage(general_);
    InitPage(dateTime_);
  }
}

void CPropSheet::InitPage(CPropertyPage* page) {
  if (std::find(initialised_.begin(), initialised_.end(), page) != initialised_.end()) return;
  // Noted before the page is filled, so a call that comes back here from OnInitPage does not fill
  // it again.
  initialised_.push_back(page);
  page->OnInitPage();
}

// Takes the tabs out but keeps the pages, since removeTab does not delete them. They also stay in
// initialised_, so adding them again does not reload them over what the user entered.
void CPropSheet::RemoveImagePages() {
  for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{general_, dateTime_}) {
    const int index = tabs_->indexOf(page);
    if (index >= 0) tabs_->removeTab(index);
    page->hide();
  }
  imagePagesShown_ = false;
}

std::vector<int> CPropSheet::PageIds() const {
  std::vector<int> ids;
  for (int i = 0; i < tabs_->count(); ++i) {
    if (const auto* page = qobject_cast<const CPropertyPage*>(tabs_->widget(i))) ids.push_back(page->TemplateId());
  }
  return ids;
}

void CPropSheet::HidePasswordSection() { advanced_->HidePasswordSection(); }

int CPropSheet::DoModal() {
  // The pages read the record and the document only now: callers fill the record after
  // construction. The save-to page pushes its type into the label page, and the information
  // page shows whether the image pages ended up in the sheet, so these two come last. Only
  // the pages of this sheet's mode take part.
  std::vector<CPropertyPage*> shown;
  // A snapshot of the tabs. Image pages that the save-to page adds while it is being filled are
  // missing from it, but AddImagePages fills them itself because initialised_ is no longer empty.
  for (int i = 0; i < tabs_->count(); ++i) {
    if (auto* page = qobject_cast<CPropertyPage*>(tabs_->widget(i))) shown.push_back(page);
  }
  for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{general_, advanced_, comment_, dateTime_, shellSave_, info_}) {
    if (std::find(shown.begin(), shown.end(), page) != shown.end()) InitPage(page);
  }
  return RunModalDialog(this);
}

// Works in two passes: if the third page refuses, the first two have stored nothing, and the sheet
// stays open on the refusing page. Only pages with a tab are asked, so removed image pages write
// nothing to the document.
void CPropSheet::accept() {
  std::vector<CPropertyPage*> pages;
  for (int i = 0; i < tabs_->count(); ++i) {
    if (auto* page = qobject_cast<CPropertyPage*>(tabs_->widget(i))) pages.push_back(page);
  }
  for (CPropertyPage* page : pages) {
    if (!page->OnKillActive()) {
      tabs_->setCurrentWidget(page);
      return;
    }
  }
  for (CPropertyPage* page : pages) page->OnOK();
  CSkinDialog::accept();
}
