// Runs the steps of a task file (operations/task_file.h) in the window, one after the other,
// through the same document and dialog routines that the menu commands use. A step that fails,
// is cancelled or names an unknown word stops the run and discards the rest.
#pragma once

class CMainFrame;

// Runs g_taskList until it is empty or a step stops the run; the remaining steps are dropped.
void RunTaskList(CMainFrame& frame);
