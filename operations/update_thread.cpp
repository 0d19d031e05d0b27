#include "operations/update_thread.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/language.h"
#include "core/messages.h"
#include "core/processes.h"
#include "core/prompts.h"
#include "core/settings.h"
#include "operations/update_check.h"
#include "platform/utf.h"

namespace {

// One run of the thread: told to stop by the window, woken early when the user asks.
class UpdateRun {
 public:
  // Waits `wanted`; false when the run is to stop.
  bool Wait(std::chrono::milliseconds wanted);
  void Stop();
  void Nudge();
  [[nodiscard]] bool Stopping();

  // Queues `call` on the UI thread and waits until it ran; false when it could not be queued or
  // the run stops first. A call that runs after the run stopped does nothing.
  bool CallOnUiThread(std::function<void()> call, const std::shared_ptr<UpdateRun>& self);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool nudged_ = false;
};

std::mutex g_hooksLock;
PromptOwnerProbe g_ownerProbe;
UpdateWaitFunction g_waitFunction;

std::atomic<bool> g_askedByUser{false};
// The dialog from which the user asked (the options sheet); it does not make the user busy.
std::atomic<uintptr_t> g_askedFrom{0};

// The thread and its run; owned by the UI thread's calls, joined at the latest at exit.
struct UpdateThreadSlot {
  std::mutex lock;
  std::thread thread;
  std::shared_ptr<UpdateRun> run;
  std::atomic<bool> running{false};
  ~UpdateThreadSlot() { StopUpdateThread(); }
};
UpdateThreadSlot g_slot;

bool UpdateRun::Wait(std::chrono::milliseconds wanted) {
  UpdateWaitFunction hook;
  {
    std::lock_guard guard(g_hooksLock);
    hook = g_waitFunction;
  }
  std::unique_lock guard(lock_);
  if (hook) {
    guard.unlock();
    hook(wanted);
    guard.lock();
  } else {
    changed_.wait_for(guard, wanted, [this] { return stop_ || nudged_; });
  }
  nudged_ = false;
  return !stop_;
}

void UpdateRun::Stop() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  changed_.notify_all();
}

void UpdateRun::Nudge() {
  {
    std::lock_guard guard(lock_);
    nudged_ = true;
  }
  changed_.notify_all();
}

bool UpdateRun::Stopping() {
  std::lock_guard guard(lock_);
  return stop_;
}

bool UpdateRun::CallOnUiThread(std::function<void()> call, const std::shared_ptr<UpdateRun>& self) {
  auto done = std::make_shared<bool>(false);
  const bool queued = PostUiCall([self, done, call = std::move(call)] {
    if (!self->Stopping()) call();
    {
      std::lock_guard guard(self->lock_);
      *done = true;
    }
    self->changed_.notify_all();
  });
  if (!queued) return false;
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return *done || stop_; });
  return *done && !stop_;
}

// Asks the UI thread who would own a message box. No probe: no window to wait for.
PromptOwner CurrentPromptOwner(const std::shared_ptr<UpdateRun>& run) {
  {
    std::lock_guard guard(g_hooksLock);
    if (!g_ownerProbe) return PromptOwner{true, 0};
  }
  PromptOwner owner;
  // The probe is fetched when the call runs, so a window gone meanwhile is never asked.
  const bool asked = run->CallOnUiThread(
      [&owner] {
        PromptOwnerProbe probe;
        {
          std::lock_guard guard(g_hooksLock);
          probe = g_ownerProbe;
        }
        if (probe) owner = probe();
      },
      run);
  return asked ? owner : PromptOwner{};
}

bool UserIsIdle(const PromptOwner& owner) {
  return owner.mainWindowExists && (owner.dialog == 0 || owner.dialog == g_askedFrom.load());
}

// Waits until no dialog keeps the user busy: at once when none is open; else every few seconds
// until the main window owns again, which it must then stay for a row of short checks. False
// when the run stops or the main window is gone.
bool WaitUntilUserIsIdle(const std::shared_ptr<UpdateRun>& run) {
  PromptOwner owner = CurrentPromptOwner(run);
  if (UserIsIdle(owner)) return true;
  while (owner.mainWindowExists && run->Wait(kUpdateBusyDelay)) {
    owner = CurrentPromptOwner(run);
    if (!UserIsIdle(owner)) continue;
    int steady = 0;
    while (steady < kUpdateIdleChecks && run->Wait(kUpdateIdleDelay)) {
      owner = CurrentPromptOwner(run);
      if (!UserIsIdle(owner)) break;
      ++steady;
    }
    if (steady == kUpdateIdleChecks) return true;
  }
  return false;
}

