// The small vocabularies of the operations: volume sizes, password lengths, the archive save
// record's change rules and the dialog filters.
#include <cstring>

#include "core/image_document.h"
#include "operations/archive_save_settings.h"
#include "operations/file_filters.h"
#include "operations/passwords.h"
#include "operations/volumes.h"
#include "operations_test_support.h"
#include "core/files.h"
#include "core/formatting.h"
#include "core/messages.h"

using namespace optest;

namespace {

// The rows sit on both sides of each limit: 128K (131072) passes and 127K fails, 2048G
// (2199023255552) passes and 2049G fails. They also fix what the text may hold: thousands commas,
// blanks around it, a small or capital unit letter and a label after the dash.
TEST(VolumeSizes, TextsParseAndAreCheckedAgainstTheLimits) {
  struct Case {
    std::u16string text;
    bool accepted;
    uint64_t size;
  };
  // Units are powers of 1024, so 10m is 10 * 1048576 = 10485760. The long row of nines does not
  // fit in 64 bits and must be refused, not wrapped round to a size that would pass.
  const Case cases[] = {
      {u"1,457,664 - 3.5\"", true, 1457664},
      {u"10m", true, 10485760},
      {u"2G", true, 2147483648ull},
      {u"2048G", true, 2199023255552ull},
      {u"2049G", false, 0},
      {u"128K", true, 131072},
      {u"127K", false, 0},
      {u"12A", false, 0},
      {u" 650M - CD-650M ", true, 650ull << 20},
      {u"99999999999999999999999G", false, 0},
      {u"autodetect", true, VOLUME_SIZE_AUTODETECT},
  };
  RecordingServices recording;
  for (const Case& c : cases) {
    uint64_t size = 0;
    EXPECT_EQ(ReadVolumeSizeText(c.text, &size), c.accepted ? 1 : 0) << U8(c.text);
    if (c.accepted) {
      EXPECT_EQ(size, c.size) << U8(c.text);
    }
  }
  EXPECT_FALSE(IsValidVolumeSizeText(u""));
  EXPECT_FALSE(IsValidVolumeSizeText(u"K"));
  // Zero means no size in both directions: empty text parses to 0, and FormatVolumeSize(0) gives
  // empty text.
  EXPECT_EQ(ParseVolumeSize(u""), 0u);
}

// Whole multiples of 1048576 show in M even above a gigabyte, so 4096 << 20 gives 4,096M and not
// 4G. A size like 123456 shows in bytes with commas, and one that matches a preset carries its
// label.
TEST(VolumeSizes, SizesShowAsTheControlsShowThem) {
  EXPECT_EQ(FormatVolumeSize(0), u"");
  EXPECT_EQ(FormatVolumeSize(VOLUME_SIZE_AUTODETECT), u"Autodetect");
  EXPECT_EQ(FormatVolumeSize(1457664), u"1,457,664 - 3.5\"");
  EXPECT_EQ(FormatVolumeSize(10ull << 20), u"10M");
  EXPECT_EQ(FormatVolumeSize(4096ull << 20), u"4,096M");
  EXPECT_EQ(FormatVolumeSize(700ull << 20), u"700M - CD-700M");
  EXPECT_EQ(FormatVolumeSize(123456), u"123,456");
  // Text to size to text to size: the numbers are compared, not the texts, so a preset may be
  // worded differently from what FormatVolumeSize gives.
  for (const std::u16string& preset : VolumeSizePresets()) {
    uint64_t size = 0;
    RecordingServices recording;
    ASSERT_EQ(ReadVolumeSizeText(preset, &size), 1);
    uint64_t again = 0;
    ASSERT_EQ(ReadVolumeSizeText(FormatVolumeSize(size), &again), 1);
    EXPECT_EQ(again, size) << U8(preset);
  }
}

// MaxPasswordLength takes the limit from the document's kind, 32 for ISZ, and ConvertPassword
// refuses one character more. The calls with 256 and 4 pass the limit directly.
TEST(Passwords, LengthsFollowTheContainer) {
  RecordingServices recording;
  std::array<char, kPasswordBytes> out{};
  ImageDocument iszDoc;
  iszDoc.kind = DOC_KIND_ISZ;
  EXPECT_EQ(ConvertPassword(std::u16string(32, u'a'), out, 1, MaxPasswordLength(&iszDoc)), 1);
  EXPECT_EQ(std::strlen(out.data()), 32u);
  EXPECT_EQ(ConvertPassword(std::u16string(33, u'a'), out, 1, MaxPasswordLength(&iszDoc)), 0);
  EXPECT_EQ(ConvertPassword(std::u16string(256, u'b'), out, 1, 256), 1);
  // A password of the full 256 bytes still ends in a zero, so the buffer needs at least 257 bytes.
  EXPECT_EQ(out[256], '\0');
  EXPECT_EQ(ConvertPassword(std::u16string(257, u'b'), out, 1, 256), 0);
  EXPECT_EQ(ConvertPassword(u"", out, 1, 256), 0);
  // Windows-1252: "é" is one byte.
  ASSERT_EQ(ConvertPassword(u"caf\u00e9", out, 1, 4), 1);
  // The limit of 4 counts converted bytes: in UTF-8 the same word would take 5.
  EXPECT_EQ(std::string(out.data()), "caf\xe9");
}

TEST(Passwords, TooLongIsReportedWithTheMaximum) {
  RecordingServices recording;
  g_consoleMode = true;
  std::array<char, kPasswordBytes> out{};
  EXPECT_EQ(ConvertPassword(std::u16string(65, u'x'), out, 0, 64), 0);
  EXPECT_EQ(ConvertPassword(u"", out, 0, 64), 0);
  // The flag is global and a plain TEST has no TearDown, so it is set back here for the tests that
  // follow.
  g_consoleMode = false;
  EXPECT_EQ(recording.ConsoleOutput(),
            "The password is too long. The maximum length is 64 characters.\r\nPlease input the password.\r\n");
}

TEST(Passwords, ContainerChecksDecideAndAreAskedAgain) {
  RecordingServices recording;
  g_consoleMode = true;
  ResetCommandLinePasswordOffer();
  // The document has no file behind it; this callback decides alone, with 1 for a match and 0 for
  // a wrong password.
  RegisterPasswordCheck(DOC_KIND_KVF, [](ImageDocument*, const char* password, void*) {
    return std::strcmp(password, "right") == 0 ? 1 : 0;
  });
  ImageDocument doc;
  doc.kind = DOC_KIND_KVF;
  // The lines are taken in order: a wrong password, yes to another try, then the right one.
  recording.QueueConsoleLine("wrong");
  recording.QueueConsoleLine("y");
  recording.QueueConsoleLine("right");
  EXPECT_EQ(AskDocumentPassword(&doc, nullptr), 1);
  EXPECT_STREQ(doc.openPassword.text.data(), "right");
  EXPECT_STREQ(doc.savePassword.text.data(), "right");
  EXPECT_EQ(doc.savePassword.isSet, 1);
  recording.QueueConsoleLine("wrong");
  recording.QueueConsoleLine("n");
  EXPECT_EQ(AskDocumentPassword(&doc, nullptr), 0);
  // The registration would outlast this test, so it is taken back.
  RegisterPasswordCheck(DOC_KIND_KVF, nullptr);
  g_consoleMode = false;
}

// Apply returns 0 when the document already holds the values and 2 when something changed. The
// same settings record is carried from step to step, so each result depends on the steps before
// it.
TEST(ArchiveSaveSettings, ApplyReportsOnlyRealChanges) {
  ImageDocument doc;
  doc.saveOptions.volumeSize = 1000000;
  doc.compressionLevel = 5;
  doc.archiveComment = "old";
  ArchiveSaveSettings settings;
  GetArchiveSaveSettings(&doc, &settings);
  EXPECT_EQ(ApplyArchiveSaveSettings(&doc, settings), 0);
  EXPECT_EQ(doc.compressionLevel, 5);

  settings.splitToVolumes = 0;
  settings.volumeSize = 42;
  EXPECT_EQ(ApplyArchiveSaveSettings(&doc, settings), 0);
  EXPECT_EQ(doc.saveOptions.volumeSize, 1000000u) << "a size without splitting is not stored";
  settings.splitToVolumes = 1;
  EXPECT_EQ(ApplyArchiveSaveSettings(&doc, settings), 2);
  EXPECT_EQ(doc.saveOptions.volumeSize, 42u);

  std::memcpy(settings.password.data(), "pw", 3);
  settings.passwordEnabled = 1;
  EXPECT_EQ(ApplyArchiveSaveSettings(&doc, settings), 2);
  settings.passwordEnabled = 0;
  EXPECT_EQ(ApplyArchiveSaveSettings(&doc, settings), 2) << "switching protection off keeps the text";
  EXPECT_STREQ(doc.savePassword.text.data(), "pw");

  // Three bytes without a terminating zero are enough, because commentLength is still 3 from "old"
  // and gives the length.
  std::memcpy(settings.comment.data(), "new", 3);
  EXPECT_EQ(ApplyArchiveSaveSettings(&doc, settings), 2) << "same length, other text";
  EXPECT_EQ(doc.archiveComment, "new");
  // The buffer still holds "new"; the length alone empties the comment.
  settings.commentLength = 0;
  EXPECT_EQ(ApplyArchiveSaveSettings(&doc, settings), 2);
  EXPECT_TRUE(doc.archiveComment.empty());

  std::string longPassword(256, 'p');
  std::memcpy(doc.savePassword.text.data(), longPassword.data(), 256);
  GetArchiveSaveSettings(&doc, &settings);
  EXPECT_EQ(std::string(settings.password.data()), longPassword);
  EXPECT_EQ(settings.password[256], '\0');
}

TEST(FileFilters, SaveFilterGivesTheExtension) {
  const std::u16string filters = BuildZip7zFilter();
  EXPECT_EQ(FindFilterIndex(filters, u"*.7z"), 2);
  std::u16string name = u"backup";
  AddFilterExtension(name, filters, 2);
  EXPECT_EQ(name, u"backup.7z");
  const std::u16string open = BuildOpenFilter();
  EXPECT_EQ(open.substr(0, 20), u"All Supported Files ");
  // The number depends on the entries in front of this one, so a filter added before it moves it.
  EXPECT_EQ(FindFilterIndex(open, u"*.*"), 7);
}

}  // namespace

