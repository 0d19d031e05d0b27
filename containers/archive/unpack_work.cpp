/*
 * Runs one piece of unpacking at a time and carries its progress to a job's callbacks or to the
 * console's percentage line. RunUnpackWork leaves the work in file-level variables, and the job
 * picks it up there, brackets it with BeginUnpackProgress and EndUnpackProgress, and leaves its
 * result in the same place. Between these two calls the extraction reports totals and bytes done
 * and asks about a cancel; outside them the reports are dropped. The progress state is shared
 * between threads under one mutex, while the pending variables have no lock and rely on a single
 * caller.
 */
#include "containers/archive/unpack_work.h"

#include <atomic>
#include <mutex>
#include <string>

#include "containers/archive/extraction_worker.h"
#include "core/errors.h"
#include "core/formatting.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "core/temp_files.h"
#include "platform/last_error.h"

namespace {

std::atomic<UnpackJobRunner> g_runner{nullptr};

// The unpack work under way: one at a time (the progress window is modal; console runs have one
// thread of work).
struct UnpackProgress {
  // Guards the fields below, since reports may come from another thread than the one that began
  // the work.
  std::mutex lock;
  bool active = false;
  ProgressCallbacks* callbacks = nullptr;
  std::u16string caption;
  // Set only when Begin opened a percentage line, so that End and the reports touch the console
  // for no other work.
  bool consoleStarted = false;
  // Once set, later questions are answered from here without asking the callbacks again, until
  // Begin or End clears it.
  bool cancelled = false;
};

UnpackProgress& Progress() {
  static UnpackProgress progress;
  return progress;
}

// The work handed to the runner's job, which takes no arguments of its own.
const std::function<bool()>* g_pendingWork = nullptr;
std::u16string g_pendingCaption;
uint64_t g_pendingPackedSize = 0;
bool g_pendingResult = false;

// Begin comes before the work so that its reports find an active state, and End before
// CallFinished so that a late report no longer reaches the callbacks. The result also goes into
// g_pendingResult, because the runner hands nothing back.
int UnpackJob(ProgressCallbacks* callbacks) {
  BeginUnpackProgress(callbacks, g_pendingCaption, g_pendingPackedSize);
  CallSetItem(callbacks, g_pendingCaption);
  g_pendingResult = (*g_pendingWork)();
  EndUnpackProgress(g_pendingResult);
  CallFinished(callbacks, g_pendingResult ? ERR_NONE : g_lastErrorCode.load());
  return g_pendingResult ? 1 : 0;
}

}  // namespace

void SetUnpackJobRunner(UnpackJobRunner runner) { g_runner = runner; }

bool RunUnpackWork(std::u16string_view caption, uint64_t packedSize, const std::function<bool()>& work) {
  // Only the address is kept, so the runner must not return before the job has ended: the caller's
  // function need not outlive this call.
  g_pendingWork = &work;
  g_pendingPackedSize = packedSize;
  g_pendingCaption = std::u16string(caption);
  // Stays false when the runner returns without having started the job.
  g_pendingResult = false;
  const UnpackJobRunner runner = g_runner.load();
  if (runner != nullptr) {
    runner(UnpackJob, caption);
  } else {
    UnpackJob(nullptr);
  }
  g_pendingWork = nullptr;
  // A cancel is the user's choice, not a failure of what follows.
  if (!g_pendingResult && g_lastErrorCode.load() == ERR_CANCELLED) g_lastErrorCode = ERR_NONE;
  return g_pendingResult;
}

// Begin overwrites whatever state is there, so pieces of work cannot nest: an inner End would also
// switch off the outer one's reports. Given callbacks win over console mode; with neither, the
// reports go nowhere.
void BeginUnpackProgress(ProgressCallbacks* callbacks, std::u16string_view caption, uint64_t packedSize) {
  UnpackProgress& p = Progress();
  std::lock_guard guard(p.lock);
  p.active = true;
  p.callbacks = callbacks;
  p.caption = std::u16string(caption);
  p.consoleStarted = false;
  p.cancelled = false;
  if (callbacks != nullptr) {
    CallSetTotal(callbacks, packedSize);
  } else if (g_consoleMode.load()) {
    // The line starts at once: the library may state no total of its own.
    ConsoleProgressBegin(p.caption, packedSize);
    p.consoleStarted = true;
  }
}

