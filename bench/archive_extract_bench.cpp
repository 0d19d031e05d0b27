// Extraction, whole programs in alternating order on the same generated tree:
//  - an ISO made by xorriso: `ztcmd extract` against `bsdtar -x` and `7z x`, from the page cache
//    and, when run as root, once more with the cache dropped before each run (the image read
//    from the disk, as after a download or a reboot);
//  - a 7z archive (through our bridge to the archive library): `ztcmd extract` against `7z x`;
//  - a second 7z archive of many small files (10 KiB on average), where the cost of each file
//    counts more than the throughput.
// Prints times, CPU, peak memory and the ratios ours / peer.
//
// Usage: archive_extract_bench [total MiB = 400] [file count = 4000] [work folder]
//                              [small-file count = 20000; 0 leaves that case out]
#include "bench/whole_program.h"

using namespace bench;

namespace {

// `ztcmd extract` against `7z x` of one 7z archive (-mx1) of `tree`; false when a run failed.
bool CompareBridge(const char* title, const fs::path& tree, const fs::path& work, const std::vector<std::string>& ours) {
  const fs::path archive = work / (tree.filename().string() + ".7z");
  if (!RunProgram({"7z", "a", "-mx=1", archive.string(), tree.string() + "/."}).ok) {
    std::fprintf(stderr, "making the archive failed\n");
    return false;
  }
  const fs::path out = work / "out";
  auto clean = [out] {
    fs::remove_all(out);
    fs::create_directories(out);
  };
  std::vector<Contender> runs = {
      {"ztcmd extract (7z archive)", {kZtcmd, "extract", archive.string(), "/", "-od", out.string()}, clean, ours},
      {"7z x (7z archive)", {"7z", "x", "-y", "-o" + out.string(), archive.string()}, clean},
  };
  std::printf("%s\n", title);
  const std::vector<RunResult> results = Compare(runs, 3);
  if (results.empty()) return false;
  PrintComparison(runs, results);
  return true;
}

bool CanDropCaches() { return ::geteuid() == 0 && ::access("/proc/sys/vm/drop_caches", W_OK) == 0; }

// Writes back what is dirty, then empties the page cache, so the next run reads from the disk.
void DropCaches() {
  ::sync();
  std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

}  // namespace

int main(int argc, char** argv) {
  const TreeInput input = MakeTreeInput("archive_extract_bench", argc, argv, 400, 4000);
  const int smallFiles = argc > 4 ? std::max(0, std::atoi(argv[4])) : 20000;
  const fs::path& work = input.work;
  const fs::path& tree = input.tree;
  const fs::path iso = work / "input.iso";
  if (!RunProgram({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()}).ok) {
    std::fprintf(stderr, "making the inputs failed\n");
    return 1;
  }
  const fs::path out = work / "out";
  auto clean = [out] {
    fs::remove_all(out);
    fs::create_directories(out);
  };
  const std::vector<std::string> ours = OurEnvironment(work);

  std::vector<Contender> isoRuns = {
      {"ztcmd extract (ISO)", {kZtcmd, "extract", iso.string(), "/", "-od", out.string()}, clean, ours},
      {"bsdtar -x (ISO)", {"bsdtar", "-x", "-f", iso.string(), "-C", out.string()}, clean},
      {"7z x (ISO)", {"7z", "x", "-y", "-o" + out.string(), iso.string()}, clean},
  };
  std::printf("ISO extraction: %llu MiB in %d files\n", static_cast<unsigned long long>(input.mib), input.files);
  std::vector<RunResult> results = Compare(isoRuns, 3);
  if (results.empty()) return 1;
  PrintComparison(isoRuns, results);
  if (CanDropCaches()) {
    std::vector<Contender> coldRuns(isoRuns.begin(), isoRuns.begin() + 2);
    for (Contender& run : coldRuns) {
      run.name += ", cold";
      run.prepare = [clean] {
        clean();
        DropCaches();
      };
    }
    std::printf("ISO extraction with the page cache dropped before each run:\n");
    results = Compare(coldRuns, 3);
    if (results.empty()) return 1;
    PrintComparison(coldRuns, results);
  } else {
    std::printf("(not root: the cold-cache ISO extraction is left out)\n");
  }

  if (!CompareBridge("Archive extraction through the archive library:", tree, work, ours)) return 1;
  if (smallFiles > 0) {
    const fs::path smallTree = work / "small";
    MakeTree(smallTree, static_cast<uint64_t>(smallFiles) * 10240, smallFiles);
    const std::string title = "Archive extraction through the archive library, " + std::to_string(smallFiles) +
                              " small files:";
    if (!CompareBridge(title.c_str(), smallTree, work, ours)) return 1;
  }
  fs::remove_all(work);
  return 0;
}
