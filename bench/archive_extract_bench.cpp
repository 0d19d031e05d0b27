// Extraction, whole programs in alternating order on the same generated tree:
//  - an ISO made by xorriso: `ztcmd extract` against `bsdtar -x` and `7z x`;
//  - a 7z archive (through our bridge to the archive library): `ztcmd extract` against `7z x`.
// Prints times, CPU, peak memory and the ratios ours / peer.
//
// Usage: archive_extract_bench [total MiB = 400] [file count = 4000] [work folder]
#include "bench/whole_program.h"

int main(int argc, char** argv) {
  using namespace bench;
  const TreeInput input = MakeTreeInput("archive_extract_bench", argc, argv, 400, 4000);
  const fs::path& work = input.work;
  const fs::path& tree = input.tree;
  const fs::path iso = work / "input.iso";
  const fs::path sevenZip = work / "input.7z";
  if (!RunProgram({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()}).ok ||
      !RunProgram({"7z", "a", "-mx=1", sevenZip.string(), tree.string() + "/."}).ok) {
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

  std::vector<Contender> bridgeRuns = {
      {"ztcmd extract (7z archive)", {kZtcmd, "extract", sevenZip.string(), "/", "-od", out.string()}, clean, ours},
      {"7z x (7z archive)", {"7z", "x", "-y", "-o" + out.string(), sevenZip.string()}, clean},
  };
  std::printf("Archive extraction through the archive library:\n");
  results = Compare(bridgeRuns, 3);
  if (results.empty()) return 1;
  PrintComparison(bridgeRuns, results);
  fs::remove_all(work);
  return 0;
}
