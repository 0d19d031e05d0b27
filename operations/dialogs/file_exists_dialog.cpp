/*
 * Shows two files side by side, one on disk and one in the image, and returns which answer the
 * user picked. The caller fills the public fields and calls Ask, which has FillTexts format both
 * sides and place them under "File exists" or "Replace with" according to the mode. A button ends
 * the modal loop with its answer as the result code. During that loop g_progressWindow and
 * g_modalBusy point to this dialog, and Ask puts their old values back.
 */
#include "operations/dialogs/file_exists_dialog.h"

#include <QGridLayout>
#include <cstdio>
#include <cstring>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/prompts.h"
#include "core/services.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"
#include "platform/file_io.h"

namespace {


// The slot is the index into both kSlotIds and texts_, so the two orders must match:
// kReplacingSize is 3, and kSlotIds[3] is IDC_REPLACING_SIZE.
enum TextSlot { kExistingName, kReplacingName, kQuestion, kReplacingSize, kExistingSize, kReplacingDate, kExistingDate };
constexpr int kSlotIds[7] = {IDC_EXISTING_NAME, IDC_REPLACING_NAME, IDC_QUESTION,     IDC_REPLACING_SIZE,
                             IDC_EXISTING_SIZE, IDC_REPLACING_DATE, IDC_EXISTING_DATE};

struct ItemTexts {
  std::u16string name, size, date;
};

// The modification time is first turned into the 7-byte ISO 9660 directory form, so that disk and
// image dates go through the same FormatDisplayDate.
ItemTexts DiskFileTexts(std::u16string_view path) {
  ItemTexts texts{std::u16string(path), {}, {}};
  // When the file cannot be read its size and date stay empty.
  if (const auto info = platform::StatPath(path)) {
    texts.size = FormatFileExistsSize(info->size);
    uint8_t date[7] = {};
    MakeIsoDirDate(date, info->mtime);
    texts.date = FormatDisplayDate(date);
  }
  return texts;
}

// An audio track is described from the disc layout and has no date; other items come from their
// tree entry. With neither a track nor an entry, all three texts stay empty.
ItemTexts ImageItemTexts(TreeEntry* entry, int trackIndex) {
  ImageDocument* doc = g_currentDocument;
  ItemTexts texts;
  if (doc != nullptr && doc->kind == DOC_KIND_AUDIO && trackIndex >= 0) {
    char name[32];
    // Track indexes count from 0 and file names from 1: index 0 gives "Track01.wav".
    std::snprintf(name, sizeof name, "Track%02d.wav", trackIndex + 1);
    texts.name.assign(name, name + std::strlen(name));
    uint64_t sectors = 0;
    if (doc->discLayout != nullptr && trackIndex < doc->discLayout->trackCount) {
      const int32_t length = doc->discLayout->trackLength[static_cast<size_t>(trackIndex)];
      sectors = length > 0 ? static_cast<uint64_t>(length) : 0;
    }
    // A CD audio sector holds 2352 bytes, and the WAV header adds 44. A track of 75 sectors gives
    // 75 * 2352 + 44 = 176,444 bytes; an unknown or negative length counts as 0 sectors and gives
    // 44.
    texts.size = FormatFileExistsSize(sectors * 2352 + 44);
    return texts;
  }
  if (entry == nullptr) return texts;
  // An entry without a parent folder, or one shown with no document open, has no path to build, so
  // its bare name is used.
  texts.name = doc != nullptr && entry->parentFolder != nullptr ? BuildEntryArchivePath(doc, entry) : entry->name;
  texts.size = FormatFileExistsSize(entry->size);
  texts.date = FormatDisplayDate(&entry->isoRecord[ISO_REC_DATE]);
  return texts;
}

}  // namespace

std::u16string FormatFileExistsSize(uint64_t bytes) {
  return FormatSize(bytes) + u"(" + FormatThousands(bytes) + u" " + GetLangString(1470, u"bytes") + u")";
}

