// Converting an image whose Rock Ridge records hold names or links that an output built from its
// files would not carry, through ztcmd as a user runs it: the images are written by xorriso and
// genisoimage with Rock Ridge (alone, and beside Joliet) from a tree with a symbolic link, a
// 0755 file and a name longer than Joliet takes. A conversion into a kind that holds files asks
// first, naming the link (and the names Joliet cuts short); "n" or the end of the input writes
// nothing and fails with the reason, "y" writes the output. A copy of the image's sectors (BIN,
// XDI) asks nothing and keeps the records, as isoinfo reads them back; an image without Rock
// Ridge asks nothing either.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTool;

// 84 characters: longer than the 64 a Joliet name of either tool takes.
const std::string kLongName = std::string(80, 'n') + ".txt";

struct Maker {
  const char* name;
  std::vector<std::string> argv;  // the tool and its options, before "-o IMAGE TREE"
  bool rockRidge;
  bool joliet;
};

const std::vector<Maker>& Makers() {
  static const std::vector<Maker> makers{
      {"xorriso-R", {"xorriso", "-as", "mkisofs", "-quiet", "-R"}, true, false},
      {"xorriso-J-R", {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R"}, true, true},
      {"genisoimage-R", {"genisoimage", "-quiet", "-R"}, true, false},
      {"genisoimage-J-R", {"genisoimage", "-quiet", "-J", "-R"}, true, true},
      // xorriso's mkisofs writes Rock Ridge unless told not to.
      {"xorriso-norock-J", {"xorriso", "-as", "mkisofs", "-quiet", "--norock", "-J"}, false, true},
  };
  return makers;
}

class ConsoleRockRidge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd)) GTEST_SKIP() << "build ztcmd first";
    for (const char* tool : {"xorriso", "genisoimage", "isoinfo", "unzip"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    tree_ = temp_.path() / "tree";
    fs::create_directories(tree_);
    testsupport::WriteFileBytes(tree_ / "plain.txt", "plain text\n");
    testsupport::WriteFileBytes(tree_ / "run.sh", "#!/bin/sh\necho run\n");
    fs::permissions(tree_ / "run.sh", fs::perms(0755), fs::perm_options::replace);
    testsupport::WriteFileBytes(tree_ / kLongName, "a long name\n");
    fs::create_symlink("plain.txt", tree_ / "link.txt");
  }

  fs::path MakeImage(const Maker& maker) const {
    const fs::path image = temp_.path() / (std::string(maker.name) + ".iso");
    std::vector<std::string> argv = maker.argv;
    argv.insert(argv.end(), {"-o", image.string(), tree_.string()});
    const auto made = RunTool(argv);
    EXPECT_EQ(made.exitCode, 0) << maker.name << ": " << made.errors;
    return image;
  }

  std::vector<std::string> Environment() const { return {"XDG_RUNTIME_DIR=" + runtime_.string(), "TZ=UTC"}; }

  RunOutcome Convert(const fs::path& image, const fs::path& output, const std::string& input) const {
    return RunWithInput({kZtcmd, "convert", image.string(), "-o", output.string()}, input, Environment());
  }

  // Names of the files in a folder (the hidden ones of an unfinished output included).
  static std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder)) {
      for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    }
    return names;
  }

  // What a refused run must have said, and left.
  void ExpectRefused(const Maker& maker, const RunOutcome& run, const fs::path& folder) const {
    EXPECT_NE(run.exitCode, 0) << run.out << run.err;
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find("Rock Ridge"), std::string::npos) << said;
    EXPECT_NE(said.find("/link.txt"), std::string::npos) << said;
    EXPECT_NE(said.find("empty files"), std::string::npos) << said;
    EXPECT_NE(said.find(maker.joliet ? "/" + kLongName : std::string("ISO 9660 names")), std::string::npos) << said;
    EXPECT_NE(said.find("Do you want to save it anyway?"), std::string::npos) << said;
    EXPECT_NE(said.find("nothing was written"), std::string::npos) << said;
    EXPECT_TRUE(FolderNames(folder).empty()) << FolderNames(folder).front();
  }

  testsupport::TempDir temp_;
  fs::path runtime_;
  fs::path tree_;
};

