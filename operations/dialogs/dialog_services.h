// The windowed program's operation services: the engines' questions answered by dialogs, the
// progress message list, and the job runner that shows the progress dialog. The main window
// calls InstallDialogServices once on the UI thread after the QApplication exists.
#pragma once

#include "operations/operation_services.h"

class QWidget;

class DialogOperationServices : public EngineOperationServices {
 public:
  int ShowFileExistsDialog(intptr_t mode, TreeEntry* modeEntry, std::u16string_view text, std::u16string_view name,
                           TreeEntry* entry) override;
  int ShowPasswordDialog(std::u16string_view fileName, std::u16string_view secondLine,
                         std::u16string* password) override;
  // The context is a NextVolumeQuestion (core/volume_prompts.h), answered in place.
  int ShowVolumeSizeDialog(std::u16string_view text, intptr_t context, intptr_t value,
                           std::u16string* resultText) override;
  int ShowVolumeRequiredDialog(VolumeDialogMode mode, intptr_t context, int containerKind, std::u16string_view text,
                               std::u16string* resultText) override;
  int ShowMissingVolumesDialog(intptr_t context, int containerKind, std::u16string_view text,
                               std::u16string* resultText) override;
  void ShowImportSessionDialog(intptr_t context, std::u16string_view text) override;
  // OK with "Do not display this message again" stops the question for the rest of the save.
  void ShowFolderNameChangeDialog(std::u16string_view oldName, std::u16string_view newName,
                                  intptr_t isFolder) override;
  // "Online upgrade": OK (1), "Remind later" (1558) or "Never remind" (3).
  int ShowUpgradeDialog(std::u16string_view text) override;
  void AddProgressMessage(std::u16string_view line) override;

 private:
  static int AskUpgrade(std::u16string_view text);
};

// Registers the services above, the progress-dialog job runner and the UI dispatcher of worker
// questions (a queued call to this thread). Call on the UI thread. `owner` (may be null) is
// the parent of the progress dialogs.
void InstallDialogServices(QWidget* owner);
// The parent of dialogs opened for the running operation: the window in g_progressWindow when
// one is set, else the owner given at installation.
QWidget* OperationDialogParent();
