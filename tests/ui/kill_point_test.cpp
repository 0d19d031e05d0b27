// The kill-point table: a save, Save As, task run, conversion, creation or extraction stopped by a
// signal while it waits at one of
// its pauses or questions, as a logout (SIGHUP, SIGTERM), Ctrl-C (SIGINT) or the out-of-memory
// killer (SIGKILL) stops it. Each row is a real process: the window (this test program started
// again in the row's part, driven by clicks offscreen, or running a task file there) or ztcmd
// (answering on a pipe). Once the
// question is up the process gets the signal; then the window is started anew and another write
// goes into the folder. The user's files are then all there as they were, nothing stands under a
// final name that is not complete, and no hidden file is left.
//
// A few rows run by default; VB_KILL_POINTS=all runs every row with every signal.
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "core/add_files.h"
#include "core/document_edit.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "operations/dialogs/missing_volumes_dialog.h"
#include "operations/dialogs/name_change_dialog.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/prop_page_advanced.h"
#include "operations/dialogs/set_password_dialog.h"
#include "operations/dialogs/volume_required_dialog.h"
#include "operations/dialogs/volume_size_dialog.h"
#include "operations/task_file.h"
#include "ui/commands/command_ids.h"
#include "ui/conversion_dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/task_runner.h"
#include "kill_point_support.h"
#include "support/small_disk.h"
#include "support/virtual_display.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using killpoint::Ending;
using killpoint::Environment;
using killpoint::FilesIn;
using killpoint::Hidden;
using killpoint::KeyboardUser;
using killpoint::kEndings;
using killpoint::Listing;
using killpoint::Start;
using killpoint::StartAnewAndWrite;
using killpoint::WaitFor;
using killpoint::WriteTaskFile;
using testsupport::RunTool;
using windowtest::U16;

constexpr const char* kRowVariable = "VB_KILL_POINT_ROW";
constexpr const char* kBaseVariable = "VB_KILL_POINT_BASE";

// Where a row stops: the question that is up when the signal comes.
struct Row {
  const char* name;
  const char* question;  // as the report says it
  bool window;           // the window (else ztcmd)
  bool program = false;  // the real program on a display of its own, a user at its keyboard
};

const Row kRows[] = {
    {"daa-next-volume", "Next Volume, a DAA set over the user's set", true},
    {"kvf-next-volume", "Next Volume, a KVF set over the user's set", true},
    {"daa-overwrite", "already exists, a DAA set", true},
    {"zip-overwrite", "already exists, a zip", true},
    {"zip-password", "the password of the archive being saved", true},
    {"iso-name-change", "the name-change notice of an ISO save", true},
    {"daa-volume-size", "the volume size asked at the first pause of a DAA set over the user's set", true},
    {"kvf-volume-size", "the volume size asked at the first pause of a KVF set over the user's set", true},
    {"task-overwrite", "a task's SAVE_TO: already exists", true},
    {"task-name-change", "a task's UPDATE of the user's ISO: the name-change notice", true},
    {"task-save-sheet", "a task's SAVE_AS onto the user's zip: the Save Archive sheet", true},
    {"task-save-sheet-password", "a task's SAVE_AS onto the user's zip: the sheet's set-password dialog", true},
    {"window-extract-overwrite", "the window's Extract into the user's folder: replace the user's file?", true},
    {"window-extract-password", "the window's Extract of an encrypted zip: the password", true},
    {"window-extract-password-7z", "the window's Extract of an encrypted 7z: the password", true},
    {"window-extract-volume", "the window's Extract of a DAA set: a volume is missing", true},
    {"window-open-volume", "the window opening a 7z .001 set: a volume is missing", true},
    {"window-open-zip-volume", "the window opening a split zip that lacks its .z01: a volume is missing", true},
    {"window-convert-volume", "the window's Convert of a DAA set into the user's folder: a volume is missing", true},
    {"program-daa-next-volume", "the program's Save As over the user's DAA set: Next Volume", true, true},
    {"program-extract-overwrite", "the program's Extract into the user's folder: replace the user's file?", true, true},
    {"extract-overwrite", "ztcmd extract: replace the user's file?", false},
    {"extract-password", "ztcmd extract: the password", false},
    {"convert-overwrite", "ztcmd convert: replace the user's archive?", false},
    {"convert-password", "ztcmd convert: the password of the source", false},
    {"convert-volume", "ztcmd convert: a volume of the source set is missing", false},
    {"create-overwrite", "ztcmd create: replace the user's image?", false},
    {"create-set-overwrite", "ztcmd create -volsize: replace the user's set?", false},
    {"convert-volume-kvf", "ztcmd convert: a volume of the source KVF set is missing", false},
    {"convert-volume-xdi", "ztcmd convert: a volume of the source XDI set is missing", false},
    {"create-set-overwrite-kvf", "ztcmd create -volsize: replace the user's KVF set?", false},
    {"create-set-overwrite-xdi", "ztcmd create -volsize: replace the user's XDI set?", false},
    {"save-iso", "Ctrl+S of the user's ISO over itself: mid-write", true},
    {"save-kvf", "Ctrl+S of the user's KVF image over itself: mid-write", true},
    {"save-xdi", "Ctrl+S of the user's XDI image over itself: mid-write", true},
    {"save-zip", "Ctrl+S of the user's zip over itself: mid-write", true},
    {"save-7z", "Ctrl+S of the user's 7z over itself: mid-write", true},
    {"save-fat", "Ctrl+S of the user's FAT disk image over itself: mid-write", true},
    {"save-iso-name-change", "Ctrl+S of the user's ISO over itself: the name-change notice", true},
    {"save-zip-password", "Ctrl+S of the user's encrypted zip over itself: the password", true},
    {"save-7z-password", "Ctrl+S of the user's encrypted 7z over itself: the password", true},
    {"save-daa-set", "Ctrl+S of the user's DAA set, split with a pause, onto its own volumes: the refusal", true},
    {"program-kvf-next-volume", "the program's Save As over the user's KVF set: Next Volume", true, true},
    {"program-xdi-overwrite", "the program's Save As over the user's XDI image: already exists", true, true},
    {"program-zip-overwrite", "the program's Save As of a zip over the user's: already exists", true, true},
    {"program-7z-overwrite", "the program's Save As of a 7z over the user's: already exists", true, true},
};

// The rows of Ctrl+S: the user's own file (made by outside tools, or by ztcmd where only this
// program writes the kind) opened in the window, something added, and saved over itself.
struct SaveOverItself {
  const char* row;
  const char* file;         // the user's file in base/out
  const char* added;        // the folder of base added before the save
  const char* stop;         // the question the save stops at; nullptr: a byte of its write
  bool encrypted = false;   // the user's archive has a password (PW)
  bool split = false;       // Split Archive, 128K with a pause, chosen before the save
};
const SaveOverItself kSavesOverItself[] = {
    {.row = "save-iso", .file = "u.iso", .added = "big", .stop = nullptr},
    {.row = "save-kvf", .file = "u.kvf", .added = "big", .stop = nullptr},
    {.row = "save-xdi", .file = "u.xdi", .added = "big", .stop = nullptr},
    {.row = "save-zip", .file = "u.zip", .added = "big", .stop = nullptr},
    {.row = "save-7z", .file = "u.7z", .added = "big", .stop = nullptr},
    {.row = "save-fat", .file = "u.img", .added = "src2", .stop = nullptr},
    {.row = "save-iso-name-change", .file = "u.iso", .added = "odd", .stop = "name"},
    {.row = "save-zip-password", .file = "u.zip", .added = "src2", .stop = "password", .encrypted = true},
    {.row = "save-7z-password", .file = "u.7z", .added = "src2", .stop = "password", .encrypted = true},
    {.row = "save-daa-set", .file = "set.part01.daa", .added = "src2", .stop = "refused", .split = true},
    // The output folder is a small file system of its own, which the save fills.
    {.row = "disk-full-zip", .file = "u.zip", .added = "big", .stop = "full"},
    {.row = "disk-full-iso", .file = "u.iso", .added = "big", .stop = "full"},
};

