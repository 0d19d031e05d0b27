// Archives made by other tools and damaged images, as a user meets them through ztcmd: a tar
// with a hard link, an xz of a word list and a zip whose names are CP437 extract to the same
// tree as bsdtar or 7z gives (compared by diff -r); a plain text file is no archive; truncated
// ISO, FAT32, DAA and XDI images fail with a message and a non-zero exit and leave no file.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/pax_sparse_map.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;
using testsupport::TempDir;


// Writes a zip whose names are CP437 bytes without the UTF-8 flag: python's zipfile writes
// ASCII stand-ins (flag clear), which are then replaced by CP437 bytes of the same length.
const char kCp437ZipScript[] = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('cafX.txt', 'coffee\n')
    z.writestr('StraXe/Ypfel', 'apples\n')
    z.writestr('StraXe/plain.txt', 'plain\n')
data = open(sys.argv[1], 'rb').read()
for stand_in, cp437 in ((b'cafX', b'caf\x82'), (b'StraXe', b'Stra\xe1e'), (b'Ypfel', b'\x84pfel')):
    data = data.replace(stand_in, cp437)
open(sys.argv[1], 'wb').write(data)
)";

std::string WordList() {
  static const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
  std::string text;
  for (int i = 0; i < 4000; ++i) text += std::string(kWords[(i * 7) % 8]) + std::to_string(i) + "\n";
  return text;
}

class ConsoleReviewArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"tar", "bsdtar", "7z", "xz", "python3", "diff", "genisoimage", "mkfs.fat", "mcopy"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  RunOutcome Ztcmd(std::vector<std::string> args) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, {},
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC"});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  static void Run(const std::vector<std::string>& argv) {
    const testsupport::ToolResult result = RunTool(argv);
    ASSERT_EQ(result.exitCode, 0) << argv[0] << ": " << result.output << result.errors;
  }

  // A cut copy of `source`: its first `bytes` bytes.
  fs::path Truncated(const fs::path& source, uint64_t bytes) const {
    std::string data = testsupport::ReadFileBytes(source);
    data.resize(static_cast<size_t>(bytes));
    const fs::path cut = Path("cut-" + source.filename().string());
    testsupport::WriteFileBytes(cut, data);
    return cut;
  }

  TempDir temp_;
  fs::path runtime_;
};

