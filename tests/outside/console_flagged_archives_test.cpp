// Archives the archive library opens with damage flagged, or whose compressed stream is followed
// by other bytes, through ztcmd list, extract and convert:
// - a 7z made by 7z and edited in place (its header's CRC, the next header's place, a header cut
//   short, an unknown coder in the header, an unknown file property; the CRCs mended where the
//   edit is not about them): never "0 Files" with exit 0 nor an empty output; what 7z still
//   lists is listed and written, and the damage is named with a non-zero exit, as `7z l` names
//   it. An intact 7z, one followed by other bytes as a download leaves it, and one behind 7z's
//   own self-extracting stub open as before, exit 0;
// - a tar packed by gzip, bzip2, xz and zstd followed by zeros or by other bytes: every member is
//   written, as GNU tar writes them; zeros pass silently, other bytes are named with
//   their offset and the run exits non-zero. Two gzip members one after the other read as gzip
//   reads them. A file of its own in a stream comes out the same way.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "support/tree_contents.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::ReadTree;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::TreeContents;
using testsupport::TreeDifference;
using testsupport::WriteFileBytes;

constexpr const char* kUnreadable = "The archive is damaged: none of its entries can be read.";
constexpr const char* kFlagged = "The archive's headers are damaged or use what is not supported";
constexpr const char* kBytesAfter = "Bytes that are not part of the archive follow the end of its compressed stream.";

class ConsoleFlaggedArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"7z", "python3", "bsdtar", "tar", "gzip", "bzip2", "xz", "sh"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    tree_ = Path("tree");
    fs::create_directory(tree_);
    WriteFileBytes(tree_ / "a.txt", "hello\n");
    WriteFileBytes(tree_ / "b.bin", testsupport::MakeFileContents("b", 9000));
    want_ = {{"a.txt", "hello\n"}, {"b.bin", ReadFileBytes(tree_ / "b.bin")}};
  }

  RunOutcome Ztcmd(std::vector<std::string> args) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, {},
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "LC_ALL=C.UTF-8"});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  // Runs `command` by the shell in the tree's folder; true when it exits 0.
  bool Shell(const std::string& command) const {
    return RunTool({"sh", "-c", "cd \"$0\" && " + command, tree_.string()}).exitCode == 0;
  }

  TempDir temp_;
  fs::path runtime_;
  fs::path tree_;
  TreeContents want_;
};

// Replaces the first `from` (hex) of a 7z's plain header by `to` and mends the header's CRC and
// the start header's, so that the edit alone is what the reader meets.
constexpr const char* kEdit7zHeader = R"(
import struct, sys, zlib
src, dst, old, new = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3]), bytes.fromhex(sys.argv[4])
d = bytearray(open(src, 'rb').read())
off, size, crc = struct.unpack('<QQI', d[12:32])
at = 32 + off
header = bytes(d[at:at + size])
i = header.index(old)
header = header[:i] + new + header[i + len(old):]
d = d[:at] + header + d[at + size:]
struct.pack_into('<QQI', d, 12, off, len(header), zlib.crc32(header))
struct.pack_into('<I', d, 8, zlib.crc32(bytes(d[12:32])))
open(dst, 'wb').write(d)
)";

// The other edits of a 7z (its header packed as 7z packs it by default): "crc" flips a header
// byte, "past" moves the next header past the file's end (the start header's CRC mended),
// "cut" cuts the file inside its header.
constexpr const char* kDamage7z = R"(
import struct, sys, zlib
src, dst, how = sys.argv[1], sys.argv[2], sys.argv[3]
d = bytearray(open(src, 'rb').read())
off, size, crc = struct.unpack('<QQI', d[12:32])
at = 32 + off
if how == 'crc':
    d[at + size - 3] ^= 0xFF
elif how == 'past':
    struct.pack_into('<Q', d, 12, off + 100000)
    struct.pack_into('<I', d, 8, zlib.crc32(bytes(d[12:32])))
else:
    d = d[:at + size // 2]
open(dst, 'wb').write(d)
)";