const SaveOverItself* FindSaveOverItself(const std::string& row) {
  for (const SaveOverItself& save : kSavesOverItself) {
    if (row == save.row) return &save;
  }
  return nullptr;
}

// Rows whose output folder is a small file system the save fills; the signal comes while the
// save's message is up.
const Row kDiskFullRows[] = {
    {"disk-full-zip", "Ctrl+S of the user's zip over itself on a full disk: the save's message", true},
    {"disk-full-iso", "Ctrl+S of the user's ISO over itself on a full disk: the save's message", true},
};

// Asked of a few rows only: the rows of a volume set named early, of a task, of an extraction
// in the window and of the console.
const Ending kRareEndings[] = {{SIGQUIT}, {SIGTERM, SIGINT}, {SIGTERM, SIGKILL}, {SIGHUP, 0, true}, {SIGKILL, 0, true}};
const char* const kRareEndingRows[] = {"daa-next-volume", "task-overwrite", "window-extract-volume", "extract-overwrite",
                                       "create-set-overwrite", "program-daa-next-volume"};

// ---- the row's own process: the window brought to its question, left waiting there ----

class KillPointWindow : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    const char* row = std::getenv(kRowVariable);
    const char* base = std::getenv(kBaseVariable);
    if (row == nullptr || base == nullptr) GTEST_SKIP() << "a row of the kill-point table runs this";
    row_ = row;
    base_ = base;
    WindowUserTest::SetUp();
    frame->resize(1000, 700);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    SetMessageBoxResponder({});
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, [this] { AnswerWhatIsShown(); });
    poll_.start();
  }
  void TearDown() override {
    poll_.stop();
    SetFileDialogResponder({});
    if (!row_.empty()) WindowUserTest::TearDown();
  }

  // The row's question, asked where the row stops: while the file opens, or in the work after.
  bool Stops(const char* question) const {
    return stopAt_ != nullptr && std::string(stopAt_) == question && opening_ == stopsWhileOpening_;
  }

  // The question of the row is left up (and the parent told); every other one is answered as a
  // user who wants the save.
  void AnswerWhatIsShown() {
    QWidget* shown = QApplication::activeModalWidget();
    if (shown == nullptr || !shown->isVisible() || shown == handled_) return;
    handled_ = shown;
    const char* kind = nullptr;
    if (auto* box = qobject_cast<QMessageBox*>(shown)) {
      const bool overwrite = box->text().contains(QStringLiteral("already exists"));
      if (overwrite && Stops("overwrite")) kind = "overwrite";
      // A save that is refused, or that fails, says why in a box: the row stops at it.
      if (!overwrite && (Stops("refused") || Stops("full"))) {
        kind = stopAt_;
        testsupport::WriteFileBytes(base_ / "message", box->text().toStdString());
      }
      if (kind == nullptr) {
        QAbstractButton* button = box->button(overwrite ? QMessageBox::Yes : QMessageBox::Ok);
        if (button == nullptr) button = box->buttons().value(0);
        QTest::mouseClick(button, Qt::LeftButton);
      }
    } else if (auto* next = qobject_cast<CVolumeSizeDlg*>(shown)) {
      // At the second: two volumes are named, the first over the user's; or at the first.
      if (Stops("next-first") || (Stops("next") && ++nextAsked_ == 2)) kind = "next";
      if (kind == nullptr) QTest::mouseClick(qobject_cast<QAbstractButton*>(FindCtrl(next, 1)), Qt::LeftButton);
    } else if (auto* password = qobject_cast<CEnterPasswordDlg*>(shown)) {
      if (Stops("password")) kind = "password";
      if (kind == nullptr) {
        QTest::keyClicks(FindCtrl(password, IDC_PASSWORD_EDIT), QStringLiteral("PW"));
        QTest::mouseClick(qobject_cast<QAbstractButton*>(FindCtrl(password, 1)), Qt::LeftButton);
      }
    } else if (auto* notice = qobject_cast<CFolderNameChangeDlg*>(shown)) {
      if (Stops("name")) kind = "name";
      if (kind == nullptr) QTest::mouseClick(qobject_cast<QAbstractButton*>(FindCtrl(notice, 1)), Qt::LeftButton);
    } else if (auto* extract = qobject_cast<CExtractDlg*>(shown)) {
      extract->PathCombo()->setEditText(QString::fromStdString((base_ / "out").string()));
      QTest::mouseClick(qobject_cast<QAbstractButton*>(FindCtrl(extract, 1)), Qt::LeftButton);
    } else if (auto* exists = qobject_cast<CFileExistsDlg*>(shown)) {
      if (Stops("overwrite")) kind = "overwrite";
      if (kind == nullptr) QTest::mouseClick(qobject_cast<QAbstractButton*>(FindCtrl(exists, IDC_ANSWER_YES)), Qt::LeftButton);
    } else if (qobject_cast<CVolumeRequiredDlg*>(shown) != nullptr || qobject_cast<CMissingVolumesDlg*>(shown) != nullptr) {
      if (Stops("volume")) kind = "volume";
      if (kind == nullptr) qobject_cast<QDialog*>(shown)->reject();
    } else if (auto* sheet = qobject_cast<CPropSheet*>(shown)) {
      if (Stops("sheet")) {
        kind = "sheet";
      } else if (Stops("set-password")) {
        // The Advanced tab, then "Enable password": its dialog opens from the click, after this
        // answer has returned to the event loop.
        QTimer::singleShot(0, sheet, [sheet] {
          QTabBar* tabs = sheet->Tabs()->tabBar();
          const int advanced = sheet->Tabs()->indexOf(static_cast<QWidget*>(sheet->Advanced()));
          QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(advanced).center());
          QTest::mouseClick(FindCtrlAs<QPushButton>(static_cast<QWidget*>(sheet->Advanced()), IDC_ENABLE_PASSWORD),
                            Qt::LeftButton);
        });
      } else {
        QTest::mouseClick(qobject_cast<QAbstractButton*>(FindCtrl(sheet, 1)), Qt::LeftButton);
      }
    } else if (auto* conversion = qobject_cast<CImageConversionDlg*>(shown)) {
      // The DAA set, converted to an ISO image in the user's folder; the set is read after OK.
      FindCtrlAs<QLineEdit>(conversion, IDC_CONV_SOURCE)->setText(QString::fromStdString((base_ / "vol" / "set.part01.daa").string()));
      FindCtrlAs<QLineEdit>(conversion, IDC_CONV_DESTINATION)->setText(QString::fromStdString((base_ / "out" / "conv.iso").string()));
      QTimer::singleShot(0, conversion, [conversion] {
        QTest::mouseClick(qobject_cast<QAbstractButton*>(FindCtrl(conversion, 1)), Qt::LeftButton);
      });
    } else if (qobject_cast<CSetPasswordDlg*>(shown) != nullptr) {
      if (Stops("set-password")) kind = "set-password";
      if (kind == nullptr) qobject_cast<QDialog*>(shown)->reject();
    }
    if (kind != nullptr) testsupport::WriteFileBytes(base_ / "at-question", kind);
  }

  // Action > Split Archive: 128K, pausing after each volume where the writer can pause.
  void SplitWithPause() {
    poll_.stop();
    ChooseSplitInto128KWithPause();
    poll_.start();
  }

  // A new image (or zip) holding what `source` holds.
  void NewDocument(bool zip, const fs::path& source) {
    frame->CloseDocument();
    if (zip) {
      frame->NewArchiveDocument(u"new.zip", 1);
    } else {
      frame->NewImageDocument(u"", false);
    }
    ASSERT_NE(AddPathToDocument(g_currentDocument->rootFolder, U16(source.string())), nullptr);
  }

  // File > Save As: the name typed, the type chosen from the dialog's filters.
  void SaveAs(const fs::path& target, const char* type) {
    SetFileDialogResponder([&](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      const QStringList filters = ToQtNameFilters(request.filters);
      int chosen = 0;
      for (int k = 0; k < filters.size() && chosen == 0; ++k) {
        if (filters[k].contains(QString::fromLatin1(type))) chosen = k + 1;
      }
      return FileDialogAnswer{U16(target.string()), chosen};
    });
    ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
    SetFileDialogResponder({});
    if (g_currentDocument != nullptr) ClearDocumentModified();
  }

  // File > Open (Ctrl+O), the file chosen in the open dialog.
  void OpenWithKeys(const fs::path& file) {
    SetFileDialogResponder([file](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
      return FileDialogAnswer{U16(file.string()), 0};
    });
    QApplication::setActiveWindow(frame.get());
    QTest::keyClick(frame.get(), Qt::Key_O, Qt::ControlModifier);
    SetFileDialogResponder({});
  }

  // The rows that read: the archive or set (made by the table, beside the user's files in
  // base/out) opened, then Action > Extract with nothing selected, into base/out.
  bool ExtractsUntilAsked() {
    struct Plan {
      const char* row;
      const char* file;
      const char* stop;
      bool openOnly = false;  // the question comes while the file opens
    };
    const Plan plans[] = {
        {"window-extract-overwrite", "plain.zip", "overwrite"},
        {"window-extract-password", "secret.zip", "password"},
        {"window-extract-password-7z", "secret.7z", "password"},
        {"window-extract-volume", "vol/set.part01.daa", "volume"},
        {"window-open-volume", "vol7/set.7z.001", "volume", true},
        {"window-open-zip-volume", "zvol/set.zip", "volume", true},
    };
    if (row_ == "window-convert-volume") {
      stopAt_ = "volume";
      EXPECT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_T, Qt::AltModifier); }, ID_CONVERT_IMAGE));
      ADD_FAILURE() << "the conversion ended without stopping at its question";
      return true;
    }
    for (const Plan& plan : plans) {
      if (row_ != plan.row) continue;
      stopAt_ = plan.stop;
      stopsWhileOpening_ = plan.openOnly;
      opening_ = true;
      OpenWithKeys(base_ / plan.file);
      opening_ = false;
      if (plan.openOnly) {
        ADD_FAILURE() << "the file opened without asking";
        return true;
      }
      EXPECT_NE(g_currentDocument, nullptr);
      EXPECT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_A, Qt::AltModifier); }, ID_ACTION_EXTRACT));
      ADD_FAILURE() << "the extraction ended without stopping at its question";
      return true;
    }
    return false;
  }

  // The rows of Ctrl+S: the user's file opened with Ctrl+O, a folder added, Ctrl+S. A save
  // that asks nothing is let run: base/saved once it is done, and the window waits on.
  bool SavesOverItselfUntilStopped() {
    const SaveOverItself* save = FindSaveOverItself(row_);
    if (save == nullptr) return false;
    const fs::path file = base_ / "out" / save->file;
    OpenWithKeys(file);
    EXPECT_NE(g_currentDocument, nullptr);
    if (g_currentDocument == nullptr) return true;
    // Added as Add Files and Folders adds it, which marks the document changed.
    EXPECT_NE(AddPathToDocument(g_currentDocument->rootFolder, U16((base_ / save->added).string())), nullptr);
    SetDocumentModified(kModifiedEntries);
    if (save->split) {
      // Action > Split Archive: a set read from its volumes is split already; 128K, a pause.
      poll_.stop();
      SetDialogResponder([](QDialog* dialog) {
        auto* split = qobject_cast<CSplitArchiveDlg*>(dialog);
        ASSERT_NE(split, nullptr);
        if (auto* volumes = FindCtrlAs<QCheckBox>(split, IDC_SPLIT_VOLUMES); !volumes->isChecked()) volumes->click();
        FindCtrlAs<QComboBox>(split, IDC_VOLUME_SIZE)->setEditText(QStringLiteral("128K"));
        if (auto* pause = FindCtrlAs<QCheckBox>(split, IDC_PAUSE_AFTER_VOLUME); !pause->isChecked()) pause->click();
        ASSERT_TRUE(ClickCtrl(split, 1));
      });
      EXPECT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_A, Qt::AltModifier); }, ID_SPLIT_ARCHIVE));
      SetDialogResponder({});
      poll_.start();
    }
    // Only a set (split, or read from volumes) asks where it goes: onto its own name again.
    SetFileDialogResponder([&](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      const QStringList filters = ToQtNameFilters(request.filters);
      int chosen = 0;
      for (int k = 0; k < filters.size() && chosen == 0; ++k) {
        if (filters[k].contains(QStringLiteral("*.daa"))) chosen = k + 1;
      }
      return FileDialogAnswer{U16((base_ / "out" / "set.daa").string()), chosen};
    });
    stopAt_ = save->stop;
    QApplication::setActiveWindow(frame.get());
    QTest::keyClick(frame.get(), Qt::Key_S, Qt::ControlModifier);
    SetFileDialogResponder({});
    if (save->stop != nullptr) {
      ADD_FAILURE() << "the save ended without stopping at its question";
      return true;
    }
    testsupport::WriteFileBytes(base_ / "saved", "saved");
    for (;;) QTest::qWait(1000);
  }

  std::string row_;
  fs::path base_;
  const char* stopAt_ = nullptr;
  bool opening_ = false;
  bool stopsWhileOpening_ = false;
  int nextAsked_ = 0;
  QTimer poll_;
  QPointer<QWidget> handled_;
};

