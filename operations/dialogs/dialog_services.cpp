/*
 * Answers the engines' questions with modal dialogs on the window's thread. Each Show method first
 * settles whether a dialog is possible, then passes a lambda to AskOnDialogThread. The lambda
 * writes its result into the caller's variables by reference, which works because the calling
 * thread waits for it. Answers start out as the cancelling or postponing value, so a question that
 * could not run reads as declined. InstallDialogServices has to come first: it stores the owner
 * window and registers the services, the job runner and the dispatcher.
 */
#include "operations/dialogs/dialog_services.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QWidget>

#include "core/prompts.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/volume_prompts.h"
#include "operations/dialogs/dialog_thread_check.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "operations/dialogs/import_session_dialog.h"
#include "operations/dialogs/missing_volumes_dialog.h"
#include "operations/dialogs/name_change_dialog.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/skin_dialog.h"
#include "operations/dialogs/unattended_run.h"
#include "operations/dialogs/volume_required_dialog.h"
#include "operations/dialogs/volume_size_dialog.h"
#include "operations/job_runner.h"
#include "operations/save_document.h"

namespace {

// A QPointer turns null when the window is destroyed, so a later dialog opens without a parent
// instead of using a dangling pointer.
QPointer<QWidget> g_dialogOwner;

void RunJobWithDialog(JobFunction job, ImageDocument* document, JobDialogMode mode, std::u16string_view caption) {
  RunJobInProgressDialog(job, document, mode, caption, g_dialogOwner.data());
}

// The call is queued even when made on the UI thread, so it runs later from the event loop and not
// inside this function. True means it was queued, not that it has run.
bool PostToUiThread(std::function<void()> call) {
  if (qApp == nullptr) return false;
  return QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
}

// Runs a question's dialog as the running operation's child, marked busy while it is up.
int RunQuestionDialog(QDialog* dialog) {
  // The old value is put back instead of 0 because questions can nest: the outer one changes 0 to
  // 1, the inner one saves 1 and restores 1, and the flag drops to 0 only when the outer one ends.
  const int previousBusy = g_modalBusy.exchange(1);
  const int result = RunModalDialog(dialog);
  g_modalBusy = previousBusy;
  return result;
}

}  // namespace

int DialogOperationServices::ShowFileExistsDialog(intptr_t mode, TreeEntry* /*modeEntry*/, std::u16string_view text,
                                                  std::u16string_view name, TreeEntry* entry) {
  if (qApp == nullptr) return ANSWER_CANCEL;
  int answer = ANSWER_CANCEL;
  (void)AskOnDialogThread("the file-exists question", [&] {
    CFileExistsDlg dialog(OperationDialogParent());
    dialog.mode = mode;
    dialog.question.assign(text);
    dialog.path.assign(name);
    dialog.entry = entry;
    // Ask returns the answer code itself, so there is no mapping from Accepted to IDOK as in the
    // questions below.
    answer = dialog.Ask();
  });
  return answer;
}

int DialogOperationServices::ShowPasswordDialog(std::u16string_view fileName, std::u16string_view secondLine,
                                                std::u16string* password) {
  if (qApp == nullptr) return IDCANCEL;
  int answer = IDCANCEL;
  (void)AskOnDialogThread("the password prompt", [&] {
    CEnterPasswordDlg dialog(secondLine, fileName, OperationDialogParent());
    // Leaving here keeps IDCANCEL and does not touch `password`, so callers may read it only after
    // IDOK.
    if (RunQuestionDialog(&dialog) != QDialog::Accepted) return;
    if (password != nullptr) *password = dialog.Password();
    answer = IDOK;
  });
  return answer;
}

void DialogOperationServices::ShowFolderNameChangeDialog(std::u16string_view oldName, std::u16string_view newName,
                                                         intptr_t isFolder) {
  if (qApp == nullptr) return;
  (void)AskOnDialogThread("the name-change notice", [&] {
    CFolderNameChangeDlg dialog(oldName, newName, isFolder != 0, OperationDialogParent());
    if (NobodyToAnswer()) {
      // A notice, not a question: the writer goes on with the new name whatever is answered, so a
      // run nobody watches reads it on standard error and goes on too.
      PrintUnattendedMessage(DescribeDialog(dialog));
      return;
    }
    // The tick counts only together with OK; closing the notice in another way leaves
    // g_nameChangeAll as it was.
    if (RunQuestionDialog(&dialog) == QDialog::Accepted && dialog.DoNotShowAgain()) g_nameChangeAll = 1;
  });
}

int DialogOperationServices::ShowVolumeSizeDialog(std::u16string_view text, intptr_t context, intptr_t value,
                                                  std::u16string* resultText) {
  // A zero context would become a null reference in the dialog's constructor below, so that case
  // goes to the base class along with console runs.
  if (g_consoleMode.load() || qApp == nullptr || context == 0) {
    return EngineOperationServices::ShowVolumeSizeDialog(text, context, value, resultText);
  }
  int answer = IDCANCEL;
  (void)AskOnDialogThread("the volume-size question", [&] {
    // `context` carries the address of the caller's question. It must stay alive until the dialog
    // closes, which the waiting caller ensures. `text`, `value` and `resultText` matter only on
    // the base class path.
    CVolumeSizeDlg dialog(*reinterpret_cast<NextVolumeQuestion*>(context), OperationDialogParent());
    if (RunQuestionDialog(&dialog) == QDialog::Accepted) answer = IDOK;
  });
  return answer;
}

