/*
 * Passes view, operation and device calls on to whichever service object is registered, or to a
 * built-in default, and builds console text, progress and questions on the console service.
 * Console output ends in WriteConsole, which writes through the service, notes whether the line
 * was left open and then lets the front end be checked. The progress functions share one locked
 * state, and WriteConsole takes no lock, so they can call it while holding theirs.
 * ConsoleProgressBegin has to come before ConsoleProgressAdd and ConsoleProgressSet, because a
 * total of zero prints no percentage.
 */
#include "core/services.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/messages.h"
#include "core/prompts.h"
#include "platform/utf.h"

std::atomic<bool> g_consoleMode{false};
std::atomic<OperationWindow> g_progressWindow{nullptr};
std::atomic<int> g_modalBusy{0};
std::atomic<int> g_overwriteMode{-1};
std::atomic<int> g_automation{0};
CommandLineState g_commandLine;
std::atomic<int> g_ignoreReadErrors{0};
std::atomic<int> g_readErrorReported{0};
std::atomic<int> g_rewriteMultisession{0};

// ---------------------------------------------------------------------------------------------
// Default implementations.

int ViewServices::ShowMessageBox(std::u16string_view text, unsigned, std::u16string_view, bool) {
  // No window to show it in: the text still reaches the user.
  ConsolePrintString(text);
  // The line end also marks the console line as closed, so a following question or line does not
  // add another break.
  ConsolePrintString(std::string_view("\r\n"));
  return 0;
}

// The default dialogs answer with a cancel and leave their output strings untouched, so an
// operation that asks without a registered front end is told to stop instead of going on with a
// made-up answer.
int OperationServices::ShowFileExistsDialog(intptr_t, TreeEntry*, std::u16string_view, std::u16string_view,
                                            TreeEntry*) {
  return ANSWER_CANCEL;
}
int OperationServices::ShowVolumeSizeDialog(std::u16string_view, intptr_t, intptr_t, std::u16string*) {
  return IDCANCEL;
}
int OperationServices::ShowVolumeRequiredDialog(VolumeDialogMode, intptr_t, int, std::u16string_view,
                                                std::u16string*) {
  return IDCANCEL;
}
int OperationServices::ShowMissingVolumesDialog(intptr_t, int, std::u16string_view, std::u16string*) {
  return IDCANCEL;
}
int OperationServices::ShowPasswordDialog(std::u16string_view, std::u16string_view, std::u16string*) {
  return IDCANCEL;
}
int OperationServices::ShowUpgradeDialog(std::u16string_view) { return IDCANCEL; }

// Keeps writing until all bytes are out. An interrupted call is repeated; after any other error
// the rest of the text is dropped without a report.
void ConsoleServices::Write(std::string_view utf8) {
  while (!utf8.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, utf8.data(), utf8.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A pipe or terminal may take only part of the text: if 10 of 25 bytes are accepted, the
    // remaining 15 go into the next round.
    utf8.remove_prefix(static_cast<size_t>(n));
  }
}