// Makes the user's files in base/out (a first save answered through), copies them to
// base/before, and saves again over them up to the row's question, where it waits to be killed.
TEST_F(KillPointWindow, WaitsAtItsQuestion) {
  if (ExtractsUntilAsked() || SavesOverItselfUntilStopped()) return;
  const fs::path out = base_ / "out";
  const fs::path noise = base_ / "src" / "noise.bin";
  fs::create_directories(out);
  struct Plan {
    const char* row;
    const char* type;
    const char* name;
    bool zip;
    bool split;
    const char* stop;
    bool task = false;  // the save the signal stops is a step of a task file
  };
  const Plan plans[] = {
      {"daa-next-volume", "*.daa", "set.daa", false, true, "next"},
      {"kvf-next-volume", "*.kvf", "set.kvf", false, true, "next"},
      {"daa-overwrite", "*.daa", "set.daa", false, true, "overwrite"},
      {"zip-overwrite", "*.zip", "set.zip", true, false, "overwrite"},
      {"zip-password", "*.zip", "set.zip", true, false, "password"},
      {"iso-name-change", "*.iso", "u.iso", false, false, "name"},
      {"daa-volume-size", "*.daa", "set.daa", false, true, "next-first"},
      {"kvf-volume-size", "*.kvf", "set.kvf", false, true, "next-first"},
      {"task-overwrite", "*.zip", "set.zip", true, false, "overwrite", true},
      {"task-name-change", "*.iso", "u.iso", false, false, "name", true},
      {"task-save-sheet", "*.zip", "set.zip", true, false, "sheet", true},
      {"task-save-sheet-password", "*.zip", "set.zip", true, false, "set-password", true},
  };
  const Plan* plan = nullptr;
  for (const Plan& p : plans) {
    if (row_ == p.row) plan = &p;
  }
  ASSERT_NE(plan, nullptr) << row_;
  // The user's own files: a first save answered through.
  NewDocument(plan->zip, noise.parent_path());
  if (plan->split) SplitWithPause();
  SaveAs(out / plan->name, plan->type);
  ASSERT_FALSE(fs::is_empty(out));
  fs::copy(out, base_ / "before");
  // The save the signal stops.
  if (plan->task) {
    // SAVE_TO onto the user's file asks; UPDATE of an ISO with an odd name tells of the change.
    // SAVE_AS shows the Save Archive sheet first.
    const bool update = std::string(plan->stop) == "name";
    const bool sheet = std::string(plan->stop) == "sheet" || std::string(plan->stop) == "set-password";
    const char* step = update ? "-c UPDATE " : sheet ? "-c SAVE_AS " : "-c SAVE_TO ";
    const fs::path task = base_ / "steps";
    WriteTaskFile(task, {"-c NEW_SCD " + std::string(plan->name), "-c ADD " + (base_ / (update ? "odd" : "src2")).string(),
                         step + (out / plan->name).string()});
    ASSERT_EQ(LoadTaskFile(U16(task.string())), TaskFileRefusal::kNone);
    stopAt_ = plan->stop;
    RunTaskList(*frame);
    ADD_FAILURE() << "the task ended without stopping at its question";
    return;
  }
  if (std::string(plan->stop) == "password") {
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(U16((base_ / "secret.zip").string())), 1);
  } else if (std::string(plan->stop) == "name") {
    NewDocument(false, base_ / "odd");
  } else {
    NewDocument(plan->zip, base_ / "src2");
  }
  if (plan->split) SplitWithPause();
  stopAt_ = plan->stop;
  SaveAs(out / plan->name, plan->type);
  ADD_FAILURE() << "the save ended without stopping at its question";
}

