// The archive property sheet offscreen: which pages each mode shows for each kind of document,
// and what its pages write, checked on the saved output with isoinfo, 7z and unzip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "operations/archive_save_settings.h"
#include "operations/dialogs/archive_property_sheet.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/prop_page_advanced.h"
#include "operations/dialogs/prop_page_comment.h"
#include "operations/dialogs/prop_page_date_time.h"
#include "operations/dialogs/prop_page_general.h"
#include "operations/dialogs/prop_page_info.h"
#include "operations/dialogs/prop_page_shell_save.h"
#include "operations/dialogs/set_password_dialog.h"
#include "operations/save_document.h"
#include "operations/volumes.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "ui/dialogs_test_support.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/commands/command_ids.h"
#include "ui/file_dialogs.h"
#include "ui/property_commands.h"
#include "ui/ui_services.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;

// Shared fixture: gtest builds a new one for each test, so each test has its own temporary folder,
// main window and list of message box texts. The window already holds a document after SetUp,
// reached through g_currentDocument, which the zip tests use as it is and the image tests replace.
// Tests drive modal dialogs by installing a responder before the call that opens the dialog; the
// responder runs while that call is still waiting and has to close the dialog.
class PropertySheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dates typed into the sheet are later compared with text printed by isoinfo, so the time zone
    // is pinned. tzset makes the C library take up the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    dialogtest::EnsureApplication();
    dialogtest::PrepareWindowEngines();
    // Message boxes never wait for a user: their text is recorded and an answer returned. The mask
    // drops icon and default-button bits from the style, so a box with only an OK button gets IDOK
    // and one with a choice gets messageAnswer, which a test may change between steps.
    SetMessageBoxResponder([this](std::u16string_view text, unsigned style, std::u16string_view) {
      boxes.emplace_back(text);
      return (style & MB_TYPEMASK) == MB_OK ? IDOK : messageAnswer;
    });
    frame = std::make_unique<CMainFrame>();
    fs::create_directories(dir.path() / "src" / "folder");
    // The name has blanks and is too long for 8.3, which the file system test relies on to tell
    // short names from long ones.
    testsupport::WriteFileBytes(dir.path() / "src" / "a long file name.text", testsupport::MakeFileContents("a", 3000));
    testsupport::WriteFileBytes(dir.path() / "src" / "folder" / "b.bin", testsupport::MakeFileContents("b", 9000));
  }

  // The order matters. The dialog responder goes first because it holds references to locals of a
  // test body that has ended. The modified mark is cleared so that closing the window finds no
  // unsaved change to ask about. The message box responder stays until the window is gone, then
  // goes too, since it captures this fixture.
  void TearDown() override {
    SetDialogResponder({});
    if (g_currentDocument != nullptr) ClearDocumentModified();
    frame.reset();
    SetMessageBoxResponder({});
  }

  // Puts the file and the folder directly under the document's root, without the "src" level.
  // gtest's ASSERT macros need a void function, and a failure here returns only from this helper,
  // not from the calling test.
  void AddSource() {
    ASSERT_NE(AddPathToDocument(g_currentDocument->rootFolder, platform::Utf8ToUtf16((dir.path() / "src").string() + "/a long file name.text")), nullptr);
    ASSERT_NE(AddPathToDocument(g_currentDocument->rootFolder, platform::Utf8ToUtf16((dir.path() / "src" / "folder").string())), nullptr);
  }

  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }

  TempDir dir;
  std::unique_ptr<CMainFrame> frame;
  std::vector<std::u16string> boxes;
  // Answer to boxes that offer a choice. IDNO is the default, so a test that expects something to
  // be removed or overwritten has to set IDYES itself.
  int messageAnswer = IDNO;
};

// Builds a sheet without a parent and without running it, so the pages are those chosen at
// construction. The sheet is destroyed on return, before the caller frees the document.
std::vector<int> PagesOf(ImageDocument* doc, int mode) {
  CPropSheet sheet(nullptr, doc, mode);
  return sheet.PageIds();
}

// Runs each document kind through four modes on documents that the test creates and frees itself,
// leaving the window's own document alone.
TEST_F(PropertySheetTest, ModeAndDocumentKindDecideThePages) {
  struct Case {
    int kind;  // 0 ISO, 1 zip, 2 audio project
    int mode;
    std::vector<int> pages;
  };
  // Vectors are compared whole, so the order of the tabs counts as well as their presence. Only an
  // ISO image gets 231 and 323, and not in mode 3. Modes 0 and 1 differ in their first page, 321
  // against 255. An audio project shows just that first page in modes 0 and 1, yet gets 248 and
  // 322 in modes 3 and 4.
  const std::vector<Case> cases{
      {0, 0, {321, 248, 322, 231, 323}}, {0, 1, {255, 248, 322, 231, 323}}, {0, 3, {248, 322}}, {0, 4, {248, 322, 231, 323}},
      {1, 0, {321, 248, 322}},           {1, 1, {255, 248, 322}},           {1, 3, {248, 322}}, {1, 4, {248, 322}},
      {2, 0, {321}},                     {2, 1, {255}},                     {2, 3, {248, 322}}, {2, 4, {248, 322}},
  };
  for (const Case& c : cases) {
    ImageDocument* doc = c.kind == 0 ? NewIsoDocument() : c.kind == 1 ? NewArchiveDocument(1) : NewAudioCdDocument();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(PagesOf(doc, c.mode), c.pages) << "kind " << c.kind << " mode " << c.mode;
    FreeImageDocument(doc);
  }
  // The comment form opens on the comment page; mode 3 has no document to write.
  ImageDocument* iso = NewIsoDocument();
  CPropSheet comment(nullptr, iso, PROP_SHEET_COMMENT);
  EXPECT_EQ(comment.Tabs()->currentWidget(), static_cast<QWidget*>(comment.Comment()));
  FreeImageDocument(iso);
}

