/*
 * Runs the file functions against real files in a temporary folder, then the path and integer
 * helpers on plain values in memory. The file tests share a fixture that gives the same name as
 * UTF-16 for the functions under test and as UTF-8 for the support helpers. Where possible the
 * expected value comes from a system tool (truncate, iconv, stat) instead of a constant. Within a
 * test the order of calls counts, since transfers on one handle share its file position.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/files.h"
#include "platform/last_error.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

using platform::Utf8ToUtf16;

namespace {

// The framework builds a new fixture object for each test, so each works in its own folder and
// names such as "data" can be used again.
class Files : public ::testing::Test {
 protected:
  std::u16string Path(const std::string& name) const { return Utf8ToUtf16(Path8(name)); }
  std::string Path8(const std::string& name) const { return (dir_.path() / name).string(); }
  testsupport::TempDir dir_;
};

}  // namespace

TEST_F(Files, OpenersGiveNoFileOnFailureAndCloseAcceptsIt) {
  // Clearing the error first shows that ENOENT comes from the failed open and is not left over
  // from earlier.
  platform::SetLastSystemError(0);
  EXPECT_EQ(OpenFileRead(Path("missing")), kNoFile);
  EXPECT_EQ(platform::GetLastSystemError(), ENOENT);
  // Missing parent folders are not created; the call fails.
  EXPECT_EQ(CreateOrTruncateFile(Path("no/such/folder")), kNoFile);
  EXPECT_EQ(CloseHandleSafe(kNoFile), 0);

  // The file starts with content so that the size of 0 below shows it was truncated and not just
  // opened.
  testsupport::WriteFileBytes(Path8("data"), "old contents");
  const FileHandle file = CreateOrTruncateFile(Path("data"));
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(GetFileSize64(file), 0u);
  EXPECT_EQ(CloseHandleSafe(file), 1);
  // F_GETFD fails on a closed descriptor. Nothing may open a file between the close and this
  // check, or the number could be in use again.
  EXPECT_EQ(fcntl(file, F_GETFD), -1);
}

// The content develops as follows: "abc", then "abcde" by continuing at 3, then "aXYde" by writing
// at 1, which leaves the position at 3, so that "!" replaces the "d".
TEST_F(Files, TransfersLeaveThePositionBehindThem) {
  const FileHandle file = CreateOrTruncateFile(Path("data"));
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(WriteAt(file, "abc", 0, 3), 3);
  // -1 writes at the current position, without seeking.
  EXPECT_EQ(WriteAt(file, "de", static_cast<uint64_t>(-1), 2), 2);
  EXPECT_EQ(WriteAt(file, "XY", 1, 2), 2);
  EXPECT_EQ(WriteAt(file, "!", kCurrentFilePosition, 1), 1);
  // The file is read back while the handle is still open, so the writes must have reached it
  // without waiting for the close.
  EXPECT_EQ(testsupport::ReadFileBytes(Path8("data")), "aXY!e");

  char buffer[8] = {};
  EXPECT_TRUE(ReadAt(file, buffer, 1, 2));
  EXPECT_EQ(std::string(buffer, 2), "XY");
  EXPECT_TRUE(ReadExact(file, buffer, 2));  // continues where ReadAt stopped
  EXPECT_EQ(std::string(buffer, 2), "!e");
  uint64_t position = 0;
  EXPECT_TRUE(GetFilePos64(file, &position));
  EXPECT_EQ(position, 5u);
  // The position is at the end, 5, so even one byte is too many: an exact read fails where it
  // cannot fill the request.
  EXPECT_FALSE(ReadExact(file, buffer, 1));

  // Two of the 8 bytes asked for exist from offset 3 of 5. ReadAtCount reports them, while ReadAt
  // takes the same short read as a failure; starting wholly behind the end counts as 0, not as an
  // error.
  EXPECT_EQ(ReadAtCount(file, buffer, 3, 8), 2);  // short at the end
  EXPECT_FALSE(ReadAt(file, buffer, 3, 8));
  EXPECT_EQ(ReadAtCount(file, buffer, 100, 8), 0);
  // One below the all-ones value, which WriteAt takes as the current position. As a signed offset
  // this is -2, which the system refuses.
  EXPECT_EQ(ReadAtCount(file, buffer, UINT64_MAX - 1, 8), -1);  // the seek fails
  CloseHandleSafe(file);
}

TEST_F(Files, SixtyFourBitSizesAndPositions) {
  // truncate makes a sparse file, so the 5 GB take hardly any disk space.
  ASSERT_EQ(testsupport::RunTool({"truncate", "-s", "5G", Path8("big")}).exitCode, 0);
  const FileHandle file = OpenFileRead(Path("big"));
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(GetFileSize64(file), 5368709120u);
  // A position whose low word is all ones is still a position.
  EXPECT_TRUE(SeekFile64(file, 0x1'FFFF'FFFFull));
  uint64_t position = 0;
  EXPECT_TRUE(GetFilePos64(file, &position));
  // This position lies behind the 5 GB end, which a seek allows. Code that took a low word of
  // 0xFFFFFFFF for an error would fail here.
  EXPECT_EQ(position, 0x1'FFFF'FFFFull);
  EXPECT_FALSE(SeekFile64(file, UINT64_MAX));
  CloseHandleSafe(file);
  // No file and an empty file both give size 0, so callers must check the handle to tell them
  // apart.
  EXPECT_EQ(GetFileSize64(kNoFile), 0u);
  EXPECT_FALSE(GetFilePos64(kNoFile, &position));
}

// A full disk is reported by a short count, not by -1.
TEST_F(Files, WriteToAFullDiskReturnsThePartialCount) {
  // Linux answers each write to this device with ENOSPC, so no disk has to be filled.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(WriteAt(full, "abc", kCurrentFilePosition, 3), 0);
  EXPECT_EQ(platform::GetLastSystemError(), ENOSPC);
  CloseHandleSafe(full);
  // Linux itself lets a folder be opened for reading, so the opener has to turn it down on its
  // own.
  const FileHandle readOnly = OpenFileRead(Path("."));
  EXPECT_EQ(readOnly, kNoFile);  // a folder is no file
}

TEST_F(Files, AnsiTextIsWindows1252AsIconvWritesIt) {
  // The euro sign and the curly quotes sit in 0x80 to 0x9F, where Windows-1252 differs from
  // Latin-1, so a plain cut to the low byte would not match iconv.
  const std::u16string text = u"Gr\u00FC\u00DFe \u20AC5 \u201Cquoted\u201D";
  testsupport::WriteFileBytes(Path8("utf8"), platform::Utf16ToUtf8(text));
  const auto oracle = testsupport::RunTool({"iconv", "-f", "UTF-8", "-t", "CP1252", Path8("utf8")});
  ASSERT_EQ(oracle.exitCode, 0);

  const FileHandle file = CreateOrTruncateFile(Path("ansi"));
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(WriteAnsiTextAt(file, u"0123", 0), 4);
  // Written at offset 2, the text replaces "23" of the earlier "0123", which leaves "01" in front.
  // The result counts bytes written.
  EXPECT_EQ(WriteAnsiTextAt(file, text, 2), static_cast<int64_t>(oracle.output.size()));
  EXPECT_EQ(testsupport::ReadFileBytes(Path8("ansi")), "01" + oracle.output);

  // The text and its terminator must fit the 262,144-byte conversion buffer.
  const std::u16string fits(0x3FFFF, u'a');
  // 0x3FFFF is 262,143 characters, which fill the buffer exactly with the terminator; one more is
  // refused with -1.
  EXPECT_EQ(WriteAnsiTextAt(file, fits, 0), 0x3FFFF);
  EXPECT_EQ(WriteAnsiTextAt(file, fits + u"a", 0), -1);
  CloseHandleSafe(file);
}

TEST_F(Files, QueryFileInfoAgreesWithStat) {
  testsupport::WriteFileBytes(Path8("file"), std::string(4321, 'q'));
  FileInfo info;
  ASSERT_EQ(QueryFileInfo(Path("file"), &info), 0);
  EXPECT_EQ(info.type, platform::FileType::kRegular);
  // stat prints size, modification time in seconds and the raw mode in hex. That mode includes the
  // file type bits, so info.mode must hold them too.
  const auto oracle = testsupport::RunTool({"stat", "-c", "%s %Y %f", Path8("file")});
  char mode[16];
  std::snprintf(mode, sizeof mode, "%x", info.mode);
  EXPECT_EQ(oracle.output, std::to_string(info.size) + " " + std::to_string(info.mtime) + " " + mode + "\n");
  // An empty path is an error and does not stand for the current folder.
  EXPECT_EQ(QueryFileInfo(u"", &info), -1);
  ASSERT_EQ(QueryFileInfo(Path("."), &info), 0);
  EXPECT_EQ(info.type, platform::FileType::kDirectory);
  EXPECT_EQ(QueryFileInfo(Path("missing"), &info), -1);
}

TEST(PathHelpers, ActOnSlashes) {
  // Both numbers are lengths of the resulting path: "/tmp" becomes 5 long with the slash and 4
  // without. Removing the slash from "/" leaves an empty path.
  struct Case {
    std::u16string path;
    int appended;
    std::u16string afterAppend;
    int removed;
    std::u16string afterRemove;
  } cases[] = {
      {u"/tmp/", 5, u"/tmp/", 4, u"/tmp"},
      {u"/tmp", 5, u"/tmp/", 4, u"/tmp"},
      {u"/", 1, u"/", 0, u""},
      {u"", 1, u"/", 0, u""},
      {u"a\\b", 4, u"a\\b/", 3, u"a\\b"},  // a backslash is part of a Linux name
  };
  for (const auto& c : cases) {
    // The zeroed buffer ends the path, which is copied without a terminator, and leaves room for
    // the added slash.
    char16_t buffer[32] = {};
    std::copy(c.path.begin(), c.path.end(), buffer);
    EXPECT_EQ(AppendBackslash(buffer), c.appended);
    EXPECT_EQ(std::u16string(buffer), c.afterAppend);
    std::u16string value = c.path;
    EXPECT_EQ(AppendBackslash(value), c.appended);
    EXPECT_EQ(value, c.afterAppend);

    std::copy(c.path.begin(), c.path.end() + 1, buffer);
    EXPECT_EQ(RemoveTrailingBackslash(buffer), c.removed);
    EXPECT_EQ(std::u16string(buffer), c.afterRemove);
    value = c.path;
    EXPECT_EQ(RemoveTrailingBackslash(value), c.removed);
    EXPECT_EQ(value, c.afterRemove);
  }
  // A null path counts as empty and gives length 0.
  EXPECT_EQ(AppendBackslash(static_cast<char16_t*>(nullptr)), 0);
  EXPECT_EQ(RemoveTrailingBackslash(static_cast<char16_t*>(nullptr)), 0);

  char16_t path[] = u"/home/user/file.iso";
  char16_t* last = FindLastBackslash(path);
  // The result points at the slash itself inside the caller's buffer, at index 10, so writing a
  // zero there cuts the path down to its folder.
  ASSERT_EQ(last, path + 10);
  *last = 0;
  EXPECT_EQ(std::u16string(path), u"/home/user");
  EXPECT_EQ(FindLastBackslash(u"file.iso"), nullptr);
  EXPECT_EQ(FindLastBackslash(static_cast<const char16_t*>(nullptr)), nullptr);
  EXPECT_TRUE(EndsWithBackslash(u"/home/"));
  EXPECT_FALSE(EndsWithBackslash(u"/home"));
  EXPECT_FALSE(EndsWithBackslash(u""));
  EXPECT_FALSE(EndsWithBackslash(static_cast<const char16_t*>(nullptr)));
}

TEST(Int64Words, LowWordFirst) {
  uint32_t low = 0;
  uint32_t high = 0;
  SplitInt64(0x0123'4567'89AB'CDEFull, &low, &high);
  EXPECT_EQ(low, 0x89AB'CDEFu);
  EXPECT_EQ(high, 0x0123'4567u);
  uint64_t value = 0;
  // The low word comes first; the other order would give 0xFFFFFFFF00000001. The high word has to
  // be widened to 64 bits before it is shifted.
  MakeInt64(0xFFFF'FFFFu, 0x1u, &value);
  EXPECT_EQ(value, 0x1'FFFF'FFFFull);
}
