// The driver of a fuzz target where no fuzzing engine is linked (the test build, compiled by gcc):
// it runs the target once over each input it is given, as a libFuzzer program does with
// -runs=0, so that the seeds, the committed corpus and the reproducers replay under the test
// build's sanitizers without a second build of every engine.
//
//   fuzz_TARGET [-timeout=S] [-max_len=N] [-malloc_limit_mb=M] [-rss_limit_mb=R] [-runs=0] INPUT...
//
// An INPUT is a file or a folder, whose regular files run in name order (a folder that does not
// exist is passed over). It fails, naming the input, when an input outlives its timeout, asks
// malloc for more than the malloc limit at once, or leaves the process larger than the rss
// limit; a crash or a sanitizer report ends it as it would end the fuzzing engine. No input at
// all is a failure too: the replay would prove nothing.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "fuzz/sanitizer_allocator.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

struct Limits {
  unsigned timeoutSeconds = 1200;
  std::size_t maxLength = 0;  // 0: inputs run whole
  std::size_t mallocLimitBytes = 0;
  long rssLimitKilobytes = 0;
};

// Read by the signal handler and the malloc hook: fixed storage, set before the first input.
char g_currentInput[4096];
std::size_t g_mallocLimitBytes = 0;

void Say(const char* text) {
  const std::size_t length = std::strlen(text);
  if (::write(STDERR_FILENO, text, length) < 0) return;
}

void OnTimeout(int) {
  Say("==replay== ERROR: timeout on input ");
  Say(g_currentInput);
  Say("\n");
  ::_exit(70);
}

void OnMalloc(const volatile void*, std::size_t size) {
  if (g_mallocLimitBytes == 0 || size <= g_mallocLimitBytes) return;
  std::fprintf(stderr, "==replay== ERROR: out-of-memory (malloc(%zu)) on input %s\n", size, g_currentInput);
  std::abort();
}

void OnFree(const volatile void*) {}

bool ReadNumber(std::string_view text, std::size_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// A flag the driver knows sets its limit; any other "-name=value" is a fuzzing engine's own and
// changes nothing in a replay.
bool TakeFlag(std::string_view argument, Limits& limits) {
  const auto equals = argument.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view name = argument.substr(1, equals - 1);
  std::size_t value = 0;
  if (!ReadNumber(argument.substr(equals + 1), value)) return false;
  if (name == "timeout") limits.timeoutSeconds = static_cast<unsigned>(std::min<std::size_t>(value, 86400));
  if (name == "max_len") limits.maxLength = value;
  if (name == "malloc_limit_mb") limits.mallocLimitBytes = value << 20;
  if (name == "rss_limit_mb") limits.rssLimitKilobytes = static_cast<long>(value << 10);
  return true;
}

void AddInputs(const fs::path& given, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (fs::is_directory(given, error)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(given, error)) {
      if (entry.is_regular_file(error)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
  } else if (fs::is_regular_file(given, error)) {
    inputs.push_back(given);
  }
}

bool RunOne(const fs::path& input, const Limits& limits) {
  std::snprintf(g_currentInput, sizeof g_currentInput, "%s", input.c_str());
  std::ifstream stream(input, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (!stream.eof() && stream.fail()) {
    std::fprintf(stderr, "==replay== ERROR: cannot read %s\n", g_currentInput);
    return false;
  }
  if (limits.maxLength != 0 && bytes.size() > limits.maxLength) bytes.resize(limits.maxLength);
  ::alarm(limits.timeoutSeconds);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  ::alarm(0);
  rusage usage{};
  if (limits.rssLimitKilobytes != 0 && ::getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss > limits.rssLimitKilobytes) {
    std::fprintf(stderr, "==replay== ERROR: rss of %ld KB over the limit after input %s\n", usage.ru_maxrss,
                 g_currentInput);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  Limits limits;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with('-')) {
      if (!TakeFlag(argument, limits)) {
        std::fprintf(stderr, "==replay== unknown argument %s\n", argv[i]);
        return 2;
      }
      continue;
    }
    AddInputs(argument, inputs);
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "==replay== ERROR: no inputs to run\n");
    return 1;
  }
  g_mallocLimitBytes = limits.mallocLimitBytes;
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  struct sigaction timeout{};
  timeout.sa_handler = OnTimeout;
  ::sigaction(SIGALRM, &timeout, nullptr);
  std::fprintf(stderr, "INITED inputs: %zu\n", inputs.size());
  for (const fs::path& input : inputs) {
    if (!RunOne(input, limits)) return 1;
  }
  std::fprintf(stderr, "Done %zu runs\n", inputs.size());
  return 0;
}