TEST_F(ConsoleReviewArchives, ExtractsTheTreeTheOutsideToolsExtract) {
  struct Case {
    std::string name;
    std::function<fs::path()> make;           // the archive
    std::function<std::vector<std::string>(const fs::path&, const fs::path&)> oracle;  // (archive, folder)
  };
  const auto bsdtar = [](const fs::path& archive, const fs::path& folder) {
    return std::vector<std::string>{"bsdtar", "-x", "-f", archive.string(), "-C", folder.string()};
  };
  const std::vector<Case> cases = {
      {"tar with a hard link",
       [&] {
         const fs::path tree = Path("linked");
         fs::create_directories(tree / "sub");
         testsupport::WriteFileBytes(tree / "data.bin", testsupport::MakeFileContents("linked", 70000));
         testsupport::WriteFileBytes(tree / "other.txt", "other\n");
         fs::create_hard_link(tree / "data.bin", tree / "sub" / "same.bin");
         fs::create_hard_link(tree / "data.bin", tree / "again.bin");
         Run({"tar", "-cf", Path("links.tar").string(), "-C", tree.string(), "."});
         return Path("links.tar");
       },
       bsdtar},
      {"xz of a word list",
       [&] {
         testsupport::WriteFileBytes(Path("words"), WordList());
         Run({"xz", "-k", Path("words").string()});
         return Path("words.xz");
       },
       [](const fs::path& archive, const fs::path& folder) {
         return std::vector<std::string>{"7z", "x", "-bd", "-o" + folder.string(), archive.string()};
       }},
      {"zip with CP437 names",
       [&] {
         Run({"python3", "-c", kCp437ZipScript, Path("oem.zip").string()});
         return Path("oem.zip");
       },
       [](const fs::path& archive, const fs::path& folder) {
         return std::vector<std::string>{"bsdtar", "-x", "--options", "hdrcharset=CP437", "-f", archive.string(),
                                         "-C", folder.string()};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path archive = c.make();
    if (HasFatalFailure()) return;
    const fs::path expected = Path("want-" + archive.filename().string());
    fs::create_directories(expected);
    Run(c.oracle(archive, expected));
    ASSERT_FALSE(fs::is_empty(expected));

    const fs::path got = Path("got-" + archive.filename().string());
    RunOutcome extracted = Ztcmd({"extract", archive.string(), "/", "-od", got.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
    const testsupport::ToolResult diff = RunTool({"diff", "-r", expected.string(), got.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output << diff.errors;
  }
}

// Nothing in a word list says "archive": only a name that asks for base64 makes it one.
TEST_F(ConsoleReviewArchives, PlainTextIsNoArchive) {
  const fs::path text = Path("words.txt");
  testsupport::WriteFileBytes(text, WordList());
  RunOutcome listed = Ztcmd({"list", text.string(), "/"});
  EXPECT_NE(listed.exitCode, 0) << listed.out;
  EXPECT_NE(listed.out.find("The archive is invalid or unsupported."), std::string::npos) << listed.out;
}

// True when `folder` holds no file at any depth.
bool HoldsNoFile(const fs::path& folder) {
  if (!fs::exists(folder)) return true;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_directory()) return false;
  }
  return true;
}

TEST_F(ConsoleReviewArchives, DamagedImagesFailWithAMessage) {
  const fs::path tree = Path("tree");
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("big", 600000));
  testsupport::WriteFileBytes(tree / "small.txt", "small\n");
  const fs::path iso = Path("t.iso");
  Run({"genisoimage", "-quiet", "-J", "-o", iso.string(), tree.string()});

  const fs::path fat = Path("f32.img");
  Run({"mkfs.fat", "-C", "-F", "32", fat.string(), "40000"});
  Run({"mcopy", "-i", fat.string(), (tree / "big.bin").string(), (tree / "small.txt").string(), "::/"});

  const fs::path daa = Path("t.daa");
  const fs::path xdi = Path("t.xdi");
  for (const fs::path& container : {daa, xdi}) {
    RunOutcome made = Ztcmd({"convert", iso.string(), "-o", container.string()});
    ASSERT_EQ(made.exitCode, 0) << made.out;
  }

  struct Case {
    std::string name;
    fs::path image;
    uint64_t keep;  // bytes left of it
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ISO cut inside a file", iso, fs::file_size(iso) / 2, "Unexpected end of file found."},
      {"FAT32 cut after its root", fat, 8u << 20, "Unexpected end of file found."},
      {"FAT32 cut inside its FAT", fat, 300000, "Unexpected end of file found."},
      {"DAA", daa, fs::file_size(daa) * 9 / 10, "The archive is invalid or unsupported."},
      {"XDI", xdi, fs::file_size(xdi) * 9 / 10, "The archive is invalid or unsupported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path cut = Truncated(c.image, c.keep);
    const fs::path out = Path("out-" + cut.filename().string() + std::to_string(c.keep));
    RunOutcome extracted = Ztcmd({"extract", cut.string(), "/", "-od", out.string()});
    EXPECT_NE(extracted.exitCode, 0) << extracted.out;
    EXPECT_NE(extracted.out.find(c.message), std::string::npos) << extracted.out;
    EXPECT_TRUE(HoldsNoFile(out)) << "a file of a damaged image was written";
  }

  // A conversion reads the whole volume the image declares, so the missing end is no shorter
  // output but a failure, and nothing is left behind.
  const fs::path cut = Truncated(iso, fs::file_size(iso) / 2);
  const fs::path bin = Path("converted.bin");
  RunOutcome converted = Ztcmd({"convert", cut.string(), "-o", bin.string()});
  EXPECT_NE(converted.exitCode, 0) << converted.out;
  EXPECT_NE(converted.out.find("Unexpected end of file found."), std::string::npos) << converted.out;
  EXPECT_FALSE(fs::exists(bin));
}

// A sector copy keeps nothing of a label or of added files, and an archive holds no label:
// such switches are refused, before or after the command, and no output is made.
TEST_F(ConsoleReviewArchives, ConvertRefusesEditsItCannotKeep) {
  const fs::path tree = Path("tree");
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "a.txt", "a\n");
  const fs::path iso = Path("t.iso");
  Run({"genisoimage", "-quiet", "-J", "-o", iso.string(), tree.string()});
  const fs::path out = Path("out.xdi");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"convert", iso.string(), "-o", out.string(), "-label", "NEW"},
       "copied sector by sector, which keeps its names and label: -label NEW cannot be applied."},
      {{"convert", iso.string(), "-o", Path("out.zip").string(), "-label", "NEW"},
       "An archive holds no ISO 9660 names and no label: -label NEW cannot be applied."},
      {{"convert", iso.string(), "-o", out.string(), "-add", (tree / "a.txt").string(), "/"}, "Bad parameter: -add"},
      {{"-label", "NEW", "convert", iso.string(), "-o", out.string()}, "Bad parameter: convert"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    RunOutcome run = Ztcmd(args);
    EXPECT_NE(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find(message), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(Path("out.zip")));
  }
}

TEST_F(ConsoleReviewArchives, ZipCommentsAndGivenPasswords) {
  if (!testsupport::ToolAvailable("zip") || !testsupport::ToolAvailable("unzip")) GTEST_SKIP() << "zip missing";
  const fs::path file = Path("words");
  testsupport::WriteFileBytes(file, WordList());

  // Written by us, read by unzip.
  const fs::path ours = Path("ours.zip");
  RunOutcome created = Ztcmd({"create", "-o", ours.string(), "-ot", "zip", "-setpassword", "PW", "-comment",
                              "made here", "-add", file.string(), "/"});
  ASSERT_EQ(created.exitCode, 0) << created.out;
  const testsupport::ToolResult comment = RunTool({"unzip", "-z", ours.string()});
  EXPECT_NE(comment.output.find("made here"), std::string::npos) << comment.output;
  EXPECT_EQ(RunTool({"7z", "t", "-pPW", ours.string()}).exitCode, 0);  // AES, which unzip lacks

  // Written by zip, shown by us.
  const fs::path theirs = Path("theirs.zip");
  Run({"zip", "-q", "-j", theirs.string(), file.string()});
  ASSERT_EQ(RunWithInput({"zip", "-z", theirs.string()}, "made there\n", {}).exitCode, 0);
  RunOutcome shown = Ztcmd({"show-comment", theirs.string()});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.out.find("made there"), std::string::npos) << shown.out;

  // A password given with the command is used without a question.
  const fs::path out = Path("out");
  RunOutcome extracted = Ztcmd({"extract", ours.string(), "/", "-od", out.string(), "-password", "PW"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
  EXPECT_EQ(extracted.out.find("Please input password:"), std::string::npos) << extracted.out;
  EXPECT_EQ(testsupport::ReadFileBytes(out / "words"), WordList());
}

// A raw image whose sectors no longer match their EDC converts, and the damaged sectors are
// listed by their byte offset in the image (at most 16 lines).
TEST_F(ConsoleReviewArchives, ConversionReportsEdcErrorsOfRawSectors) {
  const fs::path tree = Path("tree");
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "data.bin", testsupport::MakeFileContents("edc", 200000));
  const fs::path iso = Path("t.iso");
  Run({"genisoimage", "-quiet", "-J", "-o", iso.string(), tree.string()});
  const fs::path bin = Path("raw.bin");
  RunOutcome made = Ztcmd({"convert", iso.string(), "-o", bin.string()});
  ASSERT_EQ(made.exitCode, 0) << made.out;
  fs::remove(Path("raw.cue"));  // read by the table's raw row, not through a sheet
  const std::string clean = testsupport::ReadFileBytes(bin);

  struct Case {
    std::vector<int> damaged;  // sectors with one byte flipped
    std::vector<std::string> expected;
    std::string absent;
  };
  std::vector<int> many;
  for (int s = 30; s < 47; ++s) many.push_back(s);
  const std::vector<Case> cases = {
      {{}, {}, "EDC error"},
      {{20, 100, 101},
       {"3 EDC error(s) detected!", "1:  sector offset 0x0000b7c0", "2:  sector offset 0x000396c0",
        "3:  sector offset 0x00039ff0"},
       "4:"},
      {many, {"17 EDC error(s) detected!", "16:  sector offset 0x00019d70", "..."}, "17:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.empty() ? "clean" : c.expected.front());
    std::string damaged = clean;
    for (const int sector : c.damaged) damaged[static_cast<size_t>(sector) * 2352 + 500] ^= 0x5A;
    testsupport::WriteFileBytes(bin, damaged);
    const fs::path out = Path("out.iso");
    fs::remove(out);
    RunOutcome converted = Ztcmd({"convert", bin.string(), "-o", out.string()});
    EXPECT_EQ(converted.exitCode, 0) << converted.out;
    for (const std::string& line : c.expected) EXPECT_NE(converted.out.find(line), std::string::npos) << converted.out;
    EXPECT_EQ(converted.out.find(c.absent), std::string::npos) << converted.out;
  }

  // Outputs built from the image's files report the damaged sectors they took, once each
  // (a writer reads some sectors twice), and still succeed.
  std::string damaged = clean;
  for (const int sector : {100, 101}) damaged[static_cast<size_t>(sector) * 2352 + 500] ^= 0x5A;
  testsupport::WriteFileBytes(bin, damaged);
  for (const std::string extension : {"daa", "kvf", "zip", "7z"}) {
    SCOPED_TRACE(extension);
    const fs::path out = Path("out." + extension);
    RunOutcome converted = Ztcmd({"convert", bin.string(), "-o", out.string()});
    EXPECT_EQ(converted.exitCode, 0) << converted.out;
    EXPECT_TRUE(fs::exists(out));
    for (const char* line : {"100%\r\n2 EDC error(s) detected!", "1:  sector offset 0x000396c0",
                             "2:  sector offset 0x00039ff0"}) {
      EXPECT_NE(converted.out.find(line), std::string::npos) << converted.out;
    }
    EXPECT_EQ(converted.out.find("3:"), std::string::npos) << converted.out;
  }
}

// An image format without volumes of its own is split as a KVF volume set named after the
// output; the set extracts to the tree that went in.
TEST_F(ConsoleReviewArchives, SplitImageSavesAreKvfVolumes) {
  const fs::path tree = Path("tree");
  fs::create_directories(tree / "sub");
  testsupport::WriteFileBytes(tree / "big.bin", testsupport::MakeFileContents("split", 600000));
  testsupport::WriteFileBytes(tree / "sub" / "small.txt", "small\n");
  for (const std::string name : {"s.iso", "s.bin"}) {
    SCOPED_TRACE(name);
    const fs::path folder = Path("split-" + name);
    fs::create_directories(folder);
    RunOutcome created =
        Ztcmd({"create", "-o", (folder / name).string(), "-volsize", "200K", "-add", tree.string(), "/"});
    ASSERT_EQ(created.exitCode, 0) << created.out;
    // The console says that the named image comes out as KVF volumes.
    EXPECT_NE(created.out.find("the volumes are written as a KVF archive, starting with " + (folder / name).string() +
                               ".part01.kvf"),
              std::string::npos)
        << created.out;
    std::vector<std::string> volumes;
    for (const auto& item : fs::directory_iterator(folder)) volumes.push_back(item.path().filename().string());
    std::sort(volumes.begin(), volumes.end());
    ASSERT_GE(volumes.size(), 3u);
    for (size_t i = 0; i < volumes.size(); ++i) {
      EXPECT_EQ(volumes[i], name + ".part0" + std::to_string(i + 1) + ".kvf");
      if (i + 1 < volumes.size()) {
        EXPECT_EQ(fs::file_size(folder / volumes[i]), 204800u);
      }
    }
    const fs::path out = Path("out-" + name);
    RunOutcome extracted = Ztcmd({"extract", (folder / volumes.front()).string(), "/", "-od", out.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    const testsupport::ToolResult diff = RunTool({"diff", "-r", tree.string(), out.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.output;
  }
}

// A converted archive reads its items through the extraction cache: a hard link there gets
// its target's bytes too.
TEST_F(ConsoleReviewArchives, HardLinksKeepTheirBytesWhenConverted) {
  if (!testsupport::ToolAvailable("osirrox")) GTEST_SKIP() << "osirrox missing";
  const fs::path tree = Path("linked");
  fs::create_directories(tree);
  testsupport::WriteFileBytes(tree / "data.bin", testsupport::MakeFileContents("linked", 70000));
  fs::create_hard_link(tree / "data.bin", tree / "link.bin");
  const fs::path tar = Path("links.tar");
  Run({"tar", "-cf", tar.string(), "-C", tree.string(), "."});
  const fs::path iso = Path("links.iso");
  RunOutcome converted = Ztcmd({"convert", tar.string(), "-o", iso.string()});
  ASSERT_EQ(converted.exitCode, 0) << converted.out;
  const fs::path out = Path("out");
  Run({"osirrox", "-indev", iso.string(), "-extract", "/", out.string()});
  EXPECT_EQ(testsupport::ReadFileBytes(out / "link.bin"), testsupport::ReadFileBytes(tree / "data.bin"));
  EXPECT_EQ(testsupport::ReadFileBytes(out / "data.bin"), testsupport::ReadFileBytes(tree / "data.bin"));
}

// A hard link whose target's name has no part the tree can use ("\" alone, "x\." ending in a
// dot after the separator) gets that target's bytes: the target is named after the archive,
// and the link is matched by the name stored, not by that made-up one.
TEST_F(ConsoleReviewArchives, AHardLinkToAFileOfNoUsableNameKeepsItsBytes) {
  for (const std::string target : {"\\", "x\\."}) {
    SCOPED_TRACE(target);
    const fs::path tree = Path("odd");
    fs::remove_all(tree);
    fs::create_directories(tree);
    const std::string data = testsupport::MakeFileContents("odd target", 2538);
    testsupport::WriteFileBytes(tree / target, data);
    fs::create_hard_link(tree / target, tree / "link.txt");
    const fs::path tar = Path("odd.tar");
    Run({"tar", "-cf", tar.string(), "-C", tree.string(), target, "link.txt"});
    const fs::path out = Path("out");
    fs::remove_all(out);
    const RunOutcome extracted = Ztcmd({"extract", tar.string(), "/", "-od", out.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
    const std::string linked = testsupport::ReadFileBytes(out / "link.txt");
    EXPECT_TRUE(linked == data) << "link.txt holds " << linked.size() << " bytes of " << data.size();
  }
}


// Tar members whose data are not stored as themselves. Sparse files of the pax format as bsdtar
// writes them by default and GNU tar with --format=posix (with a hard link to one), expanded
// from their map, come out whole from extract and from convert into a zip. Those that hold no
// data ztcmd can give: hard links whose target `tar --delete` removed (one directly, one through
// a link of a link) and a sparse file of GNU tar's older pax layout 0.1 with a link to it;
// extracting, listing and converting name each and exit non-zero, nothing of it comes out empty
// or as its map, and the rest comes out whole.
TEST_F(ConsoleReviewArchives, TarMembersStoredApartComeOutWholeOrNamed) {
  const fs::path tree = Path("tree");
  fs::create_directories(tree / "a");
  fs::create_directories(tree / "b");
  const std::string kept = testsupport::MakeFileContents("kept", 3000);
  testsupport::WriteFileBytes(tree / "kept.txt", kept);
  {
    std::ofstream sparse(tree / "a" / "holes.bin", std::ios::binary);
    sparse.seekp(1 << 20);
    sparse << "island";
    sparse.seekp((2 << 20) - 4);
    sparse << "end!";
  }
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> make;  // commands run in the test folder
    std::vector<std::string> skipped;             // as ztcmd names them; the rest comes out whole
  };
  const std::string tar = Path("t.tar").string();
  const std::string src = tree.string();
  const std::vector<std::string> linkHoles{"ln", src + "/a/holes.bin", src + "/b/holes link.bin"};
  const std::vector<Case> cases = {
      {"deleted target of links across folders",
       {{"cp", src + "/kept.txt", src + "/a/orig.bin"},
        {"ln", src + "/a/orig.bin", src + "/b/link.bin"},
        {"ln", src + "/a/orig.bin", src + "/b/second.bin"},
        {"tar", "--format=gnu", "-cf", tar, "-C", src, "kept.txt", "a/orig.bin", "b/link.bin", "b/second.bin"},
        {"tar", "--delete", "-f", tar, "a/orig.bin"}},
       {"b/link.bin", "b/second.bin"}},
      {"bsdtar's pax sparse file and a link to it",
       {linkHoles, {"bsdtar", "-cf", tar, "-C", src, "kept.txt", "a/holes.bin", "b/holes link.bin"}}, {}},
      {"GNU tar's posix sparse file and a link to it",
       {linkHoles,
        {"tar", "--format=posix", "--sparse", "-cf", tar, "-C", src, "kept.txt", "a/holes.bin", "b/holes link.bin"}},
       {}},
      {"GNU tar's sparse file of the older pax layout and a link to it",
       {linkHoles, {"tar", "--format=posix", "--sparse", "--sparse-version=0.1", "-cf", tar, "-C", src, "kept.txt",
                    "a/holes.bin", "b/holes link.bin"}},
       {"a/holes.bin", "b/holes link.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tar);
    for (const char* made : {"a/orig.bin", "b/link.bin", "b/second.bin", "b/holes link.bin"}) fs::remove(tree / made);
    for (const auto& command : c.make) Run(command);
    const fs::path out = Path("out");
    fs::remove_all(out);
    const RunOutcome extracted = Ztcmd({"extract", tar, "/", "-od", out.string()});
    const RunOutcome listed = Ztcmd({"list", tar, "/", "-r"});
    const fs::path zip = Path("t.zip");
    fs::remove(zip);
    const RunOutcome converted = Ztcmd({"convert", tar, "-o", zip.string()});
    const fs::path unzipped = Path("unzipped");
    fs::remove_all(unzipped);
    if (fs::exists(zip)) Run({"unzip", "-q", zip.string(), "-d", unzipped.string()});
    if (c.skipped.empty()) {
      // What the archive holds, as GNU tar extracts it (it fails on the others, as ztcmd does).
      const fs::path expected = Path("expected");
      fs::remove_all(expected);
      fs::create_directories(expected);
      Run({"tar", "-xf", tar, "-C", expected.string()});
      EXPECT_EQ(extracted.exitCode, 0) << extracted.out;
      EXPECT_EQ(listed.exitCode, 0) << listed.out;
      EXPECT_EQ(converted.exitCode, 0) << converted.out;
      for (const fs::path& got : {out, unzipped}) {
        const testsupport::ToolResult diff = RunTool({"diff", "-r", expected.string(), got.string()});
        EXPECT_EQ(diff.exitCode, 0) << got << "\n" << diff.output;
      }
      continue;
    }
    EXPECT_NE(extracted.exitCode, 0) << extracted.out;
    EXPECT_NE(listed.exitCode, 0) << listed.out;
    EXPECT_NE(converted.exitCode, 0) << converted.out;
    for (const std::string& name : c.skipped) {
      EXPECT_NE(extracted.out.find("Skipping " + name + " ..."), std::string::npos) << name << "\n" << extracted.out;
      EXPECT_NE(listed.out.find("Not listed: " + name + " ..."), std::string::npos) << name << "\n" << listed.out;
      EXPECT_NE(converted.out.find("Skipping " + name + " ..."), std::string::npos) << name << "\n" << converted.out;
      EXPECT_FALSE(fs::exists(out / name)) << name;
      EXPECT_FALSE(fs::exists(unzipped / name)) << name;
    }
    EXPECT_EQ(testsupport::ReadFileBytes(out / "kept.txt"), kept);
    EXPECT_EQ(testsupport::ReadFileBytes(unzipped / "kept.txt"), kept);
  }

  // Maps that do not fit the data: the file is named as damaged (with the reason), nothing is
  // left under its name (no short file, no zeros standing in for data), GNU tar fails on it too,
  // and the file after it in the archive is still written, by the extraction and into a zip.
  fs::remove(tree / "b" / "holes link.bin");
  struct Damage {
    const char* name;
    std::vector<std::string> make;
    const char* before;  // the map's line before the number changed
    const char* number;
    const char* value;
    std::string reason;
  };
  const std::vector<Damage> damages = {
      {"bsdtar's map with its first region past the file's end",
       {"bsdtar", "-cf", tar, "-C", src, "a/holes.bin", "kept.txt"}, "2", "1048576", "9048576",
       "The map of this sparse file is damaged"},
      {"GNU tar's map with the first region's length raised past the data",
       {"tar", "--sparse", "--format=pax", "-cf", tar, "-C", src, "a/holes.bin", "kept.txt"}, "1048576", "4096",
       "409600", "The data of this sparse file end before its map does"},
      {"bsdtar's map with the first region's length raised past the data",
       {"bsdtar", "-cf", tar, "-C", src, "a/holes.bin", "kept.txt"}, "1048576", "4096", "409600",
       "The data of this sparse file end before its map does"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    fs::remove(tar);
    Run(damage.make);
    std::string bytes = testsupport::ReadFileBytes(tar);
    ASSERT_TRUE(testsupport::ReplaceSparseMapNumber(bytes, damage.before, damage.number, damage.value));
    testsupport::WriteFileBytes(tar, bytes);
    const fs::path byTar = Path("by-tar");
    fs::remove_all(byTar);
    fs::create_directories(byTar);
    if (damage.number == std::string("4096")) {
      EXPECT_NE(RunTool({"tar", "-xf", tar, "-C", byTar.string()}).exitCode, 0) << "GNU tar reads the damaged map";
    }
    const fs::path out = Path("out-damaged");
    fs::remove_all(out);
    const RunOutcome extracted = Ztcmd({"extract", tar, "/", "-od", out.string()});
    EXPECT_NE(extracted.exitCode, 0) << extracted.out;
    EXPECT_NE(extracted.out.find("Skipping a/holes.bin ...    " + damage.reason), std::string::npos) << extracted.out;
    EXPECT_FALSE(fs::exists(out / "a" / "holes.bin"));
    EXPECT_TRUE(testsupport::ReadFileBytes(out / "kept.txt") == kept) << extracted.out;
    const fs::path zip = Path("damaged.zip");
    fs::remove(zip);
    const RunOutcome converted = Ztcmd({"convert", tar, "-o", zip.string()});
    EXPECT_NE(converted.exitCode, 0) << converted.out;
    EXPECT_NE(converted.out.find("Skipping a/holes.bin ...    " + damage.reason), std::string::npos) << converted.out;
    const fs::path unzipped = Path("unzipped-damaged");
    fs::remove_all(unzipped);
    ASSERT_TRUE(fs::exists(zip)) << converted.out;
    Run({"unzip", "-q", zip.string(), "-d", unzipped.string()});
    EXPECT_TRUE(testsupport::ReadFileBytes(unzipped / "kept.txt") == kept) << converted.out;
    EXPECT_FALSE(fs::exists(unzipped / "a" / "holes.bin"));
  }
}

// A zip stores local DOS times, which unzip reads back in the local time of their own moment:
// each file's time is converted with the offset from UTC in force at that moment (New York:
// daylight saving in July, not in January), whatever the offset is as the archive is written;
// in a zip cut into volumes as well. The comment and the password of the archive stay readable
// after the times are set.
TEST_F(ConsoleReviewArchives, ZipDosTimesFollowTheirOwnDaylightSaving) {
  if (!testsupport::ToolAvailable("unzip")) GTEST_SKIP() << "unzip missing";
  const fs::path tree = Path("seasons");
  fs::create_directories(tree);
  struct Moment {
    const char* name;
    int64_t utc;
    const char* stored;  // the DOS date and time zipinfo -T shows: New York's, even seconds
  };
  const std::vector<Moment> moments = {{"summer.txt", 1751371200, "20250701.080000"},  // 12:00:00Z
                                       {"winter.txt", 1736942400, "20250115.070000"},  // 12:00:00Z
                                       {"odd second.txt", 1751371201, "20250701.080002"},
                                       {"big.bin", 1751371200, "20250701.080000"}};  // spans volumes
  for (const Moment& m : moments) {
    testsupport::WriteFileBytes(tree / m.name, m.name == std::string("big.bin")
                                                   ? testsupport::MakeFileContents("big", 2500000)
                                                   : std::string(m.name) + "\n");
    Run({"touch", "-d", "@" + std::to_string(m.utc), (tree / m.name).string()});
  }
  const std::vector<std::string> newYork{"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram,
                                         "TZ=America/New_York"};
  for (const char* kind : {"plain", "protected", "split"}) {
    SCOPED_TRACE(kind);
    const bool protect = kind == std::string("protected");
    fs::path zip = Path(std::string(kind) + ".zip");
    std::vector<std::string> create{kZtcmd, "create", "-o", zip.string(), "-add", tree.string() + "/", "/"};
    if (protect) create.insert(create.end(), {"-setpassword", "secret", "-comment", "four seasons"});
    if (kind == std::string("split")) create.insert(create.begin() + 2, {"-volsize", "1M"});
    const RunOutcome made = RunWithInput(create, {}, newYork);
    ASSERT_EQ(made.exitCode, 0) << made.out;
    if (kind == std::string("split")) {
      // The volumes joined are the zip.
      ASSERT_TRUE(fs::exists(zip.string() + ".003") && !fs::exists(zip.string() + ".004"));
      std::string joined;
      for (const char* volume : {".001", ".002", ".003"}) joined += testsupport::ReadFileBytes(zip.string() + volume);
      zip = Path("joined.zip");
      testsupport::WriteFileBytes(zip, joined);
    }
    const testsupport::ToolResult listed = RunTool({"zipinfo", "-T", zip.string()}, {"TZ=America/New_York"});
    for (const Moment& m : moments) {
      EXPECT_NE(listed.output.find(std::string(m.stored) + " " + m.name), std::string::npos) << m.name << "\n" << listed.output;
    }
    if (protect) {
      EXPECT_NE(RunTool({"unzip", "-z", zip.string()}).output.find("four seasons"), std::string::npos);
      EXPECT_EQ(RunTool({"7z", "t", "-psecret", zip.string()}).exitCode, 0);
      continue;
    }
    // unzip (which has no AES) restores each moment from the DOS time alone.
    const fs::path out = Path(std::string("unzipped-") + kind);
    const testsupport::ToolResult unzipped =
        RunTool({"unzip", "-q", "-o", zip.string(), "-d", out.string()}, {"TZ=America/New_York"});
    ASSERT_EQ(unzipped.exitCode, 0) << unzipped.output << unzipped.errors;
    for (const Moment& m : moments) {
      struct stat info {};
      ASSERT_EQ(stat((out / m.name).c_str(), &info), 0) << m.name;
      EXPECT_EQ(info.st_mtime, m.utc + (m.utc & 1)) << m.name;  // rounded up to even seconds
    }
  }
}

}  // namespace
