// Writes the same generated tree as an ISO 9660 + Joliet image with our writer and with
// `xorriso -as mkisofs -J -R`, in one run on the same disk, and prints both times, their ratio
// and our peak memory. Our memory should not grow with the total size of the files.
//
// Usage: iso_write_bench [total MiB = 200] [file count = 2000] [work folder = $TMPDIR or /tmp]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "filesystems/iso9660/build_image_job.h"
#include "platform/spawn.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Files of varied sizes in folders of 100; every file has its own bytes so that identical-file
// detection finds nothing to share and both writers copy the same amount.
void MakeTree(const fs::path& root, uint64_t totalBytes, int fileCount) {
  std::mt19937_64 random(7);
  std::vector<char> block(1 << 20);
  const uint64_t average = totalBytes / static_cast<uint64_t>(fileCount);
  for (int i = 0; i < fileCount; ++i) {
    const fs::path folder = root / ("folder" + std::to_string(i / 100));
    fs::create_directories(folder);
    const uint64_t size = average / 2 + random() % (average + 1);
    std::ofstream out(folder / ("file " + std::to_string(i) + ".bin"), std::ios::binary);
    for (uint64_t done = 0; done < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
      for (size_t k = 0; k < n; k += 8) {
        const uint64_t v = random();
        std::memcpy(block.data() + k, &v, std::min<size_t>(8, n - k));
      }
      out.write(block.data(), static_cast<std::streamsize>(n));
      done += n;
    }
  }
}

double WriteWithOurs(const fs::path& source, const fs::path& image) {
  ImageDocument* doc = NewIsoDocument();
  if (doc == nullptr) return -1;
  g_currentDocument = doc;
  const auto start = Clock::now();
  AddFolderContents(doc, doc->rootFolder, platform::Utf8ToUtf16(source.string()), &doc->rootEntry);
  doc->outputFile = CreateOrTruncateFile(platform::Utf8ToUtf16(image.string()));
  const int ok = BuildImageJob(nullptr);
  CloseHandleSafe(doc->outputFile);
  doc->outputFile = kNoFile;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  g_currentDocument = nullptr;
  FreeImageDocument(doc);
  return ok ? seconds : -1;
}

double WriteWithXorriso(const fs::path& source, const fs::path& image) {
  const std::vector<std::string> argv = {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R",
                                         "-o", image.string(), source.string()};
  const auto start = Clock::now();
  const pid_t pid = platform::SpawnProgram(argv);
  if (pid <= 0 || platform::WaitForProgram(pid) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t totalMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int fileCount = argc > 2 ? std::atoi(argv[2]) : 2000;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::path(tmp != nullptr ? tmp : "/tmp");
  if (totalMiB == 0 || fileCount <= 0) {
    std::fprintf(stderr, "usage: %s [total MiB] [file count] [work folder]\n", argv[0]);
    return 2;
  }
  const fs::path work = base / ("iso_write_bench." + std::to_string(::getpid()));
  const fs::path source = work / "source";
  fs::create_directories(source);
  std::printf("tree: %llu MiB in %d files\n", static_cast<unsigned long long>(totalMiB), fileCount);
  MakeTree(source, totalMiB << 20, fileCount);

  // Ours first, so that its peak memory is not mixed with anything of the child's.
  const double ours = WriteWithOurs(source, work / "ours.iso");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double theirs = WriteWithXorriso(source, work / "xorriso.iso");
  std::error_code ignored;
  const auto oursSize = fs::file_size(work / "ours.iso", ignored);
  const auto theirsSize = fs::file_size(work / "xorriso.iso", ignored);
  fs::remove_all(work, ignored);
  if (ours < 0 || theirs < 0) {
    std::fprintf(stderr, "a writer failed (ours %.3f s, error %d; xorriso %.3f s)\n", ours, g_lastErrorCode.load(),
                 theirs);
    return 1;
  }
  std::printf("ours:    %8.3f s, image %llu bytes, peak memory %ld KiB\n", ours,
              static_cast<unsigned long long>(oursSize), usage.ru_maxrss);
  std::printf("xorriso: %8.3f s, image %llu bytes\n", theirs, static_cast<unsigned long long>(theirsSize));
  std::printf("time ratio ours / xorriso: %.2f\n", ours / theirs);
  return 0;
}
