// Names held by the folders of an archive's tree while it is built; see archive_tree_names.h.
#include "containers/archive/archive_tree_names.h"

namespace {

// The suffix goes at the very end, after any extension: "a.txt" with 2 gives "a.txt(2)".
std::u16string SuffixedName(std::u16string_view base, uint64_t k) {
  std::u16string name(base);
  name += u'(';
  for (const char c : std::to_string(k)) name += static_cast<char16_t>(c);
  name += u')';
  return name;
}

}  // namespace

ArchiveTreeNames::FolderNames& ArchiveTreeNames::Of(TreeFolder* folder) {
  // Callers keep the returned reference across further calls of Of: an unordered_map does not move
  // its elements when it grows.
  const auto [found, made] = folders_.try_emplace(folder);
  FolderNames& names = found->second;
  if (made) {
    for (const TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
      names.held.insert(entry->name.view());
    }
    for (TreeFolder* sub = folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      if (sub->ownEntry != nullptr) names.subfolders.try_emplace(sub->ownEntry->name.view(), sub);
      names.lastSubfolder = sub;
    }
  }
  return names;
}

TreeFolder* ArchiveTreeNames::FindSubfolder(TreeFolder* folder, std::u16string_view name) {
  const FolderNames& names = Of(folder);
  const auto found = names.subfolders.find(name);
  return found != names.subfolders.end() ? found->second : nullptr;
}

// The folder's record has to exist before the entry is linked, since a record first made here
// would already hold the entry's name and count it as a duplicate.
void ArchiveTreeNames::NoteEntry(TreeFolder* folder, TreeEntry* entry) {
  FolderNames& names = Of(folder);
  if (!names.held.insert(entry->name.view()).second && !names.holdsANameTwice) {
    names.holdsANameTwice = true;
    foldersHoldingANameTwice_.push_back(folder);
  }
  if (entry->folder != nullptr) names.subfolders.try_emplace(entry->name.view(), entry->folder);
}

// Once the record exists, subfolders must be linked through here, or lastSubfolder goes stale and
// the next append cuts the chain. The name becomes findable only through NoteEntry.
void ArchiveTreeNames::AppendSubfolder(TreeFolder* folder, TreeFolder* sub) {
  FolderNames& names = Of(folder);
  sub->nextSibling = nullptr;
  if (names.lastSubfolder != nullptr) {
    names.lastSubfolder->nextSibling = sub;
  } else {
    folder->firstSubfolder = sub;
  }
  names.lastSubfolder = sub;
}

std::u16string ArchiveTreeNames::FreeName(TreeFolder* folder, std::u16string_view base) {
  FolderNames& names = Of(folder);
  if (!names.held.contains(base)) return std::u16string(base);
  // Only the latest base is remembered. With "a" and "a(2)" held, the search stops at 3 and gives
  // "a(3)"; the next call for "a" resumes at 3, while another base starts again at 2.
  if (names.suffixBase != base) {
    names.suffixBase = base;
    names.nextSuffix = 2;
  }
  std::u16string name = SuffixedName(base, names.nextSuffix);
  while (names.held.contains(name)) name = SuffixedName(base, ++names.nextSuffix);
  return name;
}

void ArchiveTreeNames::NoteInvented(TreeFolder* folder, TreeEntry* entry) {
  Of(folder).invented[entry->name.view()] = entry;
}

void ArchiveTreeNames::MakeRoomFor(TreeFolder* folder, std::u16string_view name, std::u16string_view base) {
  FolderNames& names = Of(folder);
  const auto found = names.invented.find(name);
  if (found == names.invented.end()) return;
  TreeEntry* entry = found->second;
  // Chosen while the old name is still in held, so the entry cannot be given the same name back.
  std::u16string moved = FreeName(folder, base);
  // The keys are views of the entry's name: they go before the name changes.
  names.invented.erase(found);
  names.held.erase(entry->name.view());
  entry->name = moved;
  names.held.insert(entry->name.view());
  names.invented.emplace(entry->name.view(), entry);
}