// True means a line was delivered, even an empty one; false means the input ended or failed before
// any byte arrived.
bool ConsoleServices::ReadLine(std::string* line) {
  // Byte by byte, so that nothing after the line is taken from a shared input.
  line->clear();
  bool gotAny = false;
  for (;;) {
    char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A last line without a line end still counts: "abc" followed by the end of input returns true
    // with "abc", and the next call, finding nothing, returns false.
    if (n <= 0) return gotAny;
    gotAny = true;
    if (c == '\n') break;
    line->push_back(c);
  }
  // Input with CR LF line ends gives the same text as input with LF alone: "yes\r\n" becomes
  // "yes".
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

namespace {

ViewServices g_defaultView;
OperationServices g_defaultOperations;
ConsoleServices g_defaultConsole;
DeviceServices g_defaultDevices;

// Null means nothing is registered. The pointers are not owned here, so a registered object must
// outlive both its registration and any call still running on it.
std::atomic<ViewServices*> g_view{nullptr};
std::atomic<OperationServices*> g_operations{nullptr};
std::atomic<ConsoleServices*> g_console{nullptr};
std::atomic<DeviceServices*> g_devices{nullptr};

template <typename T>
T& Registered(std::atomic<T*>& slot, T& fallback) {
  // The slot is loaded once, so a setter running at the same time cannot turn the pointer null
  // between the test and the dereference. Acquire pairs with the setters' release, so a thread
  // that sees the pointer also sees the object as it was built before registration.
  T* s = slot.load(std::memory_order_acquire);
  return s ? *s : fallback;
}

}  // namespace

// Passing null brings the default back; the same holds for the other three setters.
void SetViewServices(ViewServices* services) { g_view.store(services, std::memory_order_release); }
ViewServices& GetViewServices() { return Registered(g_view, g_defaultView); }
void SetOperationServices(OperationServices* services) { g_operations.store(services, std::memory_order_release); }
OperationServices& GetOperationServices() { return Registered(g_operations, g_defaultOperations); }
void SetConsoleServices(ConsoleServices* services) { g_console.store(services, std::memory_order_release); }
ConsoleServices& GetConsoleServices() { return Registered(g_console, g_defaultConsole); }
void SetDeviceServices(DeviceServices* services) { g_devices.store(services, std::memory_order_release); }
DeviceServices& GetDeviceServices() { return Registered(g_devices, g_defaultDevices); }

// ---------------------------------------------------------------------------------------------
// Views.

void UpdateViewsForEntry(ImageDocument* document, TreeFolder* folder, TreeEntry* entry, int added) {
  // The service is looked up on each call and not cached, so a newly registered one takes effect
  // with the next call.
  GetViewServices().UpdateViewsForEntry(document, folder, entry, added);
}
void SuspendBothViews() { GetViewServices().SuspendBothViews(); }
void RedrawBothViews() { GetViewServices().RedrawBothViews(); }
void DetachClipboardItem(TreeEntry* entry, TreeFolder* folder, int index) {
  GetViewServices().DetachClipboardItem(entry, folder, index);
}
void RenumberClipboardItems() { GetViewServices().RenumberClipboardItems(); }
void ShowFolderInMainList(TreeFolder* folder) { GetViewServices().ShowFolderInMainList(folder); }
void UpdateListItemDate(ImageDocument* document, TreeFolder* folder, TreeEntry* entry) {
  GetViewServices().UpdateListItemDate(document, folder, entry);
}
void UpdateTitle() { GetViewServices().UpdateTitle(); }
ViewPane GetFocusedPane() { return GetViewServices().GetFocusedPane(); }
void StopPlayback() { GetViewServices().StopPlayback(); }
std::vector<int> CollectSelectedItems(ViewPane pane) { return GetViewServices().CollectSelectedItems(pane); }
void RemoveEntriesFromList(ViewPane pane, TreeFolder* folder) { GetViewServices().RemoveEntriesFromList(pane, folder); }
void RebuildSubfolders(TreeFolder* folder) { GetViewServices().RebuildSubfolders(folder); }
void ShowRootFolder() { GetViewServices().ShowRootFolder(); }
void SelectFolder(TreeFolder* folder, std::u16string_view text) { GetViewServices().SelectFolder(folder, text); }
void UpdateTrackPauseColumn(DiscLayout* layout) { GetViewServices().UpdateTrackPauseColumn(layout); }
void RemoveRecentFile(std::u16string_view path) { GetViewServices().RemoveRecentFile(path); }
void RefreshLanguageTexts() { GetViewServices().RefreshLanguageTexts(); }

// ---------------------------------------------------------------------------------------------
// Operations.

void AddProgressMessage(std::u16string_view line) { GetOperationServices().AddProgressMessage(line); }
int ChooseImageSession(ImageDocument* document, int loadTree) {
  return GetOperationServices().ChooseImageSession(document, loadTree);
}
int ChoosePartition(ImageDocument* document, const uint8_t* sector0) {
  return GetOperationServices().ChoosePartition(document, sector0);
}
int ChooseWimImage(ImageDocument* document, int imageCount) {
  return GetOperationServices().ChooseWimImage(document, imageCount);
}
ImageDocument* OpenImageFile(std::u16string_view path, int openFlags) {
  return GetOperationServices().OpenImageFile(path, openFlags);
}
int QueryArchivePassword(ImageDocument* document, void* request) {
  return GetOperationServices().QueryArchivePassword(document, request);
}
void ConfirmNameChange(std::u16string_view oldName, std::u16string_view newName, int isFolder) {
  GetOperationServices().ConfirmNameChange(oldName, newName, isFolder);
}
int RefreshImageLayout(ImageDocument* document) { return GetOperationServices().RefreshImageLayout(document); }

// ---------------------------------------------------------------------------------------------
// Console.

namespace {

// Formats into a stack buffer first and formats again on the heap only when the text is too long.
// The ok flag tells a formatting failure from a text that is simply empty.
std::string FormatV(const char* format, va_list args, bool* ok) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the first pass gets a copy and args stays valid for
  // the second.
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  *ok = n >= 0;
  if (n < 0) return {};
  // The count leaves out the terminator: 511 characters fit the 512-byte buffer, 512 need the
  // second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // One extra byte for the terminator that vsnprintf writes; the resize below removes it again.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

// The lock guards all the other fields, which are read and changed only while it is held.
struct ConsoleProgressState {
  std::mutex lock;
  uint64_t total = 0;
  uint64_t done = 0;
  // The percentage last shown; -1 equals no real percentage, so the next one is printed whatever
  // it is.
  int lastPercent = -1;
  std::chrono::steady_clock::time_point lastTick{};
  // False until the first dot, which is therefore printed without waiting a second.
  bool ticked = false;
};
ConsoleProgressState g_consoleProgress;
// Whether the last text written left its line unfinished (a progress line, or a message
// without its line end), so the run's end can close it before the shell prompt follows.
std::atomic<bool> g_consoleLineOpen{false};

// This can run with the progress lock held, so a service's Write and CheckFrontEnd must not call
// back into functions that take that lock: std::mutex is not recursive.
void WriteConsole(std::string_view utf8) {
  ConsoleServices& console = GetConsoleServices();
  console.Write(utf8);
  // Only the last byte decides: text ending in "\r\n" closes the line, "42%" leaves it open. Empty
  // text changes nothing on screen, so the flag stays as it was.
  if (!utf8.empty()) g_consoleLineOpen.store(utf8.back() != '\n');
  console.CheckFrontEnd();
}

// Prints the percentage when it changed; the caller holds the state's lock.
void PrintPercentLocked(uint64_t done, uint64_t total) {
  // Without a total there is nothing to measure against, and the division below would be by zero.
  if (total == 0) return;
  // 128 bits, so that done * 100 cannot overflow.
  unsigned __int128 wide = static_cast<unsigned __int128>(done) * 100 / total;
  // A count beyond the total stays at 100: 150 of 100 would otherwise show 150%.
  uint64_t percent = wide > 100 ? 100 : static_cast<uint64_t>(wide);
  // Many small steps give one output: with a total of 1000, counts 10 to 19 all come to 1%, and
  // only the first of them is written.
  if (static_cast<int>(percent) == g_consoleProgress.lastPercent) return;
  g_consoleProgress.lastPercent = static_cast<int>(percent);
  char text[32];
  // Six backspaces match the six characters of the number field, so 42 is written as "   42%"
  // exactly over the previous value. ConsoleProgressHeader and ConsoleProgressEnd must keep the
  // same width.
  int n = std::snprintf(text, sizeof text, "\b\b\b\b\b\b%5d%%", static_cast<int>(percent));
  WriteConsole(std::string_view(text, static_cast<size_t>(n)));
}

}  // namespace

// Returns 0 once the text is written, or -1 when formatting fails, in which case nothing is
// written.
int ConsolePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = false;
  std::string text = FormatV(format, args, &ok);
  va_end(args);
  if (!ok) return -1;
  WriteConsole(text);
  return 0;
}

