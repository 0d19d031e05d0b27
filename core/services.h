// What the engines call in the user interface, the operations and the disc devices. Those
// subsystems sit above the core and link against it, so the engines reach them only through the
// small interfaces below, which they register at start-up. Until something is registered a
// console implementation answers: it writes to the standard output, reads answers from the
// standard input, and leaves views and dialogs alone (a dialog answers "cancel").
//
// The free functions with the services' names forward to whatever is registered, so engine code
// calls UpdateViewsForEntry(...), ConsolePrintString(...) or ReportBurnMessageText(...)
// directly. Registration is not owning: the registrant keeps its object alive until it
// registers another one (or nullptr, which restores the console implementation).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;
struct DiscLayout;

// ---------------------------------------------------------------------------------------------
// Process-wide run state.

// True while the program runs as the back end of the console front end.
extern std::atomic<bool> g_consoleMode;
// The window of the running operation (progress dialog, or a file-exists dialog while open);
// null when no operation runs. Opaque to the engines: they only ask whether one is present.
using OperationWindow = void*;
extern std::atomic<OperationWindow> g_progressWindow;
// Set while a message box is shown and while jobs run; the busy animation reads it.
extern std::atomic<int> g_modalBusy;
// The remembered overwrite answer of the running extraction or copy: -1 ask, 2 yes to all,
// 3 no to all, 4 cancel (other answers are stored too but only these are honoured later).
extern std::atomic<int> g_overwriteMode;
// 1 when the program was started with "-auto": the temporary work folder is emptied but kept.
extern std::atomic<int> g_automation;

// The switches of an instance started for one task.
struct CommandLineState {
  bool elevatedRun = false;   // "-ii1": elevated settings run
  bool ownerRun = false;      // "-ii2": run with an owner window given by "-hwnd"
  uintptr_t ownerWindow = 0;  // the "-hwnd" window
};
extern CommandLineState g_commandLine;

// Set by the burn while it runs (read errors of sources are ignored and reported once), and
// by the burn setup for media whose later sessions rewrite the start of the disc.
extern std::atomic<int> g_ignoreReadErrors;
extern std::atomic<int> g_readErrorReported;
extern std::atomic<int> g_rewriteMultisession;

// ---------------------------------------------------------------------------------------------
// Application frame, views and controls. Called on the UI thread; the UI implementation does
// nothing in console mode where the frame says so.

enum class ViewPane : int { kNone = -1, kFolderTree = 1, kFileList = 2, kTrackList = 3 };

class ViewServices {
 public:
  virtual ~ViewServices() = default;
  // `added` 1 after an entry was added, 0 after it was removed.
  virtual void UpdateViewsForEntry(ImageDocument*, TreeFolder*, TreeEntry*, int /*added*/) {}
  virtual void SuspendBothViews() {}
  virtual void RedrawBothViews() {}
  // Either pointer may be null; `index` is -1 for "wherever it is".
  virtual void DetachClipboardItem(TreeEntry*, TreeFolder*, int /*index*/) {}
  virtual void RenumberClipboardItems() {}
  virtual void ShowFolderInMainList(TreeFolder*) {}
  virtual void UpdateListItemDate(ImageDocument*, TreeFolder*, TreeEntry*) {}
  virtual void UpdateTitle() {}
  virtual ViewPane GetFocusedPane() { return ViewPane::kNone; }
  virtual void StopPlayback() {}
  // Indexes of the selected items of a list pane, in the order the delete commands walk them;
  // for the track list the selected tracks' slots in the disc layout.
  virtual std::vector<int> CollectSelectedItems(ViewPane) { return {}; }
  virtual void RemoveEntriesFromList(ViewPane, TreeFolder*) {}
  virtual void RebuildSubfolders(TreeFolder*) {}
  virtual void ShowRootFolder() {}
  // Gives the folder's node a new text and sorts its parent's children again.
  virtual void SelectFolder(TreeFolder*, std::u16string_view /*text*/) {}
  virtual void UpdateTrackPauseColumn(DiscLayout*) {}
  virtual void RemoveRecentFile(std::u16string_view /*path*/) {}
  // Labels every bar, menu and list column again after the language changed.
  virtual void RefreshLanguageTexts() {}
  // A message box of the windowed program; called on whatever thread reports (the UI
  // implementation carries it to its own thread). `caption` empty = the application title;
  // `systemBox` for the task instances ("-ii1", "-ii2"), owned by the operation or "-hwnd"
  // window. Returns the button pressed (IDOK ...), 0 when nothing was shown.
  virtual int ShowMessageBox(std::u16string_view text, unsigned style, std::u16string_view caption,
                             bool systemBox);
};

