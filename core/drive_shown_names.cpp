#include "core/drive_shown_names.h"

#include <unordered_set>

#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/left_out_entries.h"
#include "core/read_warnings.h"
#include "platform/utf.h"

namespace {

void NameLeftOutIn(ImageDocument* document, TreeFolder* folder, int depth, std::u16string& text) {
  if (depth >= kMaxDriveTreeDepth) return;
  std::unordered_set<std::string> held;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    const std::string name = platform::U8(entry->name);
    const bool showable = DriveCanShowName(name);
    if (!showable || !held.insert(name).second) {
      std::u16string path = LeftOutFolderPath(document, folder);
      if (!path.empty()) path += u'/';
      path += entry->name.view();
      text += NotListedLine(path, showable ? GetLangString(0, u"An earlier entry of the folder has the same name: the drive shows that one.")
                                           : GetLangString(1357, u"The file name is not allowed!"));
      continue;
    }
    if (entry->folder != nullptr && entry->folder != folder) NameLeftOutIn(document, entry->folder, depth + 1, text);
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