// ---- the table ----

class KillPointTable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kRowVariable) != nullptr) GTEST_SKIP() << "the table does not run inside a row";
    for (const char* tool : {"7z", "zip"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    // A row ended by SIGQUIT dumps no core into the build folder.
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::string noise(600 * 1024, '\0');
    std::mt19937 random(64);
    for (char& c : noise) c = static_cast<char>(random());
    noise_ = noise;
  }

  // The row's folder: sources, an encrypted zip, the small archive of the later write; for a
  // user who has no settings folder yet, an empty home folder (see Environment).
  fs::path Prepare(const std::string& label) {
    const fs::path base = dir_.path() / label;
    for (const char* sub : {"src", "src2", "odd", "config", "run", "small"}) fs::create_directories(base / sub);
    if (freshUser_) fs::create_directories(base / "home");
    fs::permissions(base / "run", fs::perms::owner_all, fs::perm_options::replace);
    testsupport::WriteFileBytes(base / "src" / "noise.bin", noise_);
    testsupport::WriteFileBytes(base / "src2" / "noise.bin", noise_.substr(1000) + "other");
    testsupport::WriteFileBytes(base / "odd" / "x;y.txt", "odd name\n");
    testsupport::WriteFileBytes(base / "small" / "small.txt", "small\n");
    testsupport::WriteFileBytes(base / "small" / "mid.txt", "mid\n");
    for (const char* name : {"small", "mid"}) {
      EXPECT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec zip -q \"$1\" \"$2\"", (base / "small").string(),
                         (base / (std::string(name) + ".zip")).string(), std::string(name) + ".txt"})
                    .exitCode,
                0);
    }
    EXPECT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd -tzip -pPW \"$1\" noise.bin", (base / "src").string(),
                       (base / "secret.zip").string()})
                  .exitCode,
              0);
    return base;
  }

  // The window row's process, waiting at its question: its pid, or -1.
  pid_t StartWindowRow(const Row& row, const fs::path& base) {
    std::vector<std::string> env = Environment(base);
    env.push_back(std::string(kRowVariable) + "=" + row.name);
    env.push_back(std::string(kBaseVariable) + "=" + base.string());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return Start({"/proc/self/exe", "--gtest_filter=KillPointWindow.WaitsAtItsQuestion"}, env, base / "row.log",
                 nullptr);
  }

  // A set (DAA, KVF or XDI, by the extension of `set`) of `source` made by ztcmd in volumes of
  // 128K: the name of its first volume.
  static fs::path MakeSet(const fs::path& base, const fs::path& set, const fs::path& source) {
    const auto made = RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "create", "-o", set.string(), "-volsize", "128K",
                               "-add", source.string(), "/"},
                              Environment(base));
    EXPECT_EQ(made.exitCode, 0) << made.output << made.errors;
    return set.parent_path() / (set.stem().string() + ".part01" + set.extension().string());
  }

  // A zip of the row's noise, as zip makes it.
  static fs::path MakePlainZip(const fs::path& base) {
    const fs::path plain = base / "plain.zip";
    EXPECT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec zip -q \"$1\" noise.bin", (base / "src").string(), plain.string()})
                  .exitCode,
              0);
    return plain;
  }

  // The window rows that read: the user's files in base/out (kept in base/before) and the file
  // the row opens. The set's second volume is missing, as when it lies on another medium.
  static void PrepareReading(const std::string& row, const fs::path& base) {
    const fs::path out = base / "out";
    fs::create_directories(out);
    testsupport::WriteFileBytes(out / "keep.txt", "the user's\n");
    if (row == "window-extract-overwrite") {
      MakePlainZip(base);
      testsupport::WriteFileBytes(out / "noise.bin", "the user's own noise\n");
    } else if (row == "window-extract-password-7z") {
      EXPECT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd -pPW \"$1\" noise.bin", (base / "src").string(),
                         (base / "secret.7z").string()})
                    .exitCode,
                0);
    } else if (row == "window-extract-volume" || row == "window-convert-volume") {
      fs::create_directories(base / "vol");
      MakeSet(base, base / "vol" / "set.daa", base / "src");
      fs::remove(base / "vol" / "set.part02.daa");
    } else if (row == "window-open-volume") {
      fs::create_directories(base / "vol7");
      EXPECT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd -mx0 -v128k \"$1\" noise.bin", (base / "src").string(),
                         (base / "vol7" / "set.7z").string()})
                    .exitCode,
                0);
      fs::remove(base / "vol7" / "set.7z.002");
    } else if (row == "window-open-zip-volume") {
      fs::create_directories(base / "zvol");
      EXPECT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec zip -q -0 -s 128k \"$1\" noise.bin", (base / "src").string(),
                         (base / "zvol" / "set.zip").string()})
                    .exitCode,
                0);
      fs::remove(base / "zvol" / "set.z01");
    }
    fs::copy(out, base / "before");
  }

  // ztcmd writing into base/out, which holds the user's files, up to its question: the command
  // line of the row, after the user's files are made.
  std::vector<std::string> ConsoleRow(const std::string& row, const fs::path& base) {
    const fs::path out = base / "out";
    const std::string ztcmd = std::string(VB_BIN_DIR) + "/ztcmd";
    const fs::path plain = MakePlainZip(base);
    testsupport::WriteFileBytes(out / "keep.txt", "the user's\n");
    if (row == "extract-overwrite") {
      testsupport::WriteFileBytes(out / "noise.bin", "the user's own noise\n");
      return {ztcmd, "extract", plain.string(), "/", "-od", out.string()};
    }
    if (row == "extract-password") return {ztcmd, "extract", (base / "secret.zip").string(), "/", "-od", out.string()};
    if (row == "convert-overwrite") {
      testsupport::WriteFileBytes(out / "conv.7z", "the user's own archive\n");
      return {ztcmd, "convert", plain.string(), "-o", (out / "conv.7z").string()};
    }
    if (row == "convert-password") return {ztcmd, "convert", (base / "secret.zip").string(), "-o", (out / "conv.7z").string()};
    // The kind of set a row ends in ("convert-volume-kvf"); DAA when it names none.
    const std::string kind = row.size() > 4 && row[row.size() - 4] == '-' ? row.substr(row.size() - 3) : "daa";
    if (row.rfind("convert-volume", 0) == 0) {
      fs::create_directories(base / "vol");
      const fs::path first = MakeSet(base, base / "vol" / ("set." + kind), base / "src");
      fs::remove(base / "vol" / ("set.part02." + kind));
      return {ztcmd, "convert", first.string(), "-o", (out / "conv.iso").string()};
    }
    if (row == "create-overwrite") {
      testsupport::WriteFileBytes(out / "u.iso", "the user's own image\n");
      return {ztcmd, "create", "-o", (out / "u.iso").string(), "-add", (base / "src").string(), "/"};
    }
    EXPECT_EQ(row.rfind("create-set-overwrite", 0), 0u) << row;
    MakeSet(base, out / ("set." + kind), base / "src");
    return {ztcmd, "create", "-o", (out / ("set." + kind)).string(), "-volsize", "128K", "-add", (base / "src2").string(),
            "/"};
  }

  pid_t StartConsoleRow(const Row& row, const fs::path& base, int* input) {
    fs::create_directories(base / "out");
    const std::vector<std::string> argv = ConsoleRow(row.name, base);
    fs::copy(base / "out", base / "before");
    return Start(argv, Environment(base), base / "row.log", input);
  }

  // The real program, started as a user starts it, on a display of its own (with the X
  // libraries' own leaks and over-reads left out of the sanitizers' report).
  pid_t StartProgram(const fs::path& base, const std::vector<std::string>& arguments, const fs::path& workFolder) {
    static testsupport::VirtualDisplay display;
    const std::string failure = display.Start();
    if (!failure.empty()) {
      ADD_FAILURE() << failure;
      return -1;
    }
    if (!testsupport::ToolAvailable("xdotool")) {
      ADD_FAILURE() << "xdotool is missing (scripts/install-deps.sh installs it)";
      return -1;
    }
    display_ = display.Name();
    std::vector<std::string> env;
    for (const std::string& item : Environment(base)) {
      if (item.rfind("QT_QPA_PLATFORM=", 0) != 0 && item.rfind("ASAN_OPTIONS=", 0) != 0) env.push_back(item);
    }
    env.push_back("DISPLAY=" + display_);
    env.push_back("ASAN_OPTIONS=abort_on_error=1:detect_leaks=0");
    std::vector<std::string> argv = {std::string(VB_BIN_DIR) + "/velmorabinder"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Start(argv, env, base / "row.log", nullptr, workFolder);
  }

  // The real program's rows: the user's files made in base/out (kept in base/before), the
  // program started and brought to the row's question by keys; base/at-question once it is up.
  pid_t StartProgramRow(const Row& row, const fs::path& base) {
    const fs::path out = base / "out";
    fs::create_directories(out);
    const std::string name = row.name;
    pid_t pid = -1;
    // The kind of image a row saves: "daa" of "program-daa-next-volume".
    const std::string kind = name.substr(8, name.find('-', 8) - 8);
    if (name == "program-xdi-overwrite") {
      const auto made = RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "create", "-o", (out / "o9.xdi").string(), "-add",
                                 (base / "src").string(), "/"},
                                Environment(base));
      EXPECT_EQ(made.exitCode, 0) << made.output << made.errors;
      fs::copy(out, base / "before");
      WriteTaskFile(base / "steps", {"-c NEW_SCD o9.xdi", "-c ADD " + (base / "src2").string()});
      pid = StartProgram(base, {"-pf", (base / "steps").string()}, out);
      if (pid <= 0) return pid;
      const KeyboardUser user(display_);
      // File > Save As onto the name offered, the user's image: "already exists".
      const bool asked = user.Choose("Velmorabinder - o9\\.xdi\\*", "alt+f", {"a"}, "Save As") &&
                         user.Press("Save As", {"Return"}) && !user.Await("Velmorabinder").empty();
      if (asked) testsupport::WriteFileBytes(base / "at-question", "overwrite");
      return pid;
    }
    if (name == "program-zip-overwrite" || name == "program-7z-overwrite") {
      // The user's archive, and another of the user's beside it, which the program opens and
      // saves over the first.
      const std::string archive = "o9." + kind;
      const std::string type = kind == "zip" ? "-tzip" : "-t7z";
      for (const auto& [file, password] : {std::pair{archive, "-mx0"}, std::pair{"other." + kind, "-mx1"}}) {
        EXPECT_EQ(RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd \"$1\" $2 \"$3\" noise.bin", (base / "src").string(),
                           type, password, (out / file).string()})
                      .exitCode,
                  0);
      }
      fs::copy(out, base / "before");
      pid = StartProgram(base, {(out / ("other." + kind)).string()}, out);
      if (pid <= 0) return pid;
      const KeyboardUser user(display_);
      // File > Save As, the user's archive's name typed: "already exists".
      const bool asked = user.Choose("Velmorabinder - .*other\\." + kind, "alt+f", {"a"}, "Save As") &&
                         user.Press("Save As", {"ctrl+a"}) && user.Type("Save As", archive) &&
                         user.Press("Save As", {"Return"}) && !user.Await("Velmorabinder").empty();
      if (asked) testsupport::WriteFileBytes(base / "at-question", "overwrite");
      return pid;
    }
    if (name.size() > 12 && name.substr(name.size() - 12) == "-next-volume") {
      MakeSet(base, out / ("o9." + kind), base / "src");
      fs::copy(out, base / "before");
      // A new image holding other files, as a task file of the file-manager menu starts one.
      WriteTaskFile(base / "steps", {"-c NEW_SCD o9." + kind, "-c ADD " + (base / "src2").string()});
      pid = StartProgram(base, {"-pf", (base / "steps").string()}, out);
      if (pid <= 0) return pid;
      const KeyboardUser user(display_);
      const std::string main = "Velmorabinder - o9\\." + kind + "\\*";
      // Action > Split Archive: split, pause after each volume, 128K; then File > Save As onto the
      // name offered, the user's set, and Yes to "already exists".
      const bool asked = user.Choose(main, "alt+a", {"Up", "Up", "Return"}, "Split Archive") &&
                         user.Press("Split Archive", {"space", "Tab", "space", "Tab", "ctrl+a"}) &&
                         user.Type("Split Archive", "128K") && user.Press("Split Archive", {"Return"}) &&
                         user.Choose(main, "alt+f", {"a"}, "Save As") && user.Press("Save As", {"Return"}) &&
                         user.Press("Velmorabinder", {"alt+y"}) && !user.Await("Next Volume").empty();
      if (asked) testsupport::WriteFileBytes(base / "at-question", "next");
      return pid;
    }
    EXPECT_EQ(name, "program-extract-overwrite");
    const fs::path plain = MakePlainZip(base);
    testsupport::WriteFileBytes(out / "keep.txt", "the user's\n");
    testsupport::WriteFileBytes(out / "noise.bin", "the user's own noise\n");
    fs::copy(out, base / "before");
    pid = StartProgram(base, {plain.string()}, base);
    if (pid <= 0) return pid;
    const KeyboardUser user(display_);
    // Action > Extract, the folder typed, OK; the program asks before it replaces noise.bin.
    const bool asked = user.Choose("Velmorabinder - .*plain\\.zip", "alt+a", {"x"}, "Extract") &&
                       user.Type("Extract", out.string()) && user.Press("Extract", {"Return"}) &&
                       !user.Await("Velmorabinder").empty();
    if (asked) testsupport::WriteFileBytes(base / "at-question", "overwrite");
    return pid;
  }

  // Runs the row to its question, sends the signal, then starts the window anew and writes into
  // the folder again; checks what the user is left with.
  void RunRow(const Row& row, const Ending& ending) {
    const SaveOverItself* save = FindSaveOverItself(row.name);
    if (save != nullptr && save->stop == nullptr) return RunMidWriteRow(row, *save, ending);
    const std::string label = std::string(row.name) + "-" + ending.Label();
    SCOPED_TRACE(label);
    const fs::path base = Prepare(label);
    if (std::string(row.name).rfind("window-", 0) == 0) PrepareReading(row.name, base);
    if (save != nullptr) PrepareSaving(*save, base);
    int input = -1;
    const pid_t pid = row.program ? StartProgramRow(row, base)
                      : row.window  ? StartWindowRow(row, base)
                                    : StartConsoleRow(row, base, &input);
    ASSERT_GT(pid, 0);
    const auto log = [&] { return testsupport::ReadFileBytes(base / "row.log"); };
    const bool asked = WaitFor(
        [&] {
          if (row.window) return fs::exists(base / "at-question");
          // A question on the console ends with its answers, or asks for a line.
          const std::string text = log();
          for (const char* asks : {"(y/n)", "(Ok/Cancel)", "NoAll/Cancel):", "assword", "Volume path:"}) {
            if (text.find(asks) != std::string::npos) return true;
          }
          return false;
        },
        120);
    int status = 0;
    if (!asked) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the question never came up: " << log();
    }
    // The question is up and stays up; the writer waits behind it (or is stopped there). Another
    // start of the window and another write into the folder meanwhile leave the waiting writer's
    // files alone: its hidden ones, and the user's files it moved aside.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::set<std::string> hiddenWhileWaiting = Hidden(base / "out");
    if (ending.stoppedFirst) {
      ::kill(pid, SIGSTOP);
      ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
      ASSERT_TRUE(WIFSTOPPED(status)) << log();
    }
    // The disk a failed save filled stays full while its message is up: no other write fits.
    const bool diskFull = save != nullptr && save->stop == std::string("full");
    if (!diskFull) StartAnewAndWrite(base, "mid.zip");
    EXPECT_EQ(Hidden(base / "out"), hiddenWhileWaiting) << "another program's sweep took a waiting writer's file";
    ::kill(pid, ending.first);
    // At once: it comes while the first one's handlers run.
    if (ending.second != 0) ::kill(pid, ending.second);
    if (ending.stoppedFirst) ::kill(pid, SIGCONT);
    ::waitpid(pid, &status, 0);
    if (input >= 0) ::close(input);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << log();
    if (save != nullptr) ExpectSaidWhy(*save, testsupport::ReadFileBytes(base / "message"));

    const std::map<std::string, std::string> before = FilesIn(base / "before");
    ASSERT_FALSE(before.empty());
    const fs::path out = base / "out";
    std::map<std::string, std::string> expected = before;
    if (!diskFull) expected["mid.txt"] = "mid\n";
    if (ending.Caught()) {
      // A signal the program catches settles everything at once.
      EXPECT_TRUE(FilesIn(out) == expected) << Listing(out);
    }
    StartAnewAndWrite(base, "small.zip");
    expected["small.txt"] = "small\n";
    // The start's sweep runs beside it and may still be at work on the folder a moment later.
    EXPECT_TRUE(WaitFor([&] { return FilesIn(out) == expected; }, 10)) << Listing(out);
  }

  // A Ctrl+S row let run: killed once the hidden output has reached a random size (or after the
  // save, when it won the race). The user's file is then as it was, or the new one stands whole.
  void RunMidWriteRow(const Row& row, const SaveOverItself& save, const Ending& ending) {
    const std::string label = std::string(row.name) + "-" + ending.Label();
    std::random_device seedSource;
    const unsigned seed = seedSource();
    SCOPED_TRACE(label + ", seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    const fs::path base = Prepare(label);
    PrepareSaving(save, base);
    const fs::path out = base / "out";
    const uint64_t stopAt = 1 + random() % (kBigBytes / 2);
    const pid_t pid = StartWindowRow(row, base);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false;
    // Polled often and by size alone: the whole write takes a moment.
    bool reached = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!reached && !ended && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (::waitpid(pid, &status, WNOHANG) == pid) ended = true;
      reached = fs::exists(base / "saved");
      std::error_code unknown;
      for (const auto& item : fs::directory_iterator(out, unknown)) {
        const std::string name = item.path().filename().string();
        if (name.rfind(".vbx", 0) == 0 && item.file_size(unknown) >= stopAt && !unknown) reached = true;
      }
    }
    if (!ended) {
      ::kill(pid, ending.first);
      if (ending.second != 0) ::kill(pid, ending.second);
      ::waitpid(pid, &status, 0);
    }
    const std::string log = testsupport::ReadFileBytes(base / "row.log");
    ASSERT_TRUE(reached && !ended) << "the window ended before the signal: " << log;
    if (ending.Caught()) {
      EXPECT_TRUE(Hidden(out).empty()) << Listing(out);
    }
    StartAnewAndWrite(base, "small.zip");
    std::map<std::string, std::string> expected = FilesIn(base / "before");
    expected["small.txt"] = "small\n";
    const std::string now = testsupport::ReadFileBytes(out / save.file);
    if (now != expected[save.file]) {
      // The write won: the new file stands whole under the name.
      std::string why;
      EXPECT_TRUE(HoldsWhole(out / save.file, save, base, &why)) << "stopped at " << stopAt << " bytes: " << why;
      expected[save.file] = now;
    }
    EXPECT_TRUE(WaitFor([&] { return FilesIn(out) == expected; }, 10))
        << "stopped at " << stopAt << " bytes; " << Listing(out) << log;
    fs::remove_all(base);
  }

  // The message a refused or failed save showed says why.
  static void ExpectSaidWhy(const SaveOverItself& save, const std::string& message) {
    if (save.stop == std::string("refused")) {
      EXPECT_NE(message.find("multi-volume"), std::string::npos) << message;
      EXPECT_NE(message.find("different file name"), std::string::npos) << message;
    } else if (save.stop == std::string("full")) {
      EXPECT_NE(message.find(save.file), std::string::npos) << message;
      EXPECT_NE(message.find("space"), std::string::npos) << message;
    }
  }

  // The Ctrl+S rows: the user's file in base/out (kept in base/before), made by the outside tool
  // of its kind (by ztcmd for the kinds only this program writes); the large folder the rows let
  // run add, so that the write takes a while.
  void PrepareSaving(const SaveOverItself& save, const fs::path& base) {
    const fs::path out = base / "out";
    fs::create_directories(out);
    testsupport::WriteFileBytes(out / "keep.txt", "the user's\n");
    if (save.added == std::string("big")) {
      fs::create_directories(base / "big");
      std::string big;
      while (big.size() < kBigBytes) big += noise_;
      big.resize(kBigBytes);
      // Each copy of the noise made a little different, so that no packer finds it repeated.
      for (size_t at = 0; at < big.size(); at += 4096) big[at] = static_cast<char>(at >> 12);
      testsupport::WriteFileBytes(base / "big" / "big.bin", big);
    }
    const fs::path file = out / save.file;
    const std::string extension = file.extension().string();
    const std::string src = (base / "src").string();
    std::vector<std::vector<std::string>> steps;
    if (extension == ".iso") {
      steps = {{"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", file.string(), src}};
    } else if (extension == ".zip" || extension == ".7z") {
      steps = {{"sh", "-c", "cd \"$0\" && exec 7z a -bd \"$1\" $2 \"$3\" noise.bin", src,
                extension == ".zip" ? "-tzip" : "-t7z", save.encrypted ? "-pPW" : "", file.string()}};
    } else if (extension == ".img") {
      steps = {{"mkfs.fat", "-C", "-n", "USERFAT", file.string(), "32768"},
               {"mcopy", "-i", file.string(), (base / "src" / "noise.bin").string(), "::/noise.bin"}};
    } else if (extension == ".daa") {
      MakeSet(base, out / "set.daa", base / "src");
    } else {
      steps = {{std::string(VB_BIN_DIR) + "/ztcmd", "create", "-o", file.string(), "-add", src, "/"}};
    }
    for (const std::vector<std::string>& step : steps) {
      const auto made = RunTool(step, Environment(base));
      EXPECT_EQ(made.exitCode, 0) << step.front() << ": " << made.output << made.errors;
    }
    fs::copy(out, base / "before");
  }

  // Whether `file` is whole and holds what the save added: tested and listed by 7z where it
  // reads the kind, else extracted by ztcmd.
  static bool HoldsWhole(const fs::path& file, const SaveOverItself& save, const fs::path& base, std::string* why) {
    const std::string extension = file.extension().string();
    if (extension != ".kvf" && extension != ".xdi") {
      const auto tested = RunTool({"7z", "t", file.string()});
      const auto listed = RunTool({"7z", "l", file.string()});
      *why = tested.output + listed.output;
      return tested.exitCode == 0 && listed.output.find(save.added) != std::string::npos;
    }
    const fs::path check = base / "check";
    const auto extracted =
        RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "extract", file.string(), "/", "-od", check.string()}, Environment(base));
    *why = extracted.output + extracted.errors;
    std::error_code unknown;
    return extracted.exitCode == 0 && fs::file_size(check / "big" / "big.bin", unknown) == kBigBytes;
  }

  static constexpr uint64_t kBigBytes = 16 << 20;  // the large file a Ctrl+S row lets run adds
  bool freshUser_ = false;  // rows run as a user who has no settings folder yet
  testsupport::TempDir dir_;
  std::string noise_;
  std::string display_;  // the X server of the real program's rows
};

