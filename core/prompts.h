// Questions from worker threads and the cancel test of running jobs. A worker's question is a
// request handed to the UI thread (through the dispatcher the UI registers) plus a wait for its
// answer; with no operation window, no dispatcher, in console mode, or on the UI thread itself,
// the question is asked at once on the calling thread, on the console where it has a console
// form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/progress.h"

namespace platform {
class Event;
}
struct TreeEntry;

enum PromptKind : int {
  PROMPT_FILE_EXISTS = 1,
  PROMPT_NEXT_VOLUME_SIZE = 2,
  PROMPT_VOLUME_REQUIRED = 3,
  PROMPT_VOLUME_PATH = 4,
  PROMPT_MISSING_VOLUMES = 5,
  PROMPT_PASSWORD = 6,
  PROMPT_WRONG_PASSWORD = 7,
  PROMPT_NAME_CHANGE = 8,
  PROMPT_CHOOSE_PARTITION = 9,
  PROMPT_ADD_FILES = 10,
  PROMPT_UPGRADE = 11,
};

enum PromptAnswer : int {
  ANSWER_YES = 0,
  ANSWER_NO = 1,
  ANSWER_YES_ALL = 2,
  ANSWER_NO_ALL = 3,
  ANSWER_CANCEL = 4,
};

// The data of a question. What each field means depends on the kind:
//   FILE_EXISTS      context = mode, text = question, valueText = item name, entry
//   NEXT_VOLUME_SIZE context (NextVolumeQuestion, core/volume_prompts.h), text = volume name,
//                    value = volume number
//   VOLUME_REQUIRED  context (volume context), text
//   VOLUME_PATH      context (volume context), text, value = container kind 2 DAA, 7 KVF, 8 XDI
//   MISSING_VOLUMES  context, text, value = container kind
//   PASSWORD         contextText = file name, text = optional second line
//   WRONG_PASSWORD   (none)
//   NAME_CHANGE      contextText = old name, text = new name, value = is-folder flag
//   CHOOSE_PARTITION context, text
//   ADD_FILES        context, text
//   UPGRADE          contextText = message; context 1 = the upgrade dialog, else a message box
//                    with the error icon when value is nonzero, else the information icon
struct PromptArgs {
  intptr_t context = 0;
  std::u16string contextText;
  std::u16string text;
  intptr_t value = 0;
  std::u16string valueText;
  TreeEntry* entry = nullptr;
};

struct UserPromptRequest {
  int kind = 0;
  PromptArgs args;
  int result = 0;
  std::u16string resultText;  // a text the prompt returns; the requester takes it
  std::unique_ptr<platform::Event> doneEvent;  // auto reset, set when the prompt is done

  UserPromptRequest();
  ~UserPromptRequest();
};

// The answer a question has when it could not be asked: "cancel" in the kind's own terms.
int CancelAnswerForPrompt(int kind);

// Asks the question and waits for the answer, which goes to `result` and `resultText` when
// given. 0; -1 when the question could not be handed to the UI thread, and then the answer is
// CancelAnswerForPrompt(kind) and resultText stays untouched.
int RequestUserPrompt(int kind, const PromptArgs& args, int* result, std::u16string* resultText);
// Runs the prompt of the request's kind (unknown kinds do nothing), then sets its event.
void DispatchUserPrompt(UserPromptRequest* request);

// The UI registers how to queue a call on its thread; the function returns false when the call
// could not be queued. Registering records the calling thread as the UI thread. An empty
// function unregisters.
using UiCallPoster = std::function<bool(std::function<void()> call)>;
void SetUiDispatcher(UiCallPoster poster);
// Queues `call` on the UI thread through the registered dispatcher; false (nothing queued) when
// none is registered or the call could not be queued.
bool PostUiCall(std::function<void()> call);
// Runs `call` on the UI thread and waits until it has run: a worker's step that needs the user
// (a dialog, or work that asks questions). At once on the calling thread when that is the UI
// thread, in console mode or with no dispatcher registered. False (and `call` did not run) when
// it could not be queued, or when StopOffUiThreads ended the wait before the call ran. The UI
// thread never waits on a worker but in StopOffUiThreads, which ends the wait, so this cannot
// deadlock.
bool CallOnUiThreadAndWait(const std::function<void()>& call);
// Work on the calling thread that nobody may be asked about while it runs (a drag's files written
// while the window system's drag loop runs, where no dialog may run a loop of its own): while the
// scope lives, CallOnUiThreadAndWait on this thread runs nothing and answers false at once, as
// with no UI to ask (a question gets its "cancel", a message box is not shown), and the scope
// notes that the work wanted the user, so that its caller can do the work again where the user
// can be asked.
class NoUserOnThisThread {
 public:
  NoUserOnThisThread();
  ~NoUserOnThisThread();
  NoUserOnThisThread(const NoUserOnThisThread&) = delete;
  NoUserOnThisThread& operator=(const NoUserOnThisThread&) = delete;
  [[nodiscard]] bool UserWanted() const;

 private:
  bool previous_;
};
// Runs `work` on a thread of its own, so that the UI thread does not wait for it, then queues
// `then` on the UI thread (when given and a dispatcher is registered). False, and nothing ran,
// when no thread could be started. The thread is joined by StopOffUiThreads, at the latest at
// exit.
bool RunOffUiThread(std::function<void()> work, std::function<void()> then);
// Waits until every thread RunOffUiThread started has ended, before what they use goes (the
// window closes): meanwhile their waits in CallOnUiThreadAndWait end at once, false, and a
// call of theirs that runs later does nothing. What else they wait for, the caller ends first.
// Called on the UI thread; threads started afterwards run as before.
void StopOffUiThreads();

// 1 go on, 0 cancelled (then g_lastErrorCode is 1). Waits while the job is paused; null
// callbacks answer 1 at once.
int CheckJobCancelled(ProgressCallbacks* callbacks);
// How many times a running job has taken the user's Cancel so far: tells a caller whether work
// it started stopped because the user cancelled it (an open that had to unpack, say), even where
// the work itself goes on without the part that was cancelled.
[[nodiscard]] uint64_t JobCancelsSoFar();
// Counts a Cancel the user gave to a question the running work asked (a password, the next
// volume) as one of JobCancelsSoFar.
void NoteUserCancelled();
