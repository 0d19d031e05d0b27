#include "ui/task_runner.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include "core/add_files.h"
#include "core/document_edit.h"
#include "core/errors.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/processes.h"
#include "core/services.h"
#include "devices/dialogs/burn_dialog.h"
#include "operations/dialogs/extract_dialog.h"
#include "operations/dialogs/unattended_run.h"
#include "operations/extraction_engine.h"
#include "operations/output_files.h"
#include "operations/save_document.h"
#include "operations/selected_items.h"
#include "operations/send_mail.h"
#include "operations/task_file.h"
#include "platform/last_error.h"
#include "platform/spawn.h"
#include "platform/utf.h"
#include "ui/main_frame.h"
#include "ui/editing/add_files_job.h"
#include "ui/property_commands.h"
#include "ui/ui_services.h"
#include "ui/views/folder_tree_view.h"
#include "ui/views/main_views.h"
#include "ui/views/view_refresh.h"

namespace {

// kEnd: the step ends the process (EXIT, EMAIL); the rest of the list is dropped.
enum class StepResult { kGoOn, kStop, kEnd };
using StepHandler = std::function<StepResult(CMainFrame&, TaskItem&)>;

// The folder remembered by the first "EXTRACT_DLG" of the process.
std::u16string g_taskExtractFolder;


void ReopenOrDefault(CMainFrame& frame, std::u16string_view path, int* opened) {
  frame.CloseDocument();
  const int ok = frame.OpenDocument(path);
  if (ok == 0) frame.NewDefaultDocument();
  ClearDocumentModified();
  frame.UpdateBarsForView(0);
  if (opened != nullptr) *opened = ok;
}

// A step that needs an argument and has none stops the run; no routine it would call says why.
StepResult StopForMissingArgument(const TaskItem& item) {
  AppMessageBox(u"\"" + item.command + u"\" " + GetLangString(0, u"needs an argument."), MB_ICONERROR);
  return StepResult::kStop;
}

StepResult NewDocumentStep(CMainFrame& frame, TaskItem& item) {
  const std::u16string name = item.argument.value_or(GetLangString(1360, u"New Archive") + u".zip");
  frame.CloseDocument();
  const std::u16string extension = LowerCaseExtension(name);
  if (extension == u"zip") {
    frame.NewArchiveDocument(name, 1);
  } else if (extension == u"7z") {
    frame.NewArchiveDocument(name, 2);
  } else if (extension == u"kvf") {
    frame.NewKvfArchiveDocument(name);
  } else {
    frame.NewImageDocument(name, false);
  }
  if (g_currentDocument == nullptr) frame.NewDefaultDocument();
  ClearDocumentModified();
  frame.UpdateBarsForView(0);
  return StepResult::kGoOn;
}

StepResult OpenStep(CMainFrame& frame, TaskItem& item) {
  if (!item.argument) return StopForMissingArgument(item);
  int opened = 0;
  ReopenOrDefault(frame, *item.argument, &opened);
  return opened != 0 ? StepResult::kGoOn : StepResult::kStop;
}

// Takes this and every directly following "ADD" step and adds their paths to the current folder.
StepResult AddStep(CMainFrame& frame, TaskItem& item) {
  std::vector<std::u16string> paths;
  if (item.argument) paths.push_back(*item.argument);
  while (!g_taskList.empty() && g_taskList.front().command == u"ADD") {
    if (g_taskList.front().argument) paths.push_back(*g_taskList.front().argument);
    g_taskList.pop_front();
  }
  // A save after an add that never ran would write the document without the files, as if
  // the list had succeeded.
  if (const std::u16string refusal = AddFilesRefusal(); !refusal.empty()) {
    AppMessageBox((paths.empty() ? std::u16string() : paths.front() + u"\r\n\r\n") + refusal, MB_ICONERROR);
    return StepResult::kStop;
  }
  AddFilesRequest request;
  request.source = AddSource::kTaskSteps;
  request.target = g_currentFolder != nullptr ? g_currentFolder : g_currentDocument->rootFolder;
  request.paths = std::move(paths);
  // A job that stopped told why (its Cancel, a question), and the run stops with it.
  const int added = RunAddFilesJob(&frame, std::move(request));
  frame.UpdateTitle();
  return added != 0 ? StepResult::kGoOn : StepResult::kStop;
}

StepResult SaveAsStep(CMainFrame& frame, TaskItem& item) {
  std::u16string saved;
  if (!SaveArchiveWithSheet(frame, item.argument.value_or(std::u16string()), &saved)) return StepResult::kGoOn;
  if (!saved.empty()) ReopenOrDefault(frame, saved, nullptr);
  return StepResult::kGoOn;
}

StepResult SaveToStep(CMainFrame& frame, TaskItem& item, bool replace) {
  if (!item.argument) return StopForMissingArgument(item);
  if (g_currentDocument == nullptr) return StepResult::kStop;
  const int askedBefore = g_replaceWithoutAsking;
  if (replace) {
    g_replaceWithoutAsking = 1;
    // A read-only target is replaced as well: the file is written beside it and renamed over.
    std::error_code ignored;
    const std::filesystem::path target(platform::Utf16ToUtf8(*item.argument));
    if (std::filesystem::is_regular_file(target, ignored)) {
      std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ignored);
    }
  }
  const int result = SaveDocument(*item.argument, -1);
  g_replaceWithoutAsking = askedBefore;
  if (result == -1) return StepResult::kStop;
  ClearDocumentModified();
  frame.UpdateTitle();
  return StepResult::kGoOn;
}