TEST_F(KillPointTable, EveryFileTheUserHadSurvivesASignalAtAQuestion) {
  // "all", or the start of the rows' labels ("window-extract", "daa-next-volume-TERM").
  const char* chosen = std::getenv("VB_KILL_POINTS");
  const std::string rows = chosen != nullptr ? chosen : "";
  // By default: the rows a volume set replaces the user's set in (one of them in the real
  // program, one stopped before its signal), one of a task, one of the console with SIGKILL
  // during SIGTERM, an extraction in the window with a second signal during the first, and a
  // zip save of the real program. (A Ctrl+S runs by default in the full-disk table.)
  const std::set<std::string> few = {"daa-next-volume-TERM",         "daa-next-volume-KILL",
                                     "kvf-next-volume-HUP",          "extract-overwrite-INT",
                                     "task-name-change-TERM",        "create-set-overwrite-HUP",
                                     "window-extract-volume-TERM+INT", "program-daa-next-volume-TERM",
                                     "daa-next-volume-STOP+KILL",    "extract-overwrite-TERM+KILL",
                                     "program-zip-overwrite-TERM"};
  for (const Row& row : kRows) {
    std::vector<Ending> endings(std::begin(kEndings), std::end(kEndings));
    for (const char* rare : kRareEndingRows) {
      if (std::string(row.name) == rare) endings.insert(endings.end(), std::begin(kRareEndings), std::end(kRareEndings));
    }
    for (const Ending& ending : endings) {
      const std::string label = std::string(row.name) + "-" + ending.Label();
      const bool run = rows.empty() ? few.count(label) != 0 : rows == "all" || label.rfind(rows, 0) == 0;
      if (run) RunRow(row, ending);
    }
  }
}

