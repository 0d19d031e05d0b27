// How an operation runs its job: the windowed program registers a runner that shows the
// progress dialog and runs the job on its worker thread; without one (console runs, tests) the
// job runs at once on the calling thread with no callbacks and reports on the console.
#pragma once

#include <string_view>

#include "core/progress.h"

struct ImageDocument;

enum JobDialogMode : int {
  JOB_MODE_PLAIN = 0,  // progress and Cancel only
  JOB_MODE_EXTRACT = 1,
  JOB_MODE_CREATE_ARCHIVE = 2,
};

// Runs the job to its end; returns when it has finished.
using JobRunner = void (*)(JobFunction job, ImageDocument* document, JobDialogMode mode, std::u16string_view caption);
void SetJobRunner(JobRunner runner);

void RunOperationJob(JobFunction job, ImageDocument* document, JobDialogMode mode, std::u16string_view caption);

// Runs the job on the calling thread, a worker of the caller's own that shows no dialog (the
// caller's callbacks carry its Cancel); returns the job's result. A test may put a runner of its
// own in front of the job (one that makes every job slow); null brings the plain call back.
using WorkerJobRunner = int (*)(JobFunction job, ProgressCallbacks* callbacks);
void SetWorkerJobRunner(WorkerJobRunner runner);
int RunJobOnThisThread(JobFunction job, ProgressCallbacks* callbacks);
