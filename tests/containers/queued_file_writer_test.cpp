// The extraction writer thread: bytes handed over in uneven pieces reach the file whole and in
// order across several buffers (and a file after an abandoned one starts clean), and a device
// that is always full fails the file with ENOSPC instead of reporting it written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "containers/archive/queued_file_writer.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;

int OpenForWriting(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

TEST(QueuedFileWriter, PiecesArriveWholeAndInOrder) {
  testsupport::TempDir dir;
  const std::string bytes = testsupport::MakeFileContents("queued", 3 * QueuedFileWriter::kBufferBytes + 12345);
  QueuedFileWriter writer;

  const int dropped = OpenForWriting(dir.path() / "dropped.bin");
  ASSERT_GE(dropped, 0);
  writer.Begin(dropped);
  ASSERT_TRUE(writer.Append(bytes.data(), QueuedFileWriter::kBufferBytes + 7));
  writer.Abandon();
  ::close(dropped);

  const int fd = OpenForWriting(dir.path() / "out.bin");
  ASSERT_GE(fd, 0);
  writer.Begin(fd);
  size_t done = 0;
  for (size_t piece = 1; done < bytes.size(); piece = piece * 7 % 400009 + 1) {
    const size_t take = std::min(piece, bytes.size() - done);
    ASSERT_TRUE(writer.Append(bytes.data() + done, take));
    done += take;
  }
  EXPECT_TRUE(writer.Finish());
  ::close(fd);
  EXPECT_TRUE(testsupport::ReadFileBytes(dir.path() / "out.bin") == bytes);

  // The writer serves the next file, a small one written by Finish alone.
  const int small = OpenForWriting(dir.path() / "small.bin");
  ASSERT_GE(small, 0);
  writer.Begin(small);
  ASSERT_TRUE(writer.Append("tail", 4));
  EXPECT_TRUE(writer.Finish());
  ::close(small);
  EXPECT_EQ(testsupport::ReadFileBytes(dir.path() / "small.bin"), "tail");
}

TEST(QueuedFileWriter, AFullDeviceFailsTheFile) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const std::string bytes = testsupport::MakeFileContents("full", 2 * QueuedFileWriter::kBufferBytes + 5);
  for (bool big : {true, false}) {
    QueuedFileWriter writer;
    writer.Begin(full);
    const size_t size = big ? bytes.size() : 100;
    // A buffer that reached the thread fails a later Append or Finish; a small file fails Finish.
    bool ok = true;
    for (size_t done = 0; done < size && ok; done += 65536) ok = writer.Append(bytes.data() + done, std::min<size_t>(65536, size - done));
    ok = writer.Finish() && ok;
    EXPECT_FALSE(ok) << (big ? "big" : "small");
    EXPECT_EQ(writer.error(), ENOSPC);
  }
  ::close(full);
}

}  // namespace
