// Runs the steps of a task file (operations/task_file.h) in the window, one after the other,
// through the same document and dialog routines that the menu commands use. A step that fails,
// is cancelled, names an unknown word or is a line that is no step stops the run and discards
// the rest.
#pragma once

class CMainFrame;

enum class TaskRunOutcome {
  kRanToEnd,    // every step ran; the window goes on with the resulting document
  kStopped,     // a step failed, was cancelled, named an unknown word, was no step, or met a question nobody answered
  kProcessEnds  // a step ended the process (EXIT, EMAIL)
};

// Runs g_taskList until it is empty or a step stops the run; the remaining steps are dropped.
// In a run nobody watches (operations/dialogs/unattended_run.h) a question stops it too, and
// the step it stopped at is written on standard error.
TaskRunOutcome RunTaskList(CMainFrame& frame);
