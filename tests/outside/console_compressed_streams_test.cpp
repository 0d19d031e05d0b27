// Compressed streams through ztcmd: listing a bzip2 or gzip stream of 10 GiB of zeros named
// ".iso" (made by bzip2 and gzip, 100 MB of zeros compressed once and the stream repeated, which
// both tools read as one) ends at once, writes nothing large into the temporary folder (its
// peak use is measured from outside while the program runs) and shows the size as unknown, not
// as 2^64-1 nor as gzip's last-member size; the data still come out whole when asked for (read
// back with isoinfo), and an ISO image inside a bzip2 stream (genisoimage) opens as that image
// and extracts to its source tree. An image followed by far more than it needs is unpacked only
// as far as it is read, and an xz stream of one block is never held in memory whole. A stream
// that needs more of the temporary folder than it has to spare ends with a message and a
// non-zero exit, before the folder's reserve is touched.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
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

// A run that goes past this in the temporary folder is stopped: the test has failed already,
// and the disk is not to be filled to show it.
constexpr uint64_t kRunaway = uint64_t{1} << 30;

// Watches every process's open files below `folder` (the program's cache files have no names
// there, only open descriptors) and keeps the largest total of their allocated bytes. A process
// that goes past kRunaway is killed: only the run under test keeps files in the folder.
class TempFolderWatch {
 public:
  explicit TempFolderWatch(fs::path folder) : folder_(std::move(folder)), thread_([this] { Watch(); }) {}
  ~TempFolderWatch() {
    stop_ = true;
    thread_.join();
  }
  uint64_t peak() const { return peak_.load(); }

 private:
  void Watch() {
    const std::string prefix = folder_.string() + "/";
    while (!stop_) {
      uint64_t total = 0;
      std::set<std::pair<dev_t, ino_t>> seen;
      std::set<pid_t> holders;
      if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* p = ::readdir(proc)) {
          const pid_t pid = static_cast<pid_t>(std::atoi(p->d_name));
          if (pid <= 0) continue;
          const std::string fdDir = "/proc/" + std::string(p->d_name) + "/fd";
          DIR* fds = ::opendir(fdDir.c_str());
          if (fds == nullptr) continue;
          while (const dirent* f = ::readdir(fds)) {
            const std::string link = fdDir + "/" + f->d_name;
            char target[4096];
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0 || std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) != 0) continue;
            struct stat st {};
            if (::stat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            holders.insert(pid);
            if (seen.insert({st.st_dev, st.st_ino}).second) total += static_cast<uint64_t>(st.st_blocks) * 512;
          }
          ::closedir(fds);
        }
        ::closedir(proc);
      }
      if (total > peak_.load()) peak_ = total;
      if (total > kRunaway) {
        for (const pid_t pid : holders) ::kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  fs::path folder_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_{0};
  std::thread thread_;
};

// The unpacking of the whole item, shown while a stream is read to its end (to check it, or to
// learn a size it does not state): the only line a listing may add to the plain file's.
std::string WithoutUnpackingLine(const std::string& text) {
  std::string kept;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(from, end - from);
    if (line.rfind("Unpacking ", 0) != 0) kept += line;
    from = end;
  }
  return kept;
}

class CompressedStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kZtcmd) || !fs::exists(kProgram)) GTEST_SKIP() << "build velmorabinder and ztcmd first";
    for (const char* tool : {"bzip2", "gzip", "head", "sh", "genisoimage", "isoinfo"}) {
      if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
    }
    runtime_ = temp_.path() / "run";
    tmp_ = temp_.path() / "tmp";
    fs::create_directory(runtime_);
    fs::create_directory(tmp_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  RunOutcome Ztcmd(std::vector<std::string> args, std::vector<std::string> environment = {}) const {
    args.insert(args.begin(), kZtcmd);
    environment.insert(environment.end(), {"XDG_RUNTIME_DIR=" + runtime_.string(), "VELMORABINDER_PROGRAM=" + kProgram,
                                           "TZ=UTC", "TMPDIR=" + tmp_.string()});
    return RunWithInput(args, {}, environment);
  }

  // `bytes` zeros through `compressor`, the stream written `copies` times one after another.
  fs::path Zeros(const std::string& name, const std::string& compressor, uint64_t bytes, int copies) const {
    const fs::path once = temp_.path() / (name + ".once");
    const auto made = RunTool(
        {"sh", "-c", "head -c " + std::to_string(bytes) + " /dev/zero | " + compressor + " > \"$0\"", once.string()});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    const std::string stream = ReadFileBytes(once);
    std::string all;
    for (int i = 0; i < copies; ++i) all += stream;
    const fs::path path = temp_.path() / name;
    WriteFileBytes(path, all);
    return path;
  }

  TempDir temp_;
  fs::path runtime_, tmp_;
};

