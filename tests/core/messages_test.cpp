// Messages and error reporting, seen through the recording services.
#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "platform/last_error.h"
#include "platform/utf.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace {

// Exercises the message boxes, error texts and overwrite prompts, and compares the service calls
// they make with expected strings. Much of the tested code keeps its state in globals: the pending
// error, the last error code, the remembered overwrite answer, console mode and the command line.
// The fixture therefore puts these back to neutral before and after a test. Within a test the
// order counts: answers are queued and errors set first, then the function runs, then the recorded
// calls and the remaining error state are checked.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    // Null drops the custom text and also zeroes the pending system error, as ErrorTextStore
    // checks. Without this, an error code left by earlier work would turn up as the cause in the
    // next box.
    SetLastErrorText(nullptr);
    g_lastErrorCode = ERR_NONE;
    // -1 means that no answer is remembered, so ConfirmOverwriteItem has to ask.
    g_overwriteMode = -1;
    g_consoleMode = false;
    g_commandLine = {};
    g_modalBusy = 0;
  }
  // The fixture is built anew for a test, which lets the tests compare the whole call list from
  // its first entry.
  RecordingServices fake;
};

TEST_F(MessagesTest, MessageBoxesOfTheWindowedProgramAndTheTaskInstances) {
  fake.QueueAnswer(IDOK);
  EXPECT_EQ(AppMessageBox(u"Hello", MB_OKCANCEL | MB_ICONQUESTION), IDOK);
  EXPECT_EQ(g_modalBusy.load(), 0);  // restored after the box
  g_commandLine.elevatedRun = true;
  AppMessageBox(u"Elevated", MB_ICONERROR);
  // Clearing the whole structure drops elevatedRun, so the third box sees ownerRun alone.
  g_commandLine = {};
  g_commandLine.ownerRun = true;
  AppMessageBox(u"Owned", MB_OK);
  // An entry shows the text, style, title and final flag. Style 33 is MB_OKCANCEL (1) plus
  // MB_ICONQUESTION (32). The windowed program passes an empty title and 0, while the two task
  // instances pass a title of their own and 1.
  const std::vector<std::string> expected = {
      "ShowMessageBox(\"Hello\", 33, \"\", 0)",
      "ShowMessageBox(\"Elevated\", 16, \"Velmorabinder Virtual Drive\", 1)",
      "ShowMessageBox(\"Owned\", 0, \"Velmorabinder\", 1)",
  };
  EXPECT_EQ(fake.Calls(), expected);
}

TEST_F(MessagesTest, ErrorTextStore) {
  EXPECT_EQ(GetLastErrorText(), u"");
  platform::SetLastSystemError(ENOENT);
  // With no custom text set, the text comes from the system error, converted from UTF-8 to UTF-16.
  EXPECT_EQ(GetLastErrorText(), platform::Utf8ToUtf16(std::strerror(ENOENT)));
  // A custom text wins over a pending system error, and stays set.
  SetLastErrorText(u"Custom cause");
  EXPECT_EQ(GetLastErrorText(), u"Custom cause");
  // The second read proves that reading does not use up the text.
  EXPECT_EQ(GetLastErrorText(), u"Custom cause");
  // At most 511 units come back.
  SetLastErrorText(std::u16string(600, u'x'));
  EXPECT_EQ(GetLastErrorText().size(), 511u);
  SetLastErrorText(nullptr);
  // Clearing the custom text must clear the system error as well, or the ENOENT set above would
  // show through again.
  EXPECT_EQ(platform::GetLastSystemError(), 0);
  EXPECT_EQ(GetLastErrorText(), u"");
}

TEST_F(MessagesTest, ShowFileErrorShowsPathAndCauseThenClearsTheCustomText) {
  ShowFileError(u"/img/a.iso");  // no error at all: the path and two line breaks
  SetLastErrorText(u"Disk on fire");
  platform::SetLastSystemError(EACCES);
  // The %s in the path must reach the box unchanged, which fails if the path is ever used as a
  // format string. Both a custom text and EACCES are pending here, and the custom text wins.
  ShowFileError(u"/img/b%s.iso");
  // An empty result shows that the box used up both causes: a surviving EACCES would give its own
  // text here.
  EXPECT_EQ(GetLastErrorText(), u"");
  platform::SetLastSystemError(EACCES);
  // Without a path the box holds the cause alone, with no leading line breaks.
  ShowFileError();
  const std::vector<std::string> expected = {
      "ShowMessageBox(\"/img/a.iso\r\n\r\n\", 16, \"\", 0)",
      "ShowMessageBox(\"/img/b%s.iso\r\n\r\nDisk on fire\", 16, \"\", 0)",
      "ShowMessageBox(\"" + std::string(std::strerror(EACCES)) + "\", 16, \"\", 0)",
  };
  EXPECT_EQ(fake.Calls(), expected);
}

