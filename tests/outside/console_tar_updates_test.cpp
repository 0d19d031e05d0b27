// Tars as GNU tar writes them in update and incremental modes, made at test time and judged by
// GNU tar, bsdtar, unzip, 7z and osirrox, through ztcmd with its input at its end (nothing may be
// asked):
// - a tar holding one path twice (`tar -u`, `tar -r`, a hard link made between two copies) and a
//   zip holding one name twice: `list` names the path once, `extract` writes the copy `tar -x`
//   (or `unzip -o`) leaves, and `convert` into zip, 7z and ISO keeps that copy alone, so that
//   unzip -o, 7z x -y, osirrox and ztcmd's own extraction of each output give what tar -x gives;
// - incremental dumps (`tar -g`, `tar -G`) in every format that takes them, with long names and
//   a hard link, a time before 1970, a second level, plain and in gzip, xz and bzip2 streams,
//   and plain tars of every format: `list` gives the names `tar -tf` and `bsdtar -tf` give, and
//   `extract` (and unzip of a dump `convert` made a zip of) what `tar -x` writes.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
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
using testsupport::ReadTree;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::TreeContents;
using testsupport::TreeDifference;
using testsupport::WriteFileBytes;

using Names = std::set<std::string>;

class ConsoleTarUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"tar", "bsdtar", "7z", "unzip", "osirrox", "gzip", "xz", "bzip2", "python3", "sh"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = Path("run");
    fs::create_directory(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  RunOutcome Ztcmd(std::vector<std::string> args) const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, "",
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=UTC",
                         "LC_ALL=C.UTF-8"});
  }

  // Runs a shell script in a fresh folder of its own named after the archive, with OUT naming
  // the archive to make; the archive's path.
  fs::path Make(const std::string& archive, const std::string& script) const {
    const fs::path work = Path("work-" + archive);
    fs::create_directories(work);
    const fs::path out = Path(archive);
    const testsupport::ToolResult made = RunTool({"sh", "-ec", "cd \"$1\"; " + script, "sh", work.string()},
                                                 {"OUT=" + out.string()});
    EXPECT_EQ(made.exitCode, 0) << archive << ": " << made.output << made.errors;
    return out;
  }

  // What an outside tool extracts (its command ends with the folder to extract into).
  TreeContents Extracted(const std::string& name, std::vector<std::string> command) const {
    const fs::path folder = Path("by-" + name);
    fs::create_directories(folder);
    command.push_back(folder.string());
    const testsupport::ToolResult run = RunTool(command);
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.output << run.errors;
    return ReadTree(folder);
  }

  TreeContents TarExtracted(const fs::path& archive) const {
    return Extracted("tar-" + archive.filename().string(), {"tar", "-xf", archive.string(), "-C"});
  }

  // What ztcmd extracts of everything, with nothing asked; the run must succeed.
  TreeContents OurExtraction(const fs::path& archive) const {
    const fs::path folder = Path("ours-" + archive.filename().string());
    const RunOutcome run = Ztcmd({"extract", archive.string(), "/", "-od", folder.string()});
    EXPECT_EQ(run.exitCode, 0) << archive.filename() << ":\n" << run.out << run.err;
    EXPECT_EQ(run.out.find("already exists"), std::string::npos) << run.out;
    return ReadTree(folder);
  }

  // The paths `tool -tf` lists, as the tree keys them: no "./", no trailing "/", no root.
  static Names Listed(const std::string& tool, const fs::path& archive) {
    const testsupport::ToolResult run = RunTool({tool, "-tf", archive.string()});
    EXPECT_EQ(run.exitCode, 0) << tool << ": " << run.errors;
    Names names;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      while (line.rfind("./", 0) == 0) line.erase(0, 2);
      while (!line.empty() && line.back() == '/') line.pop_back();
      if (!line.empty() && line != ".") names.insert(line);
    }
    return names;
  }

  // The paths `ztcmd list / -r` gives; a path listed twice fails.
  Names OurListing(const fs::path& archive) const {
    const RunOutcome run = Ztcmd({"list", archive.string(), "/", "-r"});
    EXPECT_EQ(run.exitCode, 0) << archive.filename() << ":\n" << run.out << run.err;
    static const std::regex row(R"(^\d{4}-\d\d-\d\d \d\d:\d\d +(<DIR>|[\d,]+) +(.*)\r$)");
    static const std::regex heading(R"(^Objects in (.*):\r$)");
    Names names;
    std::string folder;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      if (std::regex_match(line, match, heading)) {
        folder = match[1];
        std::replace(folder.begin(), folder.end(), '\\', '/');
        while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
      } else if (std::regex_match(line, match, row)) {
        const std::string path = folder.empty() ? match[2].str() : folder + "/" + match[2].str();
        EXPECT_TRUE(names.insert(path).second) << path << " listed twice";
      }
    }
    return names;
  }

  TempDir temp_;
  fs::path runtime_;
};

