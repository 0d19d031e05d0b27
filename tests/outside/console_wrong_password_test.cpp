// A wrong password typed where `ztcmd convert` reads the encrypted files of a zip (ZipCrypto or
// AES) or a solid 7z, with real standard input, onto a file of the user's that is to be replaced:
// the run asks "Password wrong! Do you want to try again?"; "y" and the right password write the
// whole output (read back by 7z, xorriso, bchunk, or for the images only this program writes by
// its own conversion to ISO read by 7z); "n", or the input ending at the question, writes nothing,
// leaves the user's file as it was and fails; input that ends at the password itself is asked
// once, and the run names the missing password. A wrong password that passes ZipCrypto's
// one-byte check (found with Python's zipfile) reaches the data as a CRC error, and is asked again
// all the same; for an item whose CRC fails whatever the password, the same password given twice
// makes it damaged, with no further question.
// By default each source meets a few outputs in turn; VB_CONVERT_PASSWORDS=all converts every
// source to every output with every answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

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
using testsupport::TreeDifference;
using testsupport::WriteFileBytes;

constexpr const char* kPassword = "ONE";
constexpr const char* kTryAgain = "Password wrong! Do you want to try again?(y/n): ";

enum class Answer { kGiveUp, kInputEnds, kRightOne, kNoPassword };

const char* AnswerName(Answer answer) {
  switch (answer) {
    case Answer::kGiveUp: return "n";
    case Answer::kInputEnds: return "the input ends";
    case Answer::kRightOne: return "y and the right one";
    case Answer::kNoPassword: return "no password at all";
  }
  return "";
}

class ConsoleWrongPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"7z", "xorriso", "python3"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    tree_ = Path("tree");
    fs::create_directories(tree_ / "sub");
    WriteFileBytes(tree_ / "a.txt", testsupport::MakeFileContents("a.txt", 3000));
    WriteFileBytes(tree_ / "b.txt", testsupport::MakeFileContents("b.txt", 40));
    WriteFileBytes(tree_ / "sub" / "c.bin", testsupport::MakeFileContents("c.bin", 300000));
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC",
            "HOME=" + temp_.str()};
  }

  // 7z's archive of the tree's items, run in the tree; `switches` choose type, method and password.
  fs::path Archive(const std::string& name, const std::string& switches, const std::string& items = "a.txt b.txt sub") {
    const fs::path archive = Path(name);
    const auto made = RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd " + switches + " \"$1\" " + items, tree_.string(),
                               archive.string()});
    EXPECT_EQ(made.exitCode, 0) << made.output << made.errors;
    return archive;
  }

  // ztcmd convert of `source` onto the user's file `target` (replaced at the question: "o"),
  // the lines given after that on its standard input.
  RunOutcome Convert(const fs::path& source, const fs::path& target, const std::string& lines) const {
    return RunWithInput({kZtcmd, "convert", source.string(), "-o", target.string()}, "o\n" + lines, Environment());
  }

  // The files an output holds, as 7z extracts them (from an ISO image of it for the kinds no
  // outside tool reads); empty with a failure when it cannot be read. xorriso finds `files` (paths
  // from the root) in an ISO image.
  testsupport::TreeContents ReadBack(const fs::path& output, const std::vector<std::string>& files) {
    const std::string extension = output.extension().string();
    fs::path readable = output;
    if (extension == ".daa" || extension == ".xdi" || extension == ".kvf") {
      readable = Path("back" + extension + ".iso");
      fs::remove(readable);
      const RunOutcome back = RunWithInput({kZtcmd, "convert", output.string(), "-o", readable.string()}, {}, Environment());
      EXPECT_EQ(back.exitCode, 0) << back.out << back.err;
    } else if (extension == ".bin") {
      if (!testsupport::ToolAvailable("bchunk")) return {};
      const fs::path cue = fs::path(output).replace_extension(".cue");
      const fs::path prefix = Path("bchunk-track");
      fs::remove(prefix.string() + "01.iso");
      const auto chunked = RunTool({"bchunk", output.string(), cue.string(), prefix.string()});
      EXPECT_EQ(chunked.exitCode, 0) << chunked.output;
      readable = prefix.string() + "01.iso";
    }
    if (extension == ".iso") {
      // xorriso reads a block past the last directory of an image this writer does not pad.
      const fs::path padded = Path("padded.iso");
      fs::copy_file(output, padded, fs::copy_options::overwrite_existing);
      fs::resize_file(padded, fs::file_size(padded) + 4096);
      const auto found = RunTool({"xorriso", "-indev", padded.string(), "-find", "/", "-type", "f"});
      EXPECT_EQ(found.exitCode, 0) << found.errors;
      for (const std::string& file : files) {
        EXPECT_NE(found.output.find("'" + file + "'"), std::string::npos) << "xorriso does not find " << file << ": "
                                                                          << found.output;
      }
    }
    const auto tested = RunTool({"7z", "t", "-p-", readable.string()});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    const fs::path unpacked = Path("unpacked");
    fs::remove_all(unpacked);
    const auto extracted = RunTool({"7z", "x", "-y", "-p-", "-o" + unpacked.string(), readable.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output;
    return ReadTree(unpacked);
  }

  // The folder of the user's file holds it alone (a failed run) or with the output's own parts.
  static std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
    return names;
  }

  testsupport::TempDir temp_;
  fs::path runtime_;
  fs::path tree_;
};

