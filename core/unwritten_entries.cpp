#include "core/unwritten_entries.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "platform/last_error.h"

namespace {
// Extraction threads of one job report side by side.
std::atomic<size_t> g_unwrittenCount{0};
// The archive library reads the items of an output on threads of its own.
std::mutex g_unreadableLock;
TreeEntry* g_unreadableEntry = nullptr;
std::atomic<bool> g_wrongPasswordStop{false};
}  // namespace

void BeginUnwrittenEntries() { g_unwrittenCount.store(0); }

namespace {

void ReportNamedEntry(std::u16string line, std::u16string_view pathInImage, std::u16string_view reason) {
  g_unwrittenCount.fetch_add(1);
  line += u' ';
  line += EscapeControlCharacters(pathInImage);
  line += u" ...    ";
  line += reason;
  AddProgressMessage(line);
}

}  // namespace

void ReportUnwrittenEntry(std::u16string_view pathInImage, std::u16string_view reason) {
  ReportNamedEntry(GetLangString(1290, u"Skipping"), pathInImage, reason);
}

void ReportDamagedEntry(std::u16string_view pathInImage, std::u16string_view reason) {
  ReportNamedEntry(GetLangString(0, u"Damaged:"), pathInImage, reason);
}

std::u16string UnwrittenTreeEntryPath(ImageDocument* doc, const TreeEntry* entry) {
  std::u16string path = LeftOutFolderPath(doc, entry->parentFolder);
  if (!path.empty()) path += u'/';
  path += entry->name;
  return path;
}

void ReportUnwrittenTreeEntry(ImageDocument* doc, const TreeEntry* entry, std::u16string_view reason) {
  ReportUnwrittenEntry(UnwrittenTreeEntryPath(doc, entry), reason);
}

bool IsUnreadableEntryAlone(const ImageDocument* doc, EntryRead result) {
  const int code = g_lastErrorCode.load();
  if (result == EntryRead::kOk || result == EntryRead::kNoMemory || result == EntryRead::kWrongPassword) return false;
  if (code != ERR_NONE && code != ERR_IMAGE_READ_FAILED) return false;
  // A cut image the user would not take with zeros is refused as a whole, not file by file.
  return doc->truncationAccepted != TRUNCATION_REFUSED;
}

std::u16string UnreadableEntryReason() {
  std::u16string reason = GetLastErrorText();
  if (reason.empty()) reason = LeftOutReasonText(LeftOutReason::kFileUnreadable);
  // What the disk said (a bad sector) is the reason the user can act on.
  if (const int error = platform::GetLastSystemError(); error != 0) {
    const std::u16string system = platform::SystemErrorText(error);
    if (reason.find(system) == std::u16string::npos) reason += u" (" + system + u")";
  }
  return reason;
}

void ReportUnreadableEntry(ImageDocument* doc, TreeEntry* entry, EntryRead result) {
  if (result == EntryRead::kWrongPassword) g_wrongPasswordStop.store(true);
  if (!IsUnreadableEntryAlone(doc, result)) return;
  {
    std::lock_guard<std::mutex> hold(g_unreadableLock);
    // A second reader of the same output that fails on its heels stopped because of the first.
    if (g_unreadableEntry != nullptr) return;
    g_unreadableEntry = entry;
  }
  const std::u16string reason = UnreadableEntryReason();
  // On the console the name starts a line of its own, after the progress or the reader's message.
  ConsoleEndLine();
  ReportUnwrittenTreeEntry(doc, entry, reason);
}

void PassOverUnreadableEntries(ImageDocument* doc, std::span<const TreeEntry* const> entries) {
  const std::u16string reason = UnreadableEntryReason();
  // On the console the names start a line of their own, after the progress or the reader's message.
  ConsoleEndLine();
  for (const TreeEntry* entry : entries) ReportUnwrittenTreeEntry(doc, entry, reason);
  g_lastErrorCode = ERR_NONE;
  SetLastErrorText(nullptr);
  platform::SetLastSystemError(0);
}

bool TakeWrongPasswordStop() { return g_wrongPasswordStop.exchange(false); }

TreeEntry* TakeUnreadableEntry() {
  std::lock_guard<std::mutex> hold(g_unreadableLock);
  return std::exchange(g_unreadableEntry, nullptr);
}

size_t UnwrittenEntryCount() { return g_unwrittenCount.load(); }

void EndUnwrittenEntries() {
  if (g_unwrittenCount.load() == 0) return;
  SetErrorIfNone(ERR_ENTRIES_NOT_WRITTEN);
}

bool IsFailureOfEntryAlone(int error) {
  switch (error) {
    case ENOTDIR:       // a file where a folder on the way must be
    case ELOOP:         // a symbolic link there (never followed)
    case EISDIR:        // a folder where the file must be
    case ENAMETOOLONG:  // one name beyond what the file system takes
    case EILSEQ:        // a name the file system's encoding refuses
    case EINVAL:        // a name with characters the file system refuses
      return true;
    default:
      return false;
  }
}

std::u16string EntryFailureReason(int error) {
  switch (error) {
    case ENOTDIR:
    case ELOOP:
      return GetLangString(0, u"A file or link of that name stands where a folder must be.");
    case EISDIR:
      return GetLangString(0, u"A folder of that name stands where the file must be.");
    default:
      return GetLangString(1357, u"The file name is not allowed!") + u" " + platform::SystemErrorText(error);
  }
}