// The tree the archives are made of; `sub/cfg.ini` is what the updates change.
constexpr const char* kSourceTree =
    "mkdir -p d/sub d/e; printf old > d/sub/cfg.ini; printf keep > d/e/keep.txt; printf top > d/top.txt; ";

TEST_F(ConsoleTarUpdates, APathHeldTwiceGivesTheCopyTarLeavesInEveryOutput) {
  struct Case {
    std::string archive;
    std::string script;
  };
  const std::vector<Case> cases = {
      // The reviewer's update: the new copy is appended after the old one.
      {"u.tar", std::string(kSourceTree) +
                    "tar -cf \"$OUT\" -C d .; sleep 1; printf new > d/sub/cfg.ini; tar -uf \"$OUT\" -C d ."},
      // Appended with the file named again, and a file that was not there before.
      {"r.tar", std::string(kSourceTree) +
                    "tar -cf \"$OUT\" -C d sub; printf newer > d/sub/cfg.ini; printf b > d/b.txt; "
                    "tar -rf \"$OUT\" -C d sub b.txt"},
      // A hard link made between two copies keeps the copy it was made to (v2), the path the
      // last one (v3); the first copy (v1) goes.
      {"links.tar", "printf v1 > f; tar -cf \"$OUT\" f; rm f; printf v2 > f; ln f l; tar -rf \"$OUT\" f l; "
                    "rm f; printf v3 > f; tar -rf \"$OUT\" f"},
      // Three copies, in gzip: the last of them.
      {"three.tar.gz", std::string(kSourceTree) +
                           "tar -cf t.tar -C d .; printf second > d/sub/cfg.ini; tar -rf t.tar -C d sub/cfg.ini; "
                           "printf third > d/sub/cfg.ini; tar -rf t.tar -C d sub/cfg.ini; gzip -c t.tar > \"$OUT\""},
      // A zip holding one name twice (Python's zipfile warns and writes it): unzip -o leaves the
      // second.
      {"twice.zip", "python3 -W ignore -c \"import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                    "    z.writestr('sub/cfg.ini', 'old')\n"
                    "    z.writestr('top.txt', 'top')\n"
                    "    z.writestr('sub/cfg.ini', 'new')\n\" \"$OUT\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path archive = Make(c.archive, c.script);
    const bool zip = c.archive.ends_with(".zip");
    const TreeContents expected = zip ? Extracted("unzip-" + c.archive, {"unzip", "-q", "-o", archive.string(), "-d"})
                                      : TarExtracted(archive);
    ASSERT_FALSE(expected.empty());
    Names names;
    for (const auto& [path, contents] : expected) names.insert(path);
    EXPECT_EQ(OurListing(archive), names);
    EXPECT_EQ(TreeDifference(OurExtraction(archive), expected), "");

    for (const std::string kind : {"zip", "7z", "iso"}) {
      SCOPED_TRACE(kind);
      const fs::path output = Path(c.archive + "." + kind);
      const RunOutcome converted = Ztcmd({"convert", archive.string(), "-o", output.string()});
      ASSERT_EQ(converted.exitCode, 0) << converted.out << converted.err;
      EXPECT_EQ(TreeDifference(OurExtraction(output), expected), "");
      if (kind == "zip") {
        EXPECT_EQ(TreeDifference(Extracted("unzip-" + output.filename().string(),
                                           {"unzip", "-q", "-o", output.string(), "-d"}),
                                 expected),
                  "");
        // The older copy is not in the output at all.
        std::istringstream items(RunTool({"unzip", "-Z1", output.string()}).output);
        Names seen;
        for (std::string item; std::getline(items, item);) EXPECT_TRUE(seen.insert(item).second) << item << " twice";
      }
      if (kind == "7z") {
        const fs::path folder = Path("7z-" + output.filename().string());
        ASSERT_EQ(RunTool({"7z", "x", "-y", "-bd", "-o" + folder.string(), output.string()}).exitCode, 0);
        EXPECT_EQ(TreeDifference(ReadTree(folder), expected), "");
      }
      if (kind == "iso") {
        EXPECT_EQ(TreeDifference(Extracted("osirrox-" + output.filename().string(),
                                           {"osirrox", "-indev", output.string(), "-extract", "/"}),
                                 expected),
                  "");
      }
    }
  }
}

TEST_F(ConsoleTarUpdates, IncrementalDumpsAndEveryFormatGiveTheNamesTarGives) {
  // A tree with a long folder name and a long file name (GNU long name records), a hard link,
  // and a file whose access time lies before 1970 (a base-256 time field).
  const std::string longName(120, 'x');
  const std::string tree = std::string(kSourceTree) + "mkdir -p d/" + longName + "; printf long > d/" + longName +
                           "/" + longName + ".txt; ln d/top.txt d/e/hard.txt; touch -a -d 1960-01-01 d/e/keep.txt; ";
  const auto dump = [&](const std::string& format, const std::string& mode, const std::string& compress) {
    return tree + "tar --format=" + format + " " + mode + " -cf t.tar -C d .; " +
           (compress.empty() ? std::string("cp t.tar \"$OUT\"") : compress + " -c t.tar > \"$OUT\"");
  };
  struct Case {
    std::string archive;
    std::string script;
  };
  std::vector<Case> cases;
  for (const std::string format : {"gnu", "oldgnu", "posix"}) {
    cases.push_back({format + "-g.tar", dump(format, "--listed-incremental=snap", "")});
    cases.push_back({format + "-G.tar", dump(format, "--incremental", "")});
  }
  for (const std::string format : {"gnu", "oldgnu", "ustar", "posix", "v7"}) {
    // ustar and v7 take no long names.
    const bool longNames = format != "ustar" && format != "v7";
    cases.push_back({format + ".tar", (longNames ? tree : std::string(kSourceTree)) + "tar --format=" + format +
                                          " -cf \"$OUT\" -C d ."});
  }
  // Sparse files (-S) in the old GNU layout: one whose map fills extension blocks after its header.
  cases.push_back({"gnu-g-sparse.tar", tree +
                                           "python3 -c \"import sys\nwith open('d/holes.bin', 'wb') as f:\n"
                                           "    for k in range(12):\n        f.seek(k * 8192)\n"
                                           "        f.write(b'data')\n\"; "
                                           "tar --format=gnu -S -g snap -cf \"$OUT\" -C d ."});
  cases.push_back({"gnu-g.tar.gz", dump("gnu", "-g snap", "gzip")});
  cases.push_back({"gnu-g.tar.xz", dump("gnu", "-g snap", "xz")});
  cases.push_back({"oldgnu-G.tar.bz2", dump("oldgnu", "-G", "bzip2")});
  // A second level: the unchanged files are only named in the folders' dump lists.
  cases.push_back({"gnu-level1.tar", tree + "tar -g snap -cf l0.tar -C d .; sleep 1; printf new > d/sub/cfg.ini; "
                                            "printf added > d/e/added.txt; tar -g snap -cf \"$OUT\" -C d ."});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const fs::path archive = Make(c.archive, c.script);
    const Names byTar = Listed("tar", archive);
    ASSERT_FALSE(byTar.empty());
    EXPECT_EQ(Listed("bsdtar", archive), byTar);
    EXPECT_EQ(OurListing(archive), byTar);
    const TreeContents expected = TarExtracted(archive);
    EXPECT_EQ(TreeDifference(OurExtraction(archive), expected), "");
    // Converted, the dumps keep those names.
    if (c.archive == "gnu-g.tar" || c.archive == "oldgnu-G.tar.bz2") {
      const fs::path zip = Path(c.archive + ".zip");
      const RunOutcome converted = Ztcmd({"convert", archive.string(), "-o", zip.string()});
      ASSERT_EQ(converted.exitCode, 0) << converted.out << converted.err;
      EXPECT_EQ(TreeDifference(Extracted("unzip-" + c.archive, {"unzip", "-q", "-o", zip.string(), "-d"}), expected), "");
    }
  }
}

}  // namespace
