// Task files: the short lists of steps ("-c WORD ARGUMENT" per line, UTF-16LE) that the
// file-manager menu and scripts hand to a windowed start with "-pf PATH" or "-pfh PATH". The
// window runs the steps once its event loop is up (ui/task_runner.h); this is the reader and the
// start-up argument rule, which need no window.
//
// A task file is outside data that makes the program write files and start programs, so it is
// taken only from a regular file that belongs to the user and that nobody else may write, and
// its size and number of steps are bounded before anything is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TaskItem {
  std::u16string command;                  // with notAStep: the whole line
  std::optional<std::u16string> argument;  // none when nothing follows the command word
  bool notAStep = false;                   // a line that is neither blank nor "-c WORD ...": it stops the run
};

// The steps still to run, in file order; the step handlers take them from the front.
extern std::deque<TaskItem> g_taskList;
// 1 while RunTaskList runs from the start-up work: extractions keep the remembered overwrite
// answer from one step to the next.
extern int g_taskListRunning;

// Larger task files are refused whole (a real one holds a few lines).
inline constexpr std::size_t kMaxTaskFileBytes = 16u << 20;
// Reading stops (and the list is refused) beyond this many steps.
inline constexpr std::size_t kMaxTaskItems = 65536;

// The command words, compared exactly.
inline constexpr std::u16string_view kTaskWords[] = {
    u"NEW_SCD", u"OPEN",        u"ADD",         u"SAVE_AS", u"SAVE_TO", u"UPDATE",
    u"EXIT",    u"EXTRACT_TO",  u"EXTRACT_DLG", u"EXEC",    u"EMAIL",   u"BURN_IMAGE_FILE"};
[[nodiscard]] bool IsTaskWord(std::u16string_view word);

// The steps of a task file's bytes (UTF-16LE; after a byte-order mark in front, which is skipped,
// UTF-16LE, UTF-16BE or UTF-8 as the mark declares; a trailing odd byte of UTF-16 is ignored
// here, and LoadTaskFile refuses such a file). A line that is neither blank nor
// "-c WORD [ARGUMENT]" is kept in its place as notAStep; the argument is the rest of the line
// after the blanks that follow the word, trailing blanks kept. Nothing when the text holds more
// than kMaxTaskItems lines of either kind.
[[nodiscard]] std::optional<std::vector<TaskItem>> ParseTaskText(std::span<const uint8_t> bytes);

// Why a task file was not taken.
enum class TaskFileRefusal : int {
  kNone = 0, kOpenFailed, kNotRegular, kNotOwned, kWritableByOthers, kTooLarge, kReadFailed, kTooManySteps, kBadEncoding,
  kCutShort, kNoSteps, kZeroUnit
};
// The message that tells the user why the task file at `path` was not run.
[[nodiscard]] std::u16string TaskFileRefusalText(TaskFileRefusal why, std::u16string_view path);

// Reads a task file (one pair of double quotes around the path removed) and appends its steps
// to g_taskList. On any refusal g_taskList is emptied; the reason is returned. A text that is
// not UTF-16LE (an odd number of bytes, an unpaired surrogate, steps written as 8-bit text or as
// UTF-16BE) is refused as such. So is a file holding a zero code unit: no writer puts one in a
// line, and a crash leaves a file of the right length with zeros at its end, whose cut last line
// would otherwise run. So is a file whose last line has text but no line end: every writer ends each
// line, so that file was cut short, and its last step would run with a shortened argument (a
// shorter name to save to, or to replace). A file without a single step is refused too.
TaskFileRefusal LoadTaskFile(std::u16string_view path);

// Whether `text` reads back as written in a step: no line break or zero unit that would end the
// step early (and let the rest of a crafted file name become a step of its own), no blank or tab
// at its start that the reader would strip.
[[nodiscard]] bool IsSafeTaskText(std::u16string_view text);

// Writes `items` as a task file (UTF-16LE, CR LF, no byte-order mark) under a fresh name made
// with mkstemp (mode 0600) in the per-user runtime folder; its path, or empty on failure. A
// command or argument that is not IsSafeTaskText is refused whole: nothing is written.
std::u16string CreateTaskFile(std::span<const TaskItem> items);
// True for a task file that CreateTaskFile made (it lies in the runtime folder): the window
// removes it once it has read it.
bool IsProgramTaskFile(std::u16string_view path);

// What a windowed start's arguments ask for.
struct StartupRequest {
  bool automation = false;      // "-auto" alone
  bool taskFile = false;        // "-pf"/"-pfh" PATH: g_taskList was loaded (maybe empty)
  std::u16string fileToOpen;    // the last argument, made absolute; empty when it does not exist
  std::u16string refusalText;   // why the task file was refused; empty when it was taken
};
// Applies the start-up argument rule: "-auto" alone; "-pf"/"-pfh" with a path (further arguments
// ignored); else the last argument names a file to open (only when it exists).
StartupRequest HandleStartupArguments(std::span<const std::u16string> arguments);
