// The file-and-folder chooser: an open dialog whose one selection may hold files and folders
// together (Qt's own file dialog opens a folder instead of returning it). The folder's items are
// listed from the disk by their bytes (chooser_folder_model.h); whatever is selected is
// mirrored into the name box as a quoted list (a quote inside a name written twice), and OK
// reads that box: every name must exist, names are taken relative to the folder shown unless
// they start with "/", and the whole selection is bounded. A name box holding only a wildcard
// filters the list instead.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "operations/dialogs/skin_dialog.h"
#include "ui/editing/chooser_folder_model.h"

class QComboBox;
class QLineEdit;
class QModelIndex;
class QTreeView;

enum FileFolderControl : int {
  IDC_CHOOSER_LIST = 1121,
  IDC_CHOOSER_NAMES = 1152,
  IDC_CHOOSER_FILTER = 1136,
  IDC_CHOOSER_FOLDER = 1137,
  IDC_CHOOSER_UP = 1138,
};

// One entry of the type list: its label and its ";"-separated patterns.
struct ChooserFilter {
  QString label;
  QString patterns;
};

class CFileFolderSelect : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 1536;
  // UTF-16 units the selection may take, its record kinds included.
  static constexpr size_t kMaxSelectionChars = 4194304;

  // foldersMode: folders may be chosen along with files.
  CFileFolderSelect(const QString& title, const QString& okText, std::vector<ChooserFilter> filters, bool foldersMode,
                    QWidget* parent);
  ~CFileFolderSelect() override;

  // Makes room for the selection and runs the dialog: QDialog::Accepted or Rejected, or -1 when
  // there is no memory for the selection (the user was told; the dialog was not shown).
  int DoModal();
  // Shows the folder named as shown (a name that is not valid UTF-8 as Qt decodes it).
  void SetFolder(const QString& folder);
  QString Folder() const { return folder_; }
  // Shows the folder named by its exact path.
  void OpenFolder(const std::u16string& exactFolder);
  std::u16string ExactFolder() const { return exactFolder_; }
  // The chosen paths after an OK, in the order named.
  std::vector<std::u16string> GetPathNames() const;

  QTreeView* ItemList() const { return list_; }
  ChooserFolderModel* FileModel() const { return model_; }
  QLineEdit* NameBox() const { return names_; }

 protected:
  void accept() override;  // OK: reads the name box

 private:
  void MirrorSelection();
  void OpenIndex(const QModelIndex& index);
  void ApplyFilter(int row);
  // Parses the name box into the selection; false (and the dialog stays) when it is refused.
  bool TakeNames(const QString& text);
  void AppendRecord(char16_t kind, std::u16string_view name);

  std::vector<ChooserFilter> filters_;
  bool foldersMode_;
  QString folder_;  // as shown
  std::u16string exactFolder_;
  ChooserFolderModel* model_ = nullptr;
  QTreeView* list_ = nullptr;
  QLineEdit* names_ = nullptr;
  QLineEdit* folderBox_ = nullptr;
  QComboBox* filterBox_ = nullptr;
  // The selection as records: a kind (1 relative to folder_, 2 a full path), the name, a zero.
  std::unique_ptr<char16_t[]> buffer_;
  size_t used_ = 0;
  bool ready_ = false;
  std::u16string folderAtOk_;
  bool mirroring_ = false;
};
