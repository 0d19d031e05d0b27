/*
 * Exercises the file calls on real files in a temporary folder: opening, positional and sequential
 * transfers, copies inside the kernel, status, removal and handle ownership. What the calls report
 * is compared with a second view of the same files, taken through std::filesystem, the support
 * helpers or tools such as stat, ls and cmp. Tests that check an error mostly set the last system
 * error to 0 first, so that a value left by an earlier call cannot pass for the expected one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "platform/file_io.h"
#include "platform/last_error.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// gtest builds a new fixture for each test, so tests share no files. Path gives the UTF-16 names
// the platform calls take, Path8 the same names for the standard library and tools.
class FileIo : public ::testing::Test {
 protected:
  std::u16string Path(const std::string& name) const { return Utf8ToUtf16((dir_.path() / name).string()); }
  std::string Path8(const std::string& name) const { return (dir_.path() / name).string(); }
  testsupport::TempDir dir_;
};

// F_GETFD only reads the descriptor's flags, so the probe changes nothing. A closed number that
// has since been reused would count as open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Runs `transfer` with the file size limit at 1000 bytes, as a volume that fills up; its
// result and the last system error it left.
template <class Transfer>
std::pair<int64_t, int> UnderFileSizeLimit(Transfer transfer) {
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return {-3, errno};
  // By default SIGXFSZ ends the process when a write starts at the limit; ignored, the write fails
  // with EFBIG instead.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // Only the soft limit drops, so the process may raise it again without privileges. It binds the
  // whole process, so other threads should not be writing files meanwhile.
  limited.rlim_cur = 1000;
  if (setrlimit(RLIMIT_FSIZE, &limited) != 0) return {-3, errno};
  SetLastSystemError(0);
  const int64_t result = transfer();
  // Read before the limit and the signal handler are put back, so that those calls cannot disturb
  // it.
  const int error = GetLastSystemError();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  return {result, error};
}

}  // namespace

TEST_F(FileIo, OpenModesAndTheErrorsTheyLeave) {
  testsupport::WriteFileBytes(Path8("old"), "previous contents");
  fs::create_symlink(Path8("nowhere"), Path8("dangling"));
  struct Case {
    const char* name;
    OpenMode mode;
    int error;  // 0 = opens
  } cases[] = {
      {"missing", OpenMode::kRead, ENOENT},
      {"missing", OpenMode::kReadWrite, ENOENT},
      {"old", OpenMode::kRead, 0},
      {"old", OpenMode::kReadWrite, 0},
      {"old", OpenMode::kCreateExclusive, EEXIST},
      {"dangling", OpenMode::kCreateExclusive, EEXIST},  // never creates through a link
      {"", OpenMode::kRead, ENOENT},
      {".", OpenMode::kRead, EISDIR},                     // a folder is not a file
  };
  for (const auto& c : cases) {
    SetLastSystemError(0);
    // The empty name is passed bare, because Path("") would name the temporary folder itself.
    UniqueFile file(OpenFile(c.name[0] ? Path(c.name) : u"", c.mode));
    EXPECT_EQ(file.valid(), c.error == 0) << c.name;
    EXPECT_EQ(GetLastSystemError(), c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(Path8("nowhere")));
  EXPECT_EQ(testsupport::ReadFileBytes(Path8("old")), "previous contents");

  // Truncating has to wait until the old contents were checked above.
  UniqueFile truncated(OpenFile(Path("old"), OpenMode::kCreateTruncate));
  ASSERT_TRUE(truncated);
  EXPECT_EQ(GetSize(truncated.get()), 0u);
  UniqueFile fresh(OpenFile(Path("new"), OpenMode::kCreateExclusive));
  EXPECT_TRUE(fresh);

  // An embedded NUL would open a different, shorter name.
  SetLastSystemError(0);
  // The name is "old", NUL, "x": a call that stops at the NUL would open the existing "old" and
  // succeed.
  EXPECT_EQ(OpenFile(Path("old") + std::u16string(1, u'\0') + u"x", OpenMode::kRead), kNoFile);
  EXPECT_EQ(GetLastSystemError(), EINVAL);
}

TEST_F(FileIo, NamesAreUtf8OnDisk) {
  const std::u16string name = u"gr\u00FC\u00DFe \u4E2D \U0001F600.bin";
  UniqueFile file(OpenFile(Utf8ToUtf16(dir_.str() + "/") + name, OpenMode::kCreateTruncate));
  ASSERT_TRUE(file);
  ASSERT_EQ(WriteAt(file.get(), "xyz", 3, 0), 3);
  const auto listing = testsupport::RunTool({"ls", dir_.str()});
  // The literal is split after \x9F because the following "e" would be read as one more hex digit.
  EXPECT_EQ(listing.output, "gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD \xF0\x9F\x98\x80.bin\n");
}

TEST_F(FileIo, PositionalTransfersUseFullOffsetsAndLeaveThePositionAlone) {
  UniqueFile file(OpenFile(Path("sparse"), OpenMode::kCreateTruncate));
  ASSERT_TRUE(file);
  // Cut to 32 bits this would be 0x10, and the file would end at 20 bytes instead of far + 4.
  const uint64_t far = 0x1'0000'0010ull;  // beyond 32 bits
  ASSERT_EQ(WriteAt(file.get(), "tail", 4, far), 4);
  EXPECT_EQ(GetPosition(file.get()), 0u);
  EXPECT_EQ(GetSize(file.get()), far + 4);
  EXPECT_EQ(testsupport::RunTool({"stat", "-c", "%s", Path8("sparse")}).output, std::to_string(far + 4) + "\n");

  char buffer[8] = {};
  // The file ends at far + 4, so from far - 2 only 6 of the 8 bytes exist: two zeros from the
  // hole, then "tail".
  EXPECT_EQ(ReadAt(file.get(), buffer, sizeof buffer, far - 2), 6);  // short at the end
  EXPECT_EQ(std::string(buffer, 6), std::string("\0\0tail", 6));
  EXPECT_EQ(ReadAt(file.get(), buffer, sizeof buffer, far + 100), 0);
  EXPECT_EQ(GetPosition(file.get()), 0u);

  SetLastSystemError(0);
  EXPECT_EQ(ReadAt(file.get(), buffer, 1, UINT64_MAX), -1);  // not a file offset
  EXPECT_EQ(GetLastSystemError(), EINVAL);
}

TEST_F(FileIo, SequentialTransfersMoveThePosition) {
  UniqueFile file(OpenFile(Path("seq"), OpenMode::kCreateTruncate));
  ASSERT_TRUE(file);
  EXPECT_EQ(Write(file.get(), "abcdef", 6), 6);
  EXPECT_EQ(GetPosition(file.get()), 6u);
  EXPECT_EQ(Seek(file.get(), 2), 2u);
  char buffer[8] = {};
  EXPECT_EQ(Read(file.get(), buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "cdef");
  EXPECT_EQ(GetPosition(file.get()), 6u);
  // Seeking past the end is allowed and does not grow the file; Truncate then cuts the six bytes
  // to three.
  EXPECT_EQ(Seek(file.get(), 0x1'FFFF'FFFFull), 0x1'FFFF'FFFFull);
  EXPECT_TRUE(Truncate(file.get(), 3));
  EXPECT_EQ(GetSize(file.get()), 3u);
}

TEST_F(FileIo, ReadsAcrossAPipeCollectEveryPiece) {
  // A pipe hands over what is there; the read loops until all bytes came.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFile reader(fds[0]);
  // Four pieces of 10 bytes make exactly the 40 the reader asks for, and the pauses make it likely
  // that they arrive apart. Closing the write end lets a read that is still short see the end
  // instead of blocking.
  std::thread writer([fd = fds[1]] {
    for (int i = 0; i < 4; ++i) {
      Write(fd, "0123456789", 10);
      usleep(2000);
    }
    close(fd);
  });
  char buffer[64] = {};
  EXPECT_EQ(Read(reader.get(), buffer, 40), 40);
  writer.join();
  EXPECT_EQ(std::string(buffer, 20), "01234567890123456789");
}

// A named pipe in place of an image must not hang the program that opens it.
TEST_F(FileIo, OpeningANamedPipeDoesNotWait) {
  ASSERT_EQ(mkfifo(Path8("fifo").c_str(), 0600), 0);
  UniqueFile reader(OpenFile(Path("fifo"), OpenMode::kRead));
  ASSERT_TRUE(reader);
  char byte;
  EXPECT_EQ(Read(reader.get(), &byte, 1), 0);  // no writer: the end
  // Closed first, so that the next open cannot lean on this reader.
  reader.reset();
  UniqueFile writer(OpenFile(Path("fifo"), OpenMode::kCreateTruncate));
  EXPECT_TRUE(writer);  // read-write is its own reader
}

// A full disk is not a failure of the write: the bytes that went out are counted.
TEST_F(FileIo, FullDiskGivesThePartialCount) {
  UniqueFile full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  SetLastSystemError(0);
  EXPECT_EQ(Write(full.get(), "abc", 3), 0);
  EXPECT_EQ(GetLastSystemError(), ENOSPC);

  // The file size limit stops a write part-way, as a volume that fills up does.
  UniqueFile file(OpenFile(Path("limited"), OpenMode::kCreateTruncate));
  ASSERT_TRUE(file);
  const std::string block(4096, 'x');
  // Of 4096 bytes the first 1000 fit under the limit; the result is that count, and EFBIG tells
  // why the rest is missing.
  const auto [written, error] = UnderFileSizeLimit([&] { return WriteAt(file.get(), block.data(), block.size(), 0); });
  EXPECT_EQ(written, 1000);
  EXPECT_EQ(error, EFBIG);

  UniqueFile readOnly(OpenFile(Path("limited"), OpenMode::kRead));
  SetLastSystemError(0);
  EXPECT_EQ(WriteAt(readOnly.get(), "a", 1, 0), -1);  // other errors stay failures
  EXPECT_EQ(GetLastSystemError(), EBADF);
}

// Copies inside the kernel land where asked, stop at the end of the source and at a full disk,
// and say "unsupported" (having written nothing) where the caller must copy itself.
TEST_F(FileIo, KernelCopiesLandWhereAskedAndStopWhereWritesStop) {
  std::string data(300000, '\0');
  // Neighbouring bytes differ (0, 221, 187, 153, ...), so a copy that lands a few bytes off shows
  // up in cmp.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  testsupport::WriteFileBytes(Path8("source"), data);
  UniqueFile source(OpenFile(Path("source"), OpenMode::kRead));
  ASSERT_TRUE(source);

  UniqueFile target(OpenFile(Path("target"), OpenMode::kCreateTruncate));
  ASSERT_TRUE(target);
  ASSERT_EQ(Write(target.get(), "head", 4), 4);
  // Lands at the target's position, 4 after "head", and moves it to 200004. The next copy names
  // its offset, so the position stays there.
  EXPECT_EQ(CopyFileRange(source.get(), 1000, target.get(), kAtFilePosition, 200000), 200000);
  EXPECT_EQ(GetPosition(target.get()), 200004u);
  EXPECT_EQ(CopyFileRange(source.get(), 250000, target.get(), 500000, 100000), 50000);  // the source ends
  EXPECT_EQ(GetPosition(target.get()), 200004u);
  EXPECT_EQ(GetSize(target.get()), 550000u);
  // cmp is the judge of where the bytes went.
  for (const char* skip : {"1000:4", "250000:500000"}) {
    // `skip` holds the source and target offsets for cmp; the count limits it to the copied
    // stretch, as the files differ elsewhere.
    const std::string count = skip[0] == '1' ? "200000" : "50000";
    EXPECT_EQ(testsupport::RunTool({"cmp", "-i", skip, "-n", count, Path8("source"), Path8("target")}).exitCode, 0)
        << skip;
  }

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  UniqueFile pipeRead(pipeFds[0]), pipeWrite(pipeFds[1]);
  UniqueFile readOnly(OpenFile(Path("source"), OpenMode::kRead));
  struct Case {
    const char* name;
    FileHandle out;
  };
  for (const Case& c : {Case{"a pipe", pipeWrite.get()}, Case{"a file open for reading", readOnly.get()}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CopyFileRange(source.get(), 0, c.out, kAtFilePosition, 100), kCopyUnsupported);
  }
  // This handle names the source file itself, so a refused copy that had written anything could
  // show here.
  EXPECT_EQ(GetSize(readOnly.get()), data.size());

  UniqueFile limitedFile(OpenFile(Path("limited"), OpenMode::kCreateTruncate));
  ASSERT_TRUE(limitedFile);
  const auto [copied, error] =
      UnderFileSizeLimit([&] { return CopyFileRange(source.get(), 0, limitedFile.get(), 0, 4096); });
  EXPECT_EQ(copied, 1000);
  EXPECT_EQ(error, EFBIG);
}

TEST_F(FileIo, StatusAgreesWithStat) {
  testsupport::WriteFileBytes(Path8("file"), std::string(12345, 'z'));
  fs::create_symlink("file", Path8("link"));
  const auto st = StatPath(Path("file"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->type, FileType::kRegular);
  EXPECT_EQ(st->size, 12345u);
  // The format prints mtime, ctime, inode and device, in the order the expected string is built.
  const auto oracle = testsupport::RunTool({"stat", "-c", "%Y %Z %i %d", Path8("file")});
  EXPECT_EQ(oracle.output, std::to_string(st->mtime) + " " + std::to_string(st->ctime) + " " +
                               std::to_string(st->inode) + " " + std::to_string(st->device) + "\n");

  const auto followed = StatPath(Path("link"));
  const auto itself = StatPath(Path("link"), false);
  ASSERT_TRUE(followed && itself);
  EXPECT_EQ(followed->inode, st->inode);
  EXPECT_EQ(itself->type, FileType::kSymlink);
  EXPECT_EQ(StatPath(Path("."))->type, FileType::kDirectory);

  UniqueFile file(OpenFile(Path("file"), OpenMode::kRead));
  EXPECT_EQ(StatFile(file.get())->inode, st->inode);
  SetLastSystemError(0);
  EXPECT_FALSE(StatPath(Path("missing")));
  EXPECT_EQ(GetLastSystemError(), ENOENT);
}

TEST_F(FileIo, RemovingALinkLeavesItsTarget) {
  testsupport::WriteFileBytes(Path8("target"), "keep me");
  fs::create_symlink(Path8("target"), Path8("link"));
  EXPECT_TRUE(UnlinkFile(Path("link")));
  EXPECT_FALSE(fs::is_symlink(Path8("link")));
  EXPECT_EQ(testsupport::ReadFileBytes(Path8("target")), "keep me");

  EXPECT_TRUE(MakeDirectory(Path("sub")));
  EXPECT_FALSE(MakeDirectory(Path("sub")));
  EXPECT_EQ(GetLastSystemError(), EEXIST);
  // Unlinking must refuse a folder, which leaves it there for RemoveDirectory.
  EXPECT_FALSE(UnlinkFile(Path("sub")));
  EXPECT_TRUE(RemoveDirectory(Path("sub")));
  EXPECT_TRUE(RenameFile(Path("target"), Path("renamed")));
  EXPECT_EQ(testsupport::ReadFileBytes(Path8("renamed")), "keep me");
}

TEST_F(FileIo, UniqueFileClosesWhatItOwns) {
  int fd;
  {
    UniqueFile file(OpenFile(Path("owned"), OpenMode::kCreateTruncate));
    fd = file.get();
    ASSERT_TRUE(IsOpen(fd));
    UniqueFile moved(std::move(file));
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(moved.get(), fd);
  }
  // Nothing is opened between the close and this check, or the number could be in use again.
  EXPECT_FALSE(IsOpen(fd));

  UniqueFile file(OpenFile(Path("owned"), OpenMode::kRead));
  // After release the wrapper owns nothing, so reset closes nothing and the caller must close the
  // handle.
  const FileHandle released = file.release();
  file.reset();
  EXPECT_TRUE(IsOpen(released));
  EXPECT_EQ(CloseFile(released), 0);
  EXPECT_EQ(CloseFile(kNoFile), -1);
}
