// Shared pieces of the benchmarks: each runs our programs (ztcmd and the main program it starts)
// and the outside tools a user would pick instead as whole processes, on the same generated input,
// in alternating order so that neither side always meets a cold or a warm cache, and prints the
// ratios. Times are wall-clock; CPU is user + system of the process and its children.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

// Where the build put ztcmd and the main program.
inline const std::string kBinDir = VB_BIN_DIR;
inline const std::string kZtcmd = kBinDir + "/ztcmd";

struct RunResult {
  bool ok = false;
  double wall = 0;     // seconds
  double cpu = 0;      // user + system seconds of the process tree
  long maxRssKb = 0;   // largest resident set of any process of the tree
  uint64_t peakFolderBytes = 0;  // the most the watched folder held in open files (when watched)
};

// The bytes allocated to the regular files below `folder` that some process holds open: the
// programs' temporary files there have no names, only open descriptors. Each file counts once.
inline uint64_t OpenFileBytesIn(const fs::path& folder) {
  const std::string prefix = folder.string() + "/";
  uint64_t total = 0;
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", gone)) {
      char target[4096];
      const ssize_t n = ::readlink(fd.path().c_str(), target, sizeof target - 1);
      if (n <= 0 || std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) != 0) continue;
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      total += static_cast<uint64_t>(st.st_blocks) * 512;
    }
  }
  return total;
}

inline double Seconds(timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs argv with standard output to `outputPath` (standard error to /dev/null) and the extra
// environment entries; waits for it and measures it. With a `watchFolder`, what the processes
// keep open below it is sampled every 10 ms while it runs.
inline RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
                            const std::string& outputPath = "/dev/null", const fs::path& watchFolder = {}) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  for (const std::string& entry : environment) envStrings.push_back(entry);
  std::vector<char*> env;
  for (std::string& entry : envStrings) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (std::string& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  RunResult result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  rusage usage{};
  if (!watchFolder.empty()) {
    for (;;) {
      const pid_t done = wait4(pid, &status, WNOHANG, &usage);
      if (done == pid) break;
      if (done != 0) return result;
      result.peakFolderBytes = std::max(result.peakFolderBytes, OpenFileBytesIn(watchFolder));
      usleep(10000);
    }
  } else if (wait4(pid, &status, 0, &usage) != pid) {
    return result;
  }
  result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // wait4 reports the process together with the descendants it waited for (the back end ztcmd
  // starts): their CPU is added and their peak is taken.
  result.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  result.maxRssKb = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// One contender: a name and the command; `prepare` runs before each run, untimed (clearing the
// output folder, for example).
struct Contender {
  std::string name;
  std::vector<std::string> argv;
  std::function<void()> prepare;
  std::vector<std::string> environment;
  std::string outputPath = "/dev/null";
  fs::path watchFolder;  // sampled for the peak of its open files' bytes (empty: none)
};

// The machine's load averages (1, 5 and 15 minutes) as /proc/loadavg gives them.
inline std::string MachineLoad() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The run of median wall time (the upper one of an even count).
inline RunResult MedianRun(std::vector<RunResult> runs) {
  std::sort(runs.begin(), runs.end(), [](const RunResult& a, const RunResult& b) { return a.wall < b.wall; });
  return runs[runs.size() / 2];
}

// Runs every contender `rounds` times, the order turned around each round, and keeps each one's
// median run: on a shared machine one lucky or unlucky round says little. Null when one of them
// failed.
inline std::vector<RunResult> Compare(const std::vector<Contender>& contenders, int rounds) {
  std::vector<std::vector<RunResult>> runs(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      const size_t i = round % 2 == 0 ? k : contenders.size() - 1 - k;
      const Contender& c = contenders[i];
      if (c.prepare) c.prepare();
      const RunResult r = RunProgram(c.argv, c.environment, c.outputPath, c.watchFolder);
      if (!r.ok) {
        std::fprintf(stderr, "%s failed\n", c.name.c_str());
        return {};
      }
      runs[i].push_back(r);
    }
  }
  std::vector<RunResult> medians;
  for (const std::vector<RunResult>& each : runs) medians.push_back(MedianRun(each));
  return medians;
}

