/*
 * Fills read-only fields with the type, counts, sizes and packing ratio of the sheet's document.
 * OnInitPage gathers the numbers once, from a walk over the folder tree and from the archive state
 * or file size, and the free functions turn them into display text. The check box is the page's
 * only input and acts at once, adding or removing the sheet's image pages.
 */
#include "operations/dialogs/prop_page_info.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include <array>
#include <cstdio>

#include "containers/archive/archive_document.h"
#include "core/directory_tree.h"
#include "core/document_names.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/qt_text.h"
#include "platform/utf.h"

namespace {

// Replaces the first two %d in a single pass, so inserted digits are not scanned again. "%d Files,
// %d Folders" with 12 and 3 gives "12 Files, 3 Folders"; a third %d would be copied literally.
std::u16string FormatTwoNumbers(std::u16string_view format, int first, int second) {
  // The translated format has two %d in order; anything else is used as it is.
  std::u16string out;
  int used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'd' && used < 2) {
      out += platform::Utf8ToUtf16(std::to_string(used == 0 ? first : second));
      ++used;
      // Steps over the 'd'; the loop's own increment steps over the '%'.
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// An archive with loaded state reports its own packed total; other documents use the size of the
// file. The result can be the all-ones value that OnInitPage treats as unknown.
uint64_t PackedSizeOf(const ImageDocument* doc) {
  if (doc->kind == DOC_KIND_ARCHIVE && doc->archiveState != nullptr) return doc->archiveState->totalPackedSize;
  return doc->fileSize;
}

}  // namespace

std::u16string SizeWithBytesText(uint64_t bytes) {
  return FormatSize(bytes) + u" (" + FormatThousands(bytes) + u" " + GetLangString(1470, u"bytes") + u")";
}

std::u16string FileFolderCountText(int files, int folders) {
  return FormatTwoNumbers(GetLangString(1480, u"%d Files, %d Folders"), files, folders);
}

// The product is formed in long double because packed * 100 could overflow 64 bits. The cast drops
// the fraction: 2 of 3 is 66.67 and shows as "66%". Packed data larger than the total gives more
// than 100%.
std::u16string RatioText(uint64_t packed, uint64_t total) {
  const uint64_t percent = total == 0 ? 0 : static_cast<uint64_t>(static_cast<long double>(packed) * 100 / total);
  return platform::Utf8ToUtf16(std::to_string(percent)) + u"%";
}

CPropPageInfo::CPropPageInfo(CPropSheet* sheet) : CPropertyPage(PAGE_INFO, sheet), sheet_(sheet) {
  auto* outer = new QVBoxLayout(this);
  auto* group = WithCtrlId(new QGroupBox(LangText(0, u"Archive Information:"), this), 1276);
  auto* form = new QFormLayout(group);
  const std::array<std::pair<int, const char16_t*>, 5> rows{{{IDC_INFO_TYPE, u"Archive type:"},
                                                             {IDC_INFO_COUNTS, u"Total files:"},
                                                             {IDC_INFO_TOTAL, u"Total size:"},
                                                             {IDC_INFO_PACKED, u"Packed size:"},
                                                             {IDC_INFO_RATIO, u"Ratio:"}}};
  for (const auto& [id, label] : rows) {
    auto* edit = WithCtrlId(new QLineEdit(group), id);
    edit->setReadOnly(true);
    form->addRow(LangText(0, label), edit);
  }
  outer->addWidget(group);
  imagePages_ = WithCtrlId(new QCheckBox(LangText(0, u"Display ISO archive properties pages"), this), IDC_INFO_IMAGE_PAGES);
  outer->addWidget(imagePages_);
  outer->addStretch(1);
  // Reacts to clicked, so the setChecked call in OnInitPage only mirrors the current pages and
  // does not add or remove any.
  connect(imagePages_, &QCheckBox::clicked, this, [this](bool checked) {
    if (checked) {
      sheet_->AddImagePages();
    } else {
      sheet_->RemoveImagePages();
    }
  });
}

// Returns an empty string when no line edit has this id.
QString CPropPageInfo::Text(int ctrlId) const {
  const auto* edit = FindCtrlAs<QLineEdit>(const_cast<CPropPageInfo*>(this), ctrlId);
  return edit != nullptr ? edit->text() : QString();
}

void CPropPageInfo::OnInitPage() {
  const ImageDocument* doc = sheet_->Document();
  // Set before the document test, so the box is right even for a sheet without a document.
  imagePages_->setChecked(sheet_->ImagePagesShown());
  if (doc == nullptr) return;
  auto set = [this](int id, const std::u16string& text) {
    if (auto* edit = FindCtrlAs<QLineEdit>(this, id)) edit->setText(ToQString(text));
  };
  set(IDC_INFO_TYPE, GetImageTypeName(doc).value_or(std::u16string()));
  TreeStats stats;
  if (doc->rootFolder != nullptr) CollectTreeStats(doc, doc->rootFolder, &stats, 1);
  set(IDC_INFO_COUNTS, FileFolderCountText(stats.fileCount, stats.folderCount));
  set(IDC_INFO_TOTAL, SizeWithBytesText(stats.totalBytes));
  // All bits set stands for an unknown size. The packed field is then empty, and the ratio is
  // computed from 0, which reads "0%".
  const uint64_t packed = PackedSizeOf(doc);
  // An archive that does not know its packed size shows none (and no ratio from it).
  const bool packedKnown = packed != ~uint64_t{0};
  set(IDC_INFO_PACKED, packedKnown ? SizeWithBytesText(packed) : std::u16string());
  set(IDC_INFO_RATIO, RatioText(packedKnown ? packed : 0, stats.totalBytes));
}