void SetViewServices(ViewServices* services);
ViewServices& GetViewServices();

void UpdateViewsForEntry(ImageDocument* document, TreeFolder* folder, TreeEntry* entry, int added);
void SuspendBothViews();
void RedrawBothViews();
void DetachClipboardItem(TreeEntry* entry, TreeFolder* folder, int index = -1);
void RenumberClipboardItems();
void ShowFolderInMainList(TreeFolder* folder);
void UpdateListItemDate(ImageDocument* document, TreeFolder* folder, TreeEntry* entry);
void UpdateTitle();
ViewPane GetFocusedPane();
void StopPlayback();
std::vector<int> CollectSelectedItems(ViewPane pane);
void RemoveEntriesFromList(ViewPane pane, TreeFolder* folder);
void RebuildSubfolders(TreeFolder* folder);
void ShowRootFolder();
void SelectFolder(TreeFolder* folder, std::u16string_view text);
void UpdateTrackPauseColumn(DiscLayout* layout);
void RemoveRecentFile(std::u16string_view path);
void RefreshLanguageTexts();

// ---------------------------------------------------------------------------------------------
// Operations: the dialogs behind the worker prompts (core/prompts.h), choices while opening,
// the progress message list. Dialogs run on the UI thread. A "heap text" of the dialogs is
// returned through `resultText`; the caller owns it.

enum class VolumeDialogMode : int { kRequired = 0, kPath = 1 };

class OperationServices {
 public:
  virtual ~OperationServices() = default;
  // Answers ANSWER_YES ... ANSWER_CANCEL (core/prompts.h).
  virtual int ShowFileExistsDialog(intptr_t mode, TreeEntry* modeEntry, std::u16string_view text,
                                   std::u16string_view name, TreeEntry* entry);
  virtual int ShowVolumeSizeDialog(std::u16string_view text, intptr_t context, intptr_t value,
                                   std::u16string* resultText);
  // `containerKind` 2 DAA, 7 KVF, 8 XDI places the context in the dialog.
  virtual int ShowVolumeRequiredDialog(VolumeDialogMode mode, intptr_t context, int containerKind,
                                       std::u16string_view text, std::u16string* resultText);
  // 2 = cancel.
  virtual int ShowMissingVolumesDialog(intptr_t context, int containerKind, std::u16string_view text,
                                       std::u16string* resultText);
  // 2 = cancel, also when the dialog cannot be shown; otherwise `password` holds the text.
  virtual int ShowPasswordDialog(std::u16string_view fileName, std::u16string_view secondLine,
                                 std::u16string* password);
  virtual void ShowFolderNameChangeDialog(std::u16string_view /*oldName*/, std::u16string_view /*newName*/,
                                          intptr_t /*isFolder*/) {}
  // Stores the 0-based choice in g_selectedSession (which the caller set to -1; it stays -1
  // when none is chosen).
  virtual void ShowImportSessionDialog(intptr_t /*context*/, std::u16string_view /*text*/) {}
  virtual void ShowAddFilesProgressDialog(intptr_t /*context*/, std::u16string_view /*text*/) {}
  virtual int ShowUpgradeDialog(std::u16string_view text);

