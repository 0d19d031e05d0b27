// "Search in archive": finds entries of the current document by name patterns, by date and by a
// text their data holds, from a chosen folder. The walk runs on a worker thread
// (operations/document_search.h) that posts each entry found to this dialog; Stop is a sticky
// flag the walk checks before every entry and every read. The dialog is modal, so the document
// cannot change while the walk reads it, and it closes only once the walk has ended.
//
// The results act as rows of the main file list do: a double click opens one, the right-click
// menu is the list's item menu (without clipboard and rename items), and its commands run
// through the main window's command table, which hands them to the result list while the
// dialog shows (View, View with, Extract, Delete, Information, Select All, Invert Selection).
// Ctrl+A selects every result; Delete deletes the selected ones unless Backspace is held.
#pragma once

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <thread>
#include <vector>

#include "operations/dialogs/skin_dialog.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
struct TreeEntry;
struct TreeFolder;

class CSearchDlg : public CSkinDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 433;
  enum Control : int {
    kBrowse = 1001,
    kName = 1028,
    kStart = 1147,
    kReset = 1149,
    kStop = 1254,
    kBefore = 1561,
    kAfter = 1562,
    kText = 1563,
    kResults = 1564,
    kSubfolders = 1570,
    kLookIn = 1574,
    kStatus = 1575,
  };

  explicit CSearchDlg(QWidget* parent = nullptr);
  ~CSearchDlg() override;

  void Start();
  void Stop();
  void Reset();
  void Browse();
  [[nodiscard]] bool Searching() const { return worker_.joinable(); }
  QTreeWidget* Results() const { return results_; }
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* TextEdit() const { return text_; }
  QCheckBox* SubfoldersCheck() const { return subfolders_; }
  QDateEdit* BeforePicker() const { return before_; }
  QDateEdit* AfterPicker() const { return after_; }
  QCheckBox* BeforeCheck() const { return beforeOn_; }
  QCheckBox* AfterCheck() const { return afterOn_; }
  QLabel* StatusLine() const { return status_; }
  void SetStartFolder(TreeFolder* folder);

  void reject() override;

  // The entries of the selected result rows, in list order.
  std::vector<TreeEntry*> SelectedEntries() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void RegisterResultCommands();
  void OpenSelected(int how);
  void ExtractSelected();
  void DeleteSelected();
  void ShowInformation();
  void InvertSelection();
  void AddResult(TreeEntry* entry);
  void Finished();
  void UpdateButtons();
  void UpdateStatus();
  void CloseWhenIdle();

  QLineEdit* lookIn_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* text_ = nullptr;
  QCheckBox* subfolders_ = nullptr;
  QCheckBox* beforeOn_ = nullptr;
  QCheckBox* afterOn_ = nullptr;
  QDateEdit* before_ = nullptr;
  QDateEdit* after_ = nullptr;
  QTreeWidget* results_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* browse_ = nullptr;
  TreeFolder* startFolder_ = nullptr;
  std::thread worker_;
  std::atomic<bool> stopFlag_{false};
  int files_ = 0;
  int folders_ = 0;
  bool closing_ = false;
  bool backspaceDown_ = false;
  QPointer<QWidget> viewBeforeShown_;
};

// The folder picker of the search: a tree of the document's folders. Null: the root.
class CChooseFolderDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplateId = 434;
  explicit CChooseFolderDlg(QWidget* parent = nullptr);
  TreeFolder* Choice() const { return choice_; }
  QTreeWidget* Tree() const { return tree_; }

 private:
  QTreeWidget* tree_ = nullptr;
  TreeFolder* choice_ = nullptr;
};
