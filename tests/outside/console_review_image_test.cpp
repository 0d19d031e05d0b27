// Disc and disk images through ztcmd as a user runs them, each result checked with an outside
// tool: names that differ only in case (osirrox), FAT dates on both sides of daylight saving
// time (mdir), El Torito boot images carried through a DAA and back (grub-mkrescue,
// genisoimage, xorriso, cmp), the CUE sheet of a BIN with a non-ASCII name (bchunk), file
// systems without a partition table (mke2fs -d with a sparse file against debugfs rdump, mkfs.fat
// against mcopy), a GPT disk (sfdisk), and an output folder that is a file.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "outside/program_paths.h"
#include "outside/run_with_input.h"
#include "support/fixture_tree.h"
#include "support/tools.h"
#include "support/tree_contents.h"

namespace {

namespace fs = std::filesystem;
using testsupport::MakeFileContents;
using testsupport::ReadFileBytes;
using testsupport::ReadTree;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::TreeDifference;
using testsupport::WriteFileBytes;


// Runs ztcmd as a child process on images made in the fixture's temporary folder and judges its
// exit code, its text and the files it leaves. SetUp prepares the runtime folder that Ztcmd()
// passes on in the environment, so no run can come before it. Tests that need outside tools ask
// MissingTool first and skip when one is absent. ProgressLines, MdirTimes and ReportBootEntries
// turn printed text into maps and lists, and the tests compare those or whole trees, so a
// difference shows up as a named entry.
class ConsoleImages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip inside SetUp returns from it at once and googletest then leaves out the test body, so
    // no test sees the empty runtime_ that this early return leaves behind.
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    runtime_ = temp_.path() / "run";
    fs::create_directory(runtime_);
    // The XDG base directory rules ask for a runtime folder with mode 0700. create_directory
    // follows the umask, so the mode is replaced here, not added to, which drops any group and
    // other bits.
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  // The name of the first tool that is missing, or "".
  static std::string MissingTool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
      if (!testsupport::ToolAvailable(tool)) return tool;
    }
    return {};
  }

  // The arguments are taken by value because the program's path is put in front of them. `input`
  // is what the run reads as typed answers, and `zone` goes into TZ; its default of UTC keeps
  // dates independent of the machine's own zone.
  RunOutcome Ztcmd(std::vector<std::string> args, const std::string& input = {},
                   const std::string& zone = "UTC") const {
    args.insert(args.begin(), kZtcmd);
    return RunWithInput(args, input,
                        {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram, "TZ=" + zone});
  }

  fs::path Path(const std::string& name) const { return temp_.path() / name; }

  // ISO -> DAA (the document written again by the image writer) -> ISO (the sectors copied).
  void ThroughDaa(const fs::path& iso, const fs::path& back) const {
    // The DAA in between lands beside the result under the same stem: back.iso gives back.daa. Two
    // round trips in one test therefore need different stems.
    const fs::path daa = back.parent_path() / (back.stem().string() + ".daa");
    const RunOutcome toDaa = Ztcmd({"convert", iso.string(), "-o", daa.string()});
    // The ASSERT macros return without a value, which is why this helper has to be void. They
    // leave the helper alone, not the test that called it.
    ASSERT_EQ(toDaa.exitCode, 0) << toDaa.out << toDaa.err;
    const RunOutcome toIso = Ztcmd({"convert", daa.string(), "-o", back.string()});
    ASSERT_EQ(toIso.exitCode, 0) << toIso.out << toIso.err;
  }

  TempDir temp_;
  fs::path runtime_;
};

// ---- names that differ only in case ----