void EndUnpackProgress(bool completed) {
  UnpackProgress& p = Progress();
  std::lock_guard guard(p.lock);
  if (p.consoleStarted) {
    // Only finished work closes the percentage; work that stopped early keeps the last figure
    // shown, and the line break follows in both cases.
    if (completed) ConsoleProgressEnd();
    ConsolePrintString(std::u16string_view(u"\r\n"));
  }
  p.active = false;
  p.callbacks = nullptr;
  p.caption.clear();
  p.consoleStarted = false;
  p.cancelled = false;
}

void ReportUnpackTotal(uint64_t total) {
  UnpackProgress& p = Progress();
  std::lock_guard guard(p.lock);
  // A total of zero says nothing, so the one given to Begin stands.
  if (!p.active || total == 0) return;
  // The console's line keeps the total it began with.
  if (p.callbacks != nullptr) CallSetTotal(p.callbacks, total);
}

void ReportUnpackDone(uint64_t done) {
  UnpackProgress& p = Progress();
  std::lock_guard guard(p.lock);
  if (!p.active) return;
  if (p.callbacks != nullptr) {
    // Called with the lock held, so the callback must not come back into these functions: the
    // mutex is not recursive.
    CallSetDone(p.callbacks, done);
  } else if (p.consoleStarted) {
    ConsoleProgressSet(done);
  }
}

bool UnpackCancelled() {
  UnpackProgress& p = Progress();
  ProgressCallbacks* callbacks = nullptr;
  {
    std::lock_guard guard(p.lock);
    // Without callbacks there is nobody to ask, so work on the console is not cancelled through
    // here.
    if (!p.active || p.callbacks == nullptr) return false;
    if (p.cancelled) return true;
    callbacks = p.callbacks;
  }
  // Outside the lock: the test waits while the user has paused the work.
  if (CheckJobCancelled(callbacks)) return false;
  std::lock_guard guard(p.lock);
  p.cancelled = true;
  return true;
}

void ReportUnpackOutOfRoom(std::u16string_view folder, std::u16string_view name, uint64_t unpacked) {
  std::u16string text = FillPathIntoText(GetLangString(0, u"There is not enough free space in the temporary folder "
                                                          u"'%s' to unpack:"),
                                         folder);
  text += u"\r\n";
  // Only the name is escaped, before it joins the text: its own control characters cannot break
  // the message's lines, while the line breaks added here stay.
  text += EscapeControlCharacters(name);
  text += u"\r\n";
  std::u16string limit = GetLangString(0, u"Unpacking stopped after %1, where the folder keeps its last %2 free.");
  FillMarker(limit, u"%1", FormatSizeUpToGB(unpacked));
  FillMarker(limit, u"%2", FormatSizeUpToGB(TempFolderReserve(folder)));
  text += limit;
  ShowArchiveMessage(text);
}

void ReportUnpackLimitMet(std::u16string_view name, uint64_t limit, uint64_t ratio) {
  std::u16string why = GetLangString(0, u"The image's structures lie beyond the first %1 of its unpacked data, more "
                                        u"than %2 times the packed file's size: it was not unpacked further. Unpack "
                                        u"the file first to open it.");
  FillMarker(why, u"%1", FormatSizeUpToGB(limit));
  const std::string times = std::to_string(ratio);
  // Decimal digits are ASCII, so widening each char gives the same text in UTF-16.
  FillMarker(why, u"%2", std::u16string(times.begin(), times.end()));
  ShowArchiveMessage(EscapeControlCharacters(name) + u"\r\n\r\n" + why);
}