StepResult ExitStep(CMainFrame& frame, TaskItem&) {
  frame.CloseDocument();
  g_taskList.clear();
  QCoreApplication::exit(0);
  return StepResult::kEnd;
}

// Extracts the whole document into `folder`, made first when it is missing; false when it
// cannot be made (the reason shown, as the file system gave it).
bool ExtractAll(std::u16string_view folder) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || doc->rootFolder == nullptr) return true;
  std::error_code made;
  std::filesystem::create_directories(platform::Utf16ToUtf8(folder), made);
  if (made) {
    AppMessageBox(std::u16string(folder) + u"\r\n\r\n" + platform::SystemErrorText(made.value()), MB_ICONERROR);
    return false;
  }
  CSelectedItemList list;
  g_extractAllFiles = 1;
  list.AddTreeEntry(doc->rootFolder);
  list.m_destination = std::u16string(folder);
  list.ExtractItems();
  return true;
}

StepResult ExtractToStep(CMainFrame&, TaskItem& item) {
  if (!item.argument) return StopForMissingArgument(item);
  if (g_currentDocument == nullptr) return StepResult::kStop;
  return ExtractAll(*item.argument) ? StepResult::kGoOn : StepResult::kStop;
}

StepResult ExtractDialogStep(CMainFrame& frame, TaskItem&) {
  ImageDocument* doc = g_currentDocument;
  if (doc == nullptr || doc->rootFolder == nullptr) return StepResult::kStop;
  if (!g_taskExtractFolder.empty()) return ExtractAll(g_taskExtractFolder) ? StepResult::kGoOn : StepResult::kStop;
  CSelectedItemList list;
  g_extractAllFiles = 1;
  list.AddTreeEntry(doc->rootFolder);
  if (ExtractWithDialog(&frame, list) == 0) return StepResult::kStop;
  g_taskExtractFolder = list.m_destination;
  return StepResult::kGoOn;
}

// A task file can name any program: nothing is started before the user said yes to its path.
StepResult ExecStep(CMainFrame&, TaskItem& item) {
  if (!item.argument) return StopForMissingArgument(item);
  const std::u16string question =
      GetLangString(0, u"A task asks to open this file:") + u"\r\n\r\n" + *item.argument + u"\r\n\r\n" +
      GetLangString(0, u"Do you want to open it?");
  if (RunMessageBox(question, MB_YESNO | MB_ICONQUESTION, {}) != IDYES) return StepResult::kStop;
  if (!ShellOpen(*item.argument)) {
    AppMessageBox(*item.argument + u"\r\n\r\n" + GetLangString(0, u"The file could not be opened."), MB_ICONERROR);
    return StepResult::kStop;
  }
  return StepResult::kGoOn;
}

// The mail program stays open as long as the user writes the mail. The window waits for it with
// its events going on, since a logout's signal reaches it through its event loop: waiting
// outside the loop would leave the window standing until the mail is sent.
int WaitWithEventsGoingOn(pid_t pid) {
  int status = -1;
  QEventLoop loop;
  platform::WaitForProgramInThread(pid, [&status, &loop](int ended) {
    QMetaObject::invokeMethod(
        &loop,
        [&status, &loop, ended] {
          status = ended;
          loop.quit();
        },
        Qt::QueuedConnection);
  });
  loop.exec();
  return status;
}

