#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/messages.h"
#include "core/services.h"
#include "support/tools.h"

namespace {

// Shows message boxes on standard error, where a death test can read them.
class StderrBoxes : public ViewServices {
 public:
  int ShowMessageBox(std::u16string_view text, unsigned style, std::u16string_view, bool) override {
    std::string line = "box style " + std::to_string(style) + ": ";
    for (char16_t c : text) line.push_back(static_cast<char>(c));
    line += "\n";
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    return IDOK;
  }
};

// A request the allocator cannot meet. The death-test child is a fresh run of this program
// (the "threadsafe" style), so the sanitizer options below apply to it: it must hand back null
// instead of stopping on its own.
constexpr size_t kImpossible = size_t{1} << 50;

class OutOfMemoryChild {
 public:
  OutOfMemoryChild() : style_(GTEST_FLAG_GET(death_test_style)) {
    if (const char* options = std::getenv("ASAN_OPTIONS")) options_ = options;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("ASAN_OPTIONS", (options_ + ":allocator_may_return_null=1").c_str(), 1);
  }
  ~OutOfMemoryChild() {
    GTEST_FLAG_SET(death_test_style, style_);
    if (options_.empty())
      unsetenv("ASAN_OPTIONS");
    else
      setenv("ASAN_OPTIONS", options_.c_str(), 1);
  }

 private:
  std::string style_;
  std::string options_;
};

}  // namespace

TEST(Memory, ReallocCopyKeepsThePrefixAndNeverOverruns) {
  auto* old = static_cast<char*>(MemAlloc(8));
  std::memcpy(old, "abcdefgh", 8);
  // The caller claims more than the new block holds: only newSize bytes are copied.
  auto* smaller = static_cast<char*>(MemReallocCopy(old, 8, 4));
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(std::string(smaller, 4), "abcd");
  auto* larger = static_cast<char*>(MemReallocCopy(smaller, 4, 100));
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(std::string(larger, 4), "abcd");
  larger = static_cast<char*>(MemFree(larger));
  EXPECT_EQ(larger, nullptr);
  EXPECT_EQ(MemFree(nullptr), nullptr);
  void* fresh = MemReallocCopy(nullptr, 10, 16);
  EXPECT_NE(fresh, nullptr);
  MemFree(fresh);

  auto* zeroed = static_cast<unsigned char*>(MemAllocZero(4096));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(zeroed[i], 0);
  MemFree(zeroed);
  EXPECT_EQ(AllocZeroedOrAbort(0), nullptr);
}

TEST(MemoryDeathTest, FailedAllocationsGiveNullAndKeepTheOldBlock) {
  OutOfMemoryChild child;
  EXPECT_EXIT(
      {
        char* old = static_cast<char*>(MemAlloc(4));
        std::memcpy(old, "keep", 4);
        const bool ok = MemAlloc(kImpossible) == nullptr && MemAllocZero(kImpossible) == nullptr &&
                        MemReallocCopy(old, 4, kImpossible) == nullptr && std::memcmp(old, "keep", 4) == 0;
        std::_Exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Running out of memory is a failure: the exit code says so (not 0), after the message.
TEST(MemoryDeathTest, OutOfMemoryTellsTheUserAndExitsWithFailure) {
  OutOfMemoryChild child;
  EXPECT_EXIT(
      {
        static StderrBoxes boxes;
        g_consoleMode = false;
        SetViewServices(&boxes);
        AllocZeroedOrAbort(kImpossible);
      },
      ::testing::ExitedWithCode(1), "box style 16: Out of memory\\. Program abort\\.");
  // In console mode the text is printed, not shown.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        g_consoleMode = true;
        FatalOutOfMemory();
      },
      ::testing::ExitedWithCode(1), "Out of memory\\. Program abort\\.");
}

TEST(Memory, StrDupCopiesIntoItsOwnBlock) {
  EXPECT_EQ(StrDup(nullptr), nullptr);
  const char16_t text[] = u"Gr\u00FC\u00DFe \U0001F600";
  char16_t* copy = StrDup(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_EQ(std::u16string(copy), std::u16string(text));
  MemFree(copy);
  char16_t* empty = StrDup(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  MemFree(empty);
}

// Checked against python's str.lower() over Latin, Greek and Cyrillic, where every lower-case
// form is one character (the few that python turns into two are left out).
TEST(Memory, StrLowerAgreesWithPython) {
  const auto oracle = testsupport::RunTool(
      {"python3", "-c",
       "import sys\n"
       "out = []\n"
       "for c in range(1, 0x500):\n"
       "    l = chr(c).lower()\n"
       "    out.append('%04x %04x' % (c, ord(l) if len(l) == 1 else c))\n"
       "print('\\n'.join(out))\n"});
  ASSERT_EQ(oracle.exitCode, 0);
  std::u16string text;
  for (char16_t c = 1; c < 0x500; ++c) text.push_back(c);
  StrLower(text.data());
  std::string ours;
  for (char16_t c = 1; c < 0x500; ++c) {
    char line[16];
    // U+0130 lower-cases to two characters in python; ours keeps one (plain i).
    const char16_t expected = c == 0x130 ? c : text[c - 1];
    std::snprintf(line, sizeof line, "%04x %04x\n", c, expected);
    ours += line;
  }
  EXPECT_EQ(ours, oracle.output);
  std::u16string mixed = u"ABC \u00C4\u00D6\u00DC \u0394\u0416 \U0001F600 xyz";
  StrLower(mixed.data());
  EXPECT_EQ(mixed, u"abc \u00E4\u00F6\u00FC \u03B4\u0436 \U0001F600 xyz");
  StrLower(nullptr);
}
