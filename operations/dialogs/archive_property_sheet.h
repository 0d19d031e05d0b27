// "Archive Properties" / "Save Archive": the one sheet in which the user sets how a document is
// saved and what it carries. Its pages are tabs that are added and removed by mode and
// document kind (and at run time by the information and save-to pages):
//
//   mode 0 (Archive Properties)  information; compression and comment unless an audio project;
//                                 label and dates when the document is an image
//   mode 1 (Save Archive)        save-to; then as mode 0 after its first page
//   mode 3 (conversion settings)  compression and comment only, no document
//   mode 4 (Comment)              compression and comment; label and dates for an image; opens
//                                 on the comment page
//
// Pages 248 and 322 edit the sheet's ArchiveSaveSettings; the label, dates and save-to pages
// write the document only when the sheet is confirmed, so Cancel leaves everything as it was.
#pragma once

#include <memory>
#include <vector>

#include "operations/archive_save_settings.h"
#include "operations/dialogs/skin_dialog.h"

struct ImageDocument;
class QTabWidget;
class CPropertyPage;
class CPropPageAdvanced;
class CPropPageComment;
class CPropPageDateTime;
class CPropPageGenreal;
class CPropPageInfo;
class CPropPageShellSave;

enum PropSheetMode : int {
  PROP_SHEET_PROPERTIES = 0,
  PROP_SHEET_SAVE_ARCHIVE = 1,
  PROP_SHEET_SETTINGS_ONLY = 3,
  PROP_SHEET_COMMENT = 4,
};

// The page template ids (the tabs carry them as ctrlId).
enum PropPageId : int {
  PAGE_SHELL_SAVE = 255,
  PAGE_INFO = 321,
  PAGE_GENERAL = 231,
  PAGE_ADVANCED = 248,
  PAGE_COMMENT = 322,
  PAGE_DATE_TIME = 323,
};

// True when the label and dates pages apply: an ISO document or one that carries a UDF, XBOX,
// HFS or HFS+ file system or an ISZ container.
bool IsImageForPropertyPages(const ImageDocument* doc);
// True when the document gets no compression and comment pages (an audio CD project).
bool HasNoCompressionPages(const ImageDocument* doc);

class CPropSheet : public CSkinDialog {
  Q_OBJECT
 public:
  CPropSheet(QWidget* parent, ImageDocument* doc, int mode);
  ~CPropSheet() override;

  // The record pages 248 and 322 edit; callers fill it before DoModal and read it after OK.
  ArchiveSaveSettings settings{};

  int DoModal();
  ImageDocument* Document() const { return doc_; }
  int Mode() const { return mode_; }

  // Mode 3 callers hide the password section of the compression page (before DoModal).
  void HidePasswordSection();
  // The kind of output (DOC_KIND_*) the settings are for: the type chosen on the save-to page in
  // mode 1, the one a mode 3 caller named, else the document's own. DOC_KIND_UNKNOWN when not
  // known. The compression page offers "Pause after each volume" only where the writer can.
  int OutputKind() const;
  void SetOutputKind(int kind) { outputKind_ = kind; }
  // Whether that output stores an archive comment: zip archives and the DAA, XDI and KVF
  // containers do; ISO and BIN images, 7z archives and disk volumes have no place for one. True
  // while the output is not known yet (a conversion's settings before its type is chosen).
  bool OutputHoldsComment() const;
  // The save-to page changed the type.
  void OutputKindChanged();

  bool ImagePagesShown() const { return imagePagesShown_; }
  void AddImagePages();
  void RemoveImagePages();

  QTabWidget* Tabs() const { return tabs_; }
  // The template ids of the pages in tab order.
  std::vector<int> PageIds() const;
  CPropPageAdvanced* Advanced() const { return advanced_; }
  CPropPageComment* Comment() const { return comment_; }
  CPropPageDateTime* DateTime() const { return dateTime_; }
  CPropPageGenreal* General() const { return general_; }
  CPropPageInfo* Info() const { return info_; }
  CPropPageShellSave* ShellSave() const { return shellSave_; }

 protected:
  void accept() override;

 private:
  void AddPage(CPropertyPage* page, const QString& englishTitle);
  void AddCommonPages();
  // Shows the record's and the document's values on the page, once.
  void InitPage(CPropertyPage* page);

  ImageDocument* doc_;
  int mode_;
  int outputKind_ = -1;  // DOC_KIND_UNKNOWN
  bool imagePagesShown_ = false;
  std::vector<CPropertyPage*> initialised_;
  QTabWidget* tabs_ = nullptr;
  CPropPageShellSave* shellSave_ = nullptr;
  CPropPageInfo* info_ = nullptr;
  CPropPageGenreal* general_ = nullptr;
  CPropPageAdvanced* advanced_ = nullptr;
  CPropPageComment* comment_ = nullptr;
  CPropPageDateTime* dateTime_ = nullptr;
};
