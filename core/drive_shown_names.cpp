#include "core/drive_shown_names.h"

#include <optional>
#include <string>

#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/left_out_entries.h"
#include "core/live_entries.h"
#include "core/read_warnings.h"
#include "platform/utf.h"

namespace {

// Why an entry is not on the drive: the line for the entry itself, and the line for each entry
// that a folder not shown holds.
struct HiddenReason {
  std::u16string own;
  std::u16string inside;
};

bool ShowsAsFolder(const TreeEntry* entry) { return entry->folder != nullptr || entry->IsDirectory(); }

std::u16string WithSize(std::u16string text, uint64_t size) {
  const std::size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, platform::U16(std::to_string(size)));
  return text;
}

HiddenReason NameNotAllowed() {
  return {GetLangString(1357, u"The file name is not allowed!"),
          GetLangString(0, u"The folder that holds it is not shown: its name is not allowed.")};
}

// The entry the drive shows under the name instead, told by its kind (and a file by its size),
// as the user sees it on the drive.
HiddenReason ShownInItsPlace(const ImageDocument* document, const TreeEntry* shown) {
  if (ShowsAsFolder(shown)) {
    return {GetLangString(0, u"The drive shows the folder of the same name in its place."),
            GetLangString(0, u"The folder that holds it is not shown: the drive shows the folder of the same name in its place.")};
  }
  const uint64_t size = EntryDataLength(document, shown);
  if (size == kUnknownEntrySize) {
    return {GetLangString(0, u"The drive shows the file of the same name in its place."),
            GetLangString(0, u"The folder that holds it is not shown: the drive shows the file of the same name in its place.")};
  }
  return {WithSize(GetLangString(0, u"The drive shows the file of the same name (%s bytes) in its place."), size),
          WithSize(GetLangString(0, u"The folder that holds it is not shown: the drive shows the file of the same name (%s "
                                    u"bytes) in its place."),
                   size)};
}

std::u16string PathIn(ImageDocument* document, TreeFolder* folder, const TreeEntry* entry) {
  std::u16string path = LeftOutFolderPath(document, folder);
  if (!path.empty()) path += u'/';
  path += entry->name.view();
  return path;
}

bool HasOwnFolder(const TreeEntry* entry, const TreeFolder* in) { return entry->folder != nullptr && entry->folder != in; }

// Every entry below a folder the drive does not show, for the one reason.
void NameAllIn(ImageDocument* document, TreeFolder* folder, int depth, const std::u16string& reason, std::u16string& text) {
  if (depth >= kMaxDriveTreeDepth) return;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    text += NotListedLine(PathIn(document, folder, entry), reason);
    if (HasOwnFolder(entry, folder)) NameAllIn(document, entry->folder, depth + 1, reason, text);
  }
}

// The drive shows the first entry of a folder's list under each name (see the header).
void NameLeftOutIn(ImageDocument* document, TreeFolder* folder, int depth, std::u16string& text) {
  if (depth >= kMaxDriveTreeDepth) return;
  LiveEntryNames shown;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    std::string name = platform::U8(entry->name);
    std::optional<HiddenReason> hidden;
    if (!DriveCanShowName(name)) {
      hidden = NameNotAllowed();
    } else if (const TreeEntry* live = shown.LiveOneBefore(entry, std::move(name))) {
      hidden = ShownInItsPlace(document, live);
    }
    if (!hidden) {
      if (HasOwnFolder(entry, folder)) NameLeftOutIn(document, entry->folder, depth + 1, text);
      continue;
    }
    text += NotListedLine(PathIn(document, folder, entry), hidden->own);
    if (HasOwnFolder(entry, folder)) NameAllIn(document, entry->folder, depth + 1, hidden->inside, text);
  }
}

}  // namespace

bool DriveCanShowName(std::string_view utf8Name) {
  return !utf8Name.empty() && utf8Name != "." && utf8Name != ".." && utf8Name.find('/') == std::string_view::npos &&
         utf8Name.find('\0') == std::string_view::npos;
}

std::u16string EntriesADriveLeavesOut(ImageDocument* document) {
  std::u16string text;
  if (document != nullptr && document->rootFolder != nullptr) NameLeftOutIn(document, document->rootFolder, 0, text);
  return text;
}
