#include "core/formatting.h"
#include "core/prompts.h"

#include <atomic>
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

bool CallOnUiThreadAndWait(const std::function<void()>& call) {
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
  // Shared with the queued call, which sets it once `call` has run.
  auto done = std::make_shared<platform::Event>(platform::Event::ResetMode::kManual, false);
  if (!poster([&call, done] {
        call();
        done->Set();
      })) {
    return false;
  }
  done->Wait();
  return true;
}

bool RunOffUiThread(std::function<void()> work, std::function<void()> then) {
  try {
    std::thread([work = std::move(work), then = std::move(then)]() mutable {
      work();
      if (then) (void)PostUiCall(std::move(then));
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

int RequestUserPrompt(int kind, const PromptArgs& args, int* result, std::u16string* resultText) {
  auto request = std::make_shared<UserPromptRequest>();
  request->kind = kind;
  request->args = args;
  // A prompt that never runs its dialog leaves the kind's "cancel", never a "yes".
  request->result = CancelAnswerForPrompt(kind);

  UiCallPoster poster;
  bool onUiThread = false;
  {
    std::lock_guard guard(g_dispatcherLock);
    poster = g_uiPoster;
    onUiThread = std::this_thread::get_id() == g_uiThread;
  }
  // The UI thread never waits for itself: it asks directly, as do console mode and code that
  // runs with no operation window.
  bool direct = g_consoleMode.load() || g_progressWindow.load() == nullptr || !poster || onUiThread;
  if (direct) {
    DispatchUserPrompt(request.get());
  } else {
    // The queued call shares the request, so a call that runs late finds it still alive.
    if (!poster([request] { DispatchUserPrompt(request.get()); })) {
      if (result) *result = CancelAnswerForPrompt(kind);
      return -1;
    }
    request->doneEvent->Wait();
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