TEST_F(CompressedStreams, ListingTenGibibytesOfZerosUnpacksNothingAndShowsTheSizeAsUnknown) {
  for (const auto& [name, compressor] : {std::pair<std::string, std::string>{"bomb.iso.bz2", "bzip2 -1"},
                                         std::pair<std::string, std::string>{"bomb.iso.gz", "gzip -1"}}) {
    SCOPED_TRACE(name);
    const fs::path bomb = Zeros(name, compressor, 100000000, 107);  // 10.7 GB, well beyond 2^32
    RunOutcome run;
    uint64_t peak = 0;
    {
      TempFolderWatch watch(tmp_);
      run = Ztcmd({"list", bomb.string(), "/"});
      peak = watch.peak();
    }
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_LT(peak, uint64_t{16} << 20) << "bytes in the temporary folder at the peak";
    EXPECT_NE(run.out.find("unknown  bomb.iso"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("18,446,744,073,709,551,615"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("100,000,000"), std::string::npos) << "gzip's last member taken for the whole\n" << run.out;
  }
}

TEST_F(CompressedStreams, TheDataComeOutWholeWhenAskedFor) {
  // Three gzip members: the size is learned only by unpacking, which the conversion asks for.
  const fs::path packed = Zeros("zeros.iso.gz", "gzip -1", 20000000, 3);
  const fs::path iso = temp_.path() / "out.iso";
  const RunOutcome run = Ztcmd({"convert", packed.string(), "-o", iso.string()});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Unpacking zeros.iso"), std::string::npos) << run.out;
  const auto back = RunTool({"isoinfo", "-i", iso.string(), "-J", "-x", "/zeros.iso"});
  EXPECT_EQ(back.output.size(), 60000000u);
  EXPECT_EQ(back.output.find_first_not_of('\0'), std::string::npos);
}

TEST_F(CompressedStreams, AnImageInsideAStreamOpensAsThatImage) {
  const fs::path src = temp_.path() / "src";
  fs::create_directories(src / "docs");
  WriteFileBytes(src / "docs" / "big.bin", MakeFileContents("big", 3000000));  // past the first bytes looked at
  WriteFileBytes(src / "readme.txt", "read me\n");
  const fs::path iso = temp_.path() / "disc.iso";
  ASSERT_EQ(RunTool({"genisoimage", "-quiet", "-J", "-o", iso.string(), src.string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"bzip2", "-k", iso.string()}).exitCode, 0);
  const fs::path out = temp_.path() / "out";
  const RunOutcome run = Ztcmd({"extract", iso.string() + ".bz2", "/", "-od", out.string()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(TreeDifference(ReadTree(out), ReadTree(src)), "");
}

// An image followed by 64 MiB of zeros, compressed by xz (in one block, as xz writes without
// threads), gzip and bzip2: a listing unpacks nothing into the temporary folder (the image's
// directories lie within the stream's first bytes, which were read to recognise it), and a file
// that lies past those first bytes extracts byte for byte, keeping the stream only up to that
// file (the rest is unpacked to check the stream, and not kept). The same streams cut short fail
// the listing and the file with a message, since the stream's check cannot pass. An xz stream of
// 256 MiB of zeros in one block is listed without taking its size in memory.
TEST_F(CompressedStreams, AStreamIsUnpackedOnlyAsFarAsItIsRead) {
  if (!testsupport::ToolAvailable("xz")) GTEST_SKIP() << "xz missing";
  constexpr long kMemoryLimitKb = 256 * 1024;
  {
    const fs::path bomb = Zeros("zeros.iso.xz", "xz -0", uint64_t{256} << 20, 1);
    const RunOutcome run = Ztcmd({"list", bomb.string(), "/"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("268,435,456  zeros.iso"), std::string::npos) << run.out;
    EXPECT_LT(run.maxRssKb, kMemoryLimitKb) << "KB of memory at the peak";
  }

  const fs::path src = temp_.path() / "src";
  fs::create_directories(src / "docs");
  const std::string big = MakeFileContents("far", 3000000);  // ends past the first 2 MiB
  WriteFileBytes(src / "docs" / "big.bin", big);
  WriteFileBytes(src / "readme.txt", "read me\n");
  const fs::path iso = temp_.path() / "disc.iso";
  ASSERT_EQ(RunTool({"genisoimage", "-quiet", "-J", "-o", iso.string(), src.string()}).exitCode, 0);
  for (const auto& [compressor, suffix] : {std::pair<std::string, std::string>{"xz -0", ".xz"},
                                           std::pair<std::string, std::string>{"gzip -1", ".gz"},
                                           std::pair<std::string, std::string>{"bzip2 -1", ".bz2"}}) {
    SCOPED_TRACE(compressor);
    const fs::path packed = temp_.path() / ("disc.iso" + suffix);
    const auto made = RunTool({"sh", "-c", "{ cat \"$0\"; head -c " + std::to_string(64 << 20) + " /dev/zero; } | " +
                                               compressor + " > \"$1\"",
                               iso.string(), packed.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    RunOutcome listed;
    uint64_t listPeak = 0;
    {
      TempFolderWatch watch(tmp_);
      listed = Ztcmd({"list", packed.string(), "/docs"});
      listPeak = watch.peak();
    }
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("3,000,000  big.bin"), std::string::npos) << listed.out;
    EXPECT_EQ(listPeak, 0u) << "bytes in the temporary folder at the peak of the listing";
    EXPECT_LT(listed.maxRssKb, kMemoryLimitKb) << "KB of memory at the peak of the listing";

    const fs::path out = temp_.path() / ("out" + suffix);
    RunOutcome extracted;
    uint64_t extractPeak = 0;
    {
      TempFolderWatch watch(tmp_);
      extracted = Ztcmd({"extract", packed.string(), "/docs/big.bin", "-od", out.string()});
      extractPeak = watch.peak();
    }
    EXPECT_EQ(extracted.exitCode, 0) << extracted.out << extracted.err;
    EXPECT_TRUE(ReadFileBytes(out / "big.bin") == big) << "the extracted file differs from the original";
    EXPECT_LT(extractPeak, uint64_t{32} << 20) << "bytes in the temporary folder at the peak of the extraction";
    EXPECT_LT(extracted.maxRssKb, kMemoryLimitKb) << "KB of memory at the peak of the extraction";

    // Cut in the file's data (it does not compress): what the stream's first bytes show cannot
    // be vouched for, so neither the listing nor the file passes, each with a word of why,
    // leaving nothing under the file's name.
    const fs::path cut = temp_.path() / ("cut.iso" + suffix);
    WriteFileBytes(cut, ReadFileBytes(packed).substr(0, 2600000));
    const RunOutcome cutList = Ztcmd({"list", cut.string(), "/docs"});
    EXPECT_NE(cutList.exitCode, 0) << cutList.out;
    EXPECT_NE(cutList.out.find("Data error!"), std::string::npos) << cutList.out;
    const fs::path cutOut = temp_.path() / ("cut-out" + suffix);
    const RunOutcome damaged = Ztcmd({"extract", cut.string(), "/docs/big.bin", "-od", cutOut.string()});
    EXPECT_NE(damaged.exitCode, 0) << damaged.out;
    EXPECT_NE(damaged.out.find("Data error!"), std::string::npos) << damaged.out;
    EXPECT_FALSE(fs::exists(cutOut / "big.bin"));
  }
}

// Hybrid ISO images, whose system area carries a partition table so that they also boot from a
// USB stick (xorriso: an isohybrid MBR with GPT and El Torito boot images, an appended GPT
// partition that lies past the ISO 9660 volume, an Apple partition map), and an ISO with UDF
// (genisoimage), compressed by xz, gzip and bzip2 and put alone in a tar: each opens as the
// plain file does, with the program's own readers. The listing is the plain file's, word for
// word (no "[BOOT]" folder of boot images); the extraction is what osirrox extracts from the
// plain file; a conversion to ISO gives back the plain file byte for byte (El Torito, the
// system area and the appended partition with it, as xorriso reports them); and an item that is
// not there fails with a message and a non-zero exit.
TEST_F(CompressedStreams, AnIsoInsideAStreamOrATarOpensAsThePlainFile) {
  for (const char* tool : {"xorriso", "osirrox", "xz", "tar", "cmp"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path src = temp_.path() / "hybrid-src";
  fs::create_directories(src / "docs");
  WriteFileBytes(src / "docs" / "big.bin", MakeFileContents("hybrid", 300000));
  WriteFileBytes(src / "Mixed Case long name.txt", "read me\n");
  // xorriso patches the isolinux boot image it makes hybrid, and knows it by this signature.
  std::string isolinux(2048, '\0');
  isolinux.replace(64, 4, "\xfb\xc0\x78\x70");
  WriteFileBytes(src / "isolinux.bin", isolinux);
  std::string mbr(512, '\0');
  mbr.replace(510, 2, "\x55\xaa");
  const fs::path mbrFile = temp_.path() / "mbr.bin";
  WriteFileBytes(mbrFile, mbr);
  // The EFI boot image that becomes a partition of its own; xorriso takes any file for it.
  const fs::path efi = temp_.path() / "efi.img";
  WriteFileBytes(efi, MakeFileContents("efi", 65536));
  fs::create_directories(src / "boot");
  fs::copy_file(efi, src / "boot" / "efi.img");

  struct Image {
    std::string name;
    std::vector<std::string> make;  // the maker's command; the image's path and the source follow
    bool elTorito = false;
  };
  const std::vector<std::string> xorriso{"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R"};
  const auto with = [&](std::vector<std::string> options) {
    std::vector<std::string> make = xorriso;
    make.insert(make.end(), options.begin(), options.end());
    return make;
  };
  const std::vector<Image> images = {
      {"isohybrid",
       with({"-b", "isolinux.bin", "-no-emul-boot", "-boot-load-size", "4", "-boot-info-table", "-isohybrid-mbr",
             mbrFile.string(), "-eltorito-alt-boot", "-e", "boot/efi.img", "-no-emul-boot", "-isohybrid-gpt-basdat"}),
       true},
      {"gpt", with({"-append_partition", "2", "0xef", efi.string(), "-appended_part_as_gpt"})},
      {"apm", with({"-hfsplus", "-apm-block-size", "2048"})},
      {"udf", {"genisoimage", "-quiet", "-J", "-udf"}},
  };
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    if (!testsupport::ToolAvailable(image.make[0])) continue;
    const fs::path iso = temp_.path() / (image.name + ".iso");
    std::vector<std::string> make = image.make;
    make.insert(make.end(), {"-o", iso.string(), src.string()});
    const auto made = RunTool(make);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const fs::path want = temp_.path() / (image.name + "-osirrox");
    ASSERT_EQ(RunTool({"osirrox", "-indev", iso.string(), "-extract", "/", want.string()}).exitCode, 0);
    const RunOutcome plainList = Ztcmd({"list", iso.string(), "/", "-r"});
    ASSERT_EQ(plainList.exitCode, 0) << plainList.out;
    ASSERT_EQ(plainList.out.find("[BOOT]"), std::string::npos) << plainList.out;

    std::vector<fs::path> wrapped;
    for (const std::string compressor : {"xz", "gzip", "bzip2"}) {
      const auto packed = RunTool({compressor, "-k", "-f", iso.string()});
      ASSERT_EQ(packed.exitCode, 0) << packed.errors;
      wrapped.push_back(iso.string() + (compressor == "xz" ? ".xz" : compressor == "gzip" ? ".gz" : ".bz2"));
    }
    const fs::path tar = temp_.path() / (image.name + ".tar");
    ASSERT_EQ(RunTool({"tar", "-C", temp_.path().string(), "-cf", tar.string(), iso.filename().string()}).exitCode, 0);
    wrapped.push_back(tar);

    for (const fs::path& file : wrapped) {
      SCOPED_TRACE(file.filename().string());
      const RunOutcome listed = Ztcmd({"list", file.string(), "/", "-r"});
      EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
      EXPECT_EQ(WithoutUnpackingLine(listed.out), plainList.out);

      const fs::path out = temp_.path() / (file.filename().string() + "-out");
      const RunOutcome run = Ztcmd({"extract", file.string(), "/", "-od", out.string()});
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(TreeDifference(ReadTree(out), ReadTree(want)), "");

      if (file == wrapped.front()) {
        const RunOutcome absent = Ztcmd({"extract", file.string(), "/[BOOT]", "-od", out.string() + "-absent"});
        EXPECT_NE(absent.exitCode, 0) << absent.out;
        EXPECT_NE(absent.out.find("Can not find the object: /[BOOT]"), std::string::npos) << absent.out;
        EXPECT_FALSE(fs::exists(out.string() + "-absent"));
      }

      if (image.name == "apm" || image.name == "udf") continue;  // nothing more of the system area to see
      const fs::path converted = temp_.path() / (file.filename().string() + "-converted.iso");
      const RunOutcome convert = Ztcmd({"convert", file.string(), "-o", converted.string()});
      EXPECT_EQ(convert.exitCode, 0) << convert.out << convert.err;
      EXPECT_EQ(RunTool({"cmp", iso.string(), converted.string()}).exitCode, 0) << "the image came out changed";
      if (image.elTorito) {
        const auto report = RunTool({"xorriso", "-indev", converted.string(), "-report_el_torito", "plain"});
        EXPECT_NE(report.output.find("El Torito img path :   2  /boot/efi.img"), std::string::npos)
            << report.output << report.errors;
      }
    }
  }
}

// An ISO image with a damaged folder (the two copies of its extent disagree, as after a bad
// sector), compressed by xz: the listing of the root and the recursive one are the plain file's
// word for word, the warning where the plain file's listing gives it (the root's listing reads
// no subfolder).
TEST_F(CompressedStreams, ADamagedFolderListsAsInThePlainFile) {
  for (const char* tool : {"xorriso", "xz", "python3"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path tree = temp_.path() / "damaged-src";
  fs::create_directories(tree / "BROKEN");
  fs::create_directories(tree / "FINE");
  WriteFileBytes(tree / "BROKEN" / "lost.txt", "lost");
  WriteFileBytes(tree / "FINE" / "kept.txt", "kept");
  const fs::path iso = temp_.path() / "damaged.iso";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-o", iso.string(), tree.string()}).exitCode, 0);
  const std::string damage = std::string(VB_TEST_SOURCE_DIR) + "/outside/damage_iso_folder.py";
  ASSERT_EQ(RunTool({"python3", damage, iso.string(), "BROKEN"}).exitCode, 0);
  ASSERT_EQ(RunTool({"xz", "-k", iso.string()}).exitCode, 0);

  for (const std::vector<std::string>& how : {std::vector<std::string>{"/"}, std::vector<std::string>{"/", "-r"}}) {
    std::vector<std::string> plain{"list", iso.string()};
    plain.insert(plain.end(), how.begin(), how.end());
    std::vector<std::string> packed{"list", iso.string() + ".xz"};
    packed.insert(packed.end(), how.begin(), how.end());
    const RunOutcome want = Ztcmd(plain);
    const RunOutcome got = Ztcmd(packed);
    SCOPED_TRACE(how.size() == 1 ? "root" : "recursive");
    EXPECT_EQ(got.exitCode, want.exitCode);
    EXPECT_EQ(WithoutUnpackingLine(got.out), want.out);
    EXPECT_EQ(want.out.find("Error found") == std::string::npos, how.size() == 1) << want.out;
  }
}


// Disk images made by the outside tools, compressed by xz, gzip and bzip2 and put alone in a
// tar: a bare FAT16 volume (mkfs.fat, a name with "É" and a folder by mcopy), a bare ext2 volume
// with a sparse file (mke2fs -d), a bare NTFS volume (mkntfs, a file by ntfscp), an MBR disk
// (sfdisk) holding the three in logical partitions, that disk as VHD, VMDK and VDI (qemu-img;
// gzip only), and an HFS volume (hfsutils). Each opens through the program's own readers as the
// plain file does: the listing is the plain file's word for word (no raw partition blobs, no
// "[SYSTEM]" folder, the accented name whole) and the extraction equal to the plain file's,
// which mtools confirms for the FAT volume.
TEST_F(CompressedStreams, ADiskImageInsideAStreamOrATarOpensAsThePlainFile) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mke2fs", "sfdisk", "xz", "tar", "dd", "truncate"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path dir = temp_.path();
  const auto make = [](const std::vector<std::string>& argv) {
    const auto made = RunTool(argv);
    EXPECT_EQ(made.exitCode, 0) << argv[0] << ": " << made.output << made.errors;
    return made.exitCode == 0;
  };
  WriteFileBytes(dir / "cafe.txt", MakeFileContents("cafe", 3000));
  WriteFileBytes(dir / "inner.bin", MakeFileContents("inner", 70000));
  const fs::path fat = dir / "fat.img";
  ASSERT_TRUE(make({"mkfs.fat", "-C", "-F", "16", "-n", "PACKED", fat.string(), "20480"}));
  ASSERT_TRUE(make({"mcopy", "-i", fat.string(), (dir / "cafe.txt").string(), "::CAFÉ.TXT"}));
  ASSERT_TRUE(make({"mmd", "-i", fat.string(), "::Folder"}));
  ASSERT_TRUE(make({"mcopy", "-i", fat.string(), (dir / "inner.bin").string(), "::Folder/inner.bin"}));

  const fs::path extSrc = dir / "ext-src";
  fs::create_directories(extSrc / "sub");
  WriteFileBytes(extSrc / "sub" / "inner.bin", MakeFileContents("ext", 50000));
  WriteFileBytes(extSrc / "sparse.bin", "");
  fs::resize_file(extSrc / "sparse.bin", 3u << 20);
  const fs::path ext = dir / "ext.img";
  ASSERT_TRUE(make({"mke2fs", "-q", "-F", "-t", "ext2", "-d", extSrc.string(), ext.string(), "8M"}));

  std::vector<std::pair<std::string, fs::path>> volumes = {{"6", fat}, {"83", ext}};
  const bool ntfs = testsupport::ToolAvailable("mkntfs") && testsupport::ToolAvailable("ntfscp");
  if (ntfs) {
    const fs::path image = dir / "ntfs.img";
    WriteFileBytes(image, "");
    fs::resize_file(image, 16u << 20);
    ASSERT_TRUE(make({"mkntfs", "-F", "-f", "-q", image.string()}));
    ASSERT_TRUE(make({"ntfscp", "-f", image.string(), (dir / "inner.bin").string(), "inner.bin"}));
    volumes.insert(volumes.begin() + 1, {"7", image});
  }

  // The volumes in logical partitions of an extended one, each 1 MiB apart.
  const fs::path disk = dir / "disk.img";
  std::string table = "label: dos\n2048,,5\n";
  std::vector<uint64_t> starts;
  uint64_t at = 4096;
  for (const auto& [type, image] : volumes) {
    const uint64_t sectors = fs::file_size(image) / 512;
    table += std::to_string(at) + "," + std::to_string(sectors) + "," + type + "\n";
    starts.push_back(at);
    at += sectors + 2048;
  }
  WriteFileBytes(disk, "");
  fs::resize_file(disk, (at + 2048) * 512);
  const RunOutcome partitioned = RunWithInput({"sfdisk", "-q", disk.string()}, table, {});
  ASSERT_EQ(partitioned.exitCode, 0) << partitioned.out << partitioned.err;
  for (size_t i = 0; i < volumes.size(); ++i) {
    ASSERT_TRUE(make({"dd", "if=" + volumes[i].second.string(), "of=" + disk.string(), "bs=512",
                      "seek=" + std::to_string(starts[i]), "conv=notrunc", "status=none"}));
  }
  std::vector<fs::path> images = {fat, ext};
  if (ntfs) images.push_back(dir / "ntfs.img");
  images.push_back(disk);
  if (testsupport::ToolAvailable("qemu-img")) {
    for (const std::string format : {"vpc", "vmdk", "vdi"}) {
      const fs::path converted = dir / ("disk." + format);
      ASSERT_TRUE(make({"qemu-img", "convert", "-O", format, disk.string(), converted.string()}));
      images.push_back(converted);
    }
  }

  // An HFS volume (hfsutils), which the disc image readers know.
  if (testsupport::ToolAvailable("hformat") && testsupport::ToolAvailable("hcopy")) {
    const fs::path hfs = dir / "hfs.img";
    WriteFileBytes(hfs, "");
    fs::resize_file(hfs, 4u << 20);
    ASSERT_TRUE(make({"hformat", "-l", "Packed", hfs.string()}));
    ASSERT_EQ(RunTool({"sh", "-c", "hmount \"$0\" && hcopy -r \"$1\" :Inner.bin; s=$?; humount; exit $s", hfs.string(),
                       (dir / "inner.bin").string()},
                      {"HOME=" + dir.string()})
                  .exitCode,
              0);
    images.push_back(hfs);
  }

  // mtools' reading of the FAT volume: what the plain file and every packing must give.
  const fs::path mtoolsOut = dir / "mtools";
  fs::create_directories(mtoolsOut);
  ASSERT_TRUE(make({"mcopy", "-s", "-n", "-i", fat.string(), "::*", mtoolsOut.string()}));

  for (const fs::path& image : images) {
    SCOPED_TRACE(image.filename().string());
    const RunOutcome plainList = Ztcmd({"list", image.string(), "/", "-r"});
    ASSERT_EQ(plainList.exitCode, 0) << plainList.out << plainList.err;
    const fs::path plainOut = dir / (image.filename().string() + "-plain");
    const RunOutcome plainRun = Ztcmd({"extract", image.string(), "/", "-od", plainOut.string()});
    ASSERT_EQ(plainRun.exitCode, 0) << plainRun.out << plainRun.err;
    ASSERT_NE(plainList.out.find("nner.bin"), std::string::npos) << "the volume's file not read\n" << plainList.out;
    const auto want = ReadTree(plainOut);
    // The disk opens its first partition, the FAT volume.
    if (image == fat || image.stem() == "disk") {
      ASSERT_EQ(TreeDifference(want, ReadTree(mtoolsOut)), "");
      ASSERT_NE(plainList.out.find("CAFÉ.TXT"), std::string::npos) << plainList.out;
    }

    // The virtual disks read the raw disk's partitions: one packing each is enough for them.
    const bool virtualDisk = image.extension() != ".img";
    std::vector<fs::path> wrapped;
    for (const std::string compressor : {"xz", "gzip", "bzip2"}) {
      if (virtualDisk && compressor != "gzip") continue;
      ASSERT_TRUE(make({compressor, "-1", "-k", "-f", image.string()}));
      wrapped.push_back(image.string() + (compressor == "xz" ? ".xz" : compressor == "gzip" ? ".gz" : ".bz2"));
    }
    const fs::path tar = dir / (image.filename().string() + ".tar");
    if (!virtualDisk) {
      ASSERT_TRUE(make({"tar", "-C", dir.string(), "-cf", tar.string(), image.filename().string()}));
      wrapped.push_back(tar);
    }
    for (const fs::path& file : wrapped) {
      SCOPED_TRACE(file.filename().string());
      const RunOutcome listed = Ztcmd({"list", file.string(), "/", "-r"});
      EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
      EXPECT_EQ(WithoutUnpackingLine(listed.out), plainList.out);
      const fs::path out = dir / (file.filename().string() + "-out");
      const RunOutcome run = Ztcmd({"extract", file.string(), "/", "-od", out.string()});
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(TreeDifference(ReadTree(out), want), "");
      fs::remove_all(out);
      fs::remove(file);
    }
  }
}

// Image containers whose readers read a file of their own (ISZ by make_isz.py, NRG in mode 2 by
// nrg_generator.py, both around an ISO made by genisoimage), compressed by xz and put alone in a
// tar: each lists and extracts as its plain file, not as one raw item.
TEST_F(CompressedStreams, AContainerImageInsideAStreamOpensAsThePlainFile) {
  for (const char* tool : {"python3", "xz", "tar"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path dir = temp_.path();
  const fs::path src = dir / "container-src";
  fs::create_directories(src / "docs");
  WriteFileBytes(src / "docs" / "data.bin", MakeFileContents("container", 90000));
  WriteFileBytes(src / "readme.txt", "read me\n");
  const fs::path iso = dir / "inside.iso";
  ASSERT_EQ(RunTool({"genisoimage", "-quiet", "-J", "-o", iso.string(), src.string()}).exitCode, 0);
  const std::string generators = std::string(VB_TEST_SOURCE_DIR) + "/containers/";
  ASSERT_EQ(RunTool({"python3", generators + "make_isz.py", iso.string(), (dir / "image").string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"python3", generators + "nrg_generator.py", (dir / "image.nrg").string(), "--iso", iso.string(),
                     "--variant", "mode2"})
                .exitCode,
            0);
  for (const std::string name : {"image.isz", "image.nrg"}) {
    SCOPED_TRACE(name);
    const fs::path image = dir / name;
    const RunOutcome plainList = Ztcmd({"list", image.string(), "/", "-r"});
    ASSERT_EQ(plainList.exitCode, 0) << plainList.out << plainList.err;
    ASSERT_NE(plainList.out.find("90,000  data.bin"), std::string::npos) << plainList.out;
    ASSERT_EQ(RunTool({"xz", "-1", "-k", "-f", image.string()}).exitCode, 0);
    const fs::path tar = dir / (name + ".tar");
    ASSERT_EQ(RunTool({"tar", "-C", dir.string(), "-cf", tar.string(), name}).exitCode, 0);
    for (const fs::path& file : {fs::path(image.string() + ".xz"), tar}) {
      SCOPED_TRACE(file.filename().string());
      const RunOutcome listed = Ztcmd({"list", file.string(), "/", "-r"});
      EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
      EXPECT_EQ(WithoutUnpackingLine(listed.out), plainList.out);
      const fs::path out = dir / (file.filename().string() + "-out");
      const RunOutcome run = Ztcmd({"extract", file.string(), "/", "-od", out.string()});
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_EQ(TreeDifference(ReadTree(out), ReadTree(src)), "");
    }
  }
}

// A 320 MiB disk (sfdisk) whose one FAT16 partition (mkfs.fat --offset, a file by mcopy) starts
// 300 MiB in, all zeros before it. In a bzip2 stream, which states no size, the disk is unpacked
// whole to learn it, and the partition, unpacked already, opens as in the plain file. In an xz
// stream of 48 KB the partition lies past what reading structures may unpack (256 MiB here):
// the open fails with the message and a non-zero exit, nothing is listed, nothing unpacked.
TEST_F(CompressedStreams, StructuresFarInAreReadOnlyWhenUnpackedAlready) {
  for (const char* tool : {"sfdisk", "mkfs.fat", "mcopy", "xz", "bzip2"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path disk = temp_.path() / "far.img";
  constexpr uint64_t kStart = 614400;  // sectors: 300 MiB
  WriteFileBytes(disk, "");
  fs::resize_file(disk, uint64_t{320} << 20);
  const RunOutcome partitioned = RunWithInput({"sfdisk", "-q", disk.string()}, "label: dos\n614400,40960,6\n", {});
  ASSERT_EQ(partitioned.exitCode, 0) << partitioned.out << partitioned.err;
  ASSERT_EQ(RunTool({"mkfs.fat", "-F", "16", "--offset", std::to_string(kStart), disk.string(), "20480"}).exitCode, 0);
  WriteFileBytes(temp_.path() / "hello.txt", "far in\n");
  ASSERT_EQ(RunTool({"mcopy", "-i", disk.string() + "@@" + std::to_string(kStart * 512),
                     (temp_.path() / "hello.txt").string(), "::HELLO.TXT"})
                .exitCode,
            0);
  const RunOutcome plain = Ztcmd({"list", disk.string(), "/"});
  ASSERT_EQ(plain.exitCode, 0) << plain.out;
  ASSERT_NE(plain.out.find("7  HELLO.TXT"), std::string::npos) << plain.out;
  ASSERT_EQ(RunTool({"bzip2", "-1", "-k", disk.string()}).exitCode, 0);
  ASSERT_EQ(RunTool({"xz", "-0", "-k", disk.string()}).exitCode, 0);

  const RunOutcome whole = Ztcmd({"list", disk.string() + ".bz2", "/"});
  EXPECT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  EXPECT_EQ(WithoutUnpackingLine(whole.out), plain.out);

  uint64_t peak = 0;
  RunOutcome far;
  {
    TempFolderWatch watch(tmp_);
    far = Ztcmd({"list", disk.string() + ".xz", "/"});
    peak = watch.peak();
  }
  EXPECT_NE(far.exitCode, 0) << far.out;
  EXPECT_NE(far.out.find("far.img\r\n\r\nThe image's structures lie beyond the first 256 MB"), std::string::npos)
      << far.out;
  EXPECT_EQ(far.out.find("HELLO.TXT"), std::string::npos) << far.out;
  EXPECT_EQ(far.out.find("can't open the following partition"), std::string::npos) << "a second message\n" << far.out;
  EXPECT_LT(peak, uint64_t{16} << 20) << "bytes in the temporary folder at the peak";
}

// Hostile streams of a few megabytes that make the reader unpack far more than the temporary
// folder may take: a .tar.gz whose one file claims 3 GiB (gzip members of zeros after a tar
// header: the tar handler asks for the size, which only the stream's end tells), and an ISO in
// a bzip2 stream whose root folder is said to lie at sector 1,000,000 (2 GB in). The folder's
// reserve is set through the environment so that 128 MiB, or nothing, is left to use, or left
// as it is. Listing and extracting fail with a message and a non-zero exit, show no raw item in
// place of what could not be read, write no output, and leave nothing in the temporary folder;
// the tar stops near the reserve; the far root, far past what a file that small may unpack to
// for its structures, is refused before anything is unpacked, whatever room the folder has.
TEST_F(CompressedStreams, UnpackingStopsAtTheTemporaryFolderReserve) {
  for (const char* tool : {"tar", "truncate", "cat"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kChunk = 100 * kMiB;
  constexpr int kChunks = 30;
  const fs::path tarGz = temp_.path() / "claims.tar.gz";
  {
    // tar writes the header of a sparse file that claims the size; the zeros after it are the
    // file's data and the tar's end.
    const fs::path zeros = Zeros("zeros.gz", "gzip -1", kChunk, kChunks);
    const fs::path claim = temp_.path() / "claim.bin";
    const uint64_t fileSize = kChunk * kChunks - 1024;
    const auto made = RunTool({"sh", "-c",
                               "cd \"$0\" && truncate -s " + std::to_string(fileSize) +
                                   " claim.bin && { tar cf - claim.bin | head -c 512 | gzip -c; cat \"$1\"; } > \"$2\"",
                               temp_.path().string(), zeros.string(), tarGz.string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    fs::remove(claim);
    fs::remove(zeros);
  }
  const fs::path farIso = temp_.path() / "far.iso";
  {
    const fs::path src = temp_.path() / "far-src";
    fs::create_directories(src);
    WriteFileBytes(src / "readme.txt", "read me\n");
    ASSERT_EQ(RunTool({"genisoimage", "-quiet", "-o", farIso.string(), src.string()}).exitCode, 0);
    std::string image = ReadFileBytes(farIso);
    constexpr uint32_t kFarSector = 1000000;
    const size_t rootExtent = 16 * 2048 + 156 + 2;
    for (int i = 0; i < 4; ++i) {
      image[rootExtent + i] = static_cast<char>(kFarSector >> (8 * i));
      image[rootExtent + 7 - i] = static_cast<char>(kFarSector >> (8 * i));
    }
    WriteFileBytes(farIso, image);
  }
  const fs::path farBz2 = temp_.path() / "far.iso.bz2";
  ASSERT_EQ(RunTool({"sh", "-c", "{ cat \"$0\"; head -c 16777216 /dev/zero; } | bzip2 -1 > \"$1\"", farIso.string(),
                     farBz2.string()})
                .exitCode,
            0);

  const auto freeMiB = [&] {
    struct statvfs info {};
    EXPECT_EQ(::statvfs(tmp_.c_str(), &info), 0);
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize / kMiB;
  };
  struct Case {
    std::string name;
    fs::path input;
    std::string shownItem;  // the raw item the listing must not show
    uint64_t roomMiB;       // what the reserve leaves of the free space; kAsItIs: no reserve set
    uint64_t peakBelow;     // bytes in the temporary folder
    std::string message;    // what the run says
  };
  constexpr uint64_t kAsItIs = UINT64_MAX;
  const std::string noRoom = "There is not enough free space in the temporary folder";
  const std::string tooFar = "The image's structures lie beyond the first 256 MB of its unpacked data";
  const std::vector<Case> cases = {
      {"tar.gz, 128 MiB to spare", tarGz, "claims.tar", 128, 512 * kMiB, noRoom},
      {"tar.gz, nothing to spare", tarGz, "claims.tar", 0, 16 * kMiB, noRoom},
      {"far root, 128 MiB to spare", farBz2, "far.iso", 128, 16 * kMiB, tooFar},
      {"far root, the folder's own reserve", farBz2, "far.iso", kAsItIs, 16 * kMiB, tooFar},
  };
  for (const Case& c : cases) {
    for (const std::string command : {"list", "extract"}) {
      SCOPED_TRACE(c.name + ", " + command);
      const uint64_t free = freeMiB();
      if (c.roomMiB != kAsItIs && free < c.roomMiB + 64) {
        GTEST_SKIP() << "the temporary folder has only " << free << " MiB free";
      }
      // With nothing to spare the reserve is more than the free space.
      const uint64_t reserve = c.roomMiB == 0 ? free + 1024 : free - c.roomMiB;
      std::vector<std::string> environment;
      if (c.roomMiB != kAsItIs) environment.push_back("VELMORABINDER_TEMP_RESERVE_MB=" + std::to_string(reserve));
      const fs::path out = temp_.path() / "out";
      std::vector<std::string> args{command, c.input.string(), "/"};
      if (command == "extract") args.insert(args.end(), {"-od", out.string()});
      RunOutcome run;
      uint64_t peak = 0;
      {
        TempFolderWatch watch(tmp_);
        run = Ztcmd(args, environment);
        peak = watch.peak();
      }
      EXPECT_NE(run.exitCode, 0) << run.out << run.err;
      EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
      if (c.message == noRoom) EXPECT_NE(run.out.find("where the folder keeps its last"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("  " + c.shownItem), std::string::npos) << "the raw item shown\n" << run.out;
      EXPECT_LT(peak, c.peakBelow) << "bytes in the temporary folder at the peak";
      EXPECT_TRUE(fs::is_empty(tmp_)) << "left in the temporary folder";
      EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "output written";
      fs::remove_all(out);
    }
  }
}

// An ISO image of six 400 KB text files (xorriso), packed by gzip, xz and bzip2, one byte of
// each stream changed where the stream's own test (gzip -t, xz -t, bzip2 -t) finds it. Deflate
// has no check but the CRC at the end, so the damaged bytes would pass for the image's: the
// listing, the extraction of the whole image or of one file, and the conversion each name the
// damage and exit non-zero, writing nothing under a final name.
TEST_F(CompressedStreams, ADamagedStreamIsNamedAndNothingReadFromItIsShown) {
  for (const char* tool : {"xorriso", "xz", "cmp"}) {
    if (!testsupport::ToolAvailable(tool)) GTEST_SKIP() << tool << " missing";
  }
  const fs::path src = temp_.path() / "text-src";
  fs::create_directories(src);
  for (int i = 0; i < 6; ++i) {
    std::string text;
    for (int line = 0; text.size() < 400000; ++line) {
      text += "file " + std::to_string(i) + " line " + std::to_string(line) + " of some text to pack\n";
    }
    WriteFileBytes(src / ("text" + std::to_string(i) + ".txt"), text);
  }
  const fs::path iso = temp_.path() / "text.iso";
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso.string(), src.string()}).exitCode, 0);
  for (const auto& [compressor, suffix] : {std::pair<std::string, std::string>{"gzip", ".gz"},
                                           std::pair<std::string, std::string>{"xz", ".xz"},
                                           std::pair<std::string, std::string>{"bzip2", ".bz2"}}) {
    SCOPED_TRACE(compressor);
    ASSERT_EQ(RunTool({compressor, "-k", "-f", iso.string()}).exitCode, 0);
    const fs::path packed = iso.string() + suffix;
    const std::string bytes = ReadFileBytes(packed);
    const fs::path bad = temp_.path() / ("bad.iso" + suffix);
    // A byte in the middle of the stream, where its test finds the change.
    bool found = false;
    for (size_t at = bytes.size() / 2; at + 64 < bytes.size() && !found; at += 997) {
      std::string damaged = bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
      WriteFileBytes(bad, damaged);
      found = RunTool({compressor, "-t", bad.string()}).exitCode != 0;
    }
    ASSERT_TRUE(found) << "no byte the stream's test finds";
    const fs::path out = temp_.path() / ("out" + suffix);
    const fs::path converted = temp_.path() / ("converted" + suffix + ".iso");
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"list", {"list", bad.string(), "/", "-r"}},
        {"extract all", {"extract", bad.string(), "/", "-od", out.string()}},
        {"extract one", {"extract", bad.string(), "/text5.txt", "-od", out.string()}},
        {"convert", {"convert", bad.string(), "-o", converted.string()}},
    };
    for (const auto& [name, args] : runs) {
      SCOPED_TRACE(name);
      const RunOutcome run = Ztcmd(args);
      EXPECT_NE(run.exitCode, 0) << run.out << run.err;
      // The stream's item is named: gzip keeps the name it packed (text.iso), the others take
      // the file's.
      EXPECT_NE(run.out.find(".iso\r\n\r\nData error!"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("TEXT0.TXT"), std::string::npos) << "shown from a damaged stream\n" << run.out;
      EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "written from a damaged stream";
      EXPECT_FALSE(fs::exists(converted));
    }
    // The intact stream still gives one file whole, read past what its check kept.
    const RunOutcome whole = Ztcmd({"extract", packed.string(), "/text5.txt", "-od", out.string()});
    EXPECT_EQ(whole.exitCode, 0) << whole.out << whole.err;
    EXPECT_EQ(RunTool({"cmp", (out / "text5.txt").string(), (src / "text5.txt").string()}).exitCode, 0);
    fs::remove_all(out);
  }
}

// An ISO image (genisoimage) whose folder "sub" is said to lie at sector 140,000, in a 300 MiB
// tail of zeros, packed by bzip2 into a few kilobytes: the root lists, and the recursive listing
// refuses the folder with the bound's message and a non-zero exit instead of unpacking 280 MB
// for a folder read after the open.
TEST_F(CompressedStreams, FoldersReadAfterTheOpenStayWithinTheUnpackingBound) {
  const fs::path src = temp_.path() / "far-src";
  fs::create_directories(src / "sub");
  WriteFileBytes(src / "sub" / "inner.txt", "inner\n");
  WriteFileBytes(src / "top.txt", "top\n");
  const fs::path iso = temp_.path() / "farsub.iso";
  ASSERT_EQ(RunTool({"genisoimage", "-quiet", "-o", iso.string(), src.string()}).exitCode, 0);
  std::string image = ReadFileBytes(iso);
  const auto byte = [&](size_t at) { return uint32_t{static_cast<uint8_t>(image[at])}; };
  const size_t pvdRoot = 16 * 2048 + 156;
  const size_t root = size_t{byte(pvdRoot + 2) | byte(pvdRoot + 3) << 8 | byte(pvdRoot + 4) << 16} * 2048;
  bool moved = false;
  for (size_t at = root; at < root + 2048 && image[at] != 0; at += byte(at)) {
    if (byte(at + 32) != 3 || image.compare(at + 33, 3, "SUB") != 0) continue;
    constexpr uint32_t kFar = 140000;
    for (int i = 0; i < 4; ++i) {
      image[at + 2 + i] = static_cast<char>(kFar >> (8 * i));
      image[at + 9 - i] = static_cast<char>(kFar >> (8 * i));
    }
    moved = true;
  }
  ASSERT_TRUE(moved);
  WriteFileBytes(iso, image);
  const fs::path packed = temp_.path() / "farsub.iso.bz2";
  ASSERT_EQ(RunTool({"sh", "-c", "{ cat \"$0\"; head -c 314572800 /dev/zero; } | bzip2 -1 > \"$1\"", iso.string(),
                     packed.string()})
                .exitCode,
            0);
  const RunOutcome top = Ztcmd({"list", packed.string(), "/"});
  EXPECT_EQ(top.exitCode, 0) << top.out << top.err;
  EXPECT_NE(top.out.find("TOP.TXT"), std::string::npos) << top.out;
  uint64_t peak = 0;
  RunOutcome deep;
  {
    TempFolderWatch watch(tmp_);
    deep = Ztcmd({"list", packed.string(), "/", "-r"});
    peak = watch.peak();
  }
  EXPECT_NE(deep.exitCode, 0) << deep.out;
  EXPECT_NE(deep.out.find("The image's structures lie beyond the first 256 MB"), std::string::npos) << deep.out;
  EXPECT_LT(peak, uint64_t{16} << 20) << "bytes in the temporary folder at the peak";
}

}  // namespace
