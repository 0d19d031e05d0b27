// A German language file written by the tests' own generator (tests/core/lang_file_gen.py):
// loaded as the start-up loads the user's language, it relabels the main window's menus by
// command id and by position key, the dialogs by template and control id, and the console's
// messages; switching back to English restores every English text, and what the file does not
// translate stays English.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "containers/archive/library_loader.h"
#include "containers/builtin_modules.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/settings.h"
#include "dialogs_test_support.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/qt_text.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/main_frame.h"
#include "ui/bars/frame_toolbars.h"
#include "ui/skin/ui_images.h"
#include "ui/menu_translation.h"
#include "ui/menus/menu_builder.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;

constexpr std::uint16_t kGerman = 1031;

// Strings: 350 (the shared "&View"), 30880 (Cancel), 1480 (the console's file count), 50 (the
// Extract button's caption).
// Controls of the main menu 128: File > Open by command id, the File popup by its key "|0".
// Controls of the password dialog 256: its prompt 1474.
constexpr char kGermanSpec[] = R"({"records": [
  {"field": 1, "u16": 1031}, {"field": 2, "text": "German"}, {"field": 5, "text": "Deutsch"},
  {"strings": [[350, "&Anzeigen"], [30880, "Abbrechen"], [1480, "%d Dateien, %d Ordner"], [50, "Entpacken"]]},
  {"controls": [[32846, "&Öffnen..."], [65535, "|0", "&Datei"], [65535, "|1", "&Ansicht"]], "dialog": 128},
  {"controls": [[1474, "Bitte das Kennwort eingeben:"]], "dialog": 256}
]})";

// The first item of the menu or its submenus that runs the command.
QAction* FindMenuItem(const QMenu* menu, int commandId) {
  for (QAction* item : menu->actions()) {
    if (item->menu() != nullptr) {
      if (QAction* inner = FindMenuItem(item->menu(), commandId)) return inner;
    } else if (!item->isSeparator() && item->data().toInt() == commandId) {
      return item;
    }
  }
  return nullptr;
}

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogtest::EnsureApplication();
    static const bool engines = [] {
      LoadArchiveLibrary(0);
      RegisterBuiltinModules();
      return true;
    }();
    (void)engines;
    SetMessageBoxResponder([](std::u16string_view, unsigned, std::u16string_view) { return IDOK; });
    fs::create_directories(langFolder_);
    const fs::path request = dir_.path() / "de.json";
    std::ofstream(request) << kGermanSpec;
    const auto made = RunTool({"python3", VB_TEST_SOURCE_DIR "/core/lang_file_gen.py", request.string(),
                               (langFolder_ / "de.lng").string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // As the start-up does for a user whose "Language" is German.
    EnumLanguageFilesIn(platform::Utf8ToUtf16(langFolder_.string()), kGerman);
    ASSERT_NE(GetLoadedLanguage(), nullptr);
    ASSERT_EQ(GetLoadedLanguage()->languageId, kGerman);
  }

  void TearDown() override {
    frame_.reset();
    SetLoadedLanguage(nullptr);
    g_languageList.clear();
    g_currentLanguageIndex = -1;
    SetMessageBoxResponder({});
  }

  int EnglishIndex() const {
    for (size_t i = 0; i < g_languageList.size(); ++i) {
      if (g_languageList[i].languageId == kEnglishLanguageId) return static_cast<int>(i);
    }
    return -1;
  }

  testsupport::TempDir dir_;
  fs::path langFolder_ = dir_.path() / "Lang";
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(TranslationTest, MenusFollowTheLanguageAndComeBackInEnglish) {
  frame_ = std::make_unique<CMainFrame>();
  const QList<QAction*> top = frame_->menuBar()->actions();
  ASSERT_GE(top.size(), 3);
  struct Case {
    QAction* item;
    const char* german;
    const char* english;
  };
  const Case cases[] = {
      {top[0], "&Datei", "&File"},                        // by position key
      {top[1], "&Ansicht", "&View"},
      {top[2], "&Action", "&Action"},                     // not in the file: English
      {FindMenuItem(frame_->MainMenu(), ID_FILE_OPEN), "&Öffnen...", "&Open...\tCtrl+O"},  // by command id
      {FindMenuItem(frame_->MainMenu(), ID_ACTION_VIEW), "&Anzeigen", "&View"},            // the shared text 350
      {FindMenuItem(frame_->MainMenu(), ID_FILE_CLOSE), "&Close", "&Close"},               // unknown id: English
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.item, nullptr) << c.english;
    EXPECT_EQ(c.item->text().toStdString(), c.german);
  }
  // The toolbar captions come from the same strings.
  const auto extractCaption = [] { return g_uiImageTable[static_cast<size_t>(FindButtonRow(ID_ACTION_EXTRACT))].label; };
  EXPECT_EQ(extractCaption(), u"Entpacken");
  EXPECT_EQ(frame_->MainToolBar()->Button(ID_ACTION_EXTRACT)->toolTip(), QStringLiteral("Entpacken"));

  // A context menu built now is in German too: View by the shared text 350.
  std::unique_ptr<QMenu> items(BuildItemContextMenu(frame_->Commands(), false, false));
  EXPECT_EQ(items->actions().first()->text().toStdString(), "&Anzeigen");

  // Options > Language lists both languages, German checked; choosing English switches at once.
  ASSERT_GE(top.size(), 5);
  QMenu* languages = nullptr;
  for (QAction* item : top[4]->menu()->actions()) {
    if (item->menu() != nullptr && item->property("englishText").toString() == QStringLiteral("&Language")) {
      languages = item->menu();
    }
  }
  ASSERT_NE(languages, nullptr);
  QAction* english = nullptr;
  QStringList checked;
  for (QAction* item : languages->actions()) {
    if (item->isChecked()) checked << item->text();
    if (item->data().toInt() == kFirstLanguageCommandId + EnglishIndex()) english = item;
  }
  EXPECT_EQ(checked, QStringList{QStringLiteral("German (Deutsch)")});
  ASSERT_NE(english, nullptr);
  EXPECT_EQ(english->text().toStdString(), "English (English)");
  english->trigger();
  EXPECT_EQ(GetLoadedLanguage(), nullptr);
  EXPECT_TRUE(english->isChecked());
  for (const Case& c : cases) EXPECT_EQ(c.item->text().toStdString(), c.english);
  EXPECT_EQ(extractCaption(), u"Extract");
  EXPECT_EQ(frame_->MainToolBar()->Button(ID_ACTION_EXTRACT)->toolTip(), QStringLiteral("Extract"));
}

