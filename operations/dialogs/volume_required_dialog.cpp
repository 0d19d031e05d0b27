/*
 * Finds out where a volume lies and keeps a path only after the file there has opened. The
 * constructor splits the expected path and offers its folder first; accept joins the chosen folder
 * with the read-only name and lets VolumePathFromAnswer form the path to try. Dialogs share one
 * folder history, which grows both when a dialog is built and when an answer is accepted.
 */
#include "operations/dialogs/volume_required_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "core/files.h"
#include "core/language.h"
#include "core/volume_prompts.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/qt_text.h"
#include "platform/file_io.h"

namespace {

// The folders given for volumes during this run, newest first; never stored.
std::vector<std::u16string>& VolumePathHistory() {
  static std::vector<std::u16string> history;
  return history;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return QString::compare(ToQString(a), ToQString(b), Qt::CaseInsensitive) == 0;
}

// Erasing before inserting keeps one entry per folder, in its latest spelling: "/B/" put into
// "/a/", "/b/" gives "/B/", "/a/". The view must not point into the history itself, since the
// erase could destroy its text.
void PutFolderFirst(std::u16string_view folder) {
  auto& history = VolumePathHistory();
  std::erase_if(history, [folder](const std::u16string& entry) { return SameIgnoringCase(entry, folder); });
  history.insert(history.begin(), std::u16string(folder));
}

}  // namespace

CVolumeRequiredDlg::CVolumeRequiredDlg(std::u16string_view expectedPath, QWidget* parent)
    : CSkinDialog(kTemplateId, parent), expectedPath_(expectedPath) {
  setWindowTitle(LangText(0, u"Volume is required"));
  auto* outer = new QVBoxLayout(this);
  // The slash stays with the folder: "/mnt/set/x.daa" gives "/mnt/set/" and "x.daa".
  const size_t slash = expectedPath.find_last_of(u"/\\");
  const std::u16string folder(slash == std::u16string_view::npos ? expectedPath : expectedPath.substr(0, slash + 1));
  const std::u16string name(slash == std::u16string_view::npos ? expectedPath : expectedPath.substr(slash + 1));
  fileName_ = WithCtrlId(new QLineEdit(ToQString(name), this), IDC_VOLUME_FILE_NAME);
  fileName_->setReadOnly(true);
  outer->addWidget(fileName_);
  auto* text = WithCtrlId(new QLabel(LangText(0,
                                              u"You need to have the above volume to continue. Insert the disk with "
                                              u"this volume or choose the path to specify the volume path."),
                                     this),
                          IDC_VOLUME_REQUIRED_TEXT);
  text->setWordWrap(true);
  outer->addWidget(text);
  outer->addWidget(WithCtrlId(new QLabel(LangText(1475, u"Volume path:"), this), IDC_VOLUME_PATH_LABEL));
  auto* row = new QHBoxLayout;
  folder_ = WithCtrlId(new QComboBox(this), IDC_VOLUME_FOLDER);
  folder_->setEditable(true);
  folder_->setInsertPolicy(QComboBox::NoInsert);
  folder_->setMinimumWidth(360);
  // This must come before the list is filled, so that index 0 is the folder of the expected path.
  PutFolderFirst(folder);
  for (const std::u16string& entry : VolumePathHistory()) folder_->addItem(ToQString(entry));
  folder_->setCurrentIndex(0);
  auto* browse = WithCtrlId(new CImageButton(QString(), this), IDC_VOLUME_BROWSE);
  browse->SetIconResource(ICON_BROWSE, 0);
  // Without this the button could become the dialog's default and take the Enter key from OK.
  browse->setAutoDefault(false);
  row->addWidget(folder_, 1);
  row->addWidget(browse);
  outer->addLayout(row);
  AddOkCancelRow(this, outer);
  connect(browse, &QPushButton::clicked, this, &CVolumeRequiredDlg::OnBrowse);
}

void CVolumeRequiredDlg::OnBrowse() {
  std::u16string folder = ToU16(folder_->currentText());
  // A non-zero result leaves the folder field as it was.
  if (BrowseForFolder(this, GetLangString(1475, u"Volume path:"), &folder) != 0) return;
  folder_->setEditText(ToQString(folder));
}

void CVolumeRequiredDlg::accept() {
  std::u16string folder = ToU16(folder_->currentText().trimmed());
  // "/mnt/b" becomes "/mnt/b/" before the name is appended. An empty folder stays empty, since
  // adding a slash would turn a bare name into a path at the root.
  if (!folder.empty() && folder.back() != u'/' && folder.back() != u'\\') folder += u'/';
  const std::u16string path = VolumePathFromAnswer(folder + ToU16(fileName_->text()), expectedPath_);
  // A file that does not open keeps the dialog open: the user may still point elsewhere.
  if (!platform::UniqueFile(OpenFileRead(path))) return;
  // Only the path outlives the test; the handle was a temporary, so the caller opens the file
  // again.
  chosenPath_ = path;
  const size_t slash = path.find_last_of(u"/\\");
  // The folder comes from the path that opened, not from the typed text.
  if (slash != std::u16string::npos) PutFolderFirst(path.substr(0, slash + 1));
  CSkinDialog::accept();
}