TEST_F(MessagesTest, AskRetryKeepsTheCustomText) {
  SetLastErrorText(u"Sector unreadable");
  fake.QueueAnswer(IDRETRY);
  EXPECT_EQ(AskRetryFileError(u"/dev/sr0"), IDRETRY);
  // The cause has to survive the question, unlike after ShowFileError, so that code acting on the
  // answer can still report it.
  EXPECT_EQ(GetLastErrorText(), u"Sector unreadable");
  ASSERT_EQ(fake.Calls().size(), 1u);
  // Style 18 is MB_ABORTRETRYIGNORE (2) plus MB_ICONERROR (16).
  EXPECT_EQ(fake.Calls()[0], "ShowMessageBox(\"/dev/sr0\r\n\r\nSector unreadable\", 18, \"\", 0)");
}

TEST_F(MessagesTest, SenseDataSetsTheSystemError) {
  struct Case {
    uint8_t key, asc, ascq;
    int pending;
    int expected;
  };
  // Columns are key, ASC, ASCQ, the error pending before the call, and the error expected after
  // it. A listed row replaces a pending error: 02/04/01 turns EPERM into EAGAIN.
  const Case cases[] = {
      {0x02, 0x3A, 0x00, 0, EAGAIN},     {0x02, 0x3A, 0x01, 0, ENOMEDIUM}, {0x02, 0x3A, 0x02, 0, EAGAIN},
      {0x02, 0x04, 0x01, EPERM, EAGAIN}, {0x03, 0x11, 0x05, 0, EIO},       {0x03, 0x11, 0x06, 0, EIO},
      {0x04, 0x3E, 0x02, 0, EIO},
      // Unlisted: a pending error stays, else the default.
      {0x05, 0x24, 0x00, EPERM, EPERM},  {0x05, 0x24, 0x00, 0, ENXIO},
      // The key byte is compared whole (flag bits included).
      {0x22, 0x3A, 0x01, 0, ENXIO},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> sense(18, 0);
    // Fixed-format sense data starts with 0x70 and holds the key in byte 2, ASC in byte 12 and
    // ASCQ in byte 13.
    sense[0] = 0x70;
    sense[2] = c.key;
    sense[12] = c.asc;
    sense[13] = c.ascq;
    platform::SetLastSystemError(c.pending);
    EXPECT_EQ(SetLastErrorFromSense(sense, ENXIO), 1);
    EXPECT_EQ(platform::GetLastSystemError(), c.expected) << int(c.key) << " " << int(c.asc) << " " << int(c.ascq);
  }
  // Too short to hold ASC and ASCQ: no row can match.
  platform::SetLastSystemError(0);
  // These 13 bytes end with the ASC at index 12, so index 13 must not be read. Key 02 with ASC 3A
  // would otherwise be close to a listed row, yet the default ENXIO is expected.
  std::vector<uint8_t> shortSense = {0x70, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3A};
  SetLastErrorFromSense(shortSense, ENXIO);
  EXPECT_EQ(platform::GetLastSystemError(), ENXIO);
}

TEST_F(MessagesTest, ImageOpenErrors) {
  ReportImageOpenError(u"/a.daa", 1);  // a cancelled choice: nothing at all
  ReportImageOpenError(u"/a.daa", 9);
  ReportImageOpenError(u"/b.iso", 42);
  const std::vector<std::string> calls = fake.Calls();
  // Codes 9 and 42 give a box and a removal from the recent list apiece, and code 1 adds nothing,
  // hence four.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "ShowMessageBox(\"/a.daa\r\n\r\nCan not read directory structure.\", 16, \"\", 0)");
  EXPECT_EQ(calls[1], "RemoveRecentFile(\"/a.daa\")");
  // A code without a text still says something.
  EXPECT_EQ(calls[2], "ShowMessageBox(\"/b.iso\r\n\r\nThe file can not be opened (error 42).\", 16, \"\", 0)");
  EXPECT_EQ(calls[3], "RemoveRecentFile(\"/b.iso\")");

  const std::pair<int, std::u16string_view> texts[] = {
      {7, u"The file size is too large."},
      {8, u"The archive is invalid or unsupported."},
      {14, u"You must input password to open this file."},
      {18, u"Data error or wrong password!"},
      {19, u"The password is wrong or the archive is invalid."},
  };
  for (const auto& [code, text] : texts) EXPECT_EQ(ImageOpenErrorText(code), text) << code;
  SetLastErrorText(u"Permission denied here");
  // Code 16 has no fixed text here: it passes on the last error text.
  EXPECT_EQ(ImageOpenErrorText(16), u"Permission denied here");
}

