// The information page of the archive property sheet: the document's type, its counts, its
// total and packed sizes and their ratio; its check box adds or removes the image pages.
#pragma once

#include <cstdint>
#include <string>

#include "operations/dialogs/property_page.h"

class CPropSheet;
class QCheckBox;
class QLineEdit;
struct ImageDocument;

enum InfoPageControl : int {
  IDC_INFO_TYPE = 1028,
  IDC_INFO_COUNTS = 1048,
  IDC_INFO_TOTAL = 1034,
  IDC_INFO_PACKED = 1449,
  IDC_INFO_RATIO = 1450,
  IDC_INFO_IMAGE_PAGES = 1150,
};

// "1.5 MB (1,572,864 bytes)".
std::u16string SizeWithBytesText(uint64_t bytes);
// "%d Files, %d Folders".
std::u16string FileFolderCountText(int files, int folders);
// "%d%%" of packed / total, cut to a whole number; "0%" when the total is 0.
std::u16string RatioText(uint64_t packed, uint64_t total);

class CPropPageInfo : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CPropPageInfo(CPropSheet* sheet);

  void OnInitPage() override;
  QString Text(int ctrlId) const;

 private:
  CPropSheet* sheet_;
  QCheckBox* imagePages_ = nullptr;
};