TEST_F(ConsoleImages, CaseTwinNamesExtractTheEntryAskedFor) {
  // The tool's name lives in the if statement's initialiser, so one value serves as both the
  // condition and the skip message. GTEST_SKIP returns from the test body, so nothing below runs
  // without the tools.
  if (const std::string tool = MissingTool({"xorriso", "osirrox"}); !tool.empty()) GTEST_SKIP() << tool << " missing";
  const fs::path src = Path("src");
  // Both folders exist side by side only where the temporary folder's file system tells case
  // apart. Each twin has its own text or its own file inside, so extracting the wrong one shows up
  // as a tree difference.
  fs::create_directories(src / "Dir");
  fs::create_directories(src / "dir");
  WriteFileBytes(src / "ABC.txt", "the upper-case twin\n");
  WriteFileBytes(src / "abc.txt", "the lower-case twin, longer\n");
  WriteFileBytes(src / "Dir" / "x.txt", "in Dir\n");
  WriteFileBytes(src / "dir" / "y.txt", "in dir\n");
  WriteFileBytes(src / "Only.txt", "no twin\n");
  const fs::path iso = Path("case.iso");
  const auto made = RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-r", "-o", iso.string(), src.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;

  struct Row {
    const char* asked;
    const char* oracle;  // the path osirrox extracts for comparison; null: nothing may be found
  };
  // An exact match wins over a match without case: "abc.txt" finds its own entry although ABC.txt
  // is there too. "ONLY.TXT" has no exact match but a single candidate, so it is found. "ABC.TXT"
  // and "DIR" have two candidates each and no exact one, so they must fail. "/dir/" shows that
  // slashes at the ends change nothing.
  const Row rows[] = {
      {"ABC.txt", "/ABC.txt"}, {"abc.txt", "/abc.txt"}, {"dir", "/dir"},       {"Dir", "/Dir"},
      {"/dir/", "/dir"},       {"ONLY.TXT", "/Only.txt"}, {"ABC.TXT", nullptr}, {"DIR", nullptr},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.asked);
    const fs::path out = Path("out" + std::to_string(n));
    // The counter moves on here, after `out` has used it, so row 0 gets out0 and oracle0. A new
    // pair of folders for each row keeps earlier extractions out of the comparison.
    const fs::path oracle = Path("oracle" + std::to_string(n++));
    const RunOutcome run = Ztcmd({"extract", iso.string(), row.asked, "-od", out.string()});
    if (row.oracle == nullptr) {
      // Two entries differ from the name only in case: there is no telling which was meant.
      EXPECT_NE(run.exitCode, 0) << run.out;
      EXPECT_NE(run.out.find("Can not find the object"), std::string::npos) << run.out;
      EXPECT_TRUE(ReadTree(out).empty());
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // osirrox writes to exactly the disk path it is given, so the entry's own name is appended:
    // "/ABC.txt" goes to oracle0/ABC.txt. That puts it at the same depth as in ztcmd's output
    // folder, and the two trees can be compared directly.
    const fs::path target = oracle / fs::path(row.oracle).filename();
    fs::create_directories(oracle);
    const auto osirrox = RunTool({"osirrox", "-indev", iso.string(), "-extract", row.oracle, target.string()});
    ASSERT_EQ(osirrox.exitCode, 0) << osirrox.errors;
    EXPECT_EQ(TreeDifference(ReadTree(out), ReadTree(oracle)), "");
  }
}

TEST_F(ConsoleImages, ListTakesTheRootWithoutAFolderAndAFolderWithATrailingSlash) {
  if (const std::string tool = MissingTool({"xorriso"}); !tool.empty()) GTEST_SKIP() << tool << " missing";
  const fs::path src = Path("src");
  fs::create_directories(src / "EFI" / "boot");
  WriteFileBytes(src / "EFI" / "boot" / "loader.efi", "efi");
  WriteFileBytes(src / "EFI" / "inside.txt", "inside");
  WriteFileBytes(src / "top.txt", "top");
  const fs::path iso = Path("list.iso");
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(), src.string()}).exitCode, 0);

  const RunOutcome root = Ztcmd({"list", iso.string(), "/"});
  ASSERT_EQ(root.exitCode, 0) << root.out;
  EXPECT_NE(root.out.find("top.txt"), std::string::npos) << root.out;
  const RunOutcome bare = Ztcmd({"list", iso.string()});
  EXPECT_EQ(bare.exitCode, 0) << bare.out;
  // Comparing the full text, not just looking for one name, shows that leaving out the folder
  // means the root and changes no heading or count. The "/EFI/" check below works the same way
  // against "/EFI".
  EXPECT_EQ(bare.out, root.out);

  const RunOutcome plain = Ztcmd({"list", iso.string(), "/EFI"});
  ASSERT_EQ(plain.exitCode, 0) << plain.out;
  EXPECT_NE(plain.out.find("inside.txt"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("top.txt"), std::string::npos) << plain.out;
  const RunOutcome slash = Ztcmd({"list", iso.string(), "/EFI/"});
  EXPECT_EQ(slash.exitCode, 0) << slash.out;
  EXPECT_EQ(slash.out, plain.out);
}

