// An archive opened from volumes that 7z cut (name.zip.001, name.7z.001 ...), changed in the
// window and saved with Ctrl+S: the save dialog offers the archive's own kind under the set's
// name, and what is written is that kind, in volumes of the set's size and with its password,
// as 7z tests it and unzip reads the joined volumes. The set's own name is refused (it is being
// read), and so is a type that has no volumes; neither writes a file; another set of the name
// chosen is replaced whole, and only after a question. The title and Save
// follow the save. A document opened from a self-extracting file and saved as a zip archive is
// a zip archive under the name chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "core/add_files.h"
#include "core/document_edit.h"
#include "core/errors.h"
#include "core/settings.h"
#include "operations/save_document.h"
#include "support/scoped_env.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/skin_dialog.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "window_test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::RunTool;
using windowtest::U16;
using windowtest::U8;

constexpr uint64_t kVolume = 40960;

class SplitArchiveSaveTest : public windowtest::WindowUserTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"7z", "unzip", "cat", "sh"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    WindowUserTest::SetUp();
    SetDialogResponder([](QDialog* shown) {
      if (auto* enter = qobject_cast<CEnterPasswordDlg*>(shown)) {
        QTest::keyClicks(FindCtrl(enter, IDC_PASSWORD_EDIT), QStringLiteral("PW"));
        if (!ClickCtrl(enter, 1)) enter->reject();
      }
    });
    // Files that do not compress, so that the archive takes several volumes.
    source = dir.path() / "src";
    fs::create_directories(source / "sub");
    std::mt19937 random(57);
    for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{
             {"one.bin", 50000}, {"two.bin", 30000}, {"sub/three.bin", 45000}}) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      testsupport::WriteFileBytes(source / name, bytes);
    }
  }
  void TearDown() override {
    SetFileDialogResponder({});
    SetDialogResponder({});
    WindowUserTest::TearDown();
  }

  // 7z run in the source folder with the volume size of the test.
  void MakeSet(const std::vector<std::string>& switches, const fs::path& archive) {
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", source.string(), "7z", "a", "-bd",
                                     "-v" + std::to_string(kVolume) + "b"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back(archive.string());
    for (const char* item : {"one.bin", "two.bin", "sub"}) argv.push_back(item);
    const auto made = RunTool(argv);
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    ASSERT_TRUE(fs::exists(archive.string() + ".002"));
  }

  // The set changed by the user: two.bin deleted with the Delete key (the question answered Yes).
  void OpenAndDeleteTwo(const fs::path& firstVolume) {
    OpenAndShow(firstVolume);
    ClickRow(u"two.bin");
    ListKey(Qt::Key_Delete);
    ASSERT_EQ(RowNamed(u"two.bin"), -1);
    ASSERT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
  }

  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir.path())) {
      if (item.is_regular_file()) names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Label(int filterIndex) const {
    const QStringList filters = ToQtNameFilters(requests.back().filters);
    return filterIndex >= 1 && filterIndex <= filters.size() ? filters[filterIndex - 1].toStdString() : "?";
  }
  bool SaveEnabled() const {
    frame->UpdateCommandStates();
    return ButtonEnabled(frame->MainToolBar(), ID_FILE_SAVE);
  }

  fs::path source;
  std::vector<FileDialogRequest> requests;
};