namespace {

class VolumePromptTest : public optest::ConsoleRunTest {};

TEST_F(VolumePromptTest, MissingVolumeIsAskedForOnTheConsole) {
  const std::filesystem::path first = dir_.path() / "set.part1";
  const std::filesystem::path moved = dir_.path() / "elsewhere.part2";
  testsupport::WriteFileBytes(first, "one");
  testsupport::WriteFileBytes(moved, "two");
  VolumeSet set;
  set.containerKind = DOC_KIND_KVF;
  set.names = {U16(first.string()), U16((dir_.path() / "set.part2").string())};
  platform::UniqueFile one(OpenNextVolume(set, 0));
  EXPECT_TRUE(one) << "an existing volume opens without a question";
  // The first answer names no file, so the question must come again and take the second.
  recording_.QueueConsoleLine((dir_.path() / "nothing-here").string());
  recording_.QueueConsoleLine(moved.string());
  platform::UniqueFile two(OpenNextVolume(set, 1));
  ASSERT_TRUE(two) << Output();
  // The path that was accepted replaces the name in the set.
  EXPECT_EQ(set.names[1], U16(moved.string()));
  char byte = 0;
  EXPECT_TRUE(ReadAt(two.get(), &byte, 0, 1));
  EXPECT_EQ(byte, 't');
  EXPECT_NE(Output().find("Volume path:"), std::string::npos) << Output();
}

TEST_F(VolumePromptTest, PausedWriterAsksForTheNextVolumeSize) {
  VolumeSet set;
  set.containerKind = DOC_KIND_KVF;
  set.writing = 1;
  // The pause switch lives in the document's save options, so the set has to point to that
  // document.
  set.document = g_currentDocument;
  g_currentDocument->saveOptions.pauseBetweenVolumes = 1;
  set.names = {U16((dir_.path() / "w.001").string()), U16((dir_.path() / "w.002").string())};
  // 12A is refused with a message and asked for again; 10M then becomes the set's volume size,
  // 10485760.
  recording_.QueueConsoleLine("12A");
  recording_.QueueConsoleLine("10M");
  platform::UniqueFile volume(OpenNextVolume(set, 1));
  ASSERT_TRUE(volume) << Output();
  EXPECT_EQ(set.volumeSize, 10u << 20);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "w.002"));
  EXPECT_NE(Output().find("The volume size value is invalid."), std::string::npos) << Output();
  // The end of the input cancels.
  EXPECT_FALSE(platform::UniqueFile(OpenNextVolume(set, 0)));
}

}  // namespace

namespace {

// Console mode is off here, so answers are queued as a button with its text, not as console lines.
TEST(Passwords, WindowedQuestionGoesThroughThePasswordDialog) {
  RecordingServices recording;
  ImageDocument doc;
  doc.kind = DOC_KIND_ISZ;
  doc.imagePath = u"/x/y.isz";
  recording.QueueAnswer(IDOK, u"secret");
  EXPECT_EQ(AskDocumentPassword(&doc, nullptr), 1);
  EXPECT_STREQ(doc.openPassword.text.data(), "secret");
  recording.QueueAnswer(IDCANCEL);
  EXPECT_EQ(AskDocumentPassword(&doc, nullptr), 0);
  // 33 characters are too many for this container: wrong, and the user gives up.
  recording.QueueAnswer(IDOK, std::u16string(33, u'a'));
  recording.QueueAnswer(IDCANCEL);
  EXPECT_EQ(AskDocumentPassword(&doc, nullptr), 0);
}

}  // namespace
