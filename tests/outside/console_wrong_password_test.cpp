// A wrong password typed where `ztcmd convert` reads the encrypted files of a zip (ZipCrypto or
// AES) or a solid 7z, with real standard input, onto a file of the user's that is to be replaced:
// the run asks "Password wrong! Do you want to try again?"; "y" and the right password write the
// whole output (read back by 7z, xorriso, bchunk, or for the images only this program writes by
// its own conversion to ISO read by 7z); "n", or the input ending at the question, writes nothing,
// leaves the user's file as it was and fails; input that ends at the password itself is asked
// once, and the run names the missing password. A wrong password that passes ZipCrypto's
// one-byte check (found with Python's zipfile) reaches the data as a CRC error, and is asked again
// all the same; for an item whose CRC fails whatever the password, the same password given twice
// makes it damaged, with no further question. A damaged ZipCrypto item, under the password that
// opens the other items, is damage from the start; a file of a second password asks for it.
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

  // ztcmd extract of everything in `source` into `folder`, the lines given on its standard input.
  RunOutcome Extract(const fs::path& source, const fs::path& folder, const std::string& lines) const {
    return RunWithInput({kZtcmd, "extract", source.string(), "/", "-od", folder.string()}, lines, Environment());
  }

  // zip's archive of the tree's `items` with `password` (ZipCrypto), added to `zip` as it is.
  void ZipWith(const fs::path& zip, const std::string& password, const std::string& items) {
    const auto made = RunTool({"sh", "-c", "cd \"$0\" && exec zip -q -P \"$1\" \"$2\" " + items, tree_.string(),
                               password, zip.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
  }

  // A copy of the zip `bytes` with one byte of the item `name`'s data changed, `into` its data:
  // placed past its local header, its name and extra field, and the 12 bytes that open the
  // encryption. Empty when the item is not found.
  static std::string WithItemByteFlipped(std::string bytes, const std::string& name, size_t into) {
    const auto le16 = [&bytes](size_t at) { return static_cast<size_t>(static_cast<uint8_t>(bytes[at])) |
                                                   static_cast<size_t>(static_cast<uint8_t>(bytes[at + 1])) << 8; };
    for (size_t header = bytes.find("PK\x03\x04"); header != std::string::npos && header + 30 < bytes.size();
         header = bytes.find("PK\x03\x04", header + 4)) {
      const size_t nameLength = le16(header + 26);
      if (bytes.compare(header + 30, nameLength, name) != 0) continue;
      const size_t data = header + 30 + nameLength + le16(header + 28) + 12;
      if (data + into >= bytes.size()) return {};
      bytes[data + into] = static_cast<char>(bytes[data + into] ^ 0x20);
      return bytes;
    }
    return {};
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
  const std::string bytes = WithItemByteFlipped(ReadFileBytes(zip), "a.txt", 100);
  ASSERT_FALSE(bytes.empty());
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

// The files of a tree, its folders left out (an extraction makes the folders a file needs).
testsupport::TreeContents FilesOf(testsupport::TreeContents tree) {
  std::erase_if(tree, [](const auto& entry) { return entry.second == "<dir>"; });
  return tree;
}

// A ZipCrypto zip (made by zip -P) with one item's data damaged, the right password given: the
// password that opens the other items is right, so the item is damaged, not opened with a wrong
// password. It is named as damaged, with no question whether to try again, every other item is
// written, and the run fails. The damaged item comes first (before any item proved the password)
// or last (after).
TEST_F(ConsoleWrongPassword, ADamagedZipCryptoItemIsNamedAndTheOthersWritten) {
  if (!testsupport::ToolAvailable("zip")) GTEST_SKIP() << "zip missing";
  const fs::path whole = Path("whole.zip");
  ZipWith(whole, kPassword, "a.txt b.txt sub/c.bin");
  const testsupport::TreeContents files = FilesOf(ReadTree(tree_));
  for (const char* damagedItem : {"a.txt", "sub/c.bin"}) {
    const std::string bytes = WithItemByteFlipped(ReadFileBytes(whole), damagedItem, 5);
    ASSERT_FALSE(bytes.empty()) << damagedItem;
    const fs::path zip = Path("damaged.zip");
    WriteFileBytes(zip, bytes);
    const auto unzipped = RunTool({"unzip", "-t", "-P", kPassword, zip.string()});
    ASSERT_NE(unzipped.exitCode, 0) << "unzip finds nothing damaged: " << unzipped.output;
    testsupport::TreeContents others = files;
    others.erase(damagedItem);
    for (const bool convert : {false, true}) {
      SCOPED_TRACE(std::string(convert ? "convert" : "extract") + ", damaged " + damagedItem);
      const fs::path folder = Path(std::string("out-") + (convert ? "c-" : "x-") + fs::path(damagedItem).filename().string());
      fs::create_directory(folder);
      const fs::path users = folder / "users.7z";
      if (convert) WriteFileBytes(users, "the user's own 7z file\n");
      // The input ends after the password: a further question would find nothing to answer it.
      const RunOutcome outcome = convert ? Convert(zip, users, std::string(kPassword) + "\n")
                                         : Extract(zip, folder / "x", std::string(kPassword) + "\n");
      const std::string told = outcome.out + outcome.err;
      EXPECT_NE(outcome.exitCode, 0) << told;
      EXPECT_EQ(told.find(kTryAgain), std::string::npos) << told;
      EXPECT_EQ(told.find("rong password"), std::string::npos) << told;
      const std::string name = fs::path(damagedItem).filename().string();
      EXPECT_TRUE(told.find(name + " ...    Data error!") != std::string::npos ||
                  told.find(name + " ...    CRC failed!") != std::string::npos)
          << "the damaged item is not named: " << told;
      const testsupport::TreeContents written = convert ? ReadBack(users, {}) : ReadTree(folder / "x");
      EXPECT_EQ(TreeDifference(FilesOf(written), others), "") << told;
    }
  }
}

// An archive made in two steps with two passwords (zip -P ONE, then zip -P TWO for another
// file; 7z likewise, compressed or stored, which puts the second in a block of its own): the
// first password writes its files, the file of the other fails with a wrong password and the run
// asks whether to try again. "y" and the second password write it too; "n" or the end of the input write the first
// password's files, name the other, and fail.
TEST_F(ConsoleWrongPassword, FilesOfASecondPasswordAskForIt) {
  if (!testsupport::ToolAvailable("zip")) GTEST_SKIP() << "zip missing";
  const fs::path zip = Path("two.zip");
  // ZipCrypto's one-byte check lets about one wrong password in 256 through to the data; the
  // archive is made again until ONE fails b.txt's check, as Python's zipfile reads it.
  const std::string checked =
      "import sys, zipfile\n"
      "try:\n"
      "    zipfile.ZipFile(sys.argv[1]).read('b.txt', pwd=b'ONE')\n"
      "except RuntimeError:\n"
      "    sys.exit(0)\n"
      "except Exception:\n"
      "    pass\n"
      "sys.exit(1)\n";
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 8) << "ONE keeps passing the check of b.txt";
    fs::remove(zip);
    ZipWith(zip, kPassword, "a.txt sub/c.bin");
    ZipWith(zip, "TWO", "b.txt");
    if (RunTool({"python3", "-c", checked, zip.string()}).exitCode == 0) break;
  }
  // A 7z checks no password: a block of another one fails to decode, or, stored, fails its CRC alone.
  const fs::path sevenZip = Archive("two.7z", "-t7z -pONE", "a.txt sub");
  Archive("two.7z", "-t7z -pTWO", "b.txt");
  const fs::path stored = Archive("stored.7z", "-t7z -mx0 -pONE", "a.txt sub");
  Archive("stored.7z", "-t7z -mx0 -pTWO", "b.txt");
  // Stored, each file is a block of its own.
  for (const auto& [archive, count] : {std::pair{sevenZip, "2"}, std::pair{stored, "3"}}) {
    const auto blocks = RunTool({"7z", "l", "-slt", "-pONE", archive.string()});
    ASSERT_NE(blocks.output.find(std::string("Blocks = ") + count + "\n"), std::string::npos) << blocks.output;
  }

  const testsupport::TreeContents files = FilesOf(ReadTree(tree_));
  testsupport::TreeContents firstOnly = files;
  firstOnly.erase("b.txt");
  const struct {
    const char* answer;
    std::string lines;  // after the first password
    bool all;
  } answers[] = {
      {"y and the second", "y\nTWO\n", true},
      {"n", "n\n", false},
      {"the input ends", "", false},
  };
  int run = 0;
  for (const fs::path& archive : {zip, sevenZip, stored}) {
    for (const auto& answer : answers) {
      SCOPED_TRACE(archive.filename().string() + ", then " + answer.answer);
      const fs::path folder = Path("two-out" + std::to_string(++run));
      const RunOutcome outcome = Extract(archive, folder, std::string(kPassword) + "\n" + answer.lines);
      const std::string told = outcome.out + outcome.err;
      EXPECT_NE(told.find(kTryAgain), std::string::npos) << told;
      EXPECT_EQ(FilesOf(ReadTree(folder)), answer.all ? files : firstOnly) << told;
      if (answer.all) {
        EXPECT_EQ(outcome.exitCode, 0) << told;
      } else {
        EXPECT_NE(outcome.exitCode, 0) << told;
        EXPECT_NE(told.find("b.txt ...    not extracted"), std::string::npos) << told;
      }
    }
  }
}

}  // namespace
