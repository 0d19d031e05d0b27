// The operation services the engines reach through core/services.h, as the operations
// implement them: opening image files, the password question, the name-change notice and the
// console forms of the volume questions. The windowed program derives from this class to add
// its dialogs; console runs and tests register it as it is.
#pragma once

#include "core/services.h"

class EngineOperationServices : public OperationServices {
 public:
  // openFlags: OPEN_FLAG_* of operations/open_image_file.h.
  ImageDocument* OpenImageFile(std::u16string_view path, int openFlags) override;
  int QueryArchivePassword(ImageDocument* document, void* request) override;
  void ConfirmNameChange(std::u16string_view oldName, std::u16string_view newName, int isFolder) override;
  int ShowVolumeSizeDialog(std::u16string_view text, intptr_t context, intptr_t value,
                           std::u16string* resultText) override;
  int ShowVolumeRequiredDialog(VolumeDialogMode mode, intptr_t context, int containerKind, std::u16string_view text,
                               std::u16string* resultText) override;
  int ShowMissingVolumesDialog(intptr_t context, int containerKind, std::u16string_view text,
                               std::u16string* resultText) override;
  // The choices of what to open (operations/import_choices.h): a numbered question on a console
  // whose input is a terminal, else the row the dialog preselects; the window shows the dialog.
  int ChoosePartition(ImageDocument* document, const uint8_t* sector0) override;
  int ChooseWimImage(ImageDocument* document, int imageCount) override;
  int ChooseImageSession(ImageDocument* document, int loadTree) override;
  void ShowImportSessionDialog(intptr_t context, std::u16string_view text) override;
  int RefreshImageLayout(ImageDocument* document) override;
  // A console run has no message list: the line is printed.
  void AddProgressMessage(std::u16string_view line) override;
};

// Registers one process-wide EngineOperationServices (with the built-in readers and containers
// it opens images through, and the output-path hook of the sector writer). Start-up of console runs calls it; the windowed program registers its own subclass.
void RegisterEngineOperationServices();
// The hook the sector writer names failed outputs by.
std::u16string_view CurrentOutputImagePath();
