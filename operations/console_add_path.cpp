#include "operations/console_add_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/add_files.h"
#include "core/document_edit.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/items_not_added.h"
#include "core/memory.h"
#include "core/services.h"
#include "operations/console_output.h"
#include "platform/utf.h"

namespace {

[[noreturn]] void FailPathTooLong(std::u16string_view path) {
  ConsolePrintf("\r\n%s: %s\r\n", platform::Utf16ToUtf8(path).c_str(), std::strerror(ENAMETOOLONG));
  ExitProgram(-1);
}

// The names in a folder except "." and "..", sorted so that the image does not depend on the
// order the file system happens to list them in.
bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  while (dirent* item = ::readdir(dir)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    names->emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

// The image folder text of "-add": '/'-separated, starting with a separator; one trailing
// separator is dropped. "." and ".." are no folder names in an image.
bool NormaliseImageFolder(std::u16string_view text, std::u16string* folder) {
  std::u16string result(text);
  for (char16_t& c : result) {
    if (c == u'\\') c = u'/';
  }
  if (result.empty() || result.front() != u'/') return false;
  if (result.size() > 1 && result.back() == u'/') result.pop_back();
  size_t start = 1;
  while (start < result.size()) {
    size_t slash = result.find(u'/', start);
    if (slash == std::u16string::npos) slash = result.size();
    const std::u16string_view part = std::u16string_view(result).substr(start, slash - start);
    if (part == u"." || part == u"..") return false;
    start = slash + 1;
  }
  *folder = std::move(result);
  return true;
}

}  // namespace

bool ConsoleAddPath(TreeFolder* folder, std::u16string_view path) {
  const std::string diskPath = platform::Utf16ToUtf8(path);
  struct stat st {};
  if (::stat(diskPath.c_str(), &st) != 0) {
    ConsolePrintf("\r\nCan not find file or folder: %s\r\n", diskPath.c_str());
    ExitProgram(-1);
  }
  if (!S_ISDIR(st.st_mode)) return AddPathToDocument(folder, path) != nullptr;
  if (path.size() >= kMaxAddPathLength) FailPathTooLong(path);
  std::vector<std::string> names;
  if (!ListFolder(diskPath, &names)) {
    ConsolePrintf("\r\nCan not find file or folder: %s\r\n", diskPath.c_str());
    ExitProgram(-1);
  }
  std::u16string prefix(path);
  if (prefix.empty() || prefix.back() != u'/') prefix += u'/';
  for (const std::string& name : names) {
    const std::u16string full = prefix + platform::Utf8ToUtf16(name);
    if (AddStoppedOnFailure()) {
      NoteItemNotAdded(full);
      continue;
    }
    if (g_overwriteMode.load() == 4 || g_lastErrorCode.load() != 0) return false;
    // An item that cannot be added (a dangling link, a path too long) was asked about: the user
    // chose to go on without it, or the add stops.
    if (full.size() > kMaxAddPathLength) {
      AskToSkipTooLongPath(full);
    } else {
      AddPathToDocument(folder, full);
    }
  }
  return g_overwriteMode.load() != 4 && g_lastErrorCode.load() == 0;
}

bool ConsoleAddSwitch(std::u16string_view localPath, std::u16string_view folderText) {
  ImageDocument* doc = g_currentDocument;
  std::u16string folderPath;
  if (doc == nullptr || !NormaliseImageFolder(folderText, &folderPath)) return false;
  TreeFolder* folder = FindFolderByPath(doc, nullptr, folderPath);
  bool created = false;
  if (folder == nullptr) {
    folder = CreateFolderPath(doc, std::u16string_view(folderPath).substr(1));
    if (folder == nullptr) return false;
    created = true;
  }
  ConsoleStartTicks(u"Adding " + std::u16string(localPath) + u" ");
  // A code left from an earlier step would stop the scan before its first item.
  g_lastErrorCode.store(ERR_NONE);
  const bool added = ConsoleAddPath(folder, localPath);
  ClearNameHashes(doc, doc->rootFolder);
  if (created) SetDocumentModified(kModifiedEntries);
  if (!added) {
    // The item's own failure was reported; building an image without it would pass a partial
    // result off as the one asked for.
    ReportItemsNotAdded();
    ConsolePrintf("\r\n");
    ExitProgram(-1);
  }
  ConsoleDone();
  return true;
}