TEST_F(MessagesTest, FileOpenErrorInTheWindowLeavesTheRecentList) {
  ReportFileOpenError(u"/x.iso", u"Gone");
  const std::vector<std::string> expected = {"ShowMessageBox(\"/x.iso\r\n\r\nGone\", 16, \"\", 0)",
                                             "RemoveRecentFile(\"/x.iso\")"};
  EXPECT_EQ(fake.Calls(), expected);
}

TEST_F(MessagesTest, FileTooLargeIsAlwaysAWindowedBox) {
  // Console mode is switched on to show that this message ignores it: the box still appears and
  // the console stays empty.
  g_consoleMode = true;
  ShowFileTooLargeMessage(u"/big.bin");
  ASSERT_EQ(fake.Calls().size(), 1u);
  EXPECT_EQ(fake.Calls()[0],
            "ShowMessageBox(\"/big.bin\r\n\r\nThe file size is too big(> 4G Bytes), and can not be added into the "
            "archive.\", 64, \"\", 0)");
  EXPECT_EQ(fake.ConsoleOutput(), "");
}

TEST_F(MessagesTest, ConfirmOverwriteItemHonoursRememberedAnswers) {
  g_overwriteMode = ANSWER_CANCEL;
  EXPECT_EQ(ConfirmOverwriteItem(nullptr, u"a"), ANSWER_CANCEL);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
  // Reset so that the later ERR_CANCELLED check can be met only by the answer given in the dialog,
  // not by this remembered one.
  g_lastErrorCode = ERR_NONE;
  g_overwriteMode = ANSWER_YES_ALL;
  EXPECT_EQ(ConfirmOverwriteItem(nullptr, u"a"), ANSWER_YES_ALL);
  g_overwriteMode = ANSWER_NO_ALL;
  EXPECT_EQ(ConfirmOverwriteItem(nullptr, u"a"), ANSWER_NO_ALL);
  // All three remembered answers were returned without opening a dialog.
  EXPECT_TRUE(fake.Calls().empty());

  g_overwriteMode = -1;
  fake.QueueAnswer(ANSWER_NO);
  EXPECT_EQ(ConfirmOverwriteItem(nullptr, u"b.txt"), ANSWER_NO);
  // The dialog opens again for c.txt, so a plain No applies to one item and is not remembered.
  fake.QueueAnswer(ANSWER_CANCEL);
  EXPECT_EQ(ConfirmOverwriteItem(nullptr, u"c.txt"), ANSWER_CANCEL);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
  const std::string question = "\"The file or folder name already exists. Do you want to overwrite it?\"";
  const std::vector<std::string> expected = {
      "ShowFileExistsDialog(0, null, " + question + ", \"b.txt\", null)",
      "ShowFileExistsDialog(0, null, " + question + ", \"c.txt\", null)",
  };
  EXPECT_EQ(fake.Calls(), expected);
}

TEST_F(MessagesTest, BurnSourceErrorIsReportedOncePerPath) {
  SetLastErrorText(u"Read failed");
  ReportBurnSourceError(u"/Music/Track.WAV", 0);
  EXPECT_EQ(GetLastErrorText(), u"");
  SetLastErrorText(u"Read failed");
  // The same path in another case counts as a repeat and is dropped. The drop leaves the custom
  // text in place, which is why the next call reports /other.wav with "Read failed".
  ReportBurnSourceError(u"/music/track.wav", 0);
  ReportBurnSourceError(u"/other.wav", 0);
  // An empty path with 1 forgets the last reported path, so /other.wav is reported a second time.
  // Its cause is empty by then, because the previous report used up the text.
  ReportBurnSourceError({}, 1);
  ReportBurnSourceError(u"/other.wav", 0);
  const std::vector<std::string> expected = {
      "ReportBurnMessageText(1, \"/Music/Track.WAV: Read failed\")",
      "ReportBurnMessageText(1, \"/other.wav: Read failed\")",
      "ReportBurnMessageText(1, \"/other.wav: \")",
  };
  EXPECT_EQ(fake.Calls(), expected);
  // The remembered path outlives the fixture's Reset, so it is forgotten here to keep later tests
  // independent.
  ReportBurnSourceError({}, 1);
}

