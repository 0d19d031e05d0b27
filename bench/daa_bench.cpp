// Container compression, whole programs in alternating order on the same generated tree:
//  - `ztcmd create -o x.daa` at the default level 0 (deflate) against `gzip -6` of the tree's ISO;
//  - the same at level 2 ("-method best": deflate and LZMA, the smaller kept) against `xz -6`
//    with one thread and with all;
//  - `ztcmd convert` of the ISO to XDI (level 0) against `gzip -6`.
// Prints times, CPU, sizes and the ratios: throughput against `xz -T1`, and CPU seconds against
// gzip's (the chunks are compressed on every core, so CPU is the fair measure of the codec).
//
// Usage: daa_bench [total MiB = 400] [file count = 400] [work folder = $TMPDIR or /tmp]
#include "bench/whole_program.h"

namespace {

using namespace bench;

double MiB(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : static_cast<double>(size) / 1048576;
}

}  // namespace

int main(int argc, char** argv) {
  const TreeInput input = MakeTreeInput("daa_bench", argc, argv, 400, 400);
  const fs::path& work = input.work;
  const fs::path& tree = input.tree;
  const fs::path iso = work / "input.iso";
  if (!RunProgram({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()}).ok) {
    std::fprintf(stderr, "xorriso failed\n");
    return 1;
  }
  const std::vector<std::string> ours = OurEnvironment(work);
  const fs::path daa = work / "out.daa";
  const fs::path xdi = work / "out.xdi";
  auto removeOutputs = [&] {
    fs::remove(daa);
    fs::remove(xdi);
  };
  const std::string gz = (work / "out.gz").string();
  const std::string xz = (work / "out.xz").string();
  std::printf("input ISO %.1f MiB\n", MiB(iso));

  std::vector<Contender> level0 = {
      {"ztcmd create -o x.daa (level 0)", {kZtcmd, "create", "-o", daa.string(), "-add", tree.string(), "/"},
       removeOutputs, ours},
      {"gzip -6", {"gzip", "-6", "-c", iso.string()}, nullptr, {}, gz},
  };
  std::printf("DAA level 0 against gzip -6:\n");
  std::vector<RunResult> results = Compare(level0, 3);
  if (results.empty()) return 1;
  PrintComparison(level0, results);
  std::printf("  sizes: DAA %.1f MiB, gzip %.1f MiB\n", MiB(daa), MiB(gz));

  std::vector<Contender> level2 = {
      {"ztcmd create -o x.daa (level 2)",
       {kZtcmd, "create", "-o", daa.string(), "-method", "best", "-add", tree.string(), "/"}, removeOutputs, ours},
      {"xz -6 -T1", {"xz", "-6", "-T1", "-c", iso.string()}, nullptr, {}, xz},
      {"xz -6 -T0", {"xz", "-6", "-T0", "-c", iso.string()}, nullptr, {}, xz},
  };
  std::printf("DAA level 2 against xz -6:\n");
  results = Compare(level2, 2);
  if (results.empty()) return 1;
  PrintComparison(level2, results);
  std::printf("  throughput DAA level 2 / xz -T1: %.2fx\n", results[1].wall / results[0].wall);
  std::printf("  sizes: DAA %.1f MiB, xz %.1f MiB\n", MiB(daa), MiB(xz));

  std::vector<Contender> convert = {
      {"ztcmd convert -o x.xdi (level 0)", {kZtcmd, "convert", iso.string(), "-o", xdi.string()}, removeOutputs, ours},
      {"gzip -6", {"gzip", "-6", "-c", iso.string()}, nullptr, {}, gz},
  };
  std::printf("XDI conversion against gzip -6:\n");
  results = Compare(convert, 3);
  if (results.empty()) return 1;
  PrintComparison(convert, results);
  std::printf("  sizes: XDI %.1f MiB, gzip %.1f MiB\n", MiB(xdi), MiB(gz));
  fs::remove_all(work);
  return 0;
}