// Prints each result, the ratio of the first (ours) to each of the others, and the load the
// machine was under when the rounds ended.
inline void PrintComparison(const std::vector<Contender>& contenders, const std::vector<RunResult>& results) {
  for (size_t i = 0; i < results.size(); ++i) {
    std::printf("  %-34s %8.3f s wall  %8.3f s cpu  %8.1f MiB peak", contenders[i].name.c_str(), results[i].wall,
                results[i].cpu, static_cast<double>(results[i].maxRssKb) / 1024);
    if (!contenders[i].watchFolder.empty()) {
      std::printf("  %8.1f MiB in %s", static_cast<double>(results[i].peakFolderBytes) / 1048576,
                  contenders[i].watchFolder.filename().c_str());
    }
    std::printf("\n");
  }
  for (size_t i = 1; i < results.size(); ++i) {
    std::printf("  ratio %s / %s: %.2fx time, %.2fx cpu\n", contenders[0].name.c_str(), contenders[i].name.c_str(),
                results[0].wall / results[i].wall, results[0].cpu / results[i].cpu);
  }
  std::printf("  medians of the rounds; load average %s\n", MachineLoad().c_str());
}

inline bool ToolAvailable(const std::string& name) {
  return RunProgram({"sh", "-c", "command -v " + name}).ok;
}

// A private settings folder and runtime folder for our program, so a benchmark changes nothing
// of the user's. Its "Status" setting has bit 17 set: writers keep normal priority, as the
// outside tools do, so a busy machine does not starve only our side.
inline std::vector<std::string> OurEnvironment(const fs::path& work) {
  fs::create_directories(work / "config");
  std::ofstream(work / "config" / "hkcu.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Velmorabinder]\r\n"
         "\"Status\"=dword:00020005\r\n\r\n";
  fs::create_directories(work / "run");
  fs::permissions(work / "run", fs::perms::owner_all, fs::perm_options::replace);
  return {"VELMORABINDER_CONFIG_DIR=" + (work / "config").string(), "XDG_RUNTIME_DIR=" + (work / "run").string()};
}

// Files of varied sizes in folders of 100; about a third compressible text, the rest structured
// binary and noise, every file with bytes of its own.
inline void MakeTree(const fs::path& root, uint64_t totalBytes, int fileCount, uint32_t seed = 7) {
  std::mt19937_64 random(seed);
  std::vector<char> block(1 << 20);
  const uint64_t average = std::max<uint64_t>(1, totalBytes / static_cast<uint64_t>(fileCount));
  for (int i = 0; i < fileCount; ++i) {
    const fs::path folder = root / ("folder" + std::to_string(i / 100));
    fs::create_directories(folder);
    const uint64_t size = average / 2 + random() % (average + 1);
    std::ofstream out(folder / ("file " + std::to_string(i) + ".bin"), std::ios::binary);
    const int kind = i % 3;
    for (uint64_t done = 0; done < size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
      for (size_t k = 0; k < n; k += 8) {
        uint64_t v = random();
        if (kind == 0) {
          static const char kWords[] = "sector volume image chunk table header folder file boot disc ";
          for (size_t b = 0; b < 8; ++b) block[k + b < n ? k + b : n - 1] = kWords[(v >> (b * 5)) % (sizeof kWords - 1)];
          continue;
        }
        if (kind == 1) v &= 0x00000000FFFF00FFull;  // records with many zero bytes
        std::memcpy(block.data() + k, &v, std::min<size_t>(8, n - k));
      }
      out.write(block.data(), static_cast<std::streamsize>(n));
      done += n;
    }
  }
}

// The generated tree of a benchmark from its arguments [total MiB] [file count] [work folder].
struct TreeInput {
  uint64_t mib;
  int files;
  fs::path work;
  fs::path tree;
};

inline fs::path WorkFolder(const char* name, int argc, char** argv, int argIndex);

inline TreeInput MakeTreeInput(const char* name, int argc, char** argv, uint64_t defaultMib, int defaultFiles) {
  TreeInput input;
  input.mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : defaultMib;
  input.files = std::max(1, argc > 2 ? std::atoi(argv[2]) : defaultFiles);
  input.work = WorkFolder(name, argc, argv, 3);
  input.tree = input.work / "tree";
  MakeTree(input.tree, input.mib << 20, input.files);
  return input;
}

inline fs::path WorkFolder(const char* name, int argc, char** argv, int argIndex) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path work = fs::path(argc > argIndex ? argv[argIndex] : (tmp ? tmp : "/tmp")) / name;
  fs::remove_all(work);
  fs::create_directories(work);
  return work;
}

}  // namespace bench