TEST_F(MessagesTest, DirectoryReadWarningsAndComments) {
  ShowDirectoryReadWarnings(u"/a.iso", 0);
  ShowDirectoryReadWarnings(u"", 3);
  ShowDirectoryReadWarnings(u"/a.iso", 1);
  ShowDirectoryReadWarnings(u"/a.iso", 3);

  ImageDocument document;
  ShowDocumentComment(&document);  // no comment: nothing
  // The comment is longer than the box allows: 1024 characters are shown, the euro sign and 1023
  // letters. The limit counts characters, not UTF-8 bytes, of which the euro sign alone takes
  // three.
  document.archiveComment = std::string(2000, 'c');
  document.archiveComment[0] = '\x80';  // Windows-1252 euro sign
  ShowDocumentComment(&document);
  const std::vector<std::string> calls = fake.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "ShowMessageBox(\"Unexpected end of file found.\", 64, \"\", 0)");
  EXPECT_EQ(calls[1], "ShowMessageBox(\"Error found while reading the directory structure.\", 64, \"\", 0)");
  EXPECT_EQ(calls[2], "ShowMessageBox(\"\xE2\x82\xAC" + std::string(1023, 'c') + "\", 64, \"\", 0)");
}

TEST_F(MessagesTest, RequireDocumentSaved) {
  ImageDocument document;
  // The global is pointed at a local document, so the old value must be put back before that
  // document goes out of scope.
  ImageDocument* saved = g_currentDocument;
  g_currentDocument = &document;
  EXPECT_EQ(RequireDocumentSaved(), 0);
  document.modifiedMask = 2;
  EXPECT_EQ(RequireDocumentSaved(), -1);
  g_currentDocument = saved;
  ASSERT_EQ(fake.Calls().size(), 1u);
  EXPECT_EQ(fake.Calls()[0],
            "ShowMessageBox(\"The current file has been changed. You need save it first.\", 32, \"\", 0)");
}

TEST_F(MessagesTest, ConvertToWideInPlaceMatchesIconv) {
  // Every byte 0x20..0xFF of the ANSI code page, checked against iconv's Windows-1252 table.
  std::string ansi;
  for (int b = 0x20; b <= 0xFF; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;  // undefined in CP1252
    ansi.push_back(static_cast<char>(b));
  }
  // The conversion needs room for four times the text plus 64 bytes. The 219 bytes collected above
  // thus get 219 * 4 + 64 = 940.
  std::vector<uint8_t> buffer(ansi.size() * 4 + 64);
  std::memcpy(buffer.data(), ansi.data(), ansi.size());
  EXPECT_EQ(ConvertToWideInPlace(buffer, ansi.size()), ansi.size());
  std::u16string wide(reinterpret_cast<const char16_t*>(buffer.data()));
  // Where iconv is missing, the character table goes unchecked and the return value is the sole
  // check on this part.
  if (testsupport::ToolAvailable("iconv")) {
    // iconv reads the bytes from a file given as its argument.
    std::string path = ::testing::TempDir() + "/vb_cp1252_bytes";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(ansi.data(), 1, ansi.size(), f);
    std::fclose(f);
    auto result = testsupport::RunTool({"iconv", "-f", "WINDOWS-1252", "-t", "UTF-8", path});
    std::remove(path.c_str());
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(platform::Utf16ToUtf8(wide), result.output);
  }

  // UTF-8 after a byte-order mark, which is not part of the text.
  std::string utf8 = "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // The 0xAA filling makes the terminator testable: the string below is read up to a zero unit,
  // which the conversion itself has to write.
  std::vector<uint8_t> second(utf8.size() * 4 + 64, 0xAA);
  std::memcpy(second.data(), utf8.data(), utf8.size());
  ConvertToWideInPlace(second, utf8.size());
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(second.data())), u"\u00E9\u20AC\U0001F600");

  // A buffer without the required room is left unchanged.
  std::vector<uint8_t> small(utf8.begin(), utf8.end());
  // One byte short of the required room: the text has 12 bytes, so 112 are needed and 111 are
  // given.
  small.resize(utf8.size() * 4 + 63);
  std::vector<uint8_t> before = small;
  ConvertToWideInPlace(small, utf8.size());
  EXPECT_EQ(small, before);
}

TEST_F(MessagesTest, StatusText) {
  SetStatusText(u"Writing /a.iso");
  EXPECT_EQ(g_statusText, u"Writing /a.iso");
  // Set to a failure first, to show that clearing the status text also resets the last error code.
  g_lastErrorCode = ERR_WRITE_FAILED;
  ClearStatusText();
  EXPECT_EQ(g_statusText, u"");
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
}

}  // namespace