// ---- console progress ----

// The percentages of each progress line of a console output ("Text ...     0%\b\b\b\b\b\b   12%"),
// by the line's text; a line that never ends is kept under "<unended> " + its text.
std::map<std::string, std::vector<int>> ProgressLines(const std::string& out) {
  // The sample in the comment above gives {"Text": {0, 12}}. An entry is created only when a
  // percentage is found, so a line with " ..." but no number does not appear in the map at all.
  std::map<std::string, std::vector<int>> lines;
  size_t at = 0;
  while ((at = out.find(" ...", at)) != std::string::npos) {
    // The line starts one past the last newline before the dots, or at 0 when the output's first
    // line is the one found.
    const size_t begin = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
    const size_t end = out.find('\n', at);
    std::string text = out.substr(begin, at - begin);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (end == std::string::npos) text = "<unended> " + text;
    // The body keeps the backspaces that redraw the number on a terminal. The pattern steps over
    // them and collects each value in the order it was printed.
    const std::string body = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    static const std::regex kPercent(R"((\d+)%)");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), kPercent); it != std::sregex_iterator(); ++it) {
      // Lines with the same text share one list. If such a line were printed twice, 0 to 100 and
      // again from 0, the list would no longer be sorted and the caller's check would fail.
      lines[text].push_back(std::stoi((*it)[1].str()));
    }
    if (end == std::string::npos) break;
    // The search goes on from the newline, so a second " ..." within the same line does not open
    // another entry.
    at = end;
  }
  return lines;
}

TEST_F(ConsoleImages, WritingProgressRisesToAHundredAndEndsItsLine) {
  const fs::path src = Path("src");
  fs::create_directories(src);
  // Two files of 3 MiB are built from the same arguments under different names. The third, of 4097
  // bytes, is one byte more than two 2048-byte sectors and so reaches into a third.
  WriteFileBytes(src / "one.bin", MakeFileContents("one", 3u << 20));
  WriteFileBytes(src / "same.bin", MakeFileContents("one", 3u << 20));
  WriteFileBytes(src / "odd.bin", MakeFileContents("odd", 4097));
  for (const bool udf : {false, true}) {
    SCOPED_TRACE(udf ? "with UDF" : "ISO 9660 and Joliet");
    const fs::path iso = Path(udf ? "u.iso" : "i.iso");
    std::vector<std::string> args = {"create", "-o", iso.string()};
    if (udf) args.insert(args.end(), {"-udf", "on"});
    args.insert(args.end(), {"-add", src.string(), "/"});
    const RunOutcome run = Ztcmd(args);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto lines = ProgressLines(run.out);
    ASSERT_TRUE(lines.contains("Writing archive")) << run.out;
    for (const auto& [text, percents] : lines) {
      SCOPED_TRACE(text);
      EXPECT_EQ(text.find("<unended>"), std::string::npos);
      ASSERT_FALSE(percents.empty());
      // Equal neighbours are allowed, since the same percentage may be drawn twice: 0, 12, 12, 100
      // passes, while 0, 40, 12 fails.
      EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
      EXPECT_EQ(percents.back(), 100);
    }
  }
}

// ---- FAT dates ----

// name (lower case) -> "YYYY-MM-DD HH:MM" as mdir shows the directory of a FAT image.
std::map<std::string, std::string> MdirTimes(const std::string& listing) {
  // The sample row below becomes "s.txt" -> "2023-07-15 12:34". Headings and totals do not fit the
  // pattern and are passed over, so the caller checks the number of entries to notice a listing
  // that was not understood.
  std::map<std::string, std::string> times;
  // "s        txt         7 2023-07-15  12:34", hours below 10 with a blank in place of the 0
  static const std::regex kRow(R"(^(\S+)\s+(\S*)\s+[0-9 ]+\s(\d{4}-\d\d-\d\d)\s+(\d?\d:\d\d))");
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, kRow)) continue;
    std::string name = m[1].str() + (m[2].length() > 0 ? "." + m[2].str() : "");
    // tolower is undefined for negative values other than EOF, and a plain char may be signed,
    // hence the step through unsigned char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string time = m[4].str();
    // A time of four characters lacks its leading zero: "8:10" becomes "08:10", which is the form
    // that date prints for the other side of the comparison.
    times[name] = m[3].str() + " " + (time.size() == 4 ? "0" : "") + time;
  }
  return times;
}

