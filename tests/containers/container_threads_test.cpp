// DAA, KVF and XDI writers compress their chunks on several threads: the file must be byte for
// byte the one a single thread writes, and read back as the ISO it was made from (xorriso).
#include <gtest/gtest.h>

#include "containers/daa_test_support.h"
#include "core/ordered_chunk_pool.h"
#include "core/settings.h"

namespace {

using daatest::DocPtr;
using daatest::SharedIso;
using daatest::WriteContainer;
using daatest::WriteRequest;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

struct ThreadsCase {
  const char* name;
  int kind;
  int level;
  const char* comment;
};

class ContainerThreads : public ::testing::TestWithParam<ThreadsCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SharedIso().bytes.empty());
    g_daaWriterOptions = DaaWriterOptions{};
  }
  void TearDown() override { SetChunkCompressionThreads(0); }

  std::string WriteWithThreads(int threads) {
    SetChunkCompressionThreads(threads);
    WriteRequest request;
    request.level = GetParam().level;
    request.comment = GetParam().comment;
    const auto path = dir_.path() / (std::string(GetParam().name) + "-" + std::to_string(threads));
    EXPECT_TRUE(WriteContainer(path, GetParam().kind, request, SharedIso().bytes));
    return path.string();
  }

  daatest::PrivateSettings settings_;
  TempDir dir_;
};

TEST_P(ContainerThreads, ManyThreadsWriteTheBytesOfOneAndReadBack) {
  const std::string one = WriteWithThreads(1);
  // More threads than this machine may have, so chunks finish out of order.
  const std::string many = WriteWithThreads(7);
  const std::string oneBytes = ReadFileBytes(one);
  ASSERT_GT(oneBytes.size(), 4096u);
  EXPECT_TRUE(oneBytes == ReadFileBytes(many)) << GetParam().name;

  int code = -1;
  DocPtr doc = daatest::OpenDaa(many, &code);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->kind, GetParam().kind);
  EXPECT_TRUE(daatest::DumpSectors(doc.get()) == SharedIso().bytes);
}

// The fixture ISO is about 6 MB: 90-odd chunks at level 0, a dozen at level 1.
INSTANTIATE_TEST_SUITE_P(Writers, ContainerThreads,
                         ::testing::Values(ThreadsCase{"daa0", DOC_KIND_DAA, 0, ""},
                                           ThreadsCase{"daa1", DOC_KIND_DAA, 1, "note"},
                                           ThreadsCase{"kvf0", DOC_KIND_KVF, 0, ""},
                                           ThreadsCase{"kvf1", DOC_KIND_KVF, 1, "note"},
                                           ThreadsCase{"xdi0", DOC_KIND_XDI, 0, "note"},
                                           ThreadsCase{"xdi1", DOC_KIND_XDI, 1, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
