/*
 * Runs an operation's job through a registered runner, or calls it directly when there is none.
 * Both hooks are atomic, so one thread may register while another reads.
 */
#include "operations/job_runner.h"

#include <atomic>

#include "core/services.h"

namespace {
std::atomic<JobRunner> g_jobRunner{nullptr};
std::atomic<WorkerJobRunner> g_workerJobRunner{nullptr};
}  // namespace

void SetJobRunner(JobRunner runner) { g_jobRunner = runner; }

void RunOperationJob(JobFunction job, ImageDocument* document, JobDialogMode mode, std::u16string_view caption) {
  // Loaded once, so the pointer tested is also the one called.
  const JobRunner runner = g_jobRunner.load();
  if (runner != nullptr && !g_consoleMode.load()) {
    runner(job, document, mode, caption);
    return;
  }
  job(nullptr);
}

void SetWorkerJobRunner(WorkerJobRunner runner) { g_workerJobRunner = runner; }

int RunJobOnThisThread(JobFunction job, ProgressCallbacks* callbacks) {
  const WorkerJobRunner runner = g_workerJobRunner.load();
  return runner != nullptr ? runner(job, callbacks) : job(callbacks);
}