StepResult EmailStep(CMainFrame& frame, TaskItem&) {
  const ImageDocument* doc = g_currentDocument;
  if (doc == nullptr) return StepResult::kGoOn;
  const std::u16string path = !doc->outputPath.empty() ? doc->outputPath : doc->imagePath;
  if (path.empty()) return StepResult::kGoOn;
  frame.CloseDocument();
  frame.hide();
  if (!SendFileByEmail(path, WaitWithEventsGoingOn)) {
    // Ending as after a send would tell a script the mail went out: the window comes back with
    // the file, and the run stops with the reason.
    frame.show();
    ReopenOrDefault(frame, path, nullptr);
    AppMessageBox(path + u"\r\n\r\n" + GetLangString(0, u"No mail program took the file."), MB_ICONERROR);
    return StepResult::kStop;
  }
  g_taskList.clear();
  QCoreApplication::exit(0);
  return StepResult::kEnd;
}

StepResult BurnImageStep(CMainFrame& frame, TaskItem& item) {
  if (item.argument) (void)RunBurnDialog(IDD_BURN_IMAGE, *item.argument, &frame);
  return StepResult::kGoOn;
}

const std::map<std::u16string_view, StepHandler>& StepHandlers() {
  static const std::map<std::u16string_view, StepHandler> handlers{
      {u"NEW_SCD", NewDocumentStep},
      {u"OPEN", OpenStep},
      {u"ADD", AddStep},
      {u"SAVE_AS", SaveAsStep},
      {u"SAVE_TO", [](CMainFrame& f, TaskItem& i) { return SaveToStep(f, i, false); }},
      {u"UPDATE", [](CMainFrame& f, TaskItem& i) { return SaveToStep(f, i, true); }},
      {u"EXIT", ExitStep},
      {u"EXTRACT_TO", ExtractToStep},
      {u"EXTRACT_DLG", ExtractDialogStep},
      {u"EXEC", ExecStep},
      {u"EMAIL", EmailStep},
      {u"BURN_IMAGE_FILE", BurnImageStep},
  };
  return handlers;
}

// The step as the task file wrote it, for a run nobody watches.
std::u16string StepText(const TaskItem& item) {
  if (item.notAStep) return item.command;
  std::u16string text = u"-c " + item.command;
  if (item.argument) text += u" " + *item.argument;
  return text;
}

}  // namespace

TaskRunOutcome RunTaskList(CMainFrame& frame) {
  ClearStatusText();
  g_taskListRunning = 1;
  TaskRunOutcome outcome = TaskRunOutcome::kRanToEnd;
  while (!g_taskList.empty() && outcome == TaskRunOutcome::kRanToEnd) {
    TaskItem item = std::move(g_taskList.front());
    g_taskList.pop_front();
    const auto handler = StepHandlers().find(item.command);
    StepResult result = StepResult::kStop;
    if (item.notAStep) {
      // A line its writer meant as a step, mistyped: what it was to do is not done, and the
      // steps after it were written expecting that it was.
      AppMessageBox(u"\"" + item.command + u"\" " +
                        GetLangString(0, u"is not a step of task files (a step begins with \"-c\" and a command word)."),
                    MB_ICONERROR);
    } else if (handler != StepHandlers().end()) {
      result = handler->second(frame, item);
    } else {
      // No routine of its own says anything here: without a word the user (or the script
      // reading standard error) could not tell a misspelt step from one that failed.
      AppMessageBox(u"\"" + item.command + u"\" " + GetLangString(0, u"is not a command word of task files."),
                    MB_ICONERROR);
    }
    if (result == StepResult::kEnd) {
      outcome = TaskRunOutcome::kProcessEnds;
    } else if (result == StepResult::kStop || g_lastErrorCode.load() != 0 || QuestionWentUnanswered()) {
      outcome = TaskRunOutcome::kStopped;
      // A script sees where its list stopped; a user at the window sees the step's own message.
      if (NobodyToAnswer()) {
        PrintUnattendedMessage(GetLangString(0, u"The task stopped at this step:") + u" " + StepText(item));
      }
    }
  }
  g_taskList.clear();
  g_taskListRunning = 0;
  frame.UpdateCommandStates();
  return outcome;
}