using testsupport::SmallDisk;

// Ctrl+S over the user's own file, on a disk the save fills: the save fails with its message,
// the signal comes while the message is up, and the user's file is as it was. Without the right
// to mount a small file system (as in most CI containers) the row is skipped.
TEST_F(KillPointTable, ASaveThatFillsTheDiskKeepsTheUserSFileThroughASignalAtItsMessage) {
  const char* chosen = std::getenv("VB_KILL_POINTS");
  const std::string rows = chosen != nullptr ? chosen : "";
  for (const Row& row : kDiskFullRows) {
    for (const Ending& ending : kEndings) {
      const std::string label = std::string(row.name) + "-" + ending.Label();
      const bool run = rows.empty() ? label == "disk-full-zip-TERM" : rows == "all" || label.rfind(rows, 0) == 0;
      if (!run) continue;
      const SmallDisk disk(dir_.path() / label / "out", 2 << 20);
      if (!disk.Failure().empty()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.Failure();
      RunRow(row, ending);
    }
  }
}

// The size of a whole ISO image as its primary volume descriptor gives it: the volume space size
// (both-endian, little-endian half first) in 2048-byte blocks; 0 when the file holds none.
uint64_t IsoSizeByDescriptor(const fs::path& image) {
  std::ifstream file(image, std::ios::binary);
  unsigned char descriptor[2048] = {};
  if (!file.seekg(16 * 2048) || !file.read(reinterpret_cast<char*>(descriptor), sizeof descriptor)) return 0;
  if (descriptor[0] != 1 || std::string(reinterpret_cast<char*>(descriptor) + 1, 5) != "CD001") return 0;
  const uint32_t blocks = descriptor[80] | descriptor[81] << 8 | descriptor[82] << 16 | uint32_t{descriptor[83]} << 24;
  return uint64_t{blocks} * 2048;
}

// A large output stopped mid-write, not at a question: ztcmd converting an image of a big sparse
// file into an ISO image over the user's own is killed once its hidden output has reached a
// random size.
// The user's image is then there as it was, or (when the write won the race) the new one stands
// whole; nothing hidden stays after the next start and write. By default one 16 MB run; all
// rows: 200 MB, once per signal.
TEST_F(KillPointTable, ALargeOutputStoppedMidWriteLeavesTheUserSImageOrAWholeNewOne) {
  const char* chosen = std::getenv("VB_KILL_POINTS");
  const std::string rows = chosen != nullptr ? chosen : "";
  const bool all = rows == "all" || rows.rfind("mid-write", 0) == 0;
  if (!rows.empty() && !all) GTEST_SKIP() << "not among the rows chosen";
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  const uint64_t bigBytes = (all ? 200ull : 16ull) << 20;
  std::random_device seedSource;
  const unsigned seed = seedSource();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const fs::path source = dir_.path() / "big";
  fs::create_directories(source);
  testsupport::WriteFileBytes(source / "sparse.bin", "");
  fs::resize_file(source / "sparse.bin", bigBytes);
  // The source is a DAA image of it (an ISO is not converted into an ISO), tiny on disk; the
  // output is the whole ISO image again. Without Rock Ridge, whose names the conversion would
  // ask about.
  const fs::path iso = dir_.path() / "big.iso";
  const auto made = RunTool({"xorriso", "-as", "mkisofs", "-quiet", "--norock", "-o", iso.string(), source.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const fs::path image = dir_.path() / "big.daa";
  const auto packed = RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "convert", iso.string(), "-o", image.string()},
                              Environment(Prepare("mid-write-source")));
  ASSERT_EQ(packed.exitCode, 0) << packed.output << packed.errors;
  fs::remove(iso);
  std::vector<Ending> endings(std::begin(kEndings), std::end(kEndings));
  if (!all) endings = {Ending{SIGTERM}};
  for (const Ending& ending : endings) {
    const std::string label = "mid-write-" + ending.Label();
    SCOPED_TRACE(label);
    const fs::path base = Prepare(label);
    const fs::path out = base / "out";
    fs::create_directories(out);
    testsupport::WriteFileBytes(out / "conv.iso", "the user's own image\n");
    testsupport::WriteFileBytes(out / "keep.txt", "the user's\n");
    const std::map<std::string, std::string> before = FilesIn(out);
    const uint64_t stopAt = 1 + random() % (bigBytes * 3 / 4);
    int input = -1;
    const pid_t pid = Start({std::string(VB_BIN_DIR) + "/ztcmd", "convert", image.string(), "-o", (out / "conv.iso").string()},
                            Environment(base), base / "row.log", &input);
    ASSERT_GT(pid, 0);
    // Ok to replacing the user's image.
    ASSERT_EQ(::write(input, "ok\n", 3), 3);
    int status = 0;
    bool ended = false;
    // The hidden output grows; at the chosen byte count the signal comes.
    const bool reached = WaitFor(
        [&] {
          if (::waitpid(pid, &status, WNOHANG) == pid) return ended = true;
          for (const std::string& name : Hidden(out)) {
            std::error_code unknown;
            const auto size = fs::file_size(out / name, unknown);
            if (!unknown && size >= stopAt) return true;
          }
          return false;
        },
        300);
    ASSERT_TRUE(reached) << testsupport::ReadFileBytes(base / "row.log");
    if (!ended) {
      ::kill(pid, ending.first);
      ::waitpid(pid, &status, 0);
    }
    ::close(input);
    const bool completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ending.Caught() || completed) {
      EXPECT_TRUE(Hidden(out).empty()) << Listing(out);
    }
    StartAnewAndWrite(base, "small.zip");
    std::map<std::string, std::string> expected = before;
    expected["small.txt"] = "small\n";
    if (completed) {
      // The write won: the new image stands whole under the name, and the old one is gone.
      EXPECT_EQ(IsoSizeByDescriptor(out / "conv.iso"), fs::file_size(out / "conv.iso"));
      fs::remove(out / "conv.iso");
      expected.erase("conv.iso");
    }
    EXPECT_TRUE(WaitFor([&] { return FilesIn(out) == expected; }, 10))
        << "stopped at " << stopAt << " bytes; " << Listing(out) << testsupport::ReadFileBytes(base / "row.log");
    fs::remove_all(base);
  }
}

