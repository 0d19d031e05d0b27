// Listing a large image: `ztcmd list IMAGE / -r` of an ISO 9660 + Joliet image of many files
// against `isoinfo -J -f`, `7z l` and `bsdtar -tf` of the same image, whole programs in
// alternating order; prints median times, CPU, peak memory and the ratios ours / peer, and our
// peak memory per entry.
//
// The image is made by genisoimage from a tree of hard links to a few dozen files of different
// sizes and dates (spread over years, so that both sides of summer time occur), so it holds
// every name and record of a large tree while staying small on the disk.
//
// Usage: list_bench [file count = 100000] [rounds = 5] [work folder = $TMPDIR or /tmp]
#include <sys/stat.h>
#include <utime.h>

#include "bench/whole_program.h"

using namespace bench;

namespace {

constexpr int kFilesPerFolder = 100;
constexpr int kDistinctFiles = 61;

bool MakeLinkedTree(const fs::path& root, int fileCount) {
  const fs::path sources = root.parent_path() / "sources";
  fs::create_directories(sources);
  for (int k = 0; k < kDistinctFiles; ++k) {
    const fs::path file = sources / std::to_string(k);
    std::ofstream(file, std::ios::binary) << std::string(static_cast<size_t>(k) * 37123 % 2000000, 'x');
    // About seven weeks apart from early 2015 on.
    const time_t when = 1420070400 + static_cast<time_t>(k) * 4321987;
    const utimbuf times{when, when};
    if (::utime(file.c_str(), &times) != 0) return false;
  }
  for (int i = 0; i < fileCount; ++i) {
    const fs::path folder = root / ("folder " + std::to_string(i / kFilesPerFolder));
    if (i % kFilesPerFolder == 0) fs::create_directories(folder);
    std::error_code error;
    fs::create_hard_link(sources / std::to_string(i % kDistinctFiles), folder / ("file " + std::to_string(i) + ".bin"),
                         error);
    if (error) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
  const fs::path work = WorkFolder("list_bench", argc, argv, 3);
  const fs::path tree = work / "tree";
  const fs::path iso = work / "input.iso";
  if (!MakeLinkedTree(tree, files) ||
      !RunProgram({"genisoimage", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()}).ok) {
    std::fprintf(stderr, "making the image failed (needs genisoimage)\n");
    return 1;
  }
  std::vector<Contender> contenders = {
      {"ztcmd list -r", {kZtcmd, "list", iso.string(), "/", "-r"}, nullptr, OurEnvironment(work)},
      {"isoinfo -J -f", {"isoinfo", "-J", "-f", "-i", iso.string()}},
      {"7z l", {"7z", "l", iso.string()}},
      {"bsdtar -tf", {"bsdtar", "-tf", iso.string()}},
  };
  std::printf("Listing an ISO of %d files in %d folders, %d rounds:\n", files,
              (files + kFilesPerFolder - 1) / kFilesPerFolder, rounds);
  const std::vector<RunResult> results = Compare(contenders, rounds);
  if (results.empty()) return 1;
  PrintComparison(contenders, results);
  std::printf("  ztcmd list: %.0f bytes of peak memory per entry\n",
              static_cast<double>(results[0].maxRssKb) * 1024 / files);
  fs::remove_all(work);
  return 0;
}