TEST_F(ConsoleFlaggedArchives, A7zWhoseHeaderTheLibraryFlagsIsNamedAndExitsNonZero) {
  ASSERT_TRUE(Shell("7z a -bd packed.7z a.txt b.bin >/dev/null && 7z a -bd -mhc=off plain.7z a.txt b.bin >/dev/null"));
  const fs::path packed = tree_ / "packed.7z";
  const fs::path plain = tree_ / "plain.7z";
  struct Case {
    std::string name;
    std::vector<std::string> make;  // python3 arguments after the script; the damaged copy is argument 2
    bool listed;                    // 7z still lists the items
    std::string reason;             // the damage as named
  };
  const std::vector<Case> cases = {
      {"header CRC", {kDamage7z, packed.string(), "", "crc"}, false, "Headers error!"},
      {"next header past the end", {kDamage7z, packed.string(), "", "past"}, false, "Unexpected end of data!"},
      {"header cut short", {kDamage7z, packed.string(), "", "cut"}, false, "Unexpected end of data!"},
      // The coder of the only folder: LZMA2 (21) becomes an id 7z does not know.
      {"unknown coder", {kEdit7zHeader, plain.string(), "", "0b0100012121", "0b0100017f21"}, false,
       "Unsupported feature!"},
      // A file property of an id 7z does not know (30), before the names.
      {"unknown property", {kEdit7zHeader, plain.string(), "", "1902000011", "190200003001001902000011"}, true,
       "Unsupported feature!"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path damaged = Path("damaged" + std::to_string(i) + ".7z");
    std::vector<std::string> make = {"python3", "-c"};
    make.insert(make.end(), c.make.begin(), c.make.end());
    make[4] = damaged.string();
    ASSERT_EQ(RunTool(make).exitCode, 0);
    // 7z agrees on what is listed, and flags the archive.
    const auto seven = RunTool({"7z", "l", damaged.string()});
    const std::string said = seven.output + seven.errors;
    EXPECT_EQ(said.find("b.bin") != std::string::npos, c.listed) << said;
    EXPECT_TRUE(said.find("ERRORS:") != std::string::npos || said.find("WARNINGS:") != std::string::npos) << said;

    const RunOutcome listed = Ztcmd({"list", damaged.string(), "/", "-r"});
    EXPECT_NE(listed.exitCode, 0) << listed.out;
    EXPECT_NE(listed.out.find(c.reason), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(c.listed ? kFlagged : kUnreadable), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("0 Files"), std::string::npos) << listed.out;

    const fs::path out = Path("out" + std::to_string(i));
    const RunOutcome extracted = Ztcmd({"extract", damaged.string(), "/", "-od", out.string()});
    EXPECT_NE(extracted.exitCode, 0) << extracted.out;
    EXPECT_NE(extracted.out.find(c.reason), std::string::npos) << extracted.out;
    EXPECT_EQ(TreeDifference(ReadTree(out), c.listed ? want_ : TreeContents{}), "") << extracted.out;

    const fs::path zip = Path("converted" + std::to_string(i) + ".zip");
    const RunOutcome converted = Ztcmd({"convert", damaged.string(), "-o", zip.string()});
    EXPECT_NE(converted.exitCode, 0) << converted.out;
    EXPECT_EQ(fs::exists(zip), c.listed) << converted.out;
    if (c.listed && fs::exists(zip)) {
      const fs::path back = Path("back" + std::to_string(i));
      ASSERT_EQ(RunTool({"7z", "x", "-bd", "-o" + back.string(), zip.string()}).exitCode, 0);
      EXPECT_EQ(TreeDifference(ReadTree(back), want_), "");
    }
  }

  // No false alarm: bytes after a whole 7z, and 7z's own stub before one, are no damage.
  ASSERT_TRUE(Shell("(cat packed.7z; echo 'a line after it') > after.7z"));
  std::vector<fs::path> intact = {packed, plain, tree_ / "after.7z"};
  if (fs::exists("/usr/lib/p7zip/7zCon.sfx")) {
    ASSERT_TRUE(Shell("cat /usr/lib/p7zip/7zCon.sfx packed.7z > stub.exe"));
    intact.push_back(tree_ / "stub.exe");
  }
  for (const fs::path& archive : intact) {
    SCOPED_TRACE(archive.filename().string());
    const fs::path out = Path("intact-" + archive.filename().string());
    const RunOutcome extracted = Ztcmd({"extract", archive.string(), "/", "-od", out.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    EXPECT_EQ(TreeDifference(ReadTree(out), want_), "") << extracted.out;
  }
}

TEST_F(ConsoleFlaggedArchives, ACompressedTarFollowedByOtherBytesIsWrittenWholeAndTheBytesNamed) {
  ASSERT_TRUE(Shell("tar -cf t.tar a.txt b.bin"));
  // A file of its own in a stream (no tar), small enough for the open to unpack it whole, and
  // larger than what the open looks at, whose end only the extraction reaches.
  WriteFileBytes(tree_ / "big.bin", testsupport::MakeFileContents("big", 3u << 20));
  struct Packer {
    std::string name;
    std::string command;  // packs t.tar (or the file named below) to standard output
    std::string file;     // the one file packed, else empty: t.tar
  };
  std::vector<Packer> packers = {{"gzip", "gzip -c t.tar"}, {"bzip2", "bzip2 -c t.tar"}, {"xz", "xz -c t.tar"}};
  if (testsupport::ToolAvailable("zstd")) packers.push_back({"zstd", "zstd -q -c t.tar"});
  // Two gzip members one after the other: gzip reads them as one stream.
  packers.push_back({"gzip members", "head -c 5000 t.tar | gzip -c; tail -c +5001 t.tar | gzip -c"});
  packers.push_back({"gzip of a file", "gzip -c b.bin", "b.bin"});
  packers.push_back({"gzip of a large file", "gzip -c big.bin", "big.bin"});
  struct Tail {
    std::string name;
    std::string command;  // its bytes to standard output
    bool named;
  };
  const std::vector<Tail> tails = {{"nothing", "true", false},
                                   {"zeros", "head -c 3000 /dev/zero", false},
                                   {"text", "echo 'not the stream'", true},
                                   {"zeros then text", "head -c 700 /dev/zero; echo x", true}};
  for (const Packer& packer : packers) {
    for (const Tail& tail : tails) {
      SCOPED_TRACE(packer.name + " followed by " + tail.name);
      const std::string name = "t" + std::to_string(&packer - packers.data()) + std::to_string(&tail - tails.data());
      const fs::path packed = Path(name + (packer.file.empty() ? ".tar.x" : ".x"));
      ASSERT_TRUE(Shell("(" + packer.command + "; " + tail.command + ") > '" + packed.string() + "'"));
      TreeContents want = want_;
      if (!packer.file.empty()) {
        want = {{packer.file, ReadFileBytes(tree_ / packer.file)}};
      } else {
        // The oracle: GNU tar writes every member whatever follows the stream (its exit is the
        // decompressor's, which for some of them fails on the bytes after the stream).
        const fs::path oracle = Path(name + "-tar");
        fs::create_directory(oracle);
        RunTool({"tar", "-xf", packed.string(), "-C", oracle.string()});
        ASSERT_EQ(TreeDifference(ReadTree(oracle), want_), "");
      }

      const fs::path out = Path(name + "-out");
      const RunOutcome extracted = Ztcmd({"extract", packed.string(), "/", "-od", out.string()});
      EXPECT_EQ(TreeDifference(ReadTree(out), want), "") << extracted.out;
      EXPECT_EQ(extracted.exitCode != 0, tail.named) << extracted.out;
      EXPECT_EQ(extracted.out.find(kBytesAfter) != std::string::npos, tail.named) << extracted.out;
      if (tail.named) {
        // Where they start: the file's size less theirs.
        const size_t size = fs::file_size(packed);
        const size_t tailSize = RunTool({"sh", "-c", tail.command}).output.size();
        const std::string where =
            "(" + std::to_string(tailSize) + " bytes from offset " + std::to_string(size - tailSize) + ")";
        EXPECT_NE(extracted.out.find(where), std::string::npos) << where << "\n" << extracted.out;
      }
      const RunOutcome listed = Ztcmd({"list", packed.string(), "/", "-r"});
      // A listing reads no further into a large file's stream than its head: only the
      // extraction reaches the stream's end.
      if (packer.file != "big.bin") EXPECT_EQ(listed.exitCode != 0, tail.named) << listed.out;
      EXPECT_NE(listed.out.find(want.rbegin()->first), std::string::npos) << listed.out;
    }
  }
}

}  // namespace