// Whether `folder` is a folder only its owner may enter, as the settings folder is made.
bool IsPrivateFolder(const fs::path& folder) {
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & 077) == 0;
}

// Whether a process of `group` still runs (a zombie has let go of its files and locks). The
// program ztcmd started outlives ztcmd by the time its teardown takes, and its record stays
// locked, so taken for a live writer's, until it is gone.
bool GroupRuns(pid_t group) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    const std::string stat = testsupport::ReadFileBytes(entry.path() / "stat");
    // "pid (command) state ppid pgrp ...": the command may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    pid_t processGroup = 0;
    if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z') return true;
  }
  return false;
}

// A user who has only ever used ztcmd has no settings folder yet (HOME alone, or an
// XDG_CONFIG_HOME not made yet): the first write makes it with its parents, and the folder of
// records in it, only the user may enter them. A conversion over the user's image, killed with
// its whole process group (ztcmd and the program at once, as a closed session kills them) once
// its hidden output is being written, leaves that file only until the next ztcmd write into the
// folder: its sweep removes it, and the user's image is as it was.
TEST_F(KillPointTable, AConsoleOnlyUserSKilledConversionIsSweptByTheNextWrite) {
  const char* chosen = std::getenv("VB_KILL_POINTS");
  if (chosen != nullptr && std::string(chosen) != "all" && std::string("console-only").rfind(chosen, 0) != 0) {
    GTEST_SKIP() << "not among the rows chosen";
  }
  if (!testsupport::ToolAvailable("xorriso")) GTEST_SKIP() << "xorriso missing";
  const std::string ztcmd = std::string(VB_BIN_DIR) + "/ztcmd";
  const fs::path source = dir_.path() / "console-only-source";
  fs::create_directories(source);
  testsupport::WriteFileBytes(source / "sparse.bin", "");
  fs::resize_file(source / "sparse.bin", 64 << 20);
  const fs::path iso = dir_.path() / "console-only.iso";
  // Without Rock Ridge: the DAA image is built from the files, which would ask about its names.
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "--norock", "-o", iso.string(), source.string()}).exitCode, 0);
  const fs::path image = dir_.path() / "console-only.daa";
  const auto packed = RunTool({ztcmd, "convert", iso.string(), "-o", image.string()}, Environment(Prepare("console-only-make")));
  ASSERT_EQ(packed.exitCode, 0) << packed.output << packed.errors;

  for (const bool xdg : {false, true}) {
    const std::string label = std::string("console-only-") + (xdg ? "xdg" : "home");
    SCOPED_TRACE(label);
    const fs::path base = Prepare(label);
    fs::create_directories(base / "home");  // empty: no .config in it
    std::vector<std::string> env = Environment(base);
    fs::path settings = base / "home" / ".config" / "velmorabinder";
    if (xdg) {
      env.push_back("XDG_CONFIG_HOME=" + (base / "xdg" / "config").string());
      settings = base / "xdg" / "config" / "velmorabinder";
    }
    const fs::path out = base / "out";
    fs::create_directories(out);
    testsupport::WriteFileBytes(out / "conv.iso", "the user's own image\n");
    testsupport::WriteFileBytes(out / "keep.txt", "the user's\n");
    const std::map<std::string, std::string> before = FilesIn(out);
    // The group is killed as soon as the hidden output is there. On a busy machine the test may
    // lose the processor between seeing it and the signal, and the conversion may end meanwhile:
    // then the user's image is put back, the settings folder goes, and the row runs again.
    bool leftBehind = false;
    for (int attempt = 0; attempt < 5 && !leftBehind; ++attempt) {
      fs::remove_all(xdg ? base / "xdg" : base / "home" / ".config");
      testsupport::WriteFileBytes(out / "conv.iso", "the user's own image\n");
      int input = -1;
      const pid_t group = Start({ztcmd, "convert", image.string(), "-o", (out / "conv.iso").string()}, env,
                                base / "row.log", &input, {}, true);
      ASSERT_GT(group, 0);
      ASSERT_EQ(::write(input, "ok\n", 3), 3);
      int status = 0;
      bool ended = false;
      bool writing = false;
      // Polled often: the signal comes as soon as the hidden output is there.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!writing && !ended && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ended = ::waitpid(group, &status, WNOHANG) == group;
        writing = !Hidden(out).empty();
      }
      ASSERT_TRUE(writing && !ended) << testsupport::ReadFileBytes(base / "row.log");
      ::kill(-group, SIGKILL);
      ::waitpid(group, &status, 0);
      ::close(input);
      ASSERT_TRUE(WaitFor([&] { return !GroupRuns(group); }, 30)) << "the killed group still runs";
      leftBehind = !Hidden(out).empty();
      if (!leftBehind) {
        // Only a finished conversion leaves nothing: a whole new image under the name.
        ASSERT_NE(testsupport::ReadFileBytes(out / "conv.iso"), "the user's own image\n") << Listing(out);
      }
    }
    ASSERT_TRUE(leftBehind) << "every conversion ended before the signal: " << Listing(out);
    EXPECT_TRUE(IsPrivateFolder(settings)) << settings;
    EXPECT_TRUE(IsPrivateFolder(settings / "pending")) << settings;

    const auto write = RunTool({ztcmd, "extract", (base / "small.zip").string(), "/", "-od", out.string()}, env);
    EXPECT_EQ(write.exitCode, 0) << write.output << write.errors;
    std::map<std::string, std::string> expected = before;
    expected["small.txt"] = "small\n";
    EXPECT_EQ(FilesIn(out), expected) << Listing(out);
    fs::remove_all(base);
  }
  // The same user saves a DAA set over an older one in the real program, which pauses at Next
  // Volume with the user's first volume set aside, and is killed there: the next start and write
  // put the user's set back.
  freshUser_ = true;
  for (const Row& row : kRows) {
    if (std::string(row.name) == "program-daa-next-volume") RunRow(row, Ending{SIGKILL});
  }
}

}  // namespace
