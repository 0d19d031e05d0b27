/*
 * Turns each service call into a line of text and, where a result is wanted, takes it from one
 * queue of scripted answers. Most methods follow the same path: Record appends the call, then Next
 * pops the oldest answer or gives the method's fallback. Console text is kept apart from the call
 * list, and console input has its own queue. One mutex guards the lists and queues, so calls may
 * come from a thread other than the test's.
 */
#include "support/recording_services.h"

#include "core/messages.h"
#include "core/prompts.h"
#include "platform/utf.h"

namespace {

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }
// Quotes and line breaks inside the text are not escaped, so expected strings must hold them as
// they are.
std::string Quoted(std::u16string_view text) { return "\"" + U8(text) + "\""; }
// Flags, enums cast to int and handles all pass through here as decimal numbers; a bool comes out
// as 1 or 0.
std::string Num(long long n) { return std::to_string(n); }

}  // namespace

// Addresses change from run to run, so only null or not null is kept; a test can't tell from the
// record which object was passed.
std::string RecordedPointer(const void* p) { return p ? "ptr" : "null"; }

// The same object serves all four groups, each call converting this to a different base class. It
// must therefore stay at one address while registered.
RecordingServices::RecordingServices() {
  SetViewServices(this);
  SetOperationServices(this);
  SetConsoleServices(this);
  SetDeviceServices(this);
}

// Unregisters before the members are destroyed. It passes nullptr, not whatever was registered
// before the constructor ran, so instances should not be nested.
RecordingServices::~RecordingServices() {
  SetViewServices(nullptr);
  SetOperationServices(nullptr);
  SetConsoleServices(nullptr);
  SetDeviceServices(nullptr);
}

// One queue serves every method that calls Next, not only dialogs, so answers must be queued in
// the order the code under test will ask for them.
void RecordingServices::QueueAnswer(int result, std::u16string text) {
  std::lock_guard guard(lock_);
  answers_.push_back({result, std::move(text)});
}

void RecordingServices::QueueConsoleLine(std::string line) {
  std::lock_guard guard(lock_);
  consoleLines_.push_back(std::move(line));
}

// Returns a copy made under the lock, so the test can go through it while the engine is still
// recording.
std::vector<std::string> RecordingServices::Calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

std::string RecordingServices::ConsoleOutput() const {
  std::lock_guard guard(lock_);
  return consoleOutput_;
}

// Forgets what was recorded but leaves the queued answers and console lines, so a test can script
// ahead and then drop the calls of its setup.
void RecordingServices::Clear() {
  std::lock_guard guard(lock_);
  calls_.clear();
  consoleOutput_.clear();
}

// Takes the lock itself, and std::mutex is not recursive: a method already holding lock_ must not
// call this or Next.
void RecordingServices::Record(std::string call) {
  std::lock_guard guard(lock_);
  calls_.push_back(std::move(call));
}