TEST_F(ConsoleImages, FatDatesKeepTheirHourAcrossDaylightSavingTime) {
  if (const std::string tool = MissingTool({"mkfs.fat", "mcopy", "mdir", "touch", "date"}); !tool.empty()) {
    GTEST_SKIP() << tool << " missing";
  }
  // FAT stores local wall-clock time without a zone. Setting the file times, copying, listing,
  // extracting and printing must therefore all happen in the same zone, or the hours would differ
  // for reasons that have nothing to do with ztcmd.
  const std::vector<std::string> berlin = {"TZ=Europe/Berlin"};
  const fs::path image = Path("fat.img");
  // With -C, mkfs.fat creates the file itself and counts its size in blocks of 1 KiB, so 2048
  // makes an image of 2 MiB.
  ASSERT_EQ(RunTool({"mkfs.fat", "-C", image.string(), "2048"}).exitCode, 0);
  // One date in summer time and one in winter time: whichever offset today has, one of them
  // differs from it.
  const std::pair<const char*, const char*> files[] = {{"summer.txt", "2023-07-15 12:34:56"},
                                                       {"winter.txt", "2023-01-15 08:10:20"}};
  // -m makes mcopy keep each file's modification time; without it the image would carry the time
  // of the copy. The target "::", the root of the image, has to be the last argument, so it is
  // added after the loop.
  std::vector<std::string> copy = {"mcopy", "-m", "-i", image.string()};
  for (const auto& [name, when] : files) {
    WriteFileBytes(Path(name), std::string(name) + "\n");
    ASSERT_EQ(RunTool({"touch", "-d", when, Path(name).string()}, berlin).exitCode, 0);
    copy.push_back(Path(name).string());
  }
  copy.push_back("::");
  ASSERT_EQ(RunTool(copy, berlin).exitCode, 0);
  const auto mdir = RunTool({"mdir", "-i", image.string(), "::"}, berlin);
  ASSERT_EQ(mdir.exitCode, 0) << mdir.errors;
  const std::map<std::string, std::string> want = MdirTimes(mdir.output);
  ASSERT_EQ(want.size(), 2u) << mdir.output;

  const fs::path out = Path("OUT");
  const RunOutcome run = Ztcmd({"extract", image.string(), "/", "-od", out.string()}, {}, "Europe/Berlin");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::map<std::string, std::string> got;
  for (const auto& item : fs::directory_iterator(out)) {
    struct stat info {};
    ASSERT_EQ(::stat(item.path().c_str(), &info), 0);
    // The stored time is an absolute number of seconds, and date turns it back into Berlin time.
    // Had the winter offset been applied to the summer file, 12:34 would have been stored as 11:34
    // UTC and would show here as 13:34.
    const auto shown = RunTool({"date", "-d", "@" + std::to_string(info.st_mtime), "+%Y-%m-%d %H:%M"}, berlin);
    std::string name = item.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    got[name] = shown.output.substr(0, shown.output.find('\n'));
  }
  EXPECT_EQ(got, want);
}

// ---- El Torito ----

struct BootEntry {
  std::string platform;
  std::string emulation;
  // Counted in sectors of 2048 bytes, so the boot image begins at byte lba * 2048 of the ISO.
  uint64_t lba = 0;
};

// The entries of `xorriso -report_el_torito plain`, in catalog order.
std::vector<BootEntry> ReportBootEntries(const fs::path& iso, std::string* report) {
  // The exit code is not checked here. The report goes back to the caller for its failure
  // messages, and a run that printed no rows gives an empty list, which the callers catch by
  // asserting the size before they index it.
  const auto r = RunTool({"xorriso", "-indev", iso.string(), "-report_el_torito", "plain"});
  *report = r.output + r.errors;
  std::vector<BootEntry> entries;
  // "El Torito boot img :   1  BIOS  y   none  0x0000  0x00      4        2973"
  static const std::regex kRow(R"(El Torito boot img :\s+\d+\s+(\S+)\s+\S+\s+(\S+)\s+\S+\s+\S+\s+\d+\s+(\d+))");
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    // The sample row gives {"BIOS", "none", 2973}. The columns between are matched only to reach
    // the last number, the image's sector.
    if (std::regex_search(line, m, kRow)) entries.push_back({m[1].str(), m[2].str(), std::stoull(m[3].str())});
  }
  return entries;
}