  // One line for the message list of the running progress dialog; nothing without one.
  virtual void AddProgressMessage(std::u16string_view /*line*/) {}
  // -1 when a choice was needed and none was made, else 0 (choice in g_selectedSession).
  virtual int ChooseImageSession(ImageDocument*, int /*loadTree*/) { return 0; }
  // The chosen 0-based partition, -1 when cancelled.
  virtual int ChoosePartition(ImageDocument*, const uint8_t* /*sector0*/) { return -1; }
  virtual int ChooseWimImage(ImageDocument*, int /*imageCount*/) { return -1; }
  // A new document with its tree loaded, null when it cannot be opened (already reported).
  virtual ImageDocument* OpenImageFile(std::u16string_view /*path*/, int /*openFlags*/) { return nullptr; }
  // 1 when a password was accepted, 0 when the user declined or cancelled.
  virtual int QueryArchivePassword(ImageDocument*, void* /*request*/) { return 0; }
  // Asks (once per name, unless answered for all) whether a name may be changed on writing.
  virtual void ConfirmNameChange(std::u16string_view /*oldName*/, std::u16string_view /*newName*/,
                                 int /*isFolder*/) {}
  // Builds the document's virtual image for burning on the fly: 0 on success, else -1.
  virtual int RefreshImageLayout(ImageDocument*) { return -1; }
};

void SetOperationServices(OperationServices* services);
OperationServices& GetOperationServices();

void AddProgressMessage(std::u16string_view line);
int ChooseImageSession(ImageDocument* document, int loadTree);
int ChoosePartition(ImageDocument* document, const uint8_t* sector0);
int ChooseWimImage(ImageDocument* document, int imageCount);
ImageDocument* OpenImageFile(std::u16string_view path, int openFlags);
int QueryArchivePassword(ImageDocument* document, void* request);
void ConfirmNameChange(std::u16string_view oldName, std::u16string_view newName, int isFolder);
int RefreshImageLayout(ImageDocument* document);

// ---------------------------------------------------------------------------------------------
// Console: the transport of console mode. The console back end registers one that writes to the
// front end's pipe and ends the program when the front end is gone; the default writes to fd 1
// and reads fd 0.

class ConsoleServices {
 public:
  virtual ~ConsoleServices() = default;
  // Writes exact bytes (UTF-8). A transport may hold them a short while (see Flush).
  virtual void Write(std::string_view utf8);
  // One line of input without its line break ("\n" or "\r\n"); false at end of input. What was
  // written before is out first.
  virtual bool ReadLine(std::string* line);
  // Ends the program when the front end is gone; nothing for the standard streams.
  virtual void CheckFrontEnd() {}
  // Sends whatever Write holds; the program calls it before it ends.
  virtual void Flush() {}
};

void SetConsoleServices(ConsoleServices* services);
ConsoleServices& GetConsoleServices();

// Formats with printf rules (UTF-8; "%s" takes UTF-8 text) and writes the result. The format
// must be the program's own text: outside text goes in as an argument. 0, or -1 when the text
// cannot be formatted.
int ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ConsolePrintString(std::u16string_view text);
int ConsolePrintString(std::string_view utf8);
// Writes `line` as a line of its own: a progress line another thread left open is ended first,
// and its percentage shows again on the next line.
void ConsolePrintLine(std::u16string_view line);
// Reads one answer line; false at end of input.
bool ConsoleReadLine(std::u16string* line);
// A sign of life: "." at most once a second.
void ConsoleTick();
void ConsoleProgressHeader(std::u16string_view text);
void ConsoleProgressBegin(std::u16string_view text, uint64_t total);
void ConsoleProgressAdd(uint64_t bytes);
void ConsoleProgressSet(uint64_t done);
void ConsolePrintPercent(uint64_t done, uint64_t total);
void ConsoleProgressEnd();
// Ends the line the console was left on, if the last text did not end one.
void ConsoleEndLine();