int ConsolePrintString(std::u16string_view text) {
  WriteConsole(platform::Utf16ToUtf8(text));
  return 0;
}

int ConsolePrintString(std::string_view utf8) {
  WriteConsole(utf8);
  return 0;
}

// Holding the lock keeps a progress update from landing between the line break and the text.
void ConsolePrintLine(std::u16string_view line) {
  std::lock_guard guard(g_consoleProgress.lock);
  if (g_consoleLineOpen.load()) WriteConsole("\r\n");
  WriteConsole(platform::Utf16ToUtf8(line) + "\r\n");
  // The percentage shown is now on an earlier line, so the next update must print even if its
  // number is unchanged.
  g_consoleProgress.lastPercent = -1;
}

bool ConsoleReadLine(std::u16string* line) {
  std::string raw;
  // When no line can be read, the caller's string is left as it was.
  if (!GetConsoleServices().ReadLine(&raw)) return false;
  // The answer ended the line (a terminal echoes its line end): what follows starts a new one.
  g_consoleLineOpen.store(false);
  *line = platform::Utf8ToUtf16(raw);
  return true;
}

void ConsoleTick() {
  // The front end is checked on every call, including those that come too soon for a dot.
  GetConsoleServices().CheckFrontEnd();
  auto now = std::chrono::steady_clock::now();
  std::lock_guard guard(g_consoleProgress.lock);
  // At most one dot a second: calls at 0, 0.4 and 1.1 seconds print dots at 0 and 1.1. The steady
  // clock keeps this right when the system time is changed.
  if (g_consoleProgress.ticked && now - g_consoleProgress.lastTick < std::chrono::seconds(1)) return;
  g_consoleProgress.ticked = true;
  g_consoleProgress.lastTick = now;
  WriteConsole(".");
}