// Asks the user about the result and does what the answer says; on the UI thread when there is
// one.
void OfferUpdate(const UpdateCheckResult& result, bool askedByUser) {
  const std::u16string text = UpdateOfferText(result, askedByUser);
  if (text.empty()) return;
  const bool newer = result.outcome == UpdateOutcome::kNewer;
  PromptArgs args;
  args.context = newer ? 1 : 0;
  args.contextText = text;
  args.value = result.outcome == UpdateOutcome::kFailed ? 1 : 0;
  int answer = 0;
  (void)RequestUserPrompt(PROMPT_UPGRADE, args, &answer, nullptr);
  if (!newer) return;
  constexpr int kAnswerOk = 1;
  constexpr int kAnswerNeverRemind = 3;
  (void)RegSetDword(u"CheckUpgrade", answer == kAnswerNeverRemind ? kNeverRemindBit : TodayDayNumber());
  if (answer != kAnswerOk) return;
  // The verified installer is handed to the user, never started by the program.
  const std::u16string target = result.installerPath.empty()
                                    ? GetWebLink(1)
                                    : platform::Utf8ToUtf16(std::filesystem::path(result.installerPath).parent_path().string());
  if (!ShellOpen(target)) AppMessageBox(GetLangString(0, u"Could not open ") + target, MB_ICONERROR);
}

std::string SettingText(std::u16string_view name) { return platform::Utf16ToUtf8(RegGetString(name).value_or(u"")); }

// Checks until a check succeeds, or failed when the user asked; nothing when the run stops.
std::optional<UpdateCheckResult> CheckWhenDue(const std::shared_ptr<UpdateRun>& run) {
  bool retrying = false;
  while (!run->Stopping()) {
    const bool asked = g_askedByUser.load();
    const uint32_t stored = GetSettingInRange(u"CheckUpgrade", 0, 0, 0xFFFFFFFFu);
    // A failed automatic check is repeated although the day of the attempt is stored already;
    // "never remind" stops the repeats.
    const bool due = asked || (retrying ? (stored & kNeverRemindBit) == 0 : IsUpdateCheckDue(stored, TodayDayNumber(), false));
    const std::string server = SettingText(u"UpdateServer");
    if (!due || server.empty() || !CurrentPromptOwner(run).mainWindowExists) {
      if (!run->Wait(kUpdateDueDelay)) break;
      continue;
    }
    if (!asked) (void)RegSetDword(u"CheckUpgrade", TodayDayNumber());
    UpdateCheckResult result = RunUpdateCheck(server, SettingText(u"UpdatePublicKey"), UpgradeFolder(), !asked);
    if (result.outcome != UpdateOutcome::kFailed || asked) return result;
    retrying = true;
    if (!run->Wait(kUpdateRetryDelay)) break;
  }
  return std::nullopt;
}

void UpdateCheckThread(std::shared_ptr<UpdateRun> run) {
  if (g_askedByUser.load() || run->Wait(kUpdateStartDelay)) {
    const std::optional<UpdateCheckResult> result = CheckWhenDue(run);
    if (result && WaitUntilUserIsIdle(run)) {
      const bool asked = g_askedByUser.load();
      const auto offer = [result = *result, asked] { OfferUpdate(result, asked); };
      // Without a window the question goes to whatever answers prompts here (the console).
      if (!run->CallOnUiThread(offer, run) && !run->Stopping()) offer();
    }
  }
  std::lock_guard guard(g_slot.lock);
  g_askedByUser = false;
  g_askedFrom = 0;
  g_slot.running = false;
}

// Who owns a message box now, asked on the UI thread itself.
uintptr_t DialogOwningNow() {
  std::lock_guard guard(g_hooksLock);
  return g_ownerProbe ? g_ownerProbe().dialog : 0;
}

}  // namespace

void SetPromptOwnerProbe(PromptOwnerProbe probe) {
  std::lock_guard guard(g_hooksLock);
  g_ownerProbe = std::move(probe);
}

void SetUpdateWaitFunction(UpdateWaitFunction wait) {
  std::lock_guard guard(g_hooksLock);
  g_waitFunction = std::move(wait);
}

void StartUpdateThread(bool askedByUser) {
  if (SettingText(u"UpdateServer").empty()) {
    // No server, no traffic; only a user who asked is told why nothing happens.
    if (askedByUser) {
      PromptArgs args;
      args.contextText = GetLangString(0, u"No update server is set (the setting \"UpdateServer\").");
      (void)RequestUserPrompt(PROMPT_UPGRADE, args, nullptr, nullptr);
    }
    return;
  }
  std::lock_guard guard(g_slot.lock);
  if (askedByUser) {
    g_askedFrom = DialogOwningNow();
    g_askedByUser = true;
  }
  if (g_slot.running.load()) {
    if (askedByUser && g_slot.run) g_slot.run->Nudge();
    return;
  }
  if (g_slot.thread.joinable()) g_slot.thread.join();  // the previous run has ended
  g_slot.run = std::make_shared<UpdateRun>();
  g_slot.running = true;
  g_slot.thread = std::thread(&UpdateCheckThread, g_slot.run);
}

void StopUpdateThread() {
  std::thread thread;
  {
    std::lock_guard guard(g_slot.lock);
    if (g_slot.run) g_slot.run->Stop();
    thread = std::move(g_slot.thread);
    g_slot.run.reset();
  }
  if (thread.joinable()) thread.join();
}

bool IsUpdateThreadRunning() { return g_slot.running.load(); }
