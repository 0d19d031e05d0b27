// Extracts one large generated archive through our bridge to the archive library and with the
// `7z x` a user would run instead, on the same input in the same run, and prints both times and
// the ratio ours / 7z. The archive (7z and zip) holds a few hundred files of text, structured
// binary and incompressible data, about 256 MiB unpacked.
//
// Usage: archive_extract_bench [work folder]   (default: a new folder below $TMPDIR or /tmp)
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_extract.h"
#include "containers/archive/library_loader.h"
#include "core/errors.h"
#include "platform/spawn.h"
#include "platform/utf.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int RunProgram(const std::vector<std::string>& argv) {
  const pid_t pid = platform::SpawnProgram(argv);
  return pid > 0 ? platform::WaitForProgram(pid) : -1;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Text, structured binary and random files, 256 MiB in all.
void MakeSource(const fs::path& root) {
  std::mt19937_64 random(7);
  const char* words[] = {"archive ", "volume ", "sector ", "folder ", "the ", "of ", "data\n", "image "};
  for (int i = 0; i < 256; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%d", i % 16);
    const fs::path folder = root / name;
    fs::create_directories(folder);
    std::string bytes;
    bytes.reserve(1 << 20);
    switch (i % 3) {
      case 0:
        while (bytes.size() < (1u << 20)) bytes += words[random() % 8];
        break;
      case 1:
        for (uint32_t n = 0; bytes.size() < (1u << 20); ++n) {
          const uint32_t record[4] = {n, n * 2048, static_cast<uint32_t>(random() % 16), 0};
          bytes.append(reinterpret_cast<const char*>(record), sizeof record);
        }
        break;
      default:
        while (bytes.size() < (1u << 20)) {
          const uint64_t v = random();
          bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        }
        break;
    }
    bytes.resize(1u << 20);
    std::snprintf(name, sizeof name, "f%d.bin", i);
    WriteFile(folder / name, bytes);
  }
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool Measure(const fs::path& work, const std::string& archiveName) {
  const fs::path archive = work / archiveName;
  const fs::path ours = work / (archiveName + ".ours");
  const fs::path theirs = work / (archiveName + ".7z-x");
  fs::remove_all(ours);
  fs::remove_all(theirs);

  auto start = Clock::now();
  int code = 0;
  ImageDocument* doc = OpenArchiveDocument(platform::Utf8ToUtf16(archive.string()), ARCHIVE_OPEN_TREE, 0, &code);
  if (doc == nullptr) {
    std::fprintf(stderr, "%s: open failed (code %d)\n", archiveName.c_str(), code);
    return false;
  }
  doc->archiveState->requestedItem = -1;
  MarkArchiveSubtree(doc, doc->rootFolder, 1);
  const int ok = ExtractArchiveToFolder(nullptr, doc, platform::Utf8ToUtf16(ours.string()));
  FreeImageDocument(doc);
  const double ourTime = Seconds(start);
  if (!ok) {
    std::fprintf(stderr, "%s: extraction failed (error %d)\n", archiveName.c_str(), g_lastErrorCode.load());
    return false;
  }

  start = Clock::now();
  std::string outputSwitch = "-o";
  outputSwitch.append(theirs.string());
  if (RunProgram({"7z", "x", "-bd", "-bso0", "-bsp0", "-y", outputSwitch, archive.string()}) != 0) {
    std::fprintf(stderr, "7z x failed\n");
    return false;
  }
  const double toolTime = Seconds(start);
  std::printf("%-12s ours %7.3f s   7z x %7.3f s   ratio ours/7z %.2f\n", archiveName.c_str(), ourTime, toolTime,
              ourTime / toolTime);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work;
  if (argc > 1) {
    work = argv[1];
    fs::create_directories(work);
  } else {
    const char* base = std::getenv("TMPDIR");
    std::string pattern(base && *base ? base : "/tmp");
    pattern.append("/vb-archive-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    work = pattern;
  }
  setlocale(LC_CTYPE, "C.UTF-8");
  LoadArchiveLibrary(0);
  if (g_archiveCodecs == nullptr || g_archiveCodecs->formats.empty()) {
    std::fprintf(stderr, "the archive library could not be loaded\n");
    return 1;
  }
  const fs::path source = work / "source";
  if (!fs::exists(source)) MakeSource(source);
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"bench.7z", {"-t7z", "-mx=3"}}, {"bench.zip", {"-tzip", "-mx=3"}}}) {
    if (!fs::exists(work / name)) {
      std::vector<std::string> command{"7z", "a", "-bd", "-bso0", "-bsp0", "-y"};
      command.insert(command.end(), args.begin(), args.end());
      command.push_back((work / name).string());
      command.push_back((source / ".").string());
      if (RunProgram(command) != 0) return 1;
    }
    if (!Measure(work, name)) return 1;
  }
  if (argc <= 1) fs::remove_all(work);
  return 0;
}