void ConsoleProgressHeader(std::u16string_view text) {
  std::lock_guard guard(g_consoleProgress.lock);
  WriteConsole(platform::Utf16ToUtf8(text));
  WriteConsole(" ...     0%");
  // The header has already shown 0%, so a first update that is still at 0 prints nothing.
  g_consoleProgress.lastPercent = 0;
}

void ConsoleProgressBegin(std::u16string_view text, uint64_t total) {
  // Must come before the lock is taken here, because ConsoleProgressHeader takes the same
  // non-recursive lock itself.
  ConsoleProgressHeader(text);
  std::lock_guard guard(g_consoleProgress.lock);
  g_consoleProgress.total = total;
  g_consoleProgress.done = 0;
}

// Adds a step to the running count: with a total of 1000 and 300 done, adding 50 prints 35%.
void ConsoleProgressAdd(uint64_t bytes) {
  std::lock_guard guard(g_consoleProgress.lock);
  g_consoleProgress.done += bytes;
  PrintPercentLocked(g_consoleProgress.done, g_consoleProgress.total);
  // WriteConsole is not reached when the percentage is unchanged, so the check is made here as
  // well.
  GetConsoleServices().CheckFrontEnd();
}

// Takes an absolute count in place of a step, so the percentage can also go down.
void ConsoleProgressSet(uint64_t done) {
  std::lock_guard guard(g_consoleProgress.lock);
  g_consoleProgress.done = done;
  PrintPercentLocked(g_consoleProgress.done, g_consoleProgress.total);
  GetConsoleServices().CheckFrontEnd();
}

// Works from the caller's own numbers and leaves the stored total and count alone, but shares the
// last percentage shown with the other progress functions.
void ConsolePrintPercent(uint64_t done, uint64_t total) {
  std::lock_guard guard(g_consoleProgress.lock);
  PrintPercentLocked(done, total);
}

void ConsoleEndLine() {
  if (g_consoleLineOpen.load()) WriteConsole("\r\n");
}