int DialogOperationServices::ShowVolumeRequiredDialog(VolumeDialogMode mode, intptr_t context, int containerKind,
                                                      std::u16string_view text, std::u16string* resultText) {
  // No test for a zero context here, unlike the neighbouring methods: the dialog is built from
  // `text` alone and never follows the pointer.
  if (g_consoleMode.load() || qApp == nullptr) {
    return EngineOperationServices::ShowVolumeRequiredDialog(mode, context, containerKind, text, resultText);
  }
  int answer = IDCANCEL;
  (void)AskOnDialogThread("the volume question", [&] {
    CVolumeRequiredDlg dialog(text, OperationDialogParent());
    if (RunQuestionDialog(&dialog) != QDialog::Accepted) return;
    if (resultText != nullptr) *resultText = dialog.ChosenPath();
    answer = IDOK;
  });
  return answer;
}

int DialogOperationServices::ShowMissingVolumesDialog(intptr_t context, int containerKind, std::u16string_view text,
                                                      std::u16string* resultText) {
  if (g_consoleMode.load() || qApp == nullptr || context == 0) {
    return EngineOperationServices::ShowMissingVolumesDialog(context, containerKind, text, resultText);
  }
  int answer = IDCANCEL;
  (void)AskOnDialogThread("the missing-volumes question", [&] {
    CMissingVolumesDlg dialog(*reinterpret_cast<const MissingVolumesQuestion*>(context), OperationDialogParent());
    if (RunQuestionDialog(&dialog) != QDialog::Accepted) return;
    // The choice travels as text, "1" to skip the missing volumes and "0" not to, and is written
    // only after OK.
    if (resultText != nullptr) *resultText = dialog.SkipMissing() ? u"1" : u"0";
    answer = IDOK;
  });
  return answer;
}

void DialogOperationServices::ShowImportSessionDialog(intptr_t context, std::u16string_view text) {
  if (g_consoleMode.load() || qApp == nullptr || context == 0) {
    EngineOperationServices::ShowImportSessionDialog(context, text);
    return;
  }
  // Cleared before asking, so that a row chosen in an earlier question cannot pass for the answer
  // if this one fails to run.
  g_selectedSession = -1;
  (void)AskOnDialogThread("the partition question", [&] {
    CImportSessionDlg dialog(*reinterpret_cast<const ImportChoice*>(context), OperationDialogParent());
    g_selectedSession = RunQuestionDialog(&dialog) == QDialog::Accepted ? dialog.ChosenRow() : -1;
  });
}

int DialogOperationServices::ShowUpgradeDialog(std::u16string_view text) {
  if (g_consoleMode.load() || qApp == nullptr) return EngineOperationServices::ShowUpgradeDialog(text);
  // Starts as "Remind later", so a box that could not be shown is not taken for a "Never remind".
  int answer = 1558;
  (void)AskOnDialogThread("the upgrade question", [&] { answer = AskUpgrade(text); });
  return answer;
}

int DialogOperationServices::AskUpgrade(std::u16string_view text) {
  QMessageBox box(QMessageBox::Question, LangText(432, u"Online upgrade"), ToQString(std::u16string(text)), QMessageBox::NoButton,
                  OperationDialogParent());
  // The control ids 1, 1558 and 3 equal the values returned below for the same buttons.
  QPushButton* ok = WithCtrlId(box.addButton(LangText(0, u"OK"), QMessageBox::AcceptRole), 1);
  QPushButton* later = WithCtrlId(box.addButton(LangText(0, u"Remind later"), QMessageBox::RejectRole), 1558);
  QPushButton* never = WithCtrlId(box.addButton(LangText(0, u"Never remind"), QMessageBox::DestructiveRole), 3);
  box.setDefaultButton(later);
  (void)RunQuestionDialog(&box);
  if (box.clickedButton() == ok) return 1;
  if (box.clickedButton() == never) return 3;
  // Covers "Remind later" as well as a box dismissed without a choice.
  return 1558;
}

void DialogOperationServices::AddProgressMessage(std::u16string_view line) {
  if (g_consoleMode.load()) {
    EngineOperationServices::AddProgressMessage(line);
    return;
  }
  PostProgressMessage(line);
}

// Called inside the lambdas above, so the active modal widget is looked up on the window's thread
// just before the dialog opens. The result is null when no modal is up and the owner is null or
// gone.
QWidget* OperationDialogParent() {
  // The dialog of the running operation (or a question it shows) is the active modal one.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return g_dialogOwner.data();
}

void InstallDialogServices(QWidget* owner) {
  g_dialogOwner = owner;
  RegisterEngineOperationServices();
  // Static because SetOperationServices is given its address, which has to outlive this function.
  static DialogOperationServices services;
  SetOperationServices(&services);
  SetJobRunner(RunJobWithDialog);
  SetUiDispatcher(PostToUiThread);
}