CFileExistsDlg::CFileExistsDlg(QWidget* parent) : CSkinDialog(kTemplateId, parent) {
  setWindowTitle(u"Velmorabinder"_qs);
  // The labels must exist before the group lambda below places them. They stay empty until Ask
  // calls FillTexts.
  for (int i = 0; i < 7; ++i) {
    texts_[i] = WithCtrlId(new QLabel(this), kSlotIds[i]);
    texts_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  texts_[kExistingName]->setWordWrap(true);
  texts_[kReplacingName]->setWordWrap(true);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(texts_[kQuestion]);
  auto group = [&](int id, std::u16string_view title, TextSlot name, TextSlot size, TextSlot date) {
    auto* box = WithCtrlId(new QGroupBox(LangText(id, title), this), id);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(LangText(0, u"Name:"), box), 0, 0);
    grid->addWidget(texts_[name], 0, 1);
    grid->addWidget(new QLabel(LangText(0, u"Size:"), box), 1, 0);
    grid->addWidget(texts_[size], 1, 1);
    grid->addWidget(new QLabel(LangText(0, u"Modified:"), box), 2, 0);
    grid->addWidget(texts_[date], 2, 1);
    grid->setColumnStretch(1, 1);
    outer->addWidget(box);
  };
  group(1232, u"File exists:", kExistingName, kExistingSize, kExistingDate);
  group(1236, u"Replace with:", kReplacingName, kReplacingSize, kReplacingDate);

  auto* buttons = new QHBoxLayout;
  // The control id and the answer are separate numbers: the button is found by `id`, while
  // `answer` is what Ask returns.
  struct AnswerButton {
    int id;
    int textId;
    std::u16string_view text;
    int answer;
  };
  static constexpr AnswerButton kButtons[] = {
      {IDC_ANSWER_YES, 0, u"&Yes", ANSWER_YES},          {IDC_ANSWER_YES_ALL, 0, u"Yes to &All", ANSWER_YES_ALL},
      {IDC_ANSWER_NO, 0, u"&No", ANSWER_NO},             {IDC_ANSWER_NO_ALL, 0, u"No to A&ll", ANSWER_NO_ALL},
      {IDC_ANSWER_CANCEL, 0, u"Cancel", ANSWER_CANCEL},
  };
  for (const AnswerButton& def : kButtons) {
    auto* button = WithCtrlId(new CImageButton(LangText(def.textId, def.text), this), def.id);
    if (def.id == IDC_ANSWER_YES) button->setDefault(true);
    if (def.id == IDC_ANSWER_CANCEL) button->SetIconResource(ICON_CANCEL, 0);
    const int answer = def.answer;
    connect(button, &QPushButton::clicked, this, [this, answer] { Answer(answer); });
    buttons->addWidget(button);
  }
  outer->addLayout(buttons);
}

CFileExistsDlg::~CFileExistsDlg() = default;

void CFileExistsDlg::FillTexts() {
  const ItemTexts disk = DiskFileTexts(path);
  // The track index counts only in mode 2. In mode 1 a leftover index of 4 is passed as -1, so the
  // entry is described instead.
  const ItemTexts image = ImageItemTexts(entry, mode == 2 ? trackIndex : -1);
  // Extracting: the disk file exists and the image item would replace it; adding: the reverse.
  const bool extracting = mode != 0;
  const ItemTexts& existing = extracting ? disk : image;
  const ItemTexts& replacing = extracting ? image : disk;
  texts_[kQuestion]->setText(ToQString(question));
  texts_[kExistingName]->setText(ToQString(existing.name));
  texts_[kExistingSize]->setText(ToQString(existing.size));
  texts_[kExistingDate]->setText(ToQString(existing.date));
  texts_[kReplacingName]->setText(ToQString(replacing.name));
  texts_[kReplacingSize]->setText(ToQString(replacing.size));
  texts_[kReplacingDate]->setText(ToQString(replacing.date));
}

// The fields must be filled before this call. The old window and busy flag are kept in members and
// restored after the loop, so an outer dialog gets its own values back. A result outside
// ANSWER_YES to ANSWER_CANCEL counts as Cancel.
int CFileExistsDlg::Ask() {
  // While the question is open, further questions of the job come to this dialog.
  savedProgressWindow_ = g_progressWindow.exchange(static_cast<OperationWindow>(this));
  savedBusy_ = g_modalBusy.exchange(1);
  FillTexts();
  const int result = RunModalDialog(this);
  g_progressWindow = savedProgressWindow_;
  g_modalBusy = savedBusy_;
  return result >= ANSWER_YES && result <= ANSWER_CANCEL ? result : ANSWER_CANCEL;
}

void CFileExistsDlg::Answer(int answer) { done(answer); }

// Without this override the dialog would end with Qt's own Rejected code instead of one of the
// five answers.
void CFileExistsDlg::reject() { Answer(ANSWER_CANCEL); }