// Into zip, 7z, KVF and DAA (each built from the files): the end of the input and "n" write
// nothing, "y" writes what the user agreed to. An image without Rock Ridge asks nothing.
TEST_F(ConsoleRockRidge, AConversionBuiltFromTheFilesAsksAndNoWritesNothing) {
  std::vector<fs::path> images;
  for (const Maker& maker : Makers()) images.push_back(MakeImage(maker));
  std::vector<std::string> before;
  for (const fs::path& image : images) before.push_back(testsupport::ReadFileBytes(image));
  const std::vector<std::string> extensions{"zip", "7z", "kvf", "daa"};
  // At the end of the input, every image into every kind at once.
  struct Run {
    size_t maker;
    fs::path folder;
    fs::path output;
  };
  std::vector<Run> planned;
  std::vector<std::vector<std::string>> commands;
  for (size_t m = 0; m < Makers().size(); ++m) {
    for (const std::string& extension : extensions) {
      const fs::path folder = temp_.path() / (std::string(Makers()[m].name) + "-" + extension);
      fs::create_directories(folder);
      planned.push_back({m, folder, folder / ("out." + extension)});
      commands.push_back({kZtcmd, "convert", images[m].string(), "-o", planned.back().output.string()});
    }
  }
  const std::vector<RunOutcome> runs = RunAllWithoutInput(commands, Environment(), 4);
  for (size_t i = 0; i < planned.size(); ++i) {
    const Maker& maker = Makers()[planned[i].maker];
    SCOPED_TRACE(std::string(maker.name) + " into " + planned[i].output.filename().string() + ", end of input");
    if (maker.rockRidge) {
      ExpectRefused(maker, runs[i], planned[i].folder);
    } else {
      EXPECT_EQ(runs[i].exitCode, 0) << runs[i].out << runs[i].err;
      EXPECT_EQ((runs[i].out + runs[i].err).find("Rock Ridge"), std::string::npos) << runs[i].out;
      EXPECT_TRUE(fs::exists(planned[i].output));
    }
  }
  // Typed answers: "n" writes nothing, "y" the output, with the names a reader without Rock
  // Ridge gives (Joliet's, else ISO 9660's).
  for (size_t m = 0; m < Makers().size(); ++m) {
    const Maker& maker = Makers()[m];
    if (!maker.rockRidge) continue;
    SCOPED_TRACE(maker.name);
    const fs::path refused = temp_.path() / (std::string(maker.name) + "-n");
    fs::create_directories(refused);
    ExpectRefused(maker, Convert(images[m], refused / "out.zip", "n\n"), refused);
    EXPECT_EQ(testsupport::ReadFileBytes(images[m]), before[m]);
    const fs::path agreed = temp_.path() / (std::string(maker.name) + "-agreed.zip");
    const RunOutcome run = Convert(images[m], agreed, "y\n");
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto listed = RunTool({"unzip", "-Z1", agreed.string()});
    ASSERT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_NE(listed.output.find(maker.joliet ? "plain.txt" : "PLAIN.TXT"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(maker.joliet ? "run.sh" : "RUN.SH"), std::string::npos) << listed.output;
  }
}

// A copy of the sectors (BIN, XDI) keeps every Rock Ridge record and asks nothing: the XDI
// converted back to ISO shows the link and the long name to isoinfo as the source did.
TEST_F(ConsoleRockRidge, ASectorCopyAsksNothingAndKeepsTheRecords) {
  const Maker& maker = Makers().front();
  const fs::path image = MakeImage(maker);
  const std::vector<RunOutcome> runs =
      RunAllWithoutInput({{kZtcmd, "convert", image.string(), "-o", (temp_.path() / "copy.bin").string()},
                          {kZtcmd, "convert", image.string(), "-o", (temp_.path() / "copy.xdi").string()}},
                         Environment(), 2);
  for (const RunOutcome& run : runs) {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("Rock Ridge"), std::string::npos) << run.out << run.err;
  }
  const fs::path back = temp_.path() / "back.iso";
  const RunOutcome run = Convert(temp_.path() / "copy.xdi", back, "");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(testsupport::ReadFileBytes(back), testsupport::ReadFileBytes(image));
  const auto listed = RunTool({"isoinfo", "-R", "-l", "-i", back.string()});
  EXPECT_NE(listed.output.find("link.txt -> plain.txt"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find(kLongName), std::string::npos) << listed.output;
}

}  // namespace
