// "Configuration": how the program sits in the desktop: the file-manager menu (shell
// integration), the file types it opens (file associations), the program that views items, the folder for temporary files and the automatic
// update check. OK writes only what changed.
#pragma once

#include <string>
#include <vector>

#include "operations/dialogs/property_page.h"
#include "operations/dialogs/skin_dialog.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QTabWidget;

enum OptionsControl : int {
  IDC_OPT_VIEWER = 1036,
  IDC_OPT_VIEWER_BROWSE = 1037,
  IDC_OPT_SHELL = 1150,
  IDC_OPT_TEMP = 1255,
  IDC_OPT_TEMP_BROWSE = 1254,
  IDC_OPT_UPDATE = 1151,
  IDC_OPT_CLEAR_HISTORY = 1001,
  IDC_OPT_ASSOCIATIONS = 1201,
  IDC_OPT_SELECT_ALL = 1146,
  IDC_OPT_REMOVE_ALL = 1147,
  IDC_OPT_CHECK_NOW = 1148,
};

// "CheckUpgrade" with bit 31 set: the automatic update check is off.
inline constexpr uint32_t kUpdateCheckOff = 0x80000000u;

// A replaceable chooser of the viewer program (tests choose without a user).
using ViewerChooser = bool (*)(QWidget* owner, std::u16string* path);
void SetViewerChooser(ViewerChooser chooser);

class COptionPageGeneral : public CPropertyPage {
  Q_OBJECT
 public:
  explicit COptionPageGeneral(QWidget* parent);
  void OnInitPage() override;
  void OnOK() override;

 private:
  QLineEdit* viewer_ = nullptr;
  QLineEdit* temp_ = nullptr;
  QCheckBox* shell_ = nullptr;
  QCheckBox* update_ = nullptr;
  QListWidget* associations_ = nullptr;
  std::vector<bool> openedAssociations_;  // per extension of the table: taken when the page opened
  std::u16string openedViewer_;
  std::u16string openedTemp_;
  bool openedShell_ = false;
  bool openedUpdate_ = false;
};

class COptionSheet : public CSkinDialog {
  Q_OBJECT
 public:
  explicit COptionSheet(QWidget* parent = nullptr);
  int DoModal();
  COptionPageGeneral* General() const { return general_; }
  // Adds a page of another part of the program (the sheet owns it) and shows it first.
  void AddFrontPage(CPropertyPage* page, const QString& englishTitle);
  QTabWidget* Tabs() const { return tabs_; }

 protected:
  void accept() override;

 private:
  QTabWidget* tabs_ = nullptr;
  COptionPageGeneral* general_ = nullptr;
  std::vector<CPropertyPage*> pages_;  // every page, the General page first
};
