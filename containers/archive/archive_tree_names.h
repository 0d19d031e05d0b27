// The names each folder of an archive's tree holds while the tree is built from the archive's
// items, so that placing one more item costs the same however many its folder holds already: an
// archive of many thousands of items in one folder, many of them without a name of their own,
// opens as quickly as any other of its size.
//
// Names are compared exactly (Linux names are case-sensitive), so the tree's NameIndex, which
// folds case, is not used. The keys are views of the entries' own names: entries stay where
// they are while the tree is built, and the only names that change are those given here to
// items without one, which change through this class.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/directory_tree.h"

class ArchiveTreeNames {
 public:
  // The subfolder of `folder` named exactly `name`, or null.
  TreeFolder* FindSubfolder(TreeFolder* folder, std::u16string_view name);
  // `entry`, a file or a folder's own entry, was just linked into `folder` under its name.
  void NoteEntry(TreeFolder* folder, TreeEntry* entry);
  // Appends `sub` at the end of the subfolders of `folder`, without walking them.
  void AppendSubfolder(TreeFolder* folder, TreeFolder* sub);
  // The first of `base`, "base(2)", "base(3)", ... that no entry of `folder` holds.
  std::u16string FreeName(TreeFolder* folder, std::u16string_view base);
  // `entry` of `folder` carries a name given for want of one of its own (FreeName).
  void NoteInvented(TreeFolder* folder, TreeEntry* entry);
  // A real item is about to take `name` in `folder`: an entry that was given that name for want
  // of its own moves to the next free name, so that the two never become one file.
  void MakeRoomFor(TreeFolder* folder, std::u16string_view name, std::u16string_view base);
  // The folders given an entry under a name they held already (an archive holding one path
  // twice), in the order met.
  const std::vector<TreeFolder*>& FoldersHoldingANameTwice() const { return foldersHoldingANameTwice_; }

 private:
  struct FolderNames {
    std::unordered_set<std::u16string_view> held;                    // every entry's name
    std::unordered_map<std::u16string_view, TreeFolder*> subfolders;  // the first of each name
    std::unordered_map<std::u16string_view, TreeEntry*> invented;
    TreeFolder* lastSubfolder = nullptr;
    // Every "base(k)" below this suffix is held: names are only added while the tree is built
    // (an invented name that yields is taken at once by the item it yields to).
    std::u16string suffixBase;
    uint64_t nextSuffix = 2;
    bool holdsANameTwice = false;
  };
  // The folder's record, made from what the folder holds the first time it is met.
  FolderNames& Of(TreeFolder* folder);

  std::unordered_map<const TreeFolder*, FolderNames> folders_;
  std::vector<TreeFolder*> foldersHoldingANameTwice_;
};