// Answer bits of ConsoleAsk.
enum ConsoleAnswer : int {
  CONSOLE_ANSWER_OK = 1,
  CONSOLE_ANSWER_CANCEL = 2,
  CONSOLE_ANSWER_YES = 4,
  CONSOLE_ANSWER_NO = 8,
};
// Prints the question with the allowed choices "(y/n/Ok/Cancel): " and reads answers until one
// of the allowed ones comes (in any case, blanks around it ignored); returns its bit. At the end
// of the input nobody can answer any more: the answer is "cancel" when allowed (else "no", else
// "ok"), and the run then ends with exit code -1 (see ConsoleInputEnded).
int ConsoleAsk(std::u16string_view text, int allowed);
// True once a question met the end of the input; the run's exit code is then -1.
bool ConsoleInputEnded();
void NoteConsoleInputEnded();
// A console question whose "cancel" (typed, or at the end of the input) stops the work leaves
// the run's last word here; the command says it when it ends, so that the run does not end on
// the question. Taking it clears it.
void NoteConsoleQuestionStop(std::u16string text);
std::u16string TakeConsoleQuestionStop();

// ---------------------------------------------------------------------------------------------
// Disc devices: burning, disc reads, audio tracks, the virtual-drive settings.

class DeviceServices {
 public:
  virtual ~DeviceServices() = default;
  // kind 1 marks an error line. Default: nothing (the diagnostic log is written by the burn
  // subsystem's implementation).
  virtual void ReportBurnMessageText(int /*kind*/, std::u16string_view /*text*/) {}
  // Reads `count` sectors (2352 bytes when raw is 1, else 2048) into `buffer`; 1 when the
  // whole run was delivered, else 0.
  virtual int ReadDiscSectors(ImageDocument*, DiscLayout*, int /*track*/, platform::FileHandle /*drive*/,
                              uint8_t* /*buffer*/, uint32_t /*lba*/, uint32_t /*count*/, int /*raw*/,
                              int64_t /*position*/, std::u16string_view /*path*/) {
    return 0;
  }
  // Raw sectors of decoded PCM of a WMA-sourced audio track; 0 for any other source.
  virtual int ReadWmaTrackData(DiscLayout*, int /*track*/, uint8_t* /*buffer*/, uint32_t /*lba*/,
                               uint32_t /*count*/) {
    return 0;
  }
  // Number of 2352-byte sectors of a music file, 0 or less on failure.
  virtual int64_t OpenMusicFile(platform::FileHandle, std::u16string_view /*path*/, int* /*decoder*/,
                                uint64_t* /*dataStart*/, uint64_t* /*dataSize*/) {
    return 0;
  }
  virtual void RemoveAudioCdTrack(ImageDocument*, int /*track*/) {}
  // Adds a music file as a track of an audio CD project at `position` (-1: the end); 0 when
  // added, -1 when not.
  virtual int AddMusicFilesToCd(ImageDocument*, std::u16string_view /*path*/, int /*position*/) { return -1; }
  virtual std::u16string GetVirtualDriveInstallDir() { return {}; }
  virtual void SetVirtualDriveSettingDword(std::u16string_view /*name*/, uint32_t /*value*/) {}
};

void SetDeviceServices(DeviceServices* services);
DeviceServices& GetDeviceServices();

void ReportBurnMessageText(int kind, std::u16string_view text);
// printf-style formatting (UTF-8 format, "%s" takes UTF-8); the format must be our own text.
void ReportBurnMessage(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ReadDiscSectors(ImageDocument* document, DiscLayout* layout, int track, platform::FileHandle drive,
                    uint8_t* buffer, uint32_t lba, uint32_t count, int raw, int64_t position,
                    std::u16string_view path);
int ReadWmaTrackData(DiscLayout* layout, int track, uint8_t* buffer, uint32_t lba, uint32_t count);
int64_t OpenMusicFile(platform::FileHandle file, std::u16string_view path, int* decoder, uint64_t* dataStart,
                      uint64_t* dataSize);
void RemoveAudioCdTrack(ImageDocument* document, int track);
int AddMusicFilesToCd(ImageDocument* document, std::u16string_view path, int position);
std::u16string GetVirtualDriveInstallDir();
void SetVirtualDriveSettingDword(std::u16string_view name, uint32_t value);
