#include "core/formatting.h"
#include "core/prompts.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/services.h"
#include "platform/event.h"
#include "platform/utf.h"

UserPromptRequest::UserPromptRequest()
    : doneEvent(std::make_unique<platform::Event>(platform::Event::ResetMode::kAuto, false)) {}
UserPromptRequest::~UserPromptRequest() = default;

namespace {

std::mutex g_dispatcherLock;
UiCallPoster g_uiPoster;
std::thread::id g_uiThread;
std::atomic<uint64_t> g_jobCancels{0};
// Set on a thread inside a NoUserOnThisThread scope; the second notes a call refused there.
thread_local bool t_noUser = false;
thread_local bool t_userWanted = false;

// The threads RunOffUiThread started, each with the flag it sets when its work is done. The
// UI's waits on them (StopOffUiThreads), and theirs on the UI thread, meet at `changed`.
struct OffUiThreads {
  struct Started {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::list<Started> threads;
  bool stopping = false;

  void Stop() {
    std::list<Started> ending;
    {
      std::lock_guard guard(lock);
      stopping = true;
      ending.swap(threads);
    }
    changed.notify_all();
    for (Started& started : ending) started.thread.join();
    std::lock_guard guard(lock);
    stopping = false;
  }
  // Joined at the latest at exit: a std::thread still joinable when destroyed ends the process.
  ~OffUiThreads() { Stop(); }
};

OffUiThreads& OffUiThreadList() {
  static OffUiThreads threads;
  return threads;
}

// A call handed to the UI thread by a thread that waits for it; the waiter may stop waiting
// (abandoned) only while the call does not run, and a call that finds itself abandoned does
// nothing.
struct UiCallState {
  bool running = false;
  bool done = false;
  bool abandoned = false;
};

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

int ParseOverwriteAnswer(std::u16string_view line) {
  struct Word {
    std::u16string_view text;
    int answer;
  };
  static constexpr Word kWords[] = {
      {u"Yes", ANSWER_YES},         {u"y", ANSWER_YES},          {u"No", ANSWER_NO},
      {u"n", ANSWER_NO},            {u"YesAll", ANSWER_YES_ALL}, {u"NoAll", ANSWER_NO_ALL},
      {u"Cancel", ANSWER_CANCEL},   {u"c", ANSWER_CANCEL},
  };
  for (const Word& word : kWords) {
    if (EqualsIgnoringAsciiCase(line, word.text)) return word.answer;
  }
  return -1;
}

// The question on the console; any other line asks again. At the end of the input nobody can
// answer any more, which counts as "cancel".
int AskFileExistsOnConsole(const PromptArgs& args) {
  int answer = ANSWER_CANCEL;
  for (;;) {
    ConsolePrintf("%s: %s", platform::Utf16ToUtf8(EscapeControlCharacters(args.valueText)).c_str(),
                  platform::Utf16ToUtf8(args.text).c_str());
    ConsolePrintf("(Yes/No/YesAll/NoAll/Cancel):");
    std::u16string line;
    if (!ConsoleReadLine(&line)) break;
    int parsed = ParseOverwriteAnswer(line);
    if (parsed >= 0) {
      answer = parsed;
      break;
    }
  }
  ConsolePrintf("\r\n");
  if (answer == ANSWER_CANCEL) {
    NoteConsoleQuestionStop(GetLangString(0, u"Cancelled at ") + EscapeControlCharacters(args.valueText) +
                            GetLangString(0, u": it and what was still to come are not written."));
  }
  return answer;
}

void RunPrompt(UserPromptRequest* request) {
  const PromptArgs& a = request->args;
  OperationServices& ops = GetOperationServices();
  switch (request->kind) {
    case PROMPT_FILE_EXISTS:
      if (g_consoleMode.load()) {
        request->result = AskFileExistsOnConsole(a);
      } else {
        request->result = ops.ShowFileExistsDialog(a.context, a.context == 2 ? a.entry : nullptr, a.text,
                                                   a.valueText, a.entry);
      }
      break;
    case PROMPT_NEXT_VOLUME_SIZE:
      request->result = ops.ShowVolumeSizeDialog(a.text, a.context, a.value, &request->resultText);
      break;
    case PROMPT_VOLUME_REQUIRED:
      request->result = ops.ShowVolumeRequiredDialog(VolumeDialogMode::kRequired, a.context, 0, a.text,
                                                     &request->resultText);
      break;
    case PROMPT_VOLUME_PATH:
      request->result = ops.ShowVolumeRequiredDialog(VolumeDialogMode::kPath, a.context, static_cast<int>(a.value),
                                                     a.text, &request->resultText);
      break;
    case PROMPT_MISSING_VOLUMES:
      request->result =
          ops.ShowMissingVolumesDialog(a.context, static_cast<int>(a.value), a.text, &request->resultText);
      break;
    case PROMPT_PASSWORD: {
      std::u16string password;
      request->result = ops.ShowPasswordDialog(a.contextText, a.text, &password);
      if (request->result != IDCANCEL) request->resultText = std::move(password);
      break;
    }
    case PROMPT_WRONG_PASSWORD:
      request->result = AppMessageBox(GetLangString(30620, u"The password is wrong. "), MB_OKCANCEL | MB_ICONQUESTION);
      break;
    case PROMPT_NAME_CHANGE:
      if (!g_consoleMode.load()) ops.ShowFolderNameChangeDialog(a.contextText, a.text, a.value);
      break;
    case PROMPT_CHOOSE_PARTITION:
      g_selectedSession = -1;
      ops.ShowImportSessionDialog(a.context, a.text);
      break;
    case PROMPT_ADD_FILES:
      ops.ShowAddFilesProgressDialog(a.context, a.text);
      break;
    case PROMPT_UPGRADE:
      if (a.context == 1) {
        request->result = ops.ShowUpgradeDialog(a.contextText);
      } else {
        AppMessageBox(a.contextText, a.value != 0 ? MB_ICONERROR : MB_ICONINFORMATION);
        request->result = 1;
      }
      break;
    default:
      break;
  }
}

}  // namespace

int CancelAnswerForPrompt(int kind) {
  switch (kind) {
    case PROMPT_FILE_EXISTS: return ANSWER_CANCEL;
    case PROMPT_NAME_CHANGE:
    case PROMPT_CHOOSE_PARTITION:
    case PROMPT_ADD_FILES: return 0;
    default: return IDCANCEL;
  }
}

void DispatchUserPrompt(UserPromptRequest* request) {
  if (request == nullptr) return;
  RunPrompt(request);
  request->doneEvent->Set();
}

void SetUiDispatcher(UiCallPoster poster) {
  std::lock_guard guard(g_dispatcherLock);
  g_uiPoster = std::move(poster);
  g_uiThread = g_uiPoster ? std::this_thread::get_id() : std::thread::id();
}

bool PostUiCall(std::function<void()> call) {
  UiCallPoster poster;
  {
    std::lock_guard guard(g_dispatcherLock);
    poster = g_uiPoster;
  }
  return poster && poster(std::move(call));
}

NoUserOnThisThread::NoUserOnThisThread() : previous_(t_noUser) {
  t_noUser = true;
  t_userWanted = false;
}

NoUserOnThisThread::~NoUserOnThisThread() { t_noUser = previous_; }

bool NoUserOnThisThread::UserWanted() const { return t_userWanted; }

bool CallOnUiThreadAndWait(const std::function<void()>& call) {
  if (t_noUser) {
    t_userWanted = true;
    return false;
  }
  UiCallPoster poster;
  bool onUiThread = false;
  {
    std::lock_guard guard(g_dispatcherLock);
    poster = g_uiPoster;
    onUiThread = std::this_thread::get_id() == g_uiThread;
  }
  if (g_consoleMode.load() || !poster || onUiThread) {
    call();
    return true;
  }
  OffUiThreads& threads = OffUiThreadList();
  // Shared with the queued call, which may run after this wait gave up.
  auto state = std::make_shared<UiCallState>();
  if (!poster([&call, state] {
        OffUiThreads& list = OffUiThreadList();
        {
          std::lock_guard guard(list.lock);
          if (state->abandoned) return;
          state->running = true;
        }
        call();
        {
          std::lock_guard guard(list.lock);
          state->done = true;
        }
        list.changed.notify_all();
      })) {
    return false;
  }
  std::unique_lock guard(threads.lock);
  // The UI thread stopping the threads waits on them; it never runs the call meanwhile.
  threads.changed.wait(guard, [&] { return state->done || (threads.stopping && !state->running); });
  if (state->done) return true;
  state->abandoned = true;
  return false;
}

bool RunOffUiThread(std::function<void()> work, std::function<void()> then) {
  OffUiThreads& threads = OffUiThreadList();
  std::lock_guard guard(threads.lock);
  // Those done are joined here, so that the list holds only threads that may still run.
  for (auto it = threads.threads.begin(); it != threads.threads.end();) {
    if (!it->finished->load()) {
      ++it;
      continue;
    }
    it->thread.join();
    it = threads.threads.erase(it);
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([work = std::move(work), then = std::move(then), finished]() mutable {
      work();
      if (then) (void)PostUiCall(std::move(then));
      *finished = true;
    });
    threads.threads.push_back({std::move(thread), std::move(finished)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void StopOffUiThreads() { OffUiThreadList().Stop(); }

int RequestUserPrompt(int kind, const PromptArgs& args, int* result, std::u16string* resultText) {
  auto request = std::make_shared<UserPromptRequest>();
  request->kind = kind;
  request->args = args;
  // A prompt that never runs its dialog leaves the kind's "cancel", never a "yes".
  request->result = CancelAnswerForPrompt(kind);

  // Asked at once on the UI thread, in console mode and with no UI; from any other thread (a
  // job's, a search's, a drag's), with or without an operation window, the UI thread asks it.
  if (!CallOnUiThreadAndWait([&request] { DispatchUserPrompt(request.get()); })) {
    if (result) *result = CancelAnswerForPrompt(kind);
    return -1;
  }
  if (result) *result = request->result;
  if (resultText) *resultText = std::move(request->resultText);
  return 0;
}

int CheckJobCancelled(ProgressCallbacks* callbacks) {
  if (callbacks == nullptr || callbacks->cancelEvent == nullptr) return 1;
  for (;;) {
    // The auto-reset event clears itself here; g_lastErrorCode keeps the job stopping.
    if (callbacks->cancelEvent->TryWait()) {
      g_lastErrorCode = ERR_CANCELLED;
      ++g_jobCancels;
      return 0;
    }
    if (callbacks->paused.load() == 0) return 1;
    // Wake at once on a cancel; otherwise look at the paused flag again after 100 ms.
    if (callbacks->cancelEvent->WaitFor(100)) {
      g_lastErrorCode = ERR_CANCELLED;
      ++g_jobCancels;
      return 0;
    }
  }
}

uint64_t JobCancelsSoFar() { return g_jobCancels.load(); }

void NoteUserCancelled() { ++g_jobCancels; }