TEST_F(ConsoleWrongPassword, AWrongPasswordIsAskedAgainAndGivenUpWritesNothing) {
  struct Source {
    const char* name;
    const char* switches;
  };
  const std::vector<Source> sources{
      {"zipcrypto.zip", "-tzip -mem=ZipCrypto -pONE"},
      {"aes.zip", "-tzip -mem=AES256 -pONE"},
      {"solid.7z", "-t7z -ms=on -pONE"},
  };
  const std::vector<std::string> targets{"iso", "zip", "7z", "daa", "xdi", "kvf", "bin"};
  const std::vector<Answer> answers{Answer::kGiveUp, Answer::kRightOne, Answer::kInputEnds, Answer::kNoPassword};
  const char* every = std::getenv("VB_CONVERT_PASSWORDS");
  const bool all = every != nullptr && std::string(every) == "all";
  const testsupport::TreeContents expected = ReadTree(tree_);
  int run = 0;
  for (size_t s = 0; s < sources.size(); ++s) {
    const fs::path source = Archive(sources[s].name, sources[s].switches);
    for (size_t t = 0; t < targets.size(); ++t) {
      for (size_t a = 0; a < answers.size(); ++a) {
        // By default each source and answer meets one output, all outputs in turn.
        if (!all && t != (s * answers.size() + a) % targets.size()) continue;
        const Answer answer = answers[a];
        SCOPED_TRACE(std::string(sources[s].name) + " to " + targets[t] + ", wrong first, then " + AnswerName(answer));
        const fs::path folder = Path("out" + std::to_string(++run));
        fs::create_directory(folder);
        const fs::path users = folder / ("users." + targets[t]);
        const std::string usersBytes = "the user's own " + targets[t] + " file\n";
        WriteFileBytes(users, usersBytes);

        std::string lines = answer == Answer::kNoPassword ? "" : "WRONG\n";
        if (answer == Answer::kGiveUp) lines += "n\n";
        if (answer == Answer::kRightOne) lines += "y\n" + std::string(kPassword) + "\n";
        const RunOutcome outcome = Convert(source, users, lines);
        const std::string told = outcome.out + outcome.err;
        if (answer == Answer::kNoPassword) {
          // The input ends at the password: asked once (every encrypted item would ask again
          // otherwise), and the run says why it stopped.
          EXPECT_EQ(told.find("Please input password:"), told.rfind("Please input password:")) << told;
          EXPECT_NE(told.find("You must input password to open this file."), std::string::npos) << told;
        } else {
          EXPECT_NE(told.find(kTryAgain), std::string::npos) << told;
        }
        EXPECT_EQ(told.find("Skipping"), std::string::npos) << "an item was passed over: " << told;

        if (answer != Answer::kRightOne) {
          EXPECT_NE(outcome.exitCode, 0) << told;
          EXPECT_EQ(ReadFileBytes(users), usersBytes) << "the user's file was changed: " << told;
          EXPECT_EQ(Names(folder), std::set<std::string>{users.filename().string()}) << told;
          continue;
        }
        EXPECT_EQ(outcome.exitCode, 0) << told;
        std::set<std::string> parts{users.filename().string()};
        if (targets[t] == "bin") parts.insert("users.cue");
        EXPECT_EQ(Names(folder), parts) << told;
        EXPECT_EQ(TreeDifference(ReadBack(users, {"/a.txt", "/b.txt", "/sub/c.bin"}), expected), "") << told;
      }
    }
  }
}

