// The virtual-drive page of the options sheet: the number of drives, the letter of each drive
// (changed through the drive-letter dialog), and the Autostart and Automount flags. OK stores
// what changed in the virtual-drive settings and, when the drive service runs, applies it to
// the drives at once. Whatever it asks the drive service, it asks away from the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "operations/dialogs/property_page.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;

enum VirtualDrivePageControl : int {
  IDC_VD_COUNT = 1208,
  IDC_VD_DRIVES = 1209,
  IDC_VD_EDIT_LETTER = 1210,
  IDC_VD_AUTOSTART = 1211,
  IDC_VD_AUTOMOUNT = 1212,
};

class COptionPageVirtualDrive : public CPropertyPage {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 0;
  // Runs the requests that apply OK's changes to the drives away from the UI thread: the
  // window's own runner, which keeps them in order with its menu's commands and refreshes the
  // menu's state after them.
  using DriveWorkRunner = std::function<void(std::function<void()> work)>;
  explicit COptionPageVirtualDrive(DriveWorkRunner runDriveWork, QWidget* parent = nullptr);

  void OnInitPage() override;
  void OnOK() override;

  // The drive-letter dialog for the selected drive; its choice is kept until OK.
  void EditSelectedLetter();

  QComboBox* Count() const { return count_; }
  QListWidget* Drives() const { return drives_; }
  const std::u16string& Letters() const { return letters_; }

 private:
  void ShowDrives();

  QComboBox* count_ = nullptr;
  QListWidget* drives_ = nullptr;
  QPushButton* editLetter_ = nullptr;
  QCheckBox* autostart_ = nullptr;
  QCheckBox* automount_ = nullptr;
  DriveWorkRunner runDriveWork_;
  std::u16string letters_;
  std::u16string openedLetters_;
  std::vector<std::u16string> liveCaptions_;  // by drive index, when the service runs
  int openedCount_ = 0;
  uint32_t openedFlags_ = 0;
};
