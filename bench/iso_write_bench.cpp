// Creating an ISO 9660 + Joliet image from a generated tree: `ztcmd create` against
// `xorriso -as mkisofs` and `genisoimage`, whole programs in alternating order; prints the times,
// the CPU and peak memory of each and the ratios ours / peer. Our memory should not grow with the
// total size of the files.
//
// ztcmd has the image on the disk when it says done (it flushes the file); the peers leave it in
// the page cache. For a like-for-like time on a disk slower than the writer, genisoimage also runs
// followed by `sync` of its image.
//
// Usage: iso_write_bench [total MiB = 400] [file count = 4000] [work folder = $TMPDIR or /tmp]
#include "bench/whole_program.h"

int main(int argc, char** argv) {
  using namespace bench;
  const TreeInput input = MakeTreeInput("iso_write_bench", argc, argv, 400, 4000);
  const fs::path& work = input.work;
  const fs::path& tree = input.tree;
  const fs::path image = work / "out.iso";
  auto removeImage = [image] { fs::remove(image); };
  std::vector<Contender> contenders = {
      {"ztcmd create", {kZtcmd, "create", "-o", image.string(), "-add", tree.string(), "/"}, removeImage,
       OurEnvironment(work)},
      {"xorriso -as mkisofs -J -R", {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", image.string(), tree.string()},
       removeImage},
  };
  if (ToolAvailable("genisoimage")) {
    contenders.push_back({"genisoimage -J -R", {"genisoimage", "-quiet", "-J", "-R", "-o", image.string(), tree.string()},
                          removeImage});
    contenders.push_back({"genisoimage -J -R, then sync",
                          {"sh", "-c", "genisoimage -quiet -J -R -o \"$1\" \"$2\" && sync \"$1\"", "sh", image.string(),
                           tree.string()},
                          removeImage});
  }
  std::printf("ISO creation: %llu MiB in %d files\n", static_cast<unsigned long long>(input.mib), input.files);
  const std::vector<RunResult> results = Compare(contenders, 3);
  if (results.empty()) return 1;
  PrintComparison(contenders, results);
  fs::remove_all(work);
  return 0;
}
