// Listing disc images inside compressed streams whose content is mostly not the image: an
// .iso.bz2 holding a small ISO 9660 image followed by gigabytes of zeros (about 26 KB packed),
// and an .iso.xz of gigabytes of zeros alone in one block (about 610 KB), with `ztcmd list`
// against what a user would otherwise run: for the image, unpacking the stream into the
// temporary folder and listing it with isoinfo, and bsdtar, which lists the image while it reads
// through the stream; for the zeros, `xz -l`, which tells what the .xz holds. Whole programs in
// alternating order; prints median times, CPU, peak memory, the peak of what each keeps in the
// temporary folder (sampled from the open files there) and the ratios ours / peer.
//
// Then `ztcmd extract` of a file past the image's first 2 MiB from the .iso.bz2, checked against
// the original, with the same measures.
//
// Usage: compressed_stream_bench [GiB of zeros = 4] [rounds = 3] [work folder = $TMPDIR or /tmp]
#include "bench/whole_program.h"

using namespace bench;

namespace {

bool Run(const std::string& command) { return RunProgram({"sh", "-c", command}).ok; }

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool SameFile(const fs::path& a, const fs::path& b) { return RunProgram({"cmp", "-s", a.string(), b.string()}).ok; }

}  // namespace

int main(int argc, char** argv) {
  const uint64_t gib = argc > 1 ? std::max<uint64_t>(1, std::strtoull(argv[1], nullptr, 10)) : 4;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const fs::path work = WorkFolder("compressed_stream_bench", argc, argv, 3);
  for (const char* tool : {"genisoimage", "isoinfo", "bsdtar", "bzip2", "xz"}) {
    if (!ToolAvailable(tool)) {
      std::fprintf(stderr, "%s is needed\n", tool);
      return 1;
    }
  }
  // The programs' temporary folder, watched; the outside tools' unpacked image goes there too.
  const fs::path temp = work / "tmp";
  fs::create_directories(temp);
  std::vector<std::string> ours = OurEnvironment(work);
  ours.push_back("TMPDIR=" + temp.string());

  // A small image whose one larger file ends past the first 2 MiB, then the zeros.
  const fs::path tree = work / "tree";
  fs::create_directories(tree / "docs");
  const fs::path far = tree / "docs" / "far.bin";
  const std::string zeros = "head -c " + std::to_string(gib << 30) + " /dev/zero";
  const fs::path iso = work / "small.iso";
  const fs::path packedImage = work / "small.iso.bz2";
  const fs::path packedZeros = work / "zeros.iso.xz";
  std::ofstream(tree / "readme.txt") << "read me\n";
  if (!Run("head -c 3000000 /dev/urandom > " + Quoted(far)) ||
      !RunProgram({"genisoimage", "-quiet", "-J", "-R", "-o", iso.string(), tree.string()}).ok ||
      !Run("{ cat " + Quoted(iso) + "; " + zeros + "; } | bzip2 -1 > " + Quoted(packedImage)) ||
      !Run(zeros + " | xz -0 > " + Quoted(packedZeros))) {
    std::fprintf(stderr, "making the inputs failed\n");
    return 1;
  }
  std::printf("%llu GiB of zeros: %s %llu bytes, %s %llu bytes\n", static_cast<unsigned long long>(gib),
              packedImage.filename().c_str(), static_cast<unsigned long long>(fs::file_size(packedImage)),
              packedZeros.filename().c_str(), static_cast<unsigned long long>(fs::file_size(packedZeros)));

  const fs::path unpacked = temp / "small.iso";
  const std::vector<Contender> listImage = {
      {"ztcmd list", {kZtcmd, "list", packedImage.string(), "/", "-r"}, nullptr, ours, "/dev/null", temp},
      {"bzip2 -dc > tmp; isoinfo -f",
       {"sh", "-c", "bzip2 -dc \"$0\" > \"$1\" && isoinfo -f -i \"$1\"; s=$?; rm -f \"$1\"; exit $s",
        packedImage.string(), unpacked.string()},
       nullptr, {}, "/dev/null", temp},
      {"bsdtar -tf", {"bsdtar", "-tf", packedImage.string()}, nullptr, {}, "/dev/null", temp},
  };
  std::printf("\nlisting %s\n", packedImage.filename().c_str());
  const std::vector<RunResult> imageResults = Compare(listImage, rounds);
  if (imageResults.empty()) return 1;
  PrintComparison(listImage, imageResults);

  const std::vector<Contender> listZeros = {
      {"ztcmd list", {kZtcmd, "list", packedZeros.string(), "/"}, nullptr, ours, "/dev/null", temp},
      {"xz -l", {"xz", "-l", packedZeros.string()}, nullptr, {}, "/dev/null", temp},
  };
  std::printf("\nlisting %s\n", packedZeros.filename().c_str());
  const std::vector<RunResult> zeroResults = Compare(listZeros, rounds);
  if (zeroResults.empty()) return 1;
  PrintComparison(listZeros, zeroResults);

  const fs::path out = work / "out";
  const std::vector<Contender> extract = {
      {"ztcmd extract",
       {kZtcmd, "extract", packedImage.string(), "/docs/far.bin", "-od", out.string()},
       [&] { fs::remove_all(out); },
       ours,
       "/dev/null",
       temp},
      {"bsdtar -x", {"bsdtar", "-xf", packedImage.string(), "-C", out.string(), "docs/far.bin"},
       [&] {
         fs::remove_all(out);
         fs::create_directories(out);
       },
       {}, "/dev/null", temp},
  };
  std::printf("\nextracting docs/far.bin from %s\n", packedImage.filename().c_str());
  const std::vector<RunResult> extractResults = Compare(extract, rounds);
  if (extractResults.empty()) return 1;
  PrintComparison(extract, extractResults);
  // The last round's order ends with ours when the count of rounds is even.
  fs::remove_all(out);
  if (!RunProgram(extract[0].argv, ours).ok || !SameFile(out / "far.bin", far)) {  // a chosen file lands in OUT itself
    std::fprintf(stderr, "the extracted file differs from the original\n");
    return 1;
  }
  std::printf("  the extracted file equals the original\n");
  fs::remove_all(work);
  return 0;
}