namespace {

// Stays set after the input has ended until ForgetConsoleInputEnded clears it.
std::atomic<bool> g_consoleInputEnded{false};

bool IsOneOf(std::u16string_view answer, std::u16string_view a, std::u16string_view b) {
  return answer == a || answer == b;
}

// The answer without the blanks around it, in ASCII lower case.
std::u16string NormalisedAnswer(std::u16string_view line) {
  while (!line.empty() && (line.front() == u' ' || line.front() == u'\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == u' ' || line.back() == u'\t')) line.remove_suffix(1);
  std::u16string text(line);
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// The answer a question gets when nobody can answer it any more.
int AnswerAtEndOfInput(int allowed) {
  // The order prefers the answer that agrees to least: a yes/no question gets no, and OK is given
  // only when neither cancel nor no is allowed.
  for (int bit : {CONSOLE_ANSWER_CANCEL, CONSOLE_ANSWER_NO, CONSOLE_ANSWER_OK, CONSOLE_ANSWER_YES}) {
    if (allowed & bit) return bit;
  }
  return CONSOLE_ANSWER_CANCEL;
}

}  // namespace

// Repeats the question until an allowed answer is typed and returns its single bit. At least one
// answer bit must be set in allowed, since otherwise nothing typed is accepted and only the end of
// input ends the loop.
int ConsoleAsk(std::u16string_view text, int allowed) {
  struct Choice {
    int bit;
    const char* label;
  };
  // The order here is the order in the prompt: yes, no and cancel together give "(y/n/Cancel): ".
  static constexpr Choice kChoices[] = {
      {CONSOLE_ANSWER_YES, "y"},
      {CONSOLE_ANSWER_NO, "n"},
      {CONSOLE_ANSWER_OK, "Ok"},
      {CONSOLE_ANSWER_CANCEL, "Cancel"},
  };
  std::string choices;
  for (const Choice& choice : kChoices) {
    if (!(allowed & choice.bit)) continue;
    if (!choices.empty()) choices += '/';
    choices += choice.label;
  }
  // A question starts on a line of its own (after progress dots, for one).
  ConsoleEndLine();
  for (;;) {
    ConsolePrintString(text);
    ConsolePrintf("(%s): ", choices.c_str());
    std::u16string line;
    if (!ConsoleReadLine(&line)) {
      // With no more input, asking again would loop forever, so the end is recorded for
      // ConsoleInputEnded and a fallback answer is returned.
      NoteConsoleInputEnded();
      // Nobody typed a line end, so the prompt's line is closed here.
      ConsolePrintf("\r\n");
      return AnswerAtEndOfInput(allowed);
    }
    const std::u16string answer = NormalisedAnswer(line);
    // Each answer counts only if its bit is allowed: " YES " is normalised to "yes" and accepted
    // for a yes/no question, but makes an OK/Cancel question appear again.
    if ((allowed & CONSOLE_ANSWER_YES) && IsOneOf(answer, u"yes", u"y")) return CONSOLE_ANSWER_YES;
    if ((allowed & CONSOLE_ANSWER_NO) && IsOneOf(answer, u"no", u"n")) return CONSOLE_ANSWER_NO;
    if ((allowed & CONSOLE_ANSWER_OK) && IsOneOf(answer, u"ok", u"o")) return CONSOLE_ANSWER_OK;
    if ((allowed & CONSOLE_ANSWER_CANCEL) && IsOneOf(answer, u"cancel", u"c")) return CONSOLE_ANSWER_CANCEL;
  }
}

bool ConsoleInputEnded() { return g_consoleInputEnded.load(); }
void NoteConsoleInputEnded() { g_consoleInputEnded.store(true); }
void ForgetConsoleInputEnded() { g_consoleInputEnded.store(false); }

namespace {
std::mutex g_questionStopLock;
std::u16string g_questionStop;
}  // namespace

// Only the latest text is kept; an earlier one not yet taken is replaced.
void NoteConsoleQuestionStop(std::u16string text) {
  std::lock_guard guard(g_questionStopLock);
  g_questionStop = std::move(text);
}

std::u16string TakeConsoleQuestionStop() {
  std::lock_guard guard(g_questionStopLock);
  // Reading and emptying happen under one lock, so a text is handed out once; a further call gets
  // an empty string until another is noted.
  return std::exchange(g_questionStop, {});
}

// Shows 100% whatever the count had reached. It writes no line end, so the line stays open until
// ConsoleEndLine or ConsolePrintLine closes it.
void ConsoleProgressEnd() {
  std::lock_guard guard(g_consoleProgress.lock);
  WriteConsole("\b\b\b\b\b\b  100%");
  g_consoleProgress.lastPercent = 100;
}

// ---------------------------------------------------------------------------------------------
// Devices.

void ReportBurnMessageText(int kind, std::u16string_view text) { GetDeviceServices().ReportBurnMessageText(kind, text); }

void ReportBurnMessage(int kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = false;
  std::string text = FormatV(format, args, &ok);
  va_end(args);
  // The formatted bytes are taken as UTF-8, so string arguments must be in that encoding. A
  // message that fails to format is not reported.
  if (ok) ReportBurnMessageText(kind, platform::Utf8ToUtf16(text));
}

int ReadDiscSectors(ImageDocument* document, DiscLayout* layout, int track, platform::FileHandle drive,
                    uint8_t* buffer, uint32_t lba, uint32_t count, int raw, int64_t position,
                    std::u16string_view path) {
  return GetDeviceServices().ReadDiscSectors(document, layout, track, drive, buffer, lba, count, raw, position,
                                             path);
}
int ReadWmaTrackData(DiscLayout* layout, int track, uint8_t* buffer, uint32_t lba, uint32_t count) {
  return GetDeviceServices().ReadWmaTrackData(layout, track, buffer, lba, count);
}
int64_t OpenMusicFile(platform::FileHandle file, std::u16string_view path, int* decoder, uint64_t* dataStart,
                      uint64_t* dataSize) {
  return GetDeviceServices().OpenMusicFile(file, path, decoder, dataStart, dataSize);
}
void RemoveAudioCdTrack(ImageDocument* document, int track) { GetDeviceServices().RemoveAudioCdTrack(document, track); }
int AddMusicFilesToCd(ImageDocument* document, std::u16string_view path, int position) {
  return GetDeviceServices().AddMusicFilesToCd(document, path, position);
}
std::u16string GetVirtualDriveInstallDir() { return GetDeviceServices().GetVirtualDriveInstallDir(); }
void SetVirtualDriveSettingDword(std::u16string_view name, uint32_t value) {
  GetDeviceServices().SetVirtualDriveSettingDword(name, value);
}
