#include "operations/dialogs/dialog_services.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "core/prompts.h"
#include "core/messages.h"
#include "operations/dialogs/file_exists_dialog.h"
#include "operations/dialogs/password_dialog.h"
#include "operations/dialogs/progress_dialog.h"
#include "operations/job_runner.h"

namespace {

QPointer<QWidget> g_dialogOwner;

void RunJobWithDialog(JobFunction job, ImageDocument* document, JobDialogMode mode, std::u16string_view caption) {
  RunJobInProgressDialog(job, document, mode, caption, g_dialogOwner.data());
}

bool PostToUiThread(std::function<void()> call) {
  if (qApp == nullptr) return false;
  return QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
}

}  // namespace

int DialogOperationServices::ShowFileExistsDialog(intptr_t mode, TreeEntry* /*modeEntry*/, std::u16string_view text,
                                                  std::u16string_view name, TreeEntry* entry) {
  if (qApp == nullptr) return ANSWER_CANCEL;
  CFileExistsDlg dialog(OperationDialogParent());
  dialog.mode = mode;
  dialog.question.assign(text);
  dialog.path.assign(name);
  dialog.entry = entry;
  return dialog.Ask();
}

int DialogOperationServices::ShowPasswordDialog(std::u16string_view fileName, std::u16string_view secondLine,
                                                std::u16string* password) {
  if (qApp == nullptr) return IDCANCEL;
  CEnterPasswordDlg dialog(secondLine, fileName, OperationDialogParent());
  const int previousBusy = g_modalBusy.exchange(1);
  const int result = RunModalDialog(&dialog);
  g_modalBusy = previousBusy;
  if (result != QDialog::Accepted) return IDCANCEL;
  if (password != nullptr) *password = dialog.Password();
  return IDOK;
}

void DialogOperationServices::AddProgressMessage(std::u16string_view line) {
  if (g_consoleMode.load()) {
    EngineOperationServices::AddProgressMessage(line);
    return;
  }
  PostProgressMessage(line);
}

QWidget* OperationDialogParent() {
  // The dialog of the running operation (or a question it shows) is the active modal one.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return g_dialogOwner.data();
}

void InstallDialogServices(QWidget* owner) {
  g_dialogOwner = owner;
  RegisterEngineOperationServices();
  static DialogOperationServices services;
  SetOperationServices(&services);
  SetJobRunner(RunJobWithDialog);
  SetUiDispatcher(PostToUiThread);
}
