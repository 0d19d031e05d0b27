// RAR archive comments. No RAR writer exists here, so the archives come from the generator
// make_rar.py (RarLab's published layouts); `7z l` checks that they are well formed and gives
// the RAR 5 comment as an independent reading.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_fixture_tools.h"
#include "containers/archive/rar_comment.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

using archivefixture::RunOk;
using archivefixture::U16;
using testsupport::RunTool;
namespace fs = std::filesystem;

namespace {

class RarComment : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_7Z_LIBRARY(); }

  // Writes a fixture and checks that 7z lists its one file.
  fs::path Make(const std::string& kind, const std::string& comment = {}) {
    const fs::path path = dir_.path() / (kind + std::to_string(counter_++) + ".rar");
    std::vector<std::string> argv{"python3", std::string(VB_TEST_SOURCE_DIR) + "/containers/make_rar.py", kind,
                                  path.string()};
    if (!comment.empty()) argv.push_back(comment);
    RunOk(argv);
    const auto listing = RunTool({"7z", "l", path.string()});
    EXPECT_EQ(listing.exitCode, 0) << kind << listing.output;
    EXPECT_NE(listing.output.find("hello.txt"), std::string::npos) << kind;
    return path;
  }

  std::optional<std::string> Read(const fs::path& path, const std::u16string& password = {}) {
    return ReadRarComment(U16(path.string()), password);
  }

  testsupport::TempDir dir_;
  int counter_ = 0;
};

}  // namespace

TEST_F(RarComment, CommentsOfEveryLayout) {
  struct Case {
    std::string kind;
    std::string comment;  // Python escapes
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"rar4-cmt", "abc\\x1amore", "abc"},
      {"rar4-cmt", "Line one\\r\\nLine two", "Line one\r\nLine two"},
      {"rar4-embedded", "old style comment", "old style comment"},
      {"rar5-cmt", "abc\\x1amore", "abc"},
      {"rar5-cmt", "Gr\\xc3\\xbc\\xc3\\x9fe", "Gr\xfc\xdf" "e"},  // UTF-8 in the archive, ANSI for the document
      {"rar4-plain", "", std::nullopt},
      {"rar5-plain", "", std::nullopt},
      {"rar4-cmt", "\\x1a after the end mark only", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.comment);
    EXPECT_EQ(Read(Make(c.kind, c.comment)), c.expected);
  }
}

TEST_F(RarComment, Rar5CommentMatchesTheToolsReading) {
  const fs::path path = Make("rar5-cmt", "Plain comment from the archive");
  const auto listing = RunTool({"7z", "l", "-slt", path.string()});
  EXPECT_NE(listing.output.find("Comment = Plain comment from the archive"), std::string::npos);
  EXPECT_EQ(Read(path), "Plain comment from the archive");
}

TEST_F(RarComment, OtherFilesGiveNone) {
  const fs::path text = dir_.path() / "notes.txt";
  testsupport::WriteFileBytes(text, "hello");
  RunOk({"zip", "-qj", (dir_.path() / "x.zip").string(), text.string()});
  EXPECT_EQ(Read(dir_.path() / "x.zip"), std::nullopt);
  EXPECT_EQ(Read(text), std::nullopt);
  EXPECT_EQ(Read(dir_.path() / "missing.rar"), std::nullopt);
  testsupport::WriteFileBytes(dir_.path() / "empty.rar", "");
  EXPECT_EQ(Read(dir_.path() / "empty.rar"), std::nullopt);
}

TEST_F(RarComment, DamagedArchivesGiveNone) {
  for (const std::string kind : {"rar4-cmt", "rar4-embedded", "rar5-cmt"}) {
    SCOPED_TRACE(kind);
    const fs::path good = Make(kind, "a comment");
    const std::string bytes = testsupport::ReadFileBytes(good);
    const fs::path bad = dir_.path() / "bad.rar";
    // Every truncation: never a crash, never a comment longer than the real one.
    for (size_t n = 0; n < bytes.size(); ++n) {
      testsupport::WriteFileBytes(bad, bytes.substr(0, n));
      const std::optional<std::string> comment = Read(bad);
      if (comment) {
        EXPECT_EQ(*comment, "a comment") << n;
      }
    }
    // Every single flipped byte of the first 64: a checksum catches it, or the result is intact.
    for (size_t at = 7; at < std::min<size_t>(bytes.size(), 64); ++at) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x40);
      testsupport::WriteFileBytes(bad, flipped);
      const std::optional<std::string> comment = Read(bad);
      if (comment) {
        EXPECT_EQ(*comment, "a comment") << at;
      }
    }
  }
}