TEST_F(TranslationTest, DialogsTakeTheirTextsByTemplateAndControlId) {
  QString prompt, cancel, ok;
  SetDialogResponder([&](QDialog* dialog) {
    prompt = FindCtrlAs<QLabel>(dialog, IDC_PASSWORD_PROMPT)->text();
    cancel = FindCtrlAs<QPushButton>(dialog, 2)->text();
    ok = FindCtrlAs<QPushButton>(dialog, 1)->text();
    dialog->reject();
  });
  CEnterPasswordDlg dialog({}, u"/data/secret.7z");
  RunModalDialog(&dialog);
  SetDialogResponder(nullptr);
  EXPECT_EQ(prompt.toStdString(), "Bitte das Kennwort eingeben:");
  EXPECT_EQ(cancel.toStdString(), "Abbrechen");
  EXPECT_EQ(ok.toStdString(), "OK") << "OK has no German text in the file";
}

// The console's messages: ztcmd's back end loads the language of the "Language" setting from
// the "Lang" folder of the install folder.
TEST_F(TranslationTest, TheConsoleSpeaksTheChosenLanguage) {
  const fs::path config = dir_.path() / "config";
  fs::create_directories(config);
  const char* previous = std::getenv("VELMORABINDER_CONFIG_DIR");
  const std::string kept = previous != nullptr ? previous : "";
  setenv("VELMORABINDER_CONFIG_DIR", config.c_str(), 1);
  ASSERT_TRUE(RegSetString(u"Install_Dir", platform::Utf8ToUtf16(dir_.path().string())));
  ASSERT_TRUE(RegSetDword(u"Language", kGerman));
  setenv("VELMORABINDER_CONFIG_DIR", kept.c_str(), 1);

  const fs::path source = dir_.path() / "src";
  fs::create_directories(source / "folder");
  testsupport::WriteFileBytes(source / "file.txt", "text");
  const fs::path image = dir_.path() / "small.iso";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", image.string(), source.string()}).exitCode, 0);
  const auto listed = RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "list", image.string(), "/"},
                              {"VELMORABINDER_CONFIG_DIR=" + config.string()});
  EXPECT_NE(listed.output.find(" Dateien, "), std::string::npos) << listed.output << listed.errors;
  // Without the setting the same listing is English.
  const fs::path english = dir_.path() / "english";
  fs::create_directories(english);
  const auto plain = RunTool({std::string(VB_BIN_DIR) + "/ztcmd", "list", image.string(), "/"},
                             {"VELMORABINDER_CONFIG_DIR=" + english.string(), "LANG=C", "LC_ALL=C"});
  EXPECT_NE(plain.output.find(" Files, "), std::string::npos) << plain.output << plain.errors;
}

}  // namespace