// Ticking the box on the information page must add the two image pages to a sheet that is already
// open, and a second click must take them off again and give back the first list exactly.
TEST_F(PropertySheetTest, TheInformationPageAddsAndRemovesTheImagePages) {
  ImageDocument* doc = g_currentDocument;
  ASSERT_EQ(doc->kind, DOC_KIND_ARCHIVE);
  CPropSheet sheet(frame.get(), doc, PROP_SHEET_PROPERTIES);
  SetDialogResponder([&](QDialog* dialog) {
    // The responder is called for whichever dialog opens, so anything but the sheet under test is
    // left alone.
    if (dialog != &sheet) return;
    auto* box = FindCtrlAs<QCheckBox>(sheet.Info(), IDC_INFO_IMAGE_PAGES);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    // click() acts as a user would and emits clicked as well as toggled, where setChecked() would
    // emit only toggled.
    box->click();
    EXPECT_EQ(sheet.PageIds(), (std::vector<int>{321, 248, 322, 231, 323}));
    box->click();
    EXPECT_EQ(sheet.PageIds(), (std::vector<int>{321, 248, 322}));
    // An empty document: no ratio to divide by.
    EXPECT_EQ(sheet.Info()->Text(IDC_INFO_RATIO), QStringLiteral("0%"));
    EXPECT_EQ(sheet.Info()->Text(IDC_INFO_COUNTS), QStringLiteral("0 Files, 0 Folders"));
    EXPECT_TRUE(dialogtest::Screenshot(&sheet, "archive_properties_info.png"));
    sheet.reject();
  });
  // This sheet is built by hand, not through RunArchivePropertySheet, so its settings are filled
  // from the document before it runs.
  GetArchiveSaveSettings(doc, &sheet.settings);
  EXPECT_EQ(sheet.DoModal(), QDialog::Rejected);
}

// Two sheets are built on the same document, one while it is marked read-only and one after the
// mark is taken off. The control with id 1 is the OK button.
TEST_F(PropertySheetTest, OkIsOffOnAReadOnlyImage) {
  frame->CloseDocument();
  frame->NewImageDocument(u"ro.iso", false);
  g_currentDocument->readOnly = 1;
  CPropSheet sheet(frame.get(), g_currentDocument, PROP_SHEET_PROPERTIES);
  EXPECT_FALSE(FindCtrl(&sheet, 1)->isEnabled());
  g_currentDocument->readOnly = 0;
  CPropSheet writable(frame.get(), g_currentDocument, PROP_SHEET_PROPERTIES);
  EXPECT_TRUE(FindCtrl(&writable, 1)->isEnabled());
}

// Returns the rest of the line after the first occurrence of name, without leading blanks. From
// "Volume id: NEWLABEL" and the name "Volume id:" it gives "NEWLABEL". A field with nothing after
// its blanks gives an empty string, because the search for a non-blank stops at the line break
// itself. An absent name gives "<missing>", which matches no expected value, so the failure
// message shows what happened. The colon belongs in the name, to keep a shorter name from matching
// inside a longer one.
std::string IsoinfoField(const std::string& info, const std::string& name) {
  const size_t at = info.find(name);
  if (at == std::string::npos) return "<missing>";
  const size_t start = info.find_first_not_of(' ', at + name.size());
  const size_t end = info.find('\n', at);
  return info.substr(start, end - start);
}

// One timestamp is edited in two controls, a date and a time. The lookups are not checked for
// null, so both ids must exist on the given page.
void SetPair(QWidget* page, int dateId, int timeId, QDate date, QTime time) {
  FindCtrlAs<QDateEdit>(page, dateId)->setDate(date);
  FindCtrlAs<QTimeEdit>(page, timeId)->setTime(time);
}

