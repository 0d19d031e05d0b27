// Extracting a whole NTFS volume (inside a disk image) and a whole LZX-compressed WIM image with
// the real console front end (ztcmd extract), against the tools a user would run instead:
// ntfscat for each file of the volume, and wimlib-imagex apply. Each pair runs in the same run,
// in alternating order, on the same input; the ratios ours / theirs are printed, with our
// throughput, so that a reader that turned quadratic in the file size shows at once.
//
// The input is a few large files of text, structured binary and random data (1 GiB by default).
//
// Usage: entry_extract_bench [size in MiB] [work folder]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/dirs.h"
#include "platform/spawn.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 8;

int RunProgram(const std::vector<std::string>& argv) {
  const pid_t pid = platform::SpawnProgram(argv);
  return pid > 0 ? platform::WaitForProgram(pid) : -1;
}

double Timed(const std::vector<std::string>& argv, const fs::path& clean) {
  fs::remove_all(clean);
  const auto start = Clock::now();
  const int code = RunProgram(argv);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (code != 0) std::fprintf(stderr, "%s exited %d\n", argv[0].c_str(), code);
  return seconds;
}

std::string Contents(int index, size_t size, std::mt19937_64* random) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t value = index % 3 == 0 ? (*random)() : (index % 3 == 1 ? i / 64 : (i % 4096 < 3000 ? 0x20 : (*random)()));
    for (size_t b = 0; b < 8 && i + b < size; ++b) bytes[i + b] = static_cast<char>(value >> (8 * b));
  }
  return bytes;
}

// The volume in the first slot of an MBR disk at sector 2048.
void WrapInDisk(const fs::path& volume, const fs::path& disk) {
  std::ifstream in(volume, std::ios::binary);
  std::ofstream out(disk, std::ios::binary);
  std::string mbr(2048 * 512, '\0');
  const uint64_t sectors = fs::file_size(volume) / 512;
  mbr[446 + 4] = 0x07;
  for (int i = 0; i < 4; ++i) mbr[446 + 8 + i] = static_cast<char>(2048u >> (8 * i));
  for (int i = 0; i < 4; ++i) mbr[446 + 12 + i] = static_cast<char>(sectors >> (8 * i));
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  out << mbr << in.rdbuf();
}

void Report(const char* what, double ours, double theirs, const char* peer, uint64_t bytes) {
  std::printf("%-28s ours %7.2f s (%6.1f MB/s)  %-22s %7.2f s  ratio %.2f\n", what, ours,
              static_cast<double>(bytes) / 1e6 / ours, peer, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "entry_extract_bench";
  const fs::path here = platform::Utf16ToUtf8(platform::ExecutableDir());
  const std::string ztcmd = (fs::exists(here / "ztcmd") ? here / "ztcmd" : here / ".." / "bin" / "ztcmd").string();
  fs::create_directories(work / "src");
  std::mt19937_64 random(7);
  const size_t fileSize = static_cast<size_t>(mib << 20) / kFiles;
  std::vector<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    names.push_back("file" + std::to_string(i) + ".bin");
    std::ofstream(work / "src" / names.back(), std::ios::binary) << Contents(i, fileSize, &random);
  }
  const uint64_t total = uint64_t{fileSize} * kFiles;

  // NTFS: a volume with room to spare, filled by ntfscp, wrapped in a disk image.
  const fs::path volume = work / "ntfs.img";
  { std::ofstream(volume).close(); }
  fs::resize_file(volume, total + total / 4 + (uint64_t{64} << 20));
  RunProgram({"mkntfs", "-F", "-f", "-q", volume.string()});
  for (const std::string& name : names) RunProgram({"ntfscp", volume.string(), (work / "src" / name).string(), name});
  WrapInDisk(volume, work / "ntfs-disk.img");
  fs::remove(volume);
  const fs::path wim = work / "lzx.wim";
  RunProgram({"wimlib-imagex", "capture", (work / "src").string(), wim.string(), "--compress=lzx"});
  fs::remove_all(work / "src");

  const fs::path out = work / "out";
  // ntfscat writes to standard output: a shell loop is what a user runs.
  std::string loop = "mkdir -p '" + out.string() + "' && for f in";
  for (const std::string& name : names) loop += " " + name;
  loop += "; do ntfscat '" + volume.string() + "' $f > '" + out.string() + "'/$f || exit 1; done";
  const fs::path volumeAgain = volume;
  double oursNtfs = 0, theirsNtfs = 0, oursWim = 0, theirsWim = 0;
  for (int round = 0; round < 2; ++round) {
    // ntfscat needs the bare volume: cut it out of the disk image once.
    if (round == 0) {
      RunProgram({"dd", "if=" + (work / "ntfs-disk.img").string(), "of=" + volumeAgain.string(), "bs=1M",
                  "skip=1", "status=none"});
    }
    const bool oursFirst = round == 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == oursFirst) {
        // The progress lines go to /dev/null, as the peers' output does.
        const std::string quiet = "exec \"$0\" \"$@\" > /dev/null";
        oursNtfs += Timed({"sh", "-c", quiet, ztcmd, "extract", (work / "ntfs-disk.img").string(), "/", "-od", out.string()}, out);
        oursWim += Timed({"sh", "-c", quiet, ztcmd, "extract", wim.string(), "/", "-od", out.string()}, out);
      } else {
        theirsNtfs += Timed({"sh", "-c", loop}, out);
        theirsWim += Timed({"sh", "-c", "exec \"$0\" \"$@\" > /dev/null", "wimlib-imagex", "apply", wim.string(), out.string()}, out);
      }
    }
  }
  Report("NTFS volume extract", oursNtfs / 2, theirsNtfs / 2, "ntfscat per file", total);
  Report("WIM (LZX) extract", oursWim / 2, theirsWim / 2, "wimlib-imagex apply", total);
  fs::remove_all(work);
  return 0;
}
