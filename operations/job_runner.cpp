#include "operations/job_runner.h"

#include <atomic>

#include "core/services.h"

namespace {
std::atomic<JobRunner> g_jobRunner{nullptr};
}

void SetJobRunner(JobRunner runner) { g_jobRunner = runner; }

void RunOperationJob(JobFunction job, ImageDocument* document, JobDialogMode mode, std::u16string_view caption) {
  const JobRunner runner = g_jobRunner.load();
  if (runner != nullptr && !g_consoleMode.load()) {
    runner(job, document, mode, caption);
    return;
  }
  job(nullptr);
}
