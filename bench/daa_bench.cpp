// Writes the same ISO (made by xorriso from a generated tree of program files and text) as a
// DAA image at level 2 with our writer, and compresses it with `xz -6 -T1` and `xz -6 -T0`,
// in one run on the same disk; prints the times, the sizes and the ratios.
//
// Usage: daa_bench [MiB of input = 96] [work folder = $TMPDIR or /tmp]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "containers/daa/daa_context.h"
#include "containers/daa/daa_writer.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "platform/file_io.h"
#include "platform/spawn.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int Run(const std::vector<std::string>& argv) {
  const pid_t pid = platform::SpawnProgram(argv);
  return pid < 0 ? -1 : platform::WaitForProgram(pid);
}

// Half program files of the system (x86 code, which the Lzma86 filter is for), half text with
// some noise, up to `bytes`.
void MakeTree(const fs::path& root, uint64_t bytes) {
  fs::create_directories(root / "bin");
  uint64_t total = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/usr/bin", error)) {
    if (total >= bytes / 2) break;
    if (!entry.is_regular_file(error) || entry.file_size(error) > 8u << 20) continue;
    fs::copy_file(entry.path(), root / "bin" / entry.path().filename(), fs::copy_options::skip_existing, error);
    if (!error) total += entry.file_size(error);
  }
  std::mt19937 random(3);
  for (int i = 0; total < bytes; ++i) {
    std::string text;
    while (text.size() < (1u << 20)) {
      text += "record " + std::to_string(random() % 100000) + " value " + std::to_string(random()) + "\n";
    }
    std::ofstream(root / ("text" + std::to_string(i) + ".txt"), std::ios::binary) << text;
    total += text.size();
  }
}

double WriteDaa(const fs::path& iso, const fs::path& out) {
  RegisterDaaContainer();
  platform::UniqueFile input(platform::OpenFile(platform::U16(iso.string()), platform::OpenMode::kRead));
  ImageDocument* doc = AllocImageDocument();
  if (!input || doc == nullptr) return -1;
  doc->outputFormat = DOC_KIND_DAA;
  doc->outputPath = platform::U16(out.string());
  doc->outputFile = platform::OpenFile(doc->outputPath, platform::OpenMode::kCreateTruncate);
  doc->sectorCount = static_cast<int32_t>(fs::file_size(iso) / 2048);
  doc->compressionLevel = 2;
  std::vector<uint8_t> buffer(64 * 2048);
  const auto start = Clock::now();
  bool ok = doc->outputFile != kNoFile;
  for (int lba = 0; ok && lba < doc->sectorCount; lba += 64) {
    const int n = std::min(64, doc->sectorCount - lba);
    ok = platform::ReadAt(input.get(), buffer.data(), size_t(n) * 2048, uint64_t(lba) * 2048) == n * 2048 &&
         WriteImageSectors(doc, lba, buffer.data(), n) == n;
  }
  const double seconds = Seconds(start);
  FreeImageDocument(doc);
  return ok ? seconds : -1;
}

double Xz(const fs::path& iso, const char* threads) {
  const auto start = Clock::now();
  if (Run({"xz", "-6", threads, "-k", "-f", iso.string()}) != 0) return -1;
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 96;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path work = fs::path(argc > 2 ? argv[2] : (tmp ? tmp : "/tmp")) / "daa_bench";
  fs::remove_all(work);
  fs::create_directories(work);
  MakeTree(work / "tree", mib << 20);
  const fs::path iso = work / "input.iso";
  if (Run({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", iso.string(), (work / "tree").string()}) != 0) {
    std::fprintf(stderr, "xorriso failed\n");
    return 1;
  }
  const double isoSize = static_cast<double>(fs::file_size(iso));
  const double ours = WriteDaa(iso, work / "output.daa");
  const double oursSize = static_cast<double>(fs::file_size(work / "output.daa"));
  const double xz1 = Xz(iso, "-T1");
  const double xz1Size = static_cast<double>(fs::file_size(work / "input.iso.xz"));
  const double xz0 = Xz(iso, "-T0");
  const double xz0Size = static_cast<double>(fs::file_size(work / "input.iso.xz"));
  if (ours < 0 || xz1 < 0 || xz0 < 0) {
    std::fprintf(stderr, "a writer failed\n");
    return 1;
  }
  std::printf("input ISO          %10.1f MiB\n", isoSize / 1048576);
  std::printf("DAA level 2        %8.2f s  %10.1f MiB (%.1f%% of the ISO)\n", ours, oursSize / 1048576, 100 * oursSize / isoSize);
  std::printf("xz -6 -T1          %8.2f s  %10.1f MiB (%.1f%%)\n", xz1, xz1Size / 1048576, 100 * xz1Size / isoSize);
  std::printf("xz -6 -T0          %8.2f s  %10.1f MiB (%.1f%%)\n", xz0, xz0Size / 1048576, 100 * xz0Size / isoSize);
  std::printf("time  DAA / xz -T1 %.2f, DAA / xz -T0 %.2f\n", ours / xz1, ours / xz0);
  std::printf("size  DAA / xz -T1 %.3f, DAA / xz -T0 %.3f\n", oursSize / xz1Size, oursSize / xz0Size);
  fs::remove_all(work);
  return 0;
}
