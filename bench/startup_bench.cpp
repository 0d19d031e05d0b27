// Start-up of a console command: `ztcmd list` of a tiny ISO against `isoinfo -l` of the same
// image, many runs in alternating order; prints the median run of each and the ratio.
//
// Usage: startup_bench [runs = 30] [work folder = $TMPDIR or /tmp]
#include "bench/whole_program.h"

int main(int argc, char** argv) {
  using namespace bench;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const fs::path work = WorkFolder("startup_bench", argc, argv, 2);
  fs::create_directories(work / "tree");
  std::ofstream(work / "tree" / "readme.txt") << "a tiny image\n";
  const fs::path iso = work / "tiny.iso";
  if (!RunProgram({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), (work / "tree").string()}).ok) {
    std::fprintf(stderr, "xorriso failed\n");
    return 1;
  }
  const std::vector<Contender> contenders = {
      {"ztcmd list", {kZtcmd, "list", iso.string(), "/"}, nullptr, OurEnvironment(work)},
      {"isoinfo -l", {"isoinfo", "-l", "-i", iso.string()}},
  };
  std::printf("Console command start-up, %d runs:\n", runs);
  const std::vector<RunResult> results = Compare(contenders, runs);
  if (results.empty()) return 1;
  PrintComparison(contenders, results);
  fs::remove_all(work);
  return 0;
}