TEST_F(SplitArchiveSaveTest, CtrlSWritesTheSameKindOfSetThatSevenZipTestsAndUnzipReads) {
  struct Case {
    const char* set;
    std::vector<std::string> switches;
    const char* offered;  // the name the dialog suggests
    const char* pattern;  // of the filter it shows
    const char* type;     // as 7z names it
    const char* password;
  };
  const std::vector<Case> cases = {
      {"v1.zip", {"-tzip"}, "v1.zip", "*.zip", "zip", nullptr},
      {"v1.7z", {"-t7z", "-pPW", "-mhe=on"}, "v1.7z", "*.7z", "7z", "PW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    const fs::path set = dir.path() / c.set;
    MakeSet(c.switches, set);
    OpenAndDeleteTwo(set.string() + ".001");
    requests.clear();
    const std::string name = std::string("saved.") + (std::string(c.type) == "zip" ? "zip" : "7z");
    // The user keeps the type the dialog shows and types another name.
    SetFileDialogResponder([this, name](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      requests.push_back(request);
      return FileDialogAnswer{U16((dir.path() / name).string()), request.filterIndex};
    });
    boxes.clear();
    ListKey(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(U8(requests[0].initialName), c.offered);
    EXPECT_NE(Label(requests[0].filterIndex).find(c.pattern), std::string::npos) << Label(requests[0].filterIndex);
    EXPECT_TRUE(boxes.empty()) << U8(boxes.front());

    // Volumes of the set's size under the chosen name, nothing of another kind beside them.
    const std::string first = (dir.path() / name).string() + ".001";
    ASSERT_TRUE(fs::exists(first));
    EXPECT_FALSE(fs::exists(dir.path() / name));
    for (const std::string& file : FilesInDir()) {
      EXPECT_EQ(file.find(".kvf"), std::string::npos) << file;
      EXPECT_EQ(file.find(".iso"), std::string::npos) << file;
    }
    std::vector<std::string> volumes;
    for (int k = 1; fs::exists(dir.path() / (name + "." + (k < 10 ? "00" : "0") + std::to_string(k))); ++k) {
      volumes.push_back((dir.path() / (name + "." + (k < 10 ? "00" : "0") + std::to_string(k))).string());
    }
    ASSERT_GE(volumes.size(), 2u);
    for (size_t k = 0; k + 1 < volumes.size(); ++k) EXPECT_EQ(fs::file_size(volumes[k]), kVolume) << volumes[k];
    auto sevenZip = [&](std::vector<std::string> argv) {
      if (c.password != nullptr) argv.insert(argv.begin() + 2, std::string("-p") + c.password);
      return RunTool(argv);
    };
    const auto tested = sevenZip({"7z", "t", first});
    EXPECT_EQ(tested.exitCode, 0) << tested.output << tested.errors;
    const auto listed = sevenZip({"7z", "l", "-slt", first});
    EXPECT_NE(listed.output.find(std::string("Type = ") + c.type), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Path = one.bin"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Path = sub/three.bin"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("two.bin"), std::string::npos) << listed.output;
    if (c.password != nullptr) {
      EXPECT_NE(RunTool({"7z", "t", "-pWRONG", first}).exitCode, 0) << "the set keeps its password";
    } else {
      // The volumes joined are one zip archive as unzip reads it.
      const fs::path joined = dir.path() / "joined.zip";
      std::string cat = "cat";
      for (const std::string& volume : volumes) cat += " '" + volume + "'";
      ASSERT_EQ(RunTool({"sh", "-c", cat + " > '" + joined.string() + "'"}).exitCode, 0);
      EXPECT_EQ(RunTool({"unzip", "-tq", joined.string()}).exitCode, 0);
      EXPECT_EQ(RunTool({"unzip", "-p", joined.string(), "sub/three.bin"}).output,
                testsupport::ReadFileBytes(source / "sub" / "three.bin"));
      fs::remove(joined);
    }
    // The window shows the set written, unchanged, with nothing left to save.
    EXPECT_EQ(U8(g_currentDocument->imagePath), first);
    EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*'))) << frame->windowTitle().toStdString();
    EXPECT_FALSE(SaveEnabled());
    EXPECT_EQ(g_currentDocument->saveOptions.splitIntoVolumes, 1);
    EXPECT_EQ(g_currentDocument->saveOptions.volumeSize, kVolume);
  }
}

// What cannot be written as chosen is refused before anything is written: the set's own name
// (the set is being read while the new one is written) and a type without volumes of its own.
TEST_F(SplitArchiveSaveTest, TheSetsOwnNameAndATypeWithoutVolumesAreRefused) {
  const fs::path set = dir.path() / "v1.zip";
  MakeSet({"-tzip"}, set);
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& file : FilesInDir()) before.emplace_back(file, testsupport::ReadFileBytes(dir.path() / file));
  struct Case {
    const char* what;
    const char* typed;
    const char* pattern;  // the filter the user picks
    const char* message;  // the start of the message
  };
  const std::vector<Case> cases = {
      {"the set's own name", "v1.zip", "*.zip", "The source file or destination file is a multi-volume archive."},
      {"an ISO image", "v1.iso", "*.iso", ""},
      {"a BIN image", "v1.bin", "*.bin", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenAndDeleteTwo(set.string() + ".001");
    requests.clear();
    boxes.clear();
    SetFileDialogResponder([this, &c](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
      requests.push_back(request);
      const QStringList filters = ToQtNameFilters(request.filters);
      int chosen = 0;
      for (int k = 0; k < filters.size(); ++k) {
        if (filters[k].contains(QString::fromLatin1(c.pattern))) chosen = k + 1;
      }
      return FileDialogAnswer{U16((dir.path() / c.typed).string()), chosen};
    });
    ListKey(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    const std::string shown = U8(boxes[0]);
    if (*c.message != '\0') {
      EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
    } else {
      EXPECT_NE(shown.find("This output format cannot be written in volumes."), std::string::npos) << shown;
      EXPECT_NE(shown.find(c.typed), std::string::npos) << shown;
    }
    std::vector<std::pair<std::string, std::string>> after;
    for (const std::string& file : FilesInDir()) after.emplace_back(file, testsupport::ReadFileBytes(dir.path() / file));
    EXPECT_TRUE(after == before) << "files were written or changed";
    EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_TRUE(SaveEnabled());
    ClearDocumentModified();
  }
  EXPECT_EQ(RunTool({"7z", "t", (set.string() + ".001")}).exitCode, 0);
}

TEST_F(SplitArchiveSaveTest, ASelfExtractingArchiveSavedAsZipIsAZip) {
  // The fixture: a self-extracting KVF archive from the program's own writer, with the stub the
  // build makes in the install folder, named in settings of this test's own.
  const testsupport::PrivateConfigDir settings;
  const fs::path install = dir.path() / "install";
  fs::create_directories(install);
  fs::copy_file(fs::path(VB_BIN_DIR) / "velmorabinder-sfx", install / "Velmorabinder.SFX");
  ASSERT_TRUE(RegSetString(u"Install_Dir", U16(install.string())));
  // Written with no window, whose panes would follow the document being built.
  frame.reset();
  {
    ImageDocument* doc = NewKvfDocument();
    ASSERT_NE(doc, nullptr);
    g_currentDocument = doc;
    g_currentFolder = doc->rootFolder;
    g_lastErrorCode = ERR_NONE;
    AddFolderContents(doc, doc->rootFolder, U16(source.string()), &doc->rootEntry);
    doc->saveOptions.selfExtracting = 1;
    const int saved = SaveDocument(U16((dir.path() / "setup.kvf").string()), DOC_KIND_KVF);
    g_currentDocument = nullptr;
    g_currentFolder = nullptr;
    FreeImageDocument(doc);
    ASSERT_EQ(saved, 0);
  }
  frame = std::make_unique<CMainFrame>();
  const fs::path exe = dir.path() / "setup.exe";
  ASSERT_TRUE(fs::exists(exe));
  OpenAndDeleteTwo(exe);
  ASSERT_EQ(g_currentDocument->saveOptions.selfExtracting, 1);
  requests.clear();
  boxes.clear();
  SetFileDialogResponder([this](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
    requests.push_back(request);
    const QStringList filters = ToQtNameFilters(request.filters);
    int zip = 0;
    for (int k = 0; k < filters.size(); ++k) {
      if (filters[k].contains(QStringLiteral("*.zip"))) zip = k + 1;
    }
    return FileDialogAnswer{U16((dir.path() / "saved.zip").string()), zip};
  });
  ASSERT_TRUE(Choose([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(boxes.empty()) << U8(boxes.front());
  const fs::path zip = dir.path() / "saved.zip";
  ASSERT_TRUE(fs::exists(zip));
  EXPECT_FALSE(fs::exists(dir.path() / "saved.exe"));
  const auto listed = RunTool({"7z", "l", "-slt", zip.string()});
  EXPECT_NE(listed.output.find("Type = zip"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Path = sub/three.bin"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("two.bin"), std::string::npos) << listed.output;
  EXPECT_EQ(RunTool({"unzip", "-tq", zip.string()}).exitCode, 0);
  EXPECT_EQ(U8(g_currentDocument->imagePath), zip.string());
  EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*')));
}

// Saving onto the name of another set that is there (not the one being read): the question names
// its first volume; No writes nothing, Yes replaces the set whole, its later volumes too.
TEST_F(SplitArchiveSaveTest, AnotherSetOfTheChosenNameIsReplacedWholeOnlyAfterAQuestion) {
  const fs::path old = dir.path() / "old.zip";
  MakeSet({"-tzip"}, old);
  ASSERT_TRUE(fs::exists(old.string() + ".003"));
  const fs::path set = dir.path() / "v1.zip";
  MakeSet({"-tzip"}, set);
  OpenAndDeleteTwo(set.string() + ".001");
  ClickRow(u"one.bin");
  ListKey(Qt::Key_Delete);
  ASSERT_EQ(RowNamed(u"one.bin"), -1);
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest& request) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{U16(old.string()), request.filterIndex};
  });
  const std::string before = testsupport::ReadFileBytes(old.string() + ".001");
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
    boxes.clear();
    SetMessageBoxResponder([&](std::u16string_view text, unsigned, std::u16string_view) {
      boxes.emplace_back(text);
      return answer;
    });
    ListKey(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(U8(boxes[0]), old.string() + ".001\r\n\r\nThe file already exists. Do you want to overwrite it?");
    if (answer == IDNO) {
      EXPECT_EQ(testsupport::ReadFileBytes(old.string() + ".001"), before);
      EXPECT_TRUE(fs::exists(old.string() + ".003"));
      EXPECT_TRUE(frame->windowTitle().endsWith(QLatin1Char('*')));
    }
  }
  // 45,000 bytes of sub/three.bin: two volumes, and nothing of the old set after them.
  EXPECT_TRUE(fs::exists(old.string() + ".002"));
  EXPECT_FALSE(fs::exists(old.string() + ".003"));
  const auto listed = RunTool({"7z", "l", "-slt", old.string() + ".001"});
  EXPECT_EQ(listed.exitCode, 0) << listed.output << listed.errors;
  EXPECT_NE(listed.output.find("Path = sub/three.bin"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("one.bin"), std::string::npos) << listed.output;
  EXPECT_EQ(RunTool({"7z", "t", old.string() + ".001"}).exitCode, 0);
  EXPECT_FALSE(frame->windowTitle().endsWith(QLatin1Char('*')));
}

}  // namespace
