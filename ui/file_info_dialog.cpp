/*
 * Shows the properties of a folder, a set of entries or a set of audio tracks, and can change the
 * dates of the first two. The constructor builds the rows and the date group, then Fill picks the
 * filling method by the subject's mode. Nothing in the document changes until accept, which reads
 * the radio buttons and writes the dates. The subject holds plain pointers into the document's
 * tree, so those folders and entries must stay alive while the dialog is open.
 */
#include "ui/file_info_dialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <array>

#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/language.h"
#include "operations/dialogs/date_time_pair.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/prop_page_date_time.h"
#include "operations/dialogs/prop_page_info.h"
#include "operations/dialogs/qt_text.h"
#include "platform/time.h"
#include "ui/views/entry_texts.h"
#include "ui/views/view_refresh.h"

namespace {

// One raw CD audio sector; 75 of them make a second of sound.
constexpr uint64_t kAudioSectorBytes = 2352;

struct Counts {
  uint64_t bytes = 0;
  int files = 0;
  int folders = 0;
};

// Adds to the totals without clearing them, so FillItems can call it once for each selected
// folder.
void AddSubtree(const ImageDocument* doc, const TreeFolder* folder, Counts* counts) {
  TreeStats stats;
  CollectTreeStats(doc, folder, &stats, 1);
  counts->bytes += stats.totalBytes;
  counts->files += stats.fileCount;
  counts->folders += stats.folderCount;
}

// A directory record date that names a day; a record that was never dated holds zeros.
bool IsDatedRecord(const uint8_t* date) {
  // Byte 0 holds the years since 1900, where zero is a valid value, so only month and day can tell
  // an undated record.
  const int month = date[1];
  const int day = date[2];
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// The root folder's date: a date the user fixed, else its own record's, else the volume's
// (modified, else created); nothing when the volume has none.
std::u16string RootDateText(const ImageDocument* doc, const TreeFolder* root) {
  const TreeEntry* own = root->ownEntry;
  // Any one of the three is enough: a date fixed on the entry, one fixed for the root in the
  // document, or a dated record.
  if (own != nullptr && (own->fixedDate != 0 || doc->fixedRootDate != 0 || IsDatedRecord(own->isoRecord.data() + ISO_REC_DATE)))
    return ToU16(EntryDateText(doc, own));
  const time_t volume = doc->modificationTime != 0 ? doc->modificationTime : doc->creationTime;
  if (volume == 0 || doc->isXbox) return {};
  std::array<uint8_t, kIsoDirDateSize> date{};
  // The time is put into directory record form because FormatDisplayDate reads that layout.
  MakeIsoDirDate(date.data(), volume);
  return FormatDisplayDate(date.data());
}

}  // namespace

CFileInfoDlg::CFileInfoDlg(FileInfoSubject subject, QWidget* parent)
    : CSkinDialog(kTemplateId, parent), subject_(std::move(subject)) {
  setWindowTitle(LangText(0, u"Information"));
  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // The control ids are how SetText and Text find these fields later; no pointers to them are
  // kept.
  const std::array<std::pair<int, const char16_t*>, 6> rows{{{IDC_INFO_NAME, u"Name:"},
                                                             {IDC_INFO_TYPE_TEXT, u"Type:"},
                                                             {IDC_INFO_LOCATION, u"Location:"},
                                                             {IDC_INFO_SIZE, u"Size:"},
                                                             {IDC_INFO_CONTENTS, u"Include:"},
                                                             {IDC_INFO_DATE, u"Date:"}}};
  for (const auto& [id, label] : rows) {
    auto* edit = WithCtrlId(new QLineEdit(this), id);
    edit->setReadOnly(true);
    edit->setFrame(false);
    form->addRow(LangText(0, label), edit);
  }
  outer->addLayout(form);
  auto* group = WithCtrlId(new QGroupBox(LangText(0, u"File Time:"), this), 1347);
  auto* grid = new QGridLayout(group);
  keep_ = WithCtrlId(new QRadioButton(LangText(0, u"Keep current"), group), IDC_INFO_KEEP);
  original_ = WithCtrlId(new QRadioButton(LangText(0, u"Use the date and time from the original file"), group), IDC_INFO_ORIGINAL);
  setTo_ = WithCtrlId(new QRadioButton(LangText(0, u"Set to:"), group), IDC_INFO_SET_TO);
  MakeDateTimePair(group, 1291, 1292, &date_, &time_);
  subfolders_ = WithCtrlId(new QCheckBox(LangText(0, u"Apply to subfolders and files"), group), IDC_INFO_APPLY_SUBFOLDERS);
  subfolders_->setChecked(true);
  grid->addWidget(keep_, 0, 0, 1, 3);
  grid->addWidget(original_, 1, 0, 1, 3);
  grid->addWidget(setTo_, 2, 0);
  grid->addWidget(date_, 2, 1);
  grid->addWidget(time_, 2, 2);
  grid->addWidget(subfolders_, 3, 0, 1, 3);
  outer->addWidget(group);
  AddOkCancelRow(this, outer);
  setMinimumWidth(440);
  // Connected before the first setChecked below, which already triggers UpdateEnabling, so the
  // date and time pickers must exist by now. Switching buttons emits toggled for both the old and
  // the new one; the handler only reads the present state, so running twice does no harm.
  for (QRadioButton* radio : {keep_, original_, setTo_}) connect(radio, &QRadioButton::toggled, this, [this] { UpdateEnabling(); });

  keep_->setChecked(true);
  // The pickers start at the current time, not at the date of the subject.
  SetDateTimePickers(date_, time_, platform::NowUnixTime());
  Fill();
  // A read-only image keeps its dates.
  if (IsCurrentImageReadOnly() || subject_.mode == FileInfoMode::kTracks) {
    // "Keep current" stays checked and is the only choice left, so accept finds nothing to change.
    original_->setEnabled(false);
    setTo_->setEnabled(false);
  }
  UpdateEnabling();
}

// The cast is there because the lookup takes a non-const dialog; nothing is modified. An id
// without a line edit gives an empty string.
QString CFileInfoDlg::Text(int ctrlId) const {
  const auto* edit = FindCtrlAs<QLineEdit>(const_cast<CFileInfoDlg*>(this), ctrlId);
  return edit != nullptr ? edit->text() : QString();
}

void CFileInfoDlg::SetText(int ctrlId, const std::u16string& text) {
  if (auto* edit = FindCtrlAs<QLineEdit>(this, ctrlId)) edit->setText(ToQString(text));
}

// The pickers can be used only while "Set to:" is chosen, the one case in which accept reads them.
void CFileInfoDlg::UpdateEnabling() {
  if (setTo_->isChecked()) {
    EnableDateTimePickers(date_, time_);
  } else {
    DisableDateTimePickers(date_, time_, false);
  }
}

void CFileInfoDlg::Fill() {
  switch (subject_.mode) {
    case FileInfoMode::kFolder: FillFolder(); break;
    case FileInfoMode::kItems: FillItems(); break;
    case FileInfoMode::kTracks: FillTracks(); break;
  }
}

void CFileInfoDlg::FillFolder() {
  ImageDocument* doc = g_currentDocument;
  TreeFolder* folder = subject_.folder;
  // Without a document or folder the rows stay blank.
  if (doc == nullptr || folder == nullptr) return;
  const bool root = folder == doc->rootFolder;
  // The root is shown as a backslash whether or not it has an entry of its own; another folder
  // without an entry gets a blank name.
  SetText(IDC_INFO_NAME, root ? u"\\" : folder->ownEntry != nullptr ? folder->ownEntry->name.str() : std::u16string());
  std::u16string type = folder->ownEntry != nullptr ? ToU16(EntryTypeText(folder->ownEntry)) : std::u16string();
  SetText(IDC_INFO_TYPE_TEXT, type.empty() ? GetLangString(1770, u"Folder") : type);
  SetText(IDC_INFO_LOCATION, BuildEntryPath(doc, folder));
  // The root goes through RootDateText because its own record may be missing or undated; other
  // folders show their entry's date.
  if (root) {
    SetText(IDC_INFO_DATE, RootDateText(doc, folder));
  } else if (folder->ownEntry != nullptr) {
    SetText(IDC_INFO_DATE, ToU16(EntryDateText(doc, folder->ownEntry)));
  }
  Counts counts;
  AddSubtree(doc, folder, &counts);
  SetText(IDC_INFO_SIZE, SizeWithBytesText(counts.bytes));
  SetText(IDC_INFO_CONTENTS, FileFolderCountText(counts.files, counts.folders));
}

void CFileInfoDlg::FillItems() {
  ImageDocument* doc = g_currentDocument;
  const std::vector<TreeEntry*>& items = subject_.items;
  // The first item is the reference for type and date below, so an empty selection must leave
  // here.
  if (doc == nullptr || items.empty()) return;
  SetText(IDC_INFO_NAME, items.size() == 1 ? items[0]->name.str() : GetLangString(450, u"<Different Names>"));
  QString type = EntryTypeText(items[0]);
  QString date = EntryDateText(doc, items[0]);
  Counts counts;
  // The first item is compared with itself too, so a lone item with an empty type also gets the
  // placeholder. Once set, the placeholder stays: with types A, B, A it replaces A at the second
  // item, and the third differs from it and sets it again.
  for (TreeEntry* entry : items) {
    const QString entryType = EntryTypeText(entry);
    if (entryType.isEmpty() || entryType != type) type = ToQString(GetLangString(430, u"<Different Types>"));
    if (EntryDateText(doc, entry) != date) date = ToQString(GetLangString(440, u"<Different Date>"));
    if (entry->folder != nullptr) {
      AddSubtree(doc, entry->folder, &counts);
      // Several selected folders count themselves as well: two holding 3 and 1 subfolders give 3 +
      // 1 + 2 = 6, while one folder alone shows just what is inside it.
      if (items.size() > 1) ++counts.folders;
    } else {
      ++counts.files;
      counts.bytes += entry->size;
    }
  }
  SetText(IDC_INFO_TYPE_TEXT, ToU16(type));
  SetText(IDC_INFO_DATE, ToU16(date));
  // The subject's folder comes first, then the current one; with neither, the location is the
  // root.
  const TreeFolder* listed = subject_.folder != nullptr ? subject_.folder : g_currentFolder;
  SetText(IDC_INFO_LOCATION, listed != nullptr ? BuildEntryPath(doc, listed) : std::u16string(u"\\"));
  SetText(IDC_INFO_SIZE, SizeWithBytesText(counts.bytes));
  SetText(IDC_INFO_CONTENTS, FileFolderCountText(counts.files, counts.folders));
}

// Needs no document, since names and sector counts come with the subject. The date row stays
// blank.
void CFileInfoDlg::FillTracks() {
  const size_t count = subject_.trackNames.size();
  if (count == 0) return;
  SetText(IDC_INFO_NAME, count == 1 ? subject_.trackNames[0] : GetLangString(450, u"<Different Names>"));
  SetText(IDC_INFO_TYPE_TEXT, GetLangString(430, u"<Different Types>"));
  SetText(IDC_INFO_LOCATION, u"\\");
  uint64_t bytes = 0;
  // Summed in 64 bits: a three-minute track of 13500 sectors gives 13500 * 2352 = 31752000 bytes.
  for (uint32_t sectors : subject_.trackSectors) bytes += uint64_t{sectors} * kAudioSectorBytes;
  SetText(IDC_INFO_SIZE, SizeWithBytesText(bytes));
  SetText(IDC_INFO_CONTENTS, FileFolderCountText(static_cast<int>(count), 0));
}

void CFileInfoDlg::accept() {
  ImageDocument* doc = g_currentDocument;
  // The document is looked up again and its read-only state checked again, so the write does not
  // rest on which buttons the constructor disabled.
  const bool change = (original_->isChecked() || setTo_->isChecked()) && doc != nullptr && !IsCurrentImageReadOnly();
  if (change) {
    // Zero means no fixed date, so choosing the original file's time clears an earlier fixed one.
    const time_t date = setTo_->isChecked() ? GetDateTimePickers(date_, time_) : 0;
    const int recursive = subfolders_->isChecked() ? 1 : 0;
    bool changed = false;
    if (subject_.mode == FileInfoMode::kFolder && subject_.folder != nullptr) {
      changed = SetSubtreeDate(doc, subject_.folder, date, recursive) != 0;
    } else if (subject_.mode == FileInfoMode::kItems) {
      for (TreeEntry* entry : subject_.items) {
        if (entry->folder != nullptr) {
          // The call stands left of || on purpose: with changed first, short-circuiting would skip
          // every folder after the first change.
          changed = SetSubtreeDate(doc, entry->folder, date, recursive) != 0 || changed;
        } else if (entry->fixedDate != date) {
          entry->fixedDate = date;
          changed = true;
        }
      }
    }
    // The document is marked modified and the list refreshed only after a real change, so OK with
    // nothing altered leaves both as they were.
    if (changed) {
      SetDocumentModified(kModifiedEntries);
      RefreshMainList();
    }
  }
  CSkinDialog::accept();
}