// Follows values from the controls through the document into the written file, and reads them back
// with isoinfo. Each field gets its own text and each date its own day, so two fields exchanged on
// the way would show up as two mismatches.
TEST_F(PropertySheetTest, LabelsTextsAndDatesSetThroughThePagesReachTheSavedImage) {
  frame->CloseDocument();
  frame->NewImageDocument(u"new.iso", false);
  AddSource();
  const std::vector<std::pair<int, std::string>> texts{{1020, "SYSTEM"},  {1022, "SETID"},   {1023, "PUBLISHER"},
                                                       {1027, "PREPARER"}, {1025, "APPLICATION"}, {1026, "COPYRIGHT"},
                                                       {1024, "ABSTRACT"}, {1062, "BIBLIO"}};
  // Checks inside a responder count for nothing if the dialog never opens. This flag proves that
  // the second dialog did.
  bool moreLabelsSeen = false;
  // One responder serves two nested dialogs. It is first called for the sheet; the click on
  // IDC_MORE_LABELS then opens the labels dialog, which calls the responder again from inside that
  // click. The inner call fills the fields, presses OK and returns, and the outer call goes on
  // with the dates.
  SetDialogResponder([&](QDialog* dialog) {
    if (auto* more = qobject_cast<CMoreLabelsDlg*>(dialog)) {
      for (const auto& [id, text] : texts) FindCtrlAs<QLineEdit>(more, id)->setText(QString::fromStdString(text));
      EXPECT_TRUE(dialogtest::Screenshot(more, "more_labels_dialog.png"));
      moreLabelsSeen = true;
      EXPECT_TRUE(ClickCtrl(more, 1));
      return;
    }
    auto* sheet = qobject_cast<CPropSheet*>(dialog);
    ASSERT_NE(sheet, nullptr);
    QWidget* general = static_cast<QWidget*>(sheet->General());
    FindCtrlAs<QLineEdit>(general, IDC_LABEL_EDIT)->setText(QStringLiteral("NEWLABEL"));
    FindCtrlAs<QPushButton>(general, IDC_MORE_LABELS)->click();
    QWidget* dates = static_cast<QWidget*>(sheet->DateTime());
    sheet->Tabs()->setCurrentWidget(dates);
    const std::vector<std::tuple<int, int, int, QDate>> rows{{IDC_USE_CREATION, 1281, 1282, QDate(2021, 2, 3)},
                                                             {IDC_USE_MODIFICATION, 1283, 1286, QDate(2022, 3, 4)},
                                                             {IDC_USE_EFFECTIVE, 1284, 1287, QDate(2023, 4, 5)},
                                                             {IDC_USE_EXPIRATION, 1285, 1288, QDate(2030, 5, 6)}};
    for (const auto& [check, dateId, timeId, date] : rows) {
      auto* box = FindCtrlAs<QCheckBox>(dates, check);
      // Clicks only when the box is off, since a click on a box already ticked would switch that
      // date off.
      if (!box->isChecked()) box->click();
      SetPair(dates, dateId, timeId, date, QTime(7, 8, 9));
    }
    EXPECT_TRUE(dialogtest::Screenshot(sheet, "archive_properties_dates.png"));
    sheet->Tabs()->setCurrentWidget(general);
    EXPECT_TRUE(dialogtest::Screenshot(sheet, "archive_properties_general.png"));
    EXPECT_TRUE(ClickCtrl(sheet, 1));
  });
  ASSERT_TRUE(RunArchivePropertySheet(*frame, PROP_SHEET_PROPERTIES));
  // Removed before saving: this responder accepts nothing but the two dialogs above, so a dialog
  // opened by the save would fail its assertion.
  SetDialogResponder({});
  EXPECT_TRUE(moreLabelsSeen);
  EXPECT_NE(g_currentDocument->modifiedMask, 0u);
  ASSERT_EQ(SaveDocument(platform::Utf8ToUtf16(Path("labels.iso")), -1), 0);
  // isoinfo runs with the same zone as the test, so the times it prints can be compared as text
  // with those typed in.
  const auto info = RunTool({"isoinfo", "-d", "-debug", "-i", Path("labels.iso")}, {"TZ=UTC"});
  ASSERT_EQ(info.exitCode, 0) << info.errors;
  EXPECT_EQ(IsoinfoField(info.output, "Volume id:"), "NEWLABEL");
  const std::vector<std::pair<std::string, std::string>> fields{
      {"System id:", "SYSTEM"},      {"Volume set id:", "SETID"},           {"Publisher id:", "PUBLISHER"},
      {"Data preparer id:", "PREPARER"}, {"Application id:", "APPLICATION"}, {"Copyright File id:", "COPYRIGHT"},
      {"Abstract File id:", "ABSTRACT"}, {"Bibliographic File id:", "BIBLIO"},
      {"Creation Date:", "2021 02 03 07:08:09.00"},   {"Modification Date:", "2022 03 04 07:08:09.00"},
      {"Effective Date:", "2023 04 05 07:08:09.00"},  {"Expiration Date:", "2030 05 06 07:08:09.00"}};
  // EXPECT rather than ASSERT, so one wrong field does not hide the others. The dates end in ".00"
  // because the image format stores hundredths of a second and the times set above have none.
  for (const auto& [name, value] : fields) EXPECT_EQ(IsoinfoField(info.output, name), value) << name;
}