// Checks the boot-info table of the image at `lba` of `iso`: it must name the primary
// descriptor at 16, its own LBA and `length`, and its sum must hold (a last partial word
// zero-padded); GRUB's own block address + 5 at 2548 must follow the image. "ok" or the fault.
constexpr const char* kBootInfoCheck = R"(
import struct, sys
path, lba, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, 'rb') as f:
    f.seek(lba * 2048)
    image = f.read(length)
pvd, own, size, checksum = struct.unpack_from('<4I', image, 8)
padded = image + b'\0' * (-len(image) % 4)
total = sum(struct.unpack_from('<%dI' % ((len(padded) - 64) // 4), padded, 64)) & 0xFFFFFFFF
grub = struct.unpack_from('<Q', image, 2548)[0]
faults = []
if pvd != 16: faults.append('descriptor %d' % pvd)
if own != lba: faults.append('own LBA %d, image at %d' % (own, lba))
if size != length: faults.append('length %d' % size)
if checksum != total: faults.append('sum %08x, computed %08x' % (checksum, total))
if grub != lba * 4 + 5: faults.append('grub block %d' % grub)
print(' '.join(faults) or 'ok')
)";

TEST_F(ConsoleImages, GrubRescueImageKeepsBothBootEntriesThroughDaa) {
  if (const std::string tool = MissingTool({"grub-mkrescue", "xorriso", "osirrox", "mformat", "python3"});
      !tool.empty()) {
    GTEST_SKIP() << tool << " missing";
  }
  // grub-mkrescue builds for the platforms it finds installed. With one of these folders absent
  // the image would lack one of the two boot entries the test relies on.
  if (!fs::exists("/usr/lib/grub/i386-pc") || !fs::exists("/usr/lib/grub/x86_64-efi")) {
    GTEST_SKIP() << "grub-pc-bin or grub-efi-amd64-bin missing";
  }
  const fs::path root = Path("rescue");
  fs::create_directories(root / "boot" / "grub");
  WriteFileBytes(root / "boot" / "grub" / "grub.cfg", "set timeout=0\n");
  const fs::path iso = Path("grub.iso");
  const auto made = RunTool({"grub-mkrescue", "--locales=", "--fonts=", "--themes=", "-o", iso.string(), root.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  std::string report;
  const std::vector<BootEntry> original = ReportBootEntries(iso, &report);
  ASSERT_EQ(original.size(), 2u) << report;
  const fs::path loader = Path("eltorito.img");
  const fs::path efi = Path("efi.img");
  ASSERT_EQ(RunTool({"osirrox", "-indev", iso.string(), "-extract", "/boot/grub/i386-pc/eltorito.img", loader.string(),
                     "-extract", "/efi.img", efi.string()})
                .exitCode,
            0);
  // The length comes from the extracted file, because the boot-info table covers the whole loader,
  // while the size column in the report only says how much is loaded at boot.
  const uint64_t loaderSize = fs::file_size(loader);
  // The loader is not a multiple of 4 bytes long, which is what the table must cope with.
  ASSERT_NE(loaderSize % 4, 0u);

  const fs::path back = Path("back.iso");
  ThroughDaa(iso, back);
  const std::vector<BootEntry> entries = ReportBootEntries(back, &report);
  ASSERT_EQ(entries.size(), 2u) << report;
  EXPECT_EQ(entries[0].platform, "BIOS") << report;
  EXPECT_EQ(entries[1].platform, "UEFI") << report;
  // The image was laid out again: the loader moved, and its table must say where to.
  EXPECT_NE(entries[0].lba, original[0].lba) << report;
  // The arguments after the script become sys.argv[1] to [3]: image, sector, length. GRUB counts
  // in 512-byte blocks, four to a sector, so a loader at sector 100 must hold 405 as its block
  // address.
  const auto check = RunTool({"python3", "-c", kBootInfoCheck, back.string(), std::to_string(entries[0].lba),
                              std::to_string(loaderSize)});
  EXPECT_EQ(check.output, "ok\n") << check.errors;
  const std::string bytes = ReadFileBytes(back);
  const std::string efiBytes = ReadFileBytes(efi);
  // The range is checked first, since compare throws when its start lies past the end of the
  // string and a shortened image would otherwise only report a difference.
  ASSERT_GE(bytes.size(), entries[1].lba * 2048 + efiBytes.size());
  EXPECT_TRUE(bytes.compare(entries[1].lba * 2048, efiBytes.size(), efiBytes) == 0) << "UEFI image differs";
}

TEST_F(ConsoleImages, HardDiskBootImageWithItsPartitionAtSector2048ComesBackWhole) {
  if (const std::string tool = MissingTool({"genisoimage", "xorriso", "cmp"}); !tool.empty()) {
    GTEST_SKIP() << tool << " missing";
  }
  constexpr uint32_t kStart = 2048;
  constexpr uint32_t kSectors = 2048;
  // 4096 sectors of 512 bytes make 2 MiB, half of it before the partition. An image cut to the
  // partition's own 2048 sectors would lose the second half.
  std::string disk = MakeFileContents("disk", size_t{kStart + kSectors} * 512);
  // The generated bytes would read as four random partitions. The 64 bytes of the table are
  // cleared and the first entry is then filled, because genisoimage accepts a hard disk boot image
  // only with a single partition.
  std::memset(disk.data() + 446, 0, 64);
  // Start and size are little-endian 32-bit numbers at bytes 8 and 12 of the entry: 2048 is 0x0800
  // and is stored as 00 08 00 00.
  const uint8_t entry[16] = {0x80, 0, 0, 0, 0x06, 0, 0, 0,
                             kStart & 0xFF, kStart >> 8, 0, 0, kSectors & 0xFF, kSectors >> 8, 0, 0};
  std::memcpy(disk.data() + 446, entry, sizeof entry);
  disk[510] = 0x55;
  disk[511] = static_cast<char>(0xAA);
  const fs::path src = Path("src");
  fs::create_directories(src);
  WriteFileBytes(src / "disk.img", disk);
  WriteFileBytes(src / "readme.txt", MakeFileContents("readme", 3000));
  const fs::path iso = Path("hd.iso");
  const auto made = RunTool({"genisoimage", "-quiet", "-o", iso.string(), "-V", "HD", "-b", "disk.img", "-c",
                             "boot.cat", "-hard-disk-boot", src.string()});
  ASSERT_EQ(made.exitCode, 0) << made.errors;

  const fs::path back = Path("back.iso");
  ThroughDaa(iso, back);
  std::string report;
  const std::vector<BootEntry> entries = ReportBootEntries(back, &report);
  ASSERT_EQ(entries.size(), 1u) << report;
  EXPECT_EQ(entries[0].emulation, "hd") << report;
  // cmp skips to the boot image in the ISO and skips nothing in disk.img. The limit of -n is
  // needed because the ISO may go on after the image, and cmp would report the longer file as a
  // difference.
  const auto compared = RunTool({"cmp", "-n", std::to_string(disk.size()), "-i",
                                 std::to_string(entries[0].lba * 2048) + ":0", back.string(), (src / "disk.img").string()});
  EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
}

// ---- CUE sheets ----

TEST_F(ConsoleImages, CueSheetOfANonAsciiBinNamesItAndIsAskedBeforeReplacing) {
  if (const std::string tool = MissingTool({"xorriso", "bchunk", "cmp"}); !tool.empty()) {
    GTEST_SKIP() << tool << " missing";
  }
  const fs::path src = Path("src");
  fs::create_directories(src);
  WriteFileBytes(src / "data.bin", MakeFileContents("data", 70000));
  const fs::path iso = Path("plain.iso");
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(), src.string()}).exitCode, 0);

  // Neither Windows-1252 nor plain ASCII holds this name.
  const std::string stem = "\xd0\xb4\xd0\xb8\xd1\x81\xd0\xba \xce\xa9";
  const fs::path bin = Path(stem + ".bin");
  const fs::path cue = Path(stem + ".cue");
  // The sheet names the BIN without its folder, so the pair can be moved together. It is compared
  // byte for byte, line ends included, so a byte order mark or another encoding of the name would
  // fail.
  const std::string sheet = "FILE \"" + stem + ".bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
  RunOutcome run = Ztcmd({"convert", iso.string(), "-o", bin.string()});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(ReadFileBytes(cue), sheet);
  // bchunk turns the BIN back into the ISO; ztcmd opens the sheet and finds the BIN it names.
  const auto split = RunTool({"bchunk", bin.string(), cue.string(), Path("track").string()});
  ASSERT_EQ(split.exitCode, 0) << split.output << split.errors;
  EXPECT_EQ(RunTool({"cmp", Path("track01.iso").string(), iso.string()}).exitCode, 0);
  run = Ztcmd({"list", cue.string(), "/"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("data.bin"), std::string::npos) << run.out;

  // A sheet already there is asked about like the image; declined, nothing is written.
  fs::remove(bin);
  // The BIN has just been removed, so the sheet is the only file in the way, and the question can
  // only be about it.
  WriteFileBytes(cue, "REM an older sheet\r\n");
  run = Ztcmd({"convert", iso.string(), "-o", bin.string()}, "cancel\n");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find(stem + ".cue: The file already exists."), std::string::npos) << run.out;
  EXPECT_EQ(ReadFileBytes(cue), "REM an older sheet\r\n");
  EXPECT_FALSE(fs::exists(bin));
  run = Ztcmd({"convert", iso.string(), "-o", bin.string()}, "ok\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(ReadFileBytes(cue), sheet);
}

// ---- file systems without a partition table ----

// A bare file system opens through the program's own reader, as the only partition of a disk
// would: its tree extracts to what the file system's own tools copy out (a sparse file whole, no
// journal or other pseudo-file).
TEST_F(ConsoleImages, BareFileSystemsExtractAsTheirOwnToolsCopyThem) {
  if (const std::string tool = MissingTool({"mke2fs", "debugfs", "mkfs.fat", "mcopy"}); !tool.empty()) {
    GTEST_SKIP() << tool << " missing";
  }
  const fs::path src = Path("src");
  fs::create_directories(src / "dir" / "sub");
  WriteFileBytes(src / "dir" / "sub" / "deep.txt", MakeFileContents("deep", 5000));
  WriteFileBytes(src / "data.bin", MakeFileContents("data", 70000));
  WriteFileBytes(src / "sparse.bin", "");
  fs::resize_file(src / "sparse.bin", 3u << 20);  // a hole with one byte behind it
  {
    // Opened for reading as well as writing, because output mode alone would empty the file and
    // lose its size. The inner block closes the stream, so the byte is on disk before mke2fs reads
    // the tree.
    std::fstream sparse(src / "sparse.bin", std::ios::in | std::ios::out | std::ios::binary);
    sparse.seekp(2000000);
    sparse.put('X');
  }
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> make;  // IMAGE stands for the image's path
    std::vector<std::string> oracle;             // IMAGE, and OUT for the folder it fills
  };
  // FAT is filled in a second step, by mcopy, and without sparse.bin. The ext images take the
  // whole source tree through -d, so the file with holes is tested there.
  const std::vector<Case> cases = {
      {"ext2", {{"mke2fs", "-q", "-t", "ext2", "-d", src.string(), "IMAGE", "8M"}},
       {"debugfs", "-R", "rdump / OUT", "IMAGE"}},
      {"ext3", {{"mke2fs", "-q", "-t", "ext3", "-d", src.string(), "IMAGE", "8M"}},
       {"debugfs", "-R", "rdump / OUT", "IMAGE"}},
      {"fat", {{"mkfs.fat", "-C", "IMAGE", "8192"}, {"mcopy", "-s", "-i", "IMAGE", (src / "dir").string(),
                                                      (src / "data.bin").string(), "::/"}},
       {"mcopy", "-s", "-n", "-i", "IMAGE", "::/dir", "::/data.bin", "OUT"}},
  };
  // The argument list is a copy, so the table of cases stays as written. Keys are replaced inside
  // an argument too: debugfs gets its whole command as one word, "rdump / OUT".
  const auto substitute = [](std::vector<std::string> argv, const fs::path& image, const fs::path& out) {
    for (std::string& arg : argv) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"IMAGE", image.string()},
                                       std::pair<std::string, std::string>{"OUT", out.string()}}) {
        // The search resumes behind the inserted path. Starting over would find the key again in a
        // path that contains it, and the loop would not end.
        for (size_t at = arg.find(key); at != std::string::npos; at = arg.find(key, at + value.size())) {
          arg.replace(at, key.size(), value);
        }
      }
    }
    return argv;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = Path(c.name + ".img");
    for (const auto& step : c.make) {
      const auto made = RunTool(substitute(step, image, {}));
      ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    }
    const fs::path theirs = Path(c.name + "-theirs");
    // Both rdump and mcopy with several sources need a target folder that already exists.
    fs::create_directories(theirs);
    const auto copied = RunTool(substitute(c.oracle, image, theirs));
    ASSERT_EQ(copied.exitCode, 0) << copied.output << copied.errors;
    // A zero exit code does not show that anything was copied. If both sides were empty, the tree
    // comparison at the end would pass.
    ASSERT_TRUE(fs::exists(theirs / "dir" / "sub" / "deep.txt")) << "the oracle copied nothing";

    const RunOutcome listed = Ztcmd({"list", image.string(), "/", "-r"});
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_EQ(listed.out.find("[SYS]"), std::string::npos) << listed.out;
    const fs::path ours = Path(c.name + "-ours");
    const RunOutcome extracted = Ztcmd({"extract", image.string(), "/", "-od", ours.string()});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
    EXPECT_EQ(TreeDifference(ReadTree(ours), ReadTree(theirs)), "");
  }
}

