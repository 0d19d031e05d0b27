// A test stand-in for the user interface, the operations, the console and the disc devices:
// records every call the engines make (as "Name(arg, arg)" text) and answers dialogs and
// console questions from scripted queues. Constructing one registers it for all four service
// groups; destroying it restores the defaults.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/services.h"

class RecordingServices : public ViewServices,
                          public OperationServices,
                          public ConsoleServices,
                          public DeviceServices {
 public:
  struct Answer {
    int result = 0;
    std::u16string text;
  };

  RecordingServices();
  ~RecordingServices() override;
  RecordingServices(const RecordingServices&) = delete;
  RecordingServices& operator=(const RecordingServices&) = delete;

  // Answers for dialogs and message boxes, taken in order; with none left a dialog answers its
  // "cancel" and a message box 0.
  void QueueAnswer(int result, std::u16string text = {});
  // Lines for ConsoleServices::ReadLine; with none left the input has ended.
  void QueueConsoleLine(std::string line);

  std::vector<std::string> Calls() const;
  // Every byte written to the console.
  std::string ConsoleOutput() const;
  void Clear();

  // ViewServices
  void UpdateViewsForEntry(ImageDocument*, TreeFolder*, TreeEntry*, int added) override;
  void SuspendBothViews() override;
  void RedrawBothViews() override;
  void DetachClipboardItem(TreeEntry*, TreeFolder*, int index) override;
  void RenumberClipboardItems() override;
  void ShowFolderInMainList(TreeFolder*) override;
  void UpdateListItemDate(ImageDocument*, TreeFolder*, TreeEntry*) override;
  void UpdateTitle() override;
  ViewPane GetFocusedPane() override;
  void StopPlayback() override;
  std::vector<int> CollectSelectedItems(ViewPane) override;
  void RemoveEntriesFromList(ViewPane, TreeFolder*) override;
  void RebuildSubfolders(TreeFolder*) override;
  void ShowRootFolder() override;
  void SelectFolder(TreeFolder*, std::u16string_view text) override;
  void UpdateTrackPauseColumn(DiscLayout*) override;
  void RemoveRecentFile(std::u16string_view path) override;
  void RefreshLanguageTexts() override;
  int ShowMessageBox(std::u16string_view text, unsigned style, std::u16string_view caption,
                     bool systemBox) override;

  // OperationServices
  int ShowFileExistsDialog(intptr_t mode, TreeEntry* modeEntry, std::u16string_view text,
                           std::u16string_view name, TreeEntry* entry) override;
  int ShowVolumeSizeDialog(std::u16string_view text, intptr_t context, intptr_t value,
                           std::u16string* resultText) override;
  int ShowVolumeRequiredDialog(VolumeDialogMode mode, intptr_t context, int containerKind,
                               std::u16string_view text, std::u16string* resultText) override;
  int ShowMissingVolumesDialog(intptr_t context, int containerKind, std::u16string_view text,
                               std::u16string* resultText) override;
  int ShowPasswordDialog(std::u16string_view fileName, std::u16string_view secondLine,
                         std::u16string* password) override;
  void ShowFolderNameChangeDialog(std::u16string_view oldName, std::u16string_view newName,
                                  intptr_t isFolder) override;
  void ShowImportSessionDialog(intptr_t context, std::u16string_view text) override;
  void ShowAddFilesProgressDialog(intptr_t context, std::u16string_view text) override;
  int ShowUpgradeDialog(std::u16string_view text) override;
  void AddProgressMessage(std::u16string_view line) override;
  int ChooseImageSession(ImageDocument*, int loadTree) override;
  int ChoosePartition(ImageDocument*, const uint8_t* sector0) override;
  int ChooseWimImage(ImageDocument*, int imageCount) override;
  ImageDocument* OpenImageFile(std::u16string_view path, int openFlags) override;
  int QueryArchivePassword(ImageDocument*, void* request) override;
  void ConfirmNameChange(std::u16string_view oldName, std::u16string_view newName, int isFolder) override;
  int RefreshImageLayout(ImageDocument*) override;

  // ConsoleServices
  void Write(std::string_view utf8) override;
  bool ReadLine(std::string* line) override;

  // DeviceServices
  void ReportBurnMessageText(int kind, std::u16string_view text) override;
  int ReadDiscSectors(ImageDocument*, DiscLayout*, int track, platform::FileHandle drive, uint8_t* buffer,
                      uint32_t lba, uint32_t count, int raw, int64_t position, std::u16string_view path) override;
  int ReadWmaTrackData(DiscLayout*, int track, uint8_t* buffer, uint32_t lba, uint32_t count) override;
  int64_t OpenMusicFile(platform::FileHandle file, std::u16string_view path, int* decoder, uint64_t* dataStart,
                        uint64_t* dataSize) override;
  void RemoveAudioCdTrack(ImageDocument*, int track) override;
  std::u16string GetVirtualDriveInstallDir() override;
  void SetVirtualDriveSettingDword(std::u16string_view name, uint32_t value) override;

 private:
  void Record(std::string call);
  // The next scripted answer, or {fallback, ""} when none is queued.
  Answer Next(int fallback);

  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::deque<Answer> answers_;
  std::deque<std::string> consoleLines_;
  std::string consoleOutput_;
};

// Text of a pointer argument in recorded calls: "null" or "ptr".
std::string RecordedPointer(const void* p);