// ZipCrypto checks a password by one byte of its header: about one wrong password in 256 passes
// and decodes the data into bytes whose CRC fails. Typed where the password is asked, that is a
// wrong password too (asked again); the right one typed twice for an item whose CRC fails proves
// the item damaged, and the run fails.
TEST_F(ConsoleWrongPassword, ACrcErrorAfterATypedPasswordIsAskedAgainUnlessThatPasswordIsGivenTwice) {
  // One encrypted item, stored, beside one in the clear: the only item a password can decode.
  const fs::path zip = Archive("crc.zip", "-tzip -mx0 -mem=ZipCrypto -pONE", "a.txt");
  const auto plain = RunTool({"sh", "-c", "cd \"$0\" && exec 7z a -bd -tzip -mx0 \"$1\" b.txt", tree_.string(), zip.string()});
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  const std::string find =
      "import sys, zipfile\n"
      "archive = zipfile.ZipFile(sys.argv[1])\n"
      "for i in range(200000):\n"
      "    password = 'W%d' % i\n"
      "    try:\n"
      "        archive.read('a.txt', pwd=password.encode())\n"
      "    except RuntimeError:\n"
      "        continue\n"
      "    except zipfile.BadZipFile:\n"
      "        print(password)\n"
      "        break\n";
  const auto found = RunTool({"python3", "-c", find, zip.string()});
  std::string passes = found.output.substr(0, found.output.find('\n'));
  ASSERT_FALSE(passes.empty()) << "no password passes the check: " << found.output << found.errors;
  const auto sevenZip = RunTool({"7z", "t", "-p" + passes, zip.string()});
  EXPECT_NE((sevenZip.output + sevenZip.errors).find("CRC Failed"), std::string::npos)
      << "7z reads no CRC error with " << passes << ": " << sevenZip.output << sevenZip.errors;

  const fs::path users = Path("users.iso");
  WriteFileBytes(users, "the user's own image\n");
  const RunOutcome retried = Convert(zip, users, passes + "\ny\n" + kPassword + "\n");
  EXPECT_EQ(retried.exitCode, 0) << retried.out << retried.err;
  EXPECT_NE(retried.out.find(kTryAgain), std::string::npos) << retried.out;
  const testsupport::TreeContents whole = ReadBack(users, {"/a.txt", "/b.txt"});
  EXPECT_EQ(whole.count("b.txt"), 1u);
  ASSERT_EQ(whole.count("a.txt"), 1u);
  EXPECT_EQ(whole.at("a.txt"), ReadFileBytes(tree_ / "a.txt"));

  // The same archive with a byte of a.txt's data changed: its CRC fails whatever the password.
  std::string bytes = ReadFileBytes(zip);
  const size_t header = bytes.find("PK\x03\x04");
  ASSERT_NE(header, std::string::npos);
  ASSERT_GT(bytes.size(), header + 30);
  const auto le16 = [&bytes](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(bytes[at])) |
                                                 static_cast<size_t>(static_cast<uint8_t>(bytes[at + 1])) << 8; };
  // Past the local header, its name and extra field, and the 12 bytes that open the encryption.
  const size_t data = header + 30 + le16(header + 26) + le16(header + 28) + 12;
  ASSERT_GT(bytes.size(), data + 100);
  bytes[data + 100] = static_cast<char>(bytes[data + 100] ^ 0x20);
  const fs::path damaged = Path("damaged.zip");
  WriteFileBytes(damaged, bytes);
  EXPECT_NE(RunTool({"7z", "t", "-pONE", damaged.string()}).exitCode, 0) << "7z finds nothing damaged";
  const fs::path second = Path("second.iso");
  WriteFileBytes(second, "another image of the user's\n");
  const RunOutcome damagedRun = Convert(damaged, second, std::string(kPassword) + "\ny\n" + kPassword + "\n");
  // Asked once whether to try again; the same password given again makes it the item's damage,
  // told as such, with no third question. (What the run then writes of the rest follows the rules of
  // damaged items.)
  const auto count = [&damagedRun](const std::string& text) {
    size_t found = 0;
    for (size_t at = damagedRun.out.find(text); at != std::string::npos; at = damagedRun.out.find(text, at + 1)) ++found;
    return found;
  };
  EXPECT_NE(damagedRun.exitCode, 0) << damagedRun.out << damagedRun.err;
  EXPECT_EQ(count(kTryAgain), 1u) << damagedRun.out;
  EXPECT_EQ(count("Please input password:"), 2u) << damagedRun.out;
  EXPECT_NE(damagedRun.out.find("a.txt ...    CRC failed!"), std::string::npos) << damagedRun.out;
}

}  // namespace