TEST_F(ConsoleImages, ABareFileSystemOfLaterFeaturesIsRefusedWithItsReason) {
  if (const std::string tool = MissingTool({"mke2fs"}); !tool.empty()) GTEST_SKIP() << tool << " missing";
  const fs::path image = Path("ext4.img");
  // mke2fs turns on extents for ext4 by default. The file system is left without added files, so
  // the refusal must come from its features and not from a file's contents.
  ASSERT_EQ(RunTool({"mke2fs", "-q", "-t", "ext4", image.string(), "8M"}).exitCode, 0);
  const RunOutcome run = Ztcmd({"list", image.string(), "/"});
  EXPECT_EQ(run.exitCode, 255) << run.out;
  EXPECT_NE(run.out.find("extents"), std::string::npos) << run.out;
  // The refusal has to come before any listing: an exit code of 255 below a heading and an empty
  // list could be taken for an empty disk.
  EXPECT_EQ(run.out.find("Objects in"), std::string::npos) << run.out;
}

TEST_F(ConsoleImages, AGptDiskSaysItsPartitionsAreNotRead) {
  if (const std::string tool = MissingTool({"sfdisk"}); !tool.empty()) GTEST_SKIP() << tool << " missing";
  const fs::path disk = Path("gpt.img");
  WriteFileBytes(disk, "");
  // 8 MiB is 16384 sectors of 512 bytes. The partition takes 2048 to 10239, which leaves room for
  // the second copy of the GPT at the disk's end.
  fs::resize_file(disk, 8u << 20);
  // sfdisk reads the table's description from its standard input, so it runs through RunWithInput.
  const RunOutcome table = RunWithInput({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", disk.string()},
                                        "label: gpt\nstart=2048, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n",
                                        {});
  ASSERT_EQ(table.exitCode, 0) << table.out << table.err;
  const RunOutcome run = Ztcmd({"list", disk.string(), "/"});
  EXPECT_EQ(run.exitCode, 255) << run.out;
  EXPECT_NE(run.out.find("GPT partitions are not read"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Unknown"), std::string::npos) << run.out;
}

TEST_F(ConsoleImages, AnOutputFolderThatIsAFileIsNamedAsSuch) {
  if (const std::string tool = MissingTool({"genisoimage"}); !tool.empty()) GTEST_SKIP() << tool << " missing";
  const fs::path src = Path("src");
  fs::create_directories(src);
  WriteFileBytes(src / "a.txt", "a\n");
  const fs::path iso = Path("a.iso");
  ASSERT_EQ(RunTool({"genisoimage", "-quiet", "-J", "-o", iso.string(), src.string()}).exitCode, 0);
  const fs::path file = Path("plain");
  WriteFileBytes(file, "not a folder");
  // For the second target the folder asked for does not exist, and the obstacle is its parent.
  // Both messages must name the same path, the file itself, and not the folder below it.
  for (const fs::path& target : {file, file / "below"}) {
    const RunOutcome run = Ztcmd({"extract", iso.string(), "/", "-od", target.string()});
    EXPECT_EQ(run.exitCode, 255) << run.out;
    EXPECT_NE(run.out.find("A file stands where a folder is needed: " + file.string()), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("full"), std::string::npos) << run.out;
  }
  // Neither attempt may have replaced or emptied the file that stood in the way.
  EXPECT_EQ(ReadFileBytes(file), "not a folder");
}

}  // namespace
