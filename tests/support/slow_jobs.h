// An operation made as slow as a big compressed item is to extract, without a big fixture: the
// job runner (the seam every operation goes through) starts the real job in the real progress
// dialog, but the job first waits on its worker thread for the given time while the dialog's
// loop runs the window system's events; Cancel ends the wait. A job run on a worker without a
// dialog (a drag's files written while the drag is held) waits the same way, and its caller's
// Cancel ends the wait. Header-only: the window's tests
// link the dialogs, the support library does not.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "core/errors.h"
#include "core/prompts.h"
#include "operations/dialogs/dialog_services.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/job_runner.h"

namespace testsupport {

inline std::atomic<int> g_jobDelayMs{0};
inline std::atomic<JobFunction> g_delayedJob{nullptr};
// Set when a delayed job begins its wait: a test acts during an operation, however late a loaded
// machine starts it.
inline std::atomic<bool> g_delayedJobStarted{false};

// Waits out the delay unless cancelled; false when cancelled (the job is then not run).
inline bool WaitOutDelay(ProgressCallbacks* callbacks) {
  g_delayedJobStarted = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_jobDelayMs.load());
  while (std::chrono::steady_clock::now() < until) {
    if (CheckJobCancelled(callbacks) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline int DelayedJob(ProgressCallbacks* callbacks) {
  if (!WaitOutDelay(callbacks)) {
    CallFinished(callbacks, g_lastErrorCode.load());
    return 0;
  }
  return g_delayedJob.load()(callbacks);
}

inline int DelayedWorkerJob(JobFunction job, ProgressCallbacks* callbacks) {
  if (!WaitOutDelay(callbacks)) return 0;
  return job(callbacks);
}

inline void RunDelayedJob(JobFunction job, ImageDocument* document, JobDialogMode mode, std::u16string_view caption) {
  g_delayedJob = job;
  RunJobInProgressDialog(DelayedJob, document, mode, caption, OperationDialogParent());
}

// While it lives, every operation's job starts `delay` late; afterwards jobs run in the progress
// dialog as the window runs them.
class SlowJobs {
 public:
  explicit SlowJobs(std::chrono::milliseconds delay) {
    g_jobDelayMs = static_cast<int>(delay.count());
    g_delayedJobStarted = false;
    SetJobRunner(&RunDelayedJob);
    SetWorkerJobRunner(&DelayedWorkerJob);
  }
  ~SlowJobs() {
    SetJobRunner(&RunPlainJob);
    SetWorkerJobRunner(nullptr);
  }
  SlowJobs(const SlowJobs&) = delete;
  SlowJobs& operator=(const SlowJobs&) = delete;

 private:
  static void RunPlainJob(JobFunction job, ImageDocument* document, JobDialogMode mode, std::u16string_view caption) {
    RunJobInProgressDialog(job, document, mode, caption, OperationDialogParent());
  }
};

}  // namespace testsupport
