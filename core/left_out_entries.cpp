#include "core/left_out_entries.h"

#include <algorithm>

#include "core/image_document.h"
#include "core/language.h"

void LeftOutEntries::Add(std::u16string path, LeftOutReason reason) {
  if (paths_.contains(path)) return;
  entries_.push_back({std::move(path), reason});
  paths_.insert(entries_.back().path);
}

void LeftOutEntries::Clear() {
  paths_.clear();
  entries_.clear();
}

std::vector<const LeftOutEntry*> LeftOutEntries::Inside(std::u16string_view folderPath, bool below) const {
  std::vector<const LeftOutEntry*> found;
  for (const LeftOutEntry& entry : entries_) {
    std::u16string_view rest(entry.path);
    if (!folderPath.empty()) {
      if (rest.size() <= folderPath.size() + 1 || rest.substr(0, folderPath.size()) != folderPath ||
          rest[folderPath.size()] != u'/') {
        continue;
      }
      rest.remove_prefix(folderPath.size() + 1);
    }
    if (below || rest.find(u'/') == std::u16string_view::npos) found.push_back(&entry);
  }
  return found;
}

std::u16string LeftOutFolderPath(ImageDocument* doc, const TreeFolder* folder) {
  // Trees are far shallower than the bound; it only keeps a damaged chain from looping.
  constexpr size_t kMaxLevels = 4096;
  std::vector<const TreeFolder*> chain;
  for (const TreeFolder* f = folder; f != nullptr && f != doc->rootFolder && f->parentFolder != f;
       f = f->parentFolder) {
    if (chain.size() >= kMaxLevels) break;
    chain.push_back(f);
  }
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += u'/';
    if ((*it)->ownEntry != nullptr) path += (*it)->ownEntry->name;
  }
  return path;
}

void NoteLeftOutEntry(ImageDocument* doc, const TreeFolder* folder, std::u16string_view name, LeftOutReason reason) {
  std::u16string path = LeftOutFolderPath(doc, folder);
  if (!path.empty()) path += u'/';
  path += name;
  doc->leftOutEntries.Add(std::move(path), reason);
}

std::u16string LeftOutReasonText(LeftOutReason reason) {
  switch (reason) {
    case LeftOutReason::kNameNotAllowed: return GetLangString(1357, u"The file name is not allowed!");
    case LeftOutReason::kTooDeep: return GetLangString(0, u"The folders are nested too deeply.");
  }
  return {};
}