// Pops the oldest answer whichever method asks. With 5 and then 7 queued, GetFocusedPane followed
// by ShowMessageBox gives pane value 5 and box result 7. The fallback is used only when the queue
// is empty, and comes with empty text.
RecordingServices::Answer RecordingServices::Next(int fallback) {
  std::lock_guard guard(lock_);
  if (answers_.empty()) return {fallback, {}};
  Answer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

// --- views ---

void RecordingServices::UpdateViewsForEntry(ImageDocument* d, TreeFolder* f, TreeEntry* e, int added) {
  Record("UpdateViewsForEntry(" + RecordedPointer(d) + ", " + RecordedPointer(f) + ", " + RecordedPointer(e) + ", " +
         Num(added) + ")");
}
void RecordingServices::SuspendBothViews() { Record("SuspendBothViews()"); }
void RecordingServices::RedrawBothViews() { Record("RedrawBothViews()"); }
void RecordingServices::DetachClipboardItem(TreeEntry* e, TreeFolder* f, int index) {
  // With an entry, no folder and index 3 this records "DetachClipboardItem(ptr, null, 3)".
  Record("DetachClipboardItem(" + RecordedPointer(e) + ", " + RecordedPointer(f) + ", " + Num(index) + ")");
}
void RecordingServices::RenumberClipboardItems() { Record("RenumberClipboardItems()"); }
void RecordingServices::ShowFolderInMainList(TreeFolder* f) { Record("ShowFolderInMainList(" + RecordedPointer(f) + ")"); }
void RecordingServices::UpdateListItemDate(ImageDocument* d, TreeFolder* f, TreeEntry* e) {
  Record("UpdateListItemDate(" + RecordedPointer(d) + ", " + RecordedPointer(f) + ", " + RecordedPointer(e) + ")");
}
void RecordingServices::UpdateTitle() { Record("UpdateTitle()"); }
ViewPane RecordingServices::GetFocusedPane() {
  Record("GetFocusedPane()");
  // Uses up a scripted answer like a dialog does. A test that queues dialog answers must also
  // queue a pane value, cast to int, for each focus query that comes before them.
  return static_cast<ViewPane>(Next(static_cast<int>(ViewPane::kNone)).result);
}
void RecordingServices::StopPlayback() { Record("StopPlayback()"); }
std::vector<int> RecordingServices::CollectSelectedItems(ViewPane pane) {
  Record("CollectSelectedItems(" + Num(static_cast<int>(pane)) + ")");
  // The selection is empty whatever is queued, and no answer is taken.
  return {};
}
void RecordingServices::RemoveEntriesFromList(ViewPane pane, TreeFolder* f) {
  Record("RemoveEntriesFromList(" + Num(static_cast<int>(pane)) + ", " + RecordedPointer(f) + ")");
}
void RecordingServices::RebuildSubfolders(TreeFolder* f) { Record("RebuildSubfolders(" + RecordedPointer(f) + ")"); }
void RecordingServices::ShowRootFolder() { Record("ShowRootFolder()"); }
void RecordingServices::SelectFolder(TreeFolder* f, std::u16string_view text) {
  Record("SelectFolder(" + RecordedPointer(f) + ", " + Quoted(text) + ")");
}
void RecordingServices::UpdateTrackPauseColumn(DiscLayout* l) { Record("UpdateTrackPauseColumn(" + RecordedPointer(l) + ")"); }
void RecordingServices::RemoveRecentFile(std::u16string_view path) { Record("RemoveRecentFile(" + Quoted(path) + ")"); }
void RecordingServices::RefreshLanguageTexts() { Record("RefreshLanguageTexts()"); }
int RecordingServices::ShowMessageBox(std::u16string_view text, unsigned style, std::u16string_view caption,
                                      bool systemBox) {
  // For example, text Hi, style 4, caption T and a system box give: ShowMessageBox("Hi", 4, "T",
  // 1).
  Record("ShowMessageBox(" + Quoted(text) + ", " + Num(style) + ", " + Quoted(caption) + ", " + Num(systemBox) + ")");
  return Next(0).result;
}

// --- operations ---

int RecordingServices::ShowFileExistsDialog(intptr_t mode, TreeEntry* modeEntry, std::u16string_view text,
                                            std::u16string_view name, TreeEntry* entry) {
  Record("ShowFileExistsDialog(" + Num(mode) + ", " + RecordedPointer(modeEntry) + ", " + Quoted(text) + ", " +
         Quoted(name) + ", " + RecordedPointer(entry) + ")");
  return Next(ANSWER_CANCEL).result;
}
int RecordingServices::ShowVolumeSizeDialog(std::u16string_view text, intptr_t context, intptr_t value,
                                            std::u16string* resultText) {
  Record("ShowVolumeSizeDialog(" + Quoted(text) + ", " + Num(context) + ", " + Num(value) + ")");
  Answer a = Next(IDCANCEL);
  // The text is copied even when the result is a cancel, so with an empty queue the caller's
  // string is cleared. A null resultText drops the text, but the answer is still used up. The
  // dialogs below that return text work the same way.
  if (resultText) *resultText = a.text;
  return a.result;
}
int RecordingServices::ShowVolumeRequiredDialog(VolumeDialogMode mode, intptr_t context, int containerKind,
                                                std::u16string_view text, std::u16string* resultText) {
  Record("ShowVolumeRequiredDialog(" + Num(static_cast<int>(mode)) + ", " + Num(context) + ", " + Num(containerKind) +
         ", " + Quoted(text) + ")");
  Answer a = Next(IDCANCEL);
  if (resultText) *resultText = a.text;
  return a.result;
}
int RecordingServices::ShowMissingVolumesDialog(intptr_t context, int containerKind, std::u16string_view text,
                                                std::u16string* resultText) {
  Record("ShowMissingVolumesDialog(" + Num(context) + ", " + Num(containerKind) + ", " + Quoted(text) + ")");
  Answer a = Next(IDCANCEL);
  if (resultText) *resultText = a.text;
  return a.result;
}
int RecordingServices::ShowPasswordDialog(std::u16string_view fileName, std::u16string_view secondLine,
                                          std::u16string* password) {
  Record("ShowPasswordDialog(" + Quoted(fileName) + ", " + Quoted(secondLine) + ")");
  Answer a = Next(IDCANCEL);
  if (password) *password = a.text;
  return a.result;
}
void RecordingServices::ShowFolderNameChangeDialog(std::u16string_view oldName, std::u16string_view newName,
                                                   intptr_t isFolder) {
  // Returns nothing and so takes no answer; one queued for it would go to the next method that
  // asks.
  Record("ShowFolderNameChangeDialog(" + Quoted(oldName) + ", " + Quoted(newName) + ", " + Num(isFolder) + ")");
}
void RecordingServices::ShowImportSessionDialog(intptr_t context, std::u16string_view text) {
  Record("ShowImportSessionDialog(" + Num(context) + ", " + Quoted(text) + ")");
}
void RecordingServices::ShowAddFilesProgressDialog(intptr_t context, std::u16string_view text) {
  Record("ShowAddFilesProgressDialog(" + Num(context) + ", " + Quoted(text) + ")");
}
int RecordingServices::ShowUpgradeDialog(std::u16string_view text) {
  Record("ShowUpgradeDialog(" + Quoted(text) + ")");
  return Next(IDCANCEL).result;
}
void RecordingServices::AddProgressMessage(std::u16string_view line) { Record("AddProgressMessage(" + Quoted(line) + ")"); }
int RecordingServices::ChooseImageSession(ImageDocument* d, int loadTree) {
  Record("ChooseImageSession(" + RecordedPointer(d) + ", " + Num(loadTree) + ")");
  // Falls back to 0, while the partition and WIM image choosers below fall back to -1.
  return Next(0).result;
}
int RecordingServices::ChoosePartition(ImageDocument* d, const uint8_t* sector0) {
  Record("ChoosePartition(" + RecordedPointer(d) + ", " + RecordedPointer(sector0) + ")");
  return Next(-1).result;
}
int RecordingServices::ChooseWimImage(ImageDocument* d, int imageCount) {
  Record("ChooseWimImage(" + RecordedPointer(d) + ", " + Num(imageCount) + ")");
  return Next(-1).result;
}
ImageDocument* RecordingServices::OpenImageFile(std::u16string_view path, int openFlags) {
  Record("OpenImageFile(" + Quoted(path) + ", " + Num(openFlags) + ")");
  // Opening always gives null without taking an answer, so the caller's path for a null document
  // is the one that runs.
  return nullptr;
}
int RecordingServices::QueryArchivePassword(ImageDocument* d, void* request) {
  // Records only whether there was a request; nothing is written into it, so a queued answer's
  // text does not reach the caller.
  Record("QueryArchivePassword(" + RecordedPointer(d) + ", " + RecordedPointer(request) + ")");
  return Next(0).result;
}
void RecordingServices::ConfirmNameChange(std::u16string_view oldName, std::u16string_view newName, int isFolder) {
  Record("ConfirmNameChange(" + Quoted(oldName) + ", " + Quoted(newName) + ", " + Num(isFolder) + ")");
}
int RecordingServices::RefreshImageLayout(ImageDocument* d) {
  Record("RefreshImageLayout(" + RecordedPointer(d) + ")");
  return Next(-1).result;
}

// --- console ---

void RecordingServices::Write(std::string_view utf8) {
  // Appends to the console text alone: writes don't appear in Calls(), and their order relative to
  // recorded calls is not kept.
  std::lock_guard guard(lock_);
  consoleOutput_.append(utf8);
}

bool RecordingServices::ReadLine(std::string* line) {
  std::lock_guard guard(lock_);
  // Pushes directly because Record would lock the mutex this method already holds. The call is
  // recorded even when no line is left, in which case *line stays untouched.
  calls_.push_back("ReadLine()");
  if (consoleLines_.empty()) return false;
  *line = std::move(consoleLines_.front());
  consoleLines_.pop_front();
  return true;
}

// --- devices ---

void RecordingServices::ReportBurnMessageText(int kind, std::u16string_view text) {
  Record("ReportBurnMessageText(" + Num(kind) + ", " + Quoted(text) + ")");
}
int RecordingServices::ReadDiscSectors(ImageDocument* d, DiscLayout* l, int track, platform::FileHandle drive,
                                       uint8_t* buffer, uint32_t lba, uint32_t count, int raw, int64_t position,
                                       std::u16string_view path) {
  Record("ReadDiscSectors(" + RecordedPointer(d) + ", " + RecordedPointer(l) + ", " + Num(track) + ", " + Num(drive) +
         ", " + RecordedPointer(buffer) + ", " + Num(lba) + ", " + Num(count) + ", " + Num(raw) + ", " + Num(position) +
         ", " + Quoted(path) + ")");
  // Only the return value is scripted: the buffer is never filled, so a caller told that the read
  // succeeded sees whatever the buffer held before. ReadWmaTrackData does the same.
  return Next(0).result;
}
int RecordingServices::ReadWmaTrackData(DiscLayout* l, int track, uint8_t* buffer, uint32_t lba, uint32_t count) {
  Record("ReadWmaTrackData(" + RecordedPointer(l) + ", " + Num(track) + ", " + RecordedPointer(buffer) + ", " +
         Num(lba) + ", " + Num(count) + ")");
  return Next(0).result;
}
// The three output pointers are neither recorded nor written, so the caller keeps its own initial
// values even when a queued result reports success.
int64_t RecordingServices::OpenMusicFile(platform::FileHandle file, std::u16string_view path, int*, uint64_t*,
                                         uint64_t*) {
  Record("OpenMusicFile(" + Num(file) + ", " + Quoted(path) + ")");
  return Next(0).result;
}
void RecordingServices::RemoveAudioCdTrack(ImageDocument* d, int track) {
  Record("RemoveAudioCdTrack(" + RecordedPointer(d) + ", " + Num(track) + ")");
}
std::u16string RecordingServices::GetVirtualDriveInstallDir() {
  Record("GetVirtualDriveInstallDir()");
  // Here the answer's text is what counts and its result is ignored; with nothing queued the
  // folder is empty.
  return Next(0).text;
}
void RecordingServices::SetVirtualDriveSettingDword(std::u16string_view name, uint32_t value) {
  Record("SetVirtualDriveSettingDword(" + Quoted(name) + ", " + Num(value) + ")");
}