// Saves one image per case, each from a new document, so choices made for the first cannot carry
// over to the second. The files are inspected after the loop, by tools that read one name tree at
// a time.
TEST_F(PropertySheetTest, FileSystemChoicesOfTheLabelPageReachTheSavedImage) {
  struct Case {
    const char* name;
    std::vector<int> clicks;  // controls clicked on the label page
    int isoNameRadio;
  };
  const std::vector<Case> cases{
      {"dos.iso", {}, IDC_ISO_NAME_DOS},
      // UDF on takes Joliet off.
      {"udf.iso", {IDC_UDF}, IDC_ISO_NAME_LONG},
  };
  for (const Case& c : cases) {
    frame->CloseDocument();
    frame->NewImageDocument(platform::Utf8ToUtf16(c.name), false);
    AddSource();
    SetDialogResponder([&](QDialog* dialog) {
      auto* sheet = qobject_cast<CPropSheet*>(dialog);
      if (sheet == nullptr) return;
      QWidget* general = static_cast<QWidget*>(sheet->General());
      // The file system boxes are clicked before the name radio button, so the name choice is made
      // last, with the file systems already settled.
      for (int id : c.clicks) FindCtrlAs<QCheckBox>(general, id)->click();
      FindCtrlAs<QRadioButton>(general, c.isoNameRadio)->click();
      EXPECT_TRUE(ClickCtrl(sheet, 1));
    });
    ASSERT_TRUE(RunArchivePropertySheet(*frame, PROP_SHEET_PROPERTIES));
    SetDialogResponder({});
    ASSERT_EQ(SaveDocument(platform::Utf8ToUtf16(Path(c.name)), -1), 0) << c.name;
  }
  const auto dos = RunTool({"isoinfo", "-l", "-i", Path("dos.iso")});
  // 8.3 names only: the long name is shortened, and its blanks are gone.
  EXPECT_NE(dos.output.find(" A_LONG_0.TEX"), std::string::npos) << dos.output;
  // Looks for the start of the name with its blank kept, which must not appear anywhere in the
  // listing. Together with the check above it shows that "a long file name.text" became upper
  // case, with underscores for blanks, eight characters before the dot and three after.
  EXPECT_EQ(dos.output.find("A LONG"), std::string::npos) << dos.output;
  const auto udfInfo = RunTool({"isoinfo", "-d", "-i", Path("udf.iso")});
  EXPECT_NE(udfInfo.output.find("NO Joliet present"), std::string::npos) << udfInfo.output;
  // -tudf makes 7z read the image as UDF. Left to choose a format itself it might list the names
  // from the ISO 9660 tree, and the check would prove nothing about UDF.
  const auto udf = RunTool({"7z", "l", "-tudf", Path("udf.iso")});
  EXPECT_EQ(udf.exitCode, 0) << udf.output;
  EXPECT_NE(udf.output.find("a long file name.text"), std::string::npos) << udf.output;
  EXPECT_NE(udf.output.find("b.bin"), std::string::npos);
}

// Runs the sheet three times on the window's zip document: once to set a password and a comment,
// then twice to take the password off, with both answers to the question.
TEST_F(PropertySheetTest, CompressionLevelSplitAndPasswordOfTheAdvancedPage) {
  ImageDocument* doc = g_currentDocument;
  AddSource();
  ArchiveSaveSettings record;
  GetArchiveSaveSettings(doc, &record);
  // The level is put into the document directly, so that the sheet has to show it: 7 must appear
  // as "Best(slowest)". It must still be 7 after OK, though the test never touches that control.
  record.compressionLevel = 7;
  ApplyArchiveSaveSettings(doc, record);
  SetDialogResponder([&](QDialog* dialog) {
    if (auto* password = qobject_cast<CSetPasswordDlg*>(dialog)) {
      FindCtrlAs<QLineEdit>(password, IDC_SET_PASSWORD_EDIT)->setText(QStringLiteral("PW"));
      FindCtrlAs<QLineEdit>(password, IDC_SET_PASSWORD_CONFIRM)->setText(QStringLiteral("PW"));
      EXPECT_TRUE(dialogtest::Screenshot(password, "set_password_dialog.png"));
      EXPECT_TRUE(ClickCtrl(password, 1));
      return;
    }
    auto* sheet = qobject_cast<CPropSheet*>(dialog);
    ASSERT_NE(sheet, nullptr);
    QWidget* page = static_cast<QWidget*>(sheet->Advanced());
    sheet->Tabs()->setCurrentWidget(page);
    EXPECT_EQ(FindCtrlAs<QComboBox>(page, IDC_COMPRESSION_LEVEL)->currentText(), QStringLiteral("Best(slowest)"));
    // The click opens the password dialog, which the first branch of this same responder fills in
    // and closes before click() returns. The button must then stay down, as the sign that a
    // password is set.
    FindCtrlAs<QPushButton>(page, IDC_ENABLE_PASSWORD)->click();
    EXPECT_TRUE(FindCtrlAs<QPushButton>(page, IDC_ENABLE_PASSWORD)->isChecked());
    EXPECT_TRUE(dialogtest::Screenshot(sheet, "archive_properties_advanced.png"));
    sheet->Tabs()->setCurrentWidget(static_cast<QWidget*>(sheet->Comment()));
    FindCtrlAs<QPlainTextEdit>(static_cast<QWidget*>(sheet->Comment()), IDC_COMMENT_TEXT)->setPlainText(QStringLiteral("hello comment"));
    EXPECT_TRUE(dialogtest::Screenshot(sheet, "archive_properties_comment.png"));
    EXPECT_TRUE(ClickCtrl(sheet, 1));
  });
  ASSERT_TRUE(RunArchivePropertySheet(*frame, PROP_SHEET_PROPERTIES));
  SetDialogResponder({});
  // The record is read again from the document, not from the sheet, so only what OK really stored
  // is seen.
  GetArchiveSaveSettings(doc, &record);
  EXPECT_EQ(record.compressionLevel, 7);
  EXPECT_EQ(record.passwordEnabled, 1);
  EXPECT_EQ(std::string(record.comment.data()), "hello comment");
  ASSERT_EQ(SaveDocument(platform::Utf8ToUtf16(Path("locked.zip")), -1), 0);
  const auto tested = RunTool({"7z", "t", "-pPW", Path("locked.zip")});
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
  // The wrong password must fail. An archive written without encryption would pass the test above
  // with any password, so this is the half that proves the data is encrypted.
  EXPECT_NE(RunTool({"7z", "t", "-pWRONG", Path("locked.zip")}).exitCode, 0);

  // Taking the stored password off asks first; "No" keeps it.
  for (const int answer : {IDNO, IDYES}) {
    // IDNO comes first on purpose: it must leave the password in place, so that the IDYES round
    // still has one to remove.
    messageAnswer = answer;
    boxes.clear();
    SetDialogResponder([&](QDialog* dialog) {
      auto* sheet = qobject_cast<CPropSheet*>(dialog);
      ASSERT_NE(sheet, nullptr);
      // The button is down because a password is stored, so this click means taking it off.
      // Exactly one box is expected from it.
      FindCtrlAs<QPushButton>(static_cast<QWidget*>(sheet->Advanced()), IDC_ENABLE_PASSWORD)->click();
      EXPECT_TRUE(ClickCtrl(sheet, 1));
    });
    ASSERT_TRUE(RunArchivePropertySheet(*frame, PROP_SHEET_PROPERTIES));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], u"Do you want to remove the password?");
    GetArchiveSaveSettings(doc, &record);
    EXPECT_EQ(record.passwordEnabled, answer == IDYES ? 0 : 1);
  }
}

