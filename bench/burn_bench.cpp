// Burns one generated ISO-sized image onto a simulated DVD+R twice in one run: with our engine
// (through the ring buffer and the MMC layer) and with xorriso through the preload library that
// puts the simulated drive behind /dev/sr7. Prints both speeds, their ratio, our speed as a
// multiple of 16x DVD (22,160 KB/s) and our peak memory, which must stay flat (the ring buffer
// and the writer's chunks) whatever the image size. Waits go through the counting clock.
//
// Usage: burn_bench [MiB = 4096] [work folder = $TMPDIR or /tmp]
// The preload library is looked for beside this program's folder (build/bin).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/image_document.h"
#include "core/sector_io.h"
#include "devices/burn_session.h"
#include "devices/burn_state.h"
#include "devices/device_clock.h"
#include "devices/drive_table.h"
#include "devices/sim/sim_drive.h"
#include "platform/spawn.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Incompressible bytes, written in 1 MiB blocks.
bool MakeImage(const fs::path& path, uint64_t mib) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::mt19937_64 random(11);
  std::vector<uint64_t> block((1 << 20) / 8);
  for (uint64_t i = 0; i < mib; ++i) {
    for (auto& v : block) v = random();
    if (std::fwrite(block.data(), 8, block.size(), out) != block.size()) {
      std::fclose(out);
      return false;
    }
  }
  return std::fclose(out) == 0;
}

double BurnWithOurs(const fs::path& image, const fs::path& folder) {
  if (!devices::sim::SimDrive::InsertBlankMedium(folder.string(), devices::sim::kDvdPlusR)) return -1;
  devices::sim::SimDrive drive(folder.string());
  const char16_t letter = devices::RegisterSimulatedDrive(&drive);
  ImageDocument* doc = AllocImageDocument();
  doc->kind = FindFormatByExtension(u"iso");
  doc->imagePath = platform::Utf8ToUtf16(image.string());
  doc->imageFile = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  doc->sectorSize = 2048;
  doc->sectorCount = static_cast<int32_t>(fs::file_size(image) / 2048);
  const auto start = Clock::now();
  const int ok = devices::BurnDisc(letter, false, doc);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  FreeImageDocument(doc);
  devices::UnregisterSimulatedDrive(&drive);
  return ok == 1 ? seconds : -1;
}

double BurnWithXorriso(const fs::path& image, const fs::path& folder, const fs::path& preload) {
  if (!devices::sim::SimDrive::InsertBlankMedium(folder.string(), devices::sim::kDvdPlusR)) return -1;
  setenv("VB_SIM_DEVICE", "/dev/sr7", 1);
  setenv("VB_SIM_FOLDER", folder.c_str(), 1);
  setenv("LD_PRELOAD", preload.c_str(), 1);
  const std::string argv[] = {"xorriso", "-as", "cdrecord", "dev=/dev/sr7", image.string()};
  const auto start = Clock::now();
  const pid_t pid = platform::SpawnProgram(argv);
  const int status = pid < 0 ? -1 : platform::WaitForProgram(pid);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  unsetenv("LD_PRELOAD");
  return status == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4096;
  const char* tmp = std::getenv("TMPDIR");
  const fs::path work = fs::path(argc > 2 ? argv[2] : (tmp ? tmp : "/tmp")) / ("burn_bench." + std::to_string(getpid()));
  fs::create_directories(work);
  const fs::path preload = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin" / "libvb_sim_preload.so";
  const fs::path image = work / "image.iso";
  std::printf("generating %llu MiB image...\n", static_cast<unsigned long long>(mib));
  if (!MakeImage(image, mib)) return 1;

  devices::CountingClock clock;
  devices::SetDeviceClock(&clock);
  const long rssBefore = PeakRssKb();
  const double ours = BurnWithOurs(image, work / "ours");
  const long rssAfter = PeakRssKb();
  fs::remove_all(work / "ours");
  const double theirs = fs::exists(preload) ? BurnWithXorriso(image, work / "xorriso", preload) : -1;
  fs::remove_all(work);

  const double mb = static_cast<double>(mib) * 1048576.0 / 1e6;
  const double dvd16x = 22160.0 * 1024.0 / 1e6;
  if (ours > 0) {
    std::printf("ours:    %.2f s, %.1f MB/s = %.1f x 16x DVD speed\n", ours, mb / ours, (mb / ours) / dvd16x);
  } else {
    std::printf("ours:    failed\n");
  }
  if (theirs > 0) {
    std::printf("xorriso: %.2f s, %.1f MB/s\n", theirs, mb / theirs);
    if (ours > 0) std::printf("ratio (xorriso time / ours): %.2f\n", theirs / ours);
  } else {
    std::printf("xorriso: not run (%s)\n", preload.c_str());
  }
  std::printf("peak memory: %ld KB before the burn, %ld KB after (ring buffer 8 MB)\n", rssBefore, rssAfter);
  return ours > 0 ? 0 : 1;
}