// A comment typed on the Comment page of File > Archive Properties: taken where the document's
// format stores one (a zip), refused where it does not (an ISO image, a 7z archive):
// there the page is read-only and says so, typing changes nothing, and OK leaves the document
// unmarked instead of "saving" a comment the file will not hold.
TEST_F(PropertySheetTest, ACommentIsTakenOnlyWhereTheFormatStoresOne) {
  struct Case {
    const char* name;
    std::vector<std::string> make;
    bool holds;
  };
  const std::string src = Path("src");
  const std::vector<Case> cases = {
      {"c.iso", {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", Path("c.iso"), src}, false},
      {"c.zip", {"7z", "a", "-tzip", Path("c.zip"), src + "/folder"}, true},
      {"c.7z", {"7z", "a", "-t7z", Path("c.7z"), src + "/folder"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RunTool(c.make).exitCode, 0);
    frame->CloseDocument();
    ASSERT_EQ(frame->OpenDocument(platform::Utf8ToUtf16(Path(c.name))), 1);
    // Opening must not count as a change here: the window title is checked for the modified mark
    // below, and the mark has to come from the comment alone.
    ClearDocumentModified();
    bool readOnly = false;
    bool saidSo = false;
    SetDialogResponder([&](QDialog* dialog) {
      auto* sheet = qobject_cast<CPropSheet*>(dialog);
      ASSERT_NE(sheet, nullptr);
      auto* page = static_cast<QWidget*>(sheet->Comment());
      // The page must be the current tab before the checks below, because isVisible() is false for
      // a control on a hidden tab, and key events are meant for a page the user can see.
      sheet->Tabs()->setCurrentWidget(page);
      auto* edit = FindCtrlAs<QPlainTextEdit>(page, IDC_COMMENT_TEXT);
      readOnly = edit->isReadOnly();
      // Both answers are copied out and compared after the sheet has closed. The null test comes
      // first, so a page without the notice counts as not having said so.
      saidSo = FindCtrl(page, IDC_COMMENT_NOT_STORED) != nullptr && FindCtrl(page, IDC_COMMENT_NOT_STORED)->isVisible();
      edit->setFocus();
      // Real key events, because a read-only editor drops them, while setPlainText() would change
      // the text even there and make the refusal impossible to see.
      QTest::keyClicks(edit, QStringLiteral("typed comment"));
      EXPECT_TRUE(ClickCtrl(sheet, 1));
    });
    frame->UpdateCommandStates();
    ASSERT_TRUE(frame->RunCommand(ID_FILE_ARCHIVE_PROPERTIES));
    SetDialogResponder({});
    EXPECT_EQ(readOnly, !c.holds);
    EXPECT_EQ(saidSo, !c.holds);
    EXPECT_EQ(g_currentDocument->archiveComment.empty(), !c.holds);
    // The trailing asterisk in the title marks a modified document, so it must appear for the zip
    // and be absent for the other two.
    EXPECT_EQ(frame->windowTitle().endsWith(QLatin1Char('*')), c.holds);
    ClearDocumentModified();
  }
}

// A password of other than ASCII characters, set on the Advanced page of File > Archive
// Properties, is refused with a message when File > Save As names a zip, before anything is
// written (the archive library would refuse it half way); the same password protects a 7z.
TEST_F(PropertySheetTest, AZipPasswordBeyondAsciiIsRefusedBeforeSaving) {
  AddSource();
  frame->resize(900, 600);
  frame->show();
  QApplication::setActiveWindow(frame.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  // Two characters but three bytes in UTF-8: "p" and one letter beyond ASCII, which is enough to
  // trigger the refusal.
  const QString password = QString::fromUtf8("p\xC3\xA4");
  SetDialogResponder([&](QDialog* dialog) {
    if (auto* set = qobject_cast<CSetPasswordDlg*>(dialog)) {
      // Typed as an input method delivers it: QTest types ASCII keys only.
      FindCtrlAs<QLineEdit>(set, IDC_SET_PASSWORD_EDIT)->insert(password);
      FindCtrlAs<QLineEdit>(set, IDC_SET_PASSWORD_CONFIRM)->insert(password);
      EXPECT_TRUE(ClickCtrl(set, 1));
      return;
    }
    auto* sheet = qobject_cast<CPropSheet*>(dialog);
    ASSERT_NE(sheet, nullptr);
    QWidget* page = static_cast<QWidget*>(sheet->Advanced());
    sheet->Tabs()->setCurrentWidget(page);
    auto* enable = FindCtrlAs<QPushButton>(page, IDC_ENABLE_PASSWORD);
    QTest::mouseClick(enable, Qt::LeftButton, {}, enable->rect().center());
    EXPECT_TRUE(ClickCtrl(sheet, 1));
  });
  // The first argument opens the File menu with Alt+F, the second names the command to choose
  // there. The result tells whether it was reached; without that check, a menu that never opened
  // would look like a sheet with nothing to report.
  const bool propertiesChosen = dialogtest::ChooseFromPopup(
      [&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_ARCHIVE_PROPERTIES);
  SetDialogResponder({});
  ASSERT_TRUE(propertiesChosen);

  struct Case {
    std::string target;
    bool refused;
  };
  // The refused target comes first: it must leave the document unsaved but intact for the 7z save
  // that follows.
  for (const Case& c : {Case{"refused.zip", true}, Case{"kept.7z", false}}) {
    SCOPED_TRACE(c.target);
    boxes.clear();
    SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
      return FileDialogAnswer{platform::Utf8ToUtf16(Path(c.target)), 1};
    });
    // The saved 7z becomes the document: its names are encrypted, and it is opened with the
    // password it was written with, asking nothing.
    int asked = 0;
    SetDialogResponder([&](QDialog* dialog) {
      auto* enter = qobject_cast<CEnterPasswordDlg*>(dialog);
      if (enter == nullptr) return;  // the progress of the save runs on
      ++asked;
      qobject_cast<QLineEdit*>(FindCtrl(enter, IDC_PASSWORD_EDIT))->insert(password);
      if (!ClickCtrl(enter, 1)) enter->reject();
    });
    // The sheet and other dialogs may have taken the activation, and Alt+F has to reach the main
    // window.
    QApplication::setActiveWindow(frame.get());
    const bool saveChosen =
        dialogtest::ChooseFromPopup([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, ID_FILE_SAVE_AS);
    SetFileDialogResponder({});
    SetDialogResponder({});
    ASSERT_TRUE(saveChosen);
    EXPECT_EQ(asked, 0);
    if (c.refused) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], u"The password of a zip archive can hold only ASCII characters (letters, digits, blanks "
                          u"and punctuation).");
      EXPECT_FALSE(fs::exists(Path(c.target)));
      for (const auto& item : fs::directory_iterator(dir.path())) {
        // rfind with position 0 can match only at the start of the name, so a result of 0 means
        // the name begins with ".vbx". No such file may remain in the folder after the refusal.
        EXPECT_NE(item.path().filename().string().rfind(".vbx", 0), 0u) << item.path();
      }
    } else {
      EXPECT_TRUE(boxes.empty());
      EXPECT_EQ(platform::Utf16ToUtf8(g_currentDocument->imagePath), Path(c.target));
      // The switch is -p and the rest is the password, hence the doubled "p". Its bytes are the
      // UTF-8 form of the string typed above.
      const auto tested = RunTool({"7z", "t", "-pp\xC3\xA4", Path(c.target)});
      EXPECT_EQ(tested.exitCode, 0) << tested.output;
    }
  }
}

// Covers two ways to the same split settings: the Advanced page first, then the separate split
// dialog on the same document, which replaces the size chosen before.
TEST_F(PropertySheetTest, AutodetectSplitsWithAPauseAndTheSplitDialogMarksTheDocument) {
  ImageDocument* doc = g_currentDocument;
  SetDialogResponder([&](QDialog* dialog) {
    auto* sheet = qobject_cast<CPropSheet*>(dialog);
    ASSERT_NE(sheet, nullptr);
    QWidget* page = static_cast<QWidget*>(sheet->Advanced());
    FindCtrlAs<QCheckBox>(page, IDC_SPLIT_VOLUMES)->click();
    auto* size = FindCtrlAs<QComboBox>(page, IDC_VOLUME_SIZE);
    EXPECT_TRUE(size->isEnabled());
    size->setCurrentIndex(size->count() - 1);
    // Qt emits activated only when a user picks an entry, not for setCurrentIndex(), so the signal
    // is sent by hand. The last entry is the autodetected size, and choosing it must tick the
    // pause box, which the test never clicks.
    emit size->activated(size->count() - 1);
    EXPECT_TRUE(FindCtrlAs<QCheckBox>(page, IDC_PAUSE_AFTER_VOLUME)->isChecked());
    EXPECT_TRUE(ClickCtrl(sheet, 1));
  });
  ASSERT_TRUE(RunArchivePropertySheet(*frame, PROP_SHEET_PROPERTIES));
  EXPECT_EQ(doc->saveOptions.splitIntoVolumes, 1);
  EXPECT_EQ(doc->saveOptions.volumeSize, VOLUME_SIZE_AUTODETECT);
  EXPECT_EQ(doc->saveOptions.pauseBetweenVolumes, 1);

  // Accepting the sheet may have left the document marked. Clearing that here means the last check
  // can be met only by the split dialog.
  ClearDocumentModified();
  SetDialogResponder([&](QDialog* dialog) {
    auto* split = qobject_cast<CSplitArchiveDlg*>(dialog);
    ASSERT_NE(split, nullptr);
    FindCtrlAs<QComboBox>(split, IDC_VOLUME_SIZE)->setEditText(QStringLiteral("10M"));
    EXPECT_TRUE(dialogtest::Screenshot(split, "split_archive_dialog.png"));
    EXPECT_TRUE(ClickCtrl(split, 1));
  });
  ASSERT_TRUE(frame->RunCommand(ID_SPLIT_ARCHIVE));
  // "10M" counts in binary units: 10 shifted left by 20 is 10,485,760 bytes.
  EXPECT_EQ(doc->saveOptions.volumeSize, 10u << 20);
  EXPECT_NE(doc->modifiedMask, 0u);
}

// The sheet is opened for three targets on one ISO document and cancelled each time. The document
// is not renewed between cases, so a change leaking out of one cancelled sheet would still be seen
// in the next.
TEST_F(PropertySheetTest, SaveArchiveFormPicksTheTypeFromTheTargetAndCancelChangesNothing) {
  frame->CloseDocument();
  frame->NewImageDocument(u"keep.iso", false);
  ImageDocument* doc = g_currentDocument;
  // Known values to compare with after each cancel. Clicking ISO and zip in the sheet must not
  // disturb them.
  doc->udfEnabled = 0;
  doc->jolietLevel = 3;
  struct Case {
    const char* target;
    int radio;
    std::vector<int> pages;
  };
  // The extension picks the type that is selected at first, and a name without one falls back to
  // zip. The open document is an ISO image in all three cases, so the type must come from the
  // target and not from the document.
  const std::vector<Case> cases{{"out.7z", IDC_TYPE_7Z, {255, 248, 322}},
                                {"out", IDC_TYPE_ZIP, {255, 248, 322}},
                                {"out.iso", IDC_TYPE_ISO, {255, 248, 322, 231, 323}}};
  for (const Case& c : cases) {
    SetDialogResponder([&](QDialog* dialog) {
      auto* sheet = qobject_cast<CPropSheet*>(dialog);
      ASSERT_NE(sheet, nullptr);
      QWidget* page = static_cast<QWidget*>(sheet->ShellSave());
      EXPECT_TRUE(FindCtrlAs<QRadioButton>(page, c.radio)->isChecked()) << c.target;
      EXPECT_EQ(sheet->PageIds(), c.pages) << c.target;
      // Choosing ISO then zip: still nothing written to the document before OK.
      FindCtrlAs<QRadioButton>(page, IDC_TYPE_ISO)->click();
      FindCtrlAs<QRadioButton>(page, IDC_TYPE_ZIP)->click();
      // The target name follows the type: after the last click "out.7z", "out" and "out.iso" must
      // all end in ".zip".
      EXPECT_TRUE(FindCtrlAs<QLineEdit>(page, IDC_SAVE_TARGET)->text().endsWith(QStringLiteral(".zip")));
      EXPECT_TRUE(dialogtest::Screenshot(sheet, "save_archive_sheet.png"));
      sheet->reject();
    });
    std::u16string saved;
    EXPECT_FALSE(SaveArchiveWithSheet(*frame, platform::Utf8ToUtf16(Path(c.target)), &saved));
    EXPECT_EQ(doc->udfEnabled, 0);
    EXPECT_EQ(doc->jolietLevel, 3);
  }
}

// A split 7z archive with encrypted names, made by 7z and opened with its password: the
// information page that File > Archive Properties shows names its type.
TEST_F(PropertySheetTest, AnOpenedSplitEncryptedSevenZipNamesItsType) {
  // -mx=0 stores without compression, so the size of this file decides the number of volumes:
  // 120,000 bytes cannot fit in one of 40 KiB, which is 40,960 bytes, and a second volume is
  // certain.
  testsupport::WriteFileBytes(dir.path() / "src" / "noise.bin", testsupport::MakeFileContents("noise", 120000));
  const auto made = RunTool({"7z", "a", "-t7z", "-pPW", "-mhe=on", "-mx=0", "-v40k", Path("split.7z"),
                             (dir.path() / "src").string()});
  ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  ASSERT_TRUE(fs::exists(Path("split.7z.002")));
  QString type;
  SetDialogResponder([&](QDialog* dialog) {
    if (auto* password = qobject_cast<CEnterPasswordDlg*>(dialog)) {
      // Typed into the password box (the line above it only shows the file's name).
      QTest::keyClicks(FindCtrl(password, IDC_PASSWORD_EDIT), QStringLiteral("PW"));
      // If OK cannot be pressed, the dialog is rejected so that opening ends with an error instead
      // of waiting for ever.
      if (!ClickCtrl(password, 1)) {
        ADD_FAILURE() << "OK stayed disabled";
        password->reject();
      }
    } else if (auto* sheet = qobject_cast<CPropSheet*>(dialog)) {
      type = sheet->Info()->Text(IDC_INFO_TYPE);
      sheet->reject();
    }
  });
  ASSERT_EQ(frame->OpenDocument(platform::Utf8ToUtf16(Path("split.7z.001"))), 1);
  frame->show();
  QApplication::setActiveWindow(frame.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  EXPECT_TRUE(dialogtest::ChooseFromPopup([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); },
                                          ID_FILE_ARCHIVE_PROPERTIES));
  EXPECT_EQ(type, QStringLiteral("7z Archive"));
}

// A split 7z archive with encrypted names, made by 7z in volumes of 150 KiB and opened with its
// password: File > Archive Properties shows it split at that size and protected, and File >
// Save As writes it in volumes of the same size, encrypted, as 7z reads them back.
TEST_F(PropertySheetTest, AReopenedSplitEncryptedSevenZipKeepsItsVolumesAndPassword) {
  std::string noise(400000, '\0');
  uint32_t state = 12345;
  // A simple generator with a fixed start value gives the same bytes on each run. Unsigned
  // arithmetic wraps by definition, and the top byte is taken because the low bits of such a
  // generator repeat quickly. The noise hardly compresses, so its 400,000 bytes need more than two
  // volumes of 153,600 (307,200 together) whether or not the later save compresses.
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  testsupport::WriteFileBytes(dir.path() / "src" / "noise.bin", noise);
  const auto made = RunTool({"7z", "a", "-t7z", "-pPW", "-mhe=on", "-mx=0", "-v150k", Path("split.7z"),
                             (dir.path() / "src").string()});
  ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  ASSERT_TRUE(fs::exists(Path("split.7z.003")));
  bool split = false;
  // The start values are the opposite of what is expected, so a sheet that never opened fails the
  // checks below.
  bool pauseEnabled = true;
  QString size;
  bool password = false;
  SetDialogResponder([&](QDialog* dialog) {
    if (auto* enter = qobject_cast<CEnterPasswordDlg*>(dialog)) {
      QTest::keyClicks(FindCtrl(enter, IDC_PASSWORD_EDIT), QStringLiteral("PW"));
      if (!ClickCtrl(enter, 1)) enter->reject();
    } else if (auto* sheet = qobject_cast<CPropSheet*>(dialog)) {
      QWidget* page = static_cast<QWidget*>(sheet->Advanced());
      sheet->Tabs()->setCurrentWidget(page);
      split = FindCtrlAs<QCheckBox>(page, IDC_SPLIT_VOLUMES)->isChecked();
      pauseEnabled = FindCtrlAs<QCheckBox>(page, IDC_PAUSE_AFTER_VOLUME)->isEnabled();
      size = FindCtrlAs<QComboBox>(page, IDC_VOLUME_SIZE)->currentText();
      password = FindCtrlAs<QPushButton>(page, IDC_ENABLE_PASSWORD)->isChecked();
      // OK and not Cancel: accepting the sheet untouched must leave modifiedMask at 0, which is
      // checked once the menu command returns.
      EXPECT_TRUE(ClickCtrl(sheet, 1));
    }
  });
  ASSERT_EQ(frame->OpenDocument(platform::Utf8ToUtf16(Path("split.7z.001"))), 1);
  frame->show();
  QApplication::setActiveWindow(frame.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  // Alt+F, then Down until the command's item is active, then Return.
  const auto chooseFromFileMenu = [&](int commandId) {
    // Repeated before each choice, because the dialog closed by the previous command may have kept
    // the activation away from the main window.
    QApplication::setActiveWindow(frame.get());
    return dialogtest::ChooseFromPopup([&] { QTest::keyClick(frame.get(), Qt::Key_F, Qt::AltModifier); }, commandId);
  };
  ASSERT_TRUE(chooseFromFileMenu(ID_FILE_ARCHIVE_PROPERTIES));
  EXPECT_TRUE(split);
  EXPECT_FALSE(pauseEnabled) << "the archive library's volumes are written without a pause";
  // 150 KiB is 150 times 1024, or 153,600 bytes, shown with a thousands separator.
  EXPECT_EQ(size, QStringLiteral("153,600"));
  EXPECT_TRUE(password);
  EXPECT_EQ(g_currentDocument->modifiedMask, 0u) << "the archive's own settings are no change";

  // The dialog responder from above is still installed during this save, so a password prompt
  // would be answered with the same password.
  SetFileDialogResponder([&](QWidget*, const FileDialogRequest&) -> std::optional<FileDialogAnswer> {
    return FileDialogAnswer{platform::Utf8ToUtf16(Path("again.7z")), 1};
  });
  EXPECT_TRUE(chooseFromFileMenu(ID_FILE_SAVE_AS));
  SetFileDialogResponder({});
  ASSERT_TRUE(fs::exists(Path("again.7z.003"))) << "written in volumes";
  // The chosen name serves only as the stem of the volume names; no file may carry it unsplit.
  EXPECT_FALSE(fs::exists(Path("again.7z")));
  // The third volume holds what is left over, so only the first two must have the full size.
  for (const char* volume : {"again.7z.001", "again.7z.002"}) EXPECT_EQ(fs::file_size(Path(volume)), 153600u) << volume;
  // -slt prints one property per line, which gives fixed strings to search for. Listing with the
  // password shows that the names can be read back, and "Encrypted = +" that the contents are
  // protected too.
  const auto listed = RunTool({"7z", "l", "-slt", "-pPW", Path("again.7z.001")});
  ASSERT_EQ(listed.exitCode, 0) << listed.output << listed.errors;
  EXPECT_NE(listed.output.find("Path = src/noise.bin"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Encrypted = +"), std::string::npos) << listed.output;
  EXPECT_EQ(RunTool({"7z", "t", "-pPW", Path("again.7z.001")}).exitCode, 0);
  EXPECT_NE(RunTool({"7z", "t", "-pWRONG", Path("again.7z.001")}).exitCode, 0);
}

}  // namespace
