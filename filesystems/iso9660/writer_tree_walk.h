// Folder walks of the image writer over a prepared tree: depth first, each folder before its
// subfolders, subfolders in the folder's ISO order or Joliet order. "." and ".." are never
// followed. The walk keeps its own stack, so a deep tree cannot exhaust the call stack.
#pragma once

#include <vector>

#include "core/directory_tree.h"

enum class WriterOrder { kIso, kJoliet };

inline TreeEntry* FirstInOrder(const TreeFolder* folder, WriterOrder order) {
  return order == WriterOrder::kIso ? folder->writer.firstIso : folder->writer.firstJoliet;
}
inline TreeEntry* NextInOrder(const TreeEntry* entry, WriterOrder order) {
  return order == WriterOrder::kIso ? entry->writer.nextIso : entry->writer.nextJoliet;
}
// A folder entry other than "." and ".." whose folder record exists.
inline bool IsSubfolderEntry(const TreeEntry* entry) {
  return entry->folder != nullptr && !entry->IsDotEntry();
}

// Calls visit(folder, ownEntry) for every folder from root in preorder; ownEntry is the entry
// through which the folder was reached (null for the root). visit returns false to stop the
// walk; ForEachFolder then returns false.
template <typename Visit>
bool ForEachFolder(TreeFolder* root, WriterOrder order, Visit visit) {
  if (root == nullptr) return true;
  struct Item {
    TreeFolder* folder;
    TreeEntry* entry;
  };
  std::vector<Item> stack{{root, nullptr}};
  std::vector<Item> children;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (!visit(item.folder, item.entry)) return false;
    children.clear();
    for (TreeEntry* e = FirstInOrder(item.folder, order); e != nullptr; e = NextInOrder(e, order)) {
      if (IsSubfolderEntry(e)) children.push_back({e->folder, e});
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return true;
}

inline uint32_t RoundUpToSector(uint32_t bytes) { return (bytes + 2047u) & ~2047u; }
inline int64_t SectorsFor(uint64_t bytes) { return static_cast<int64_t>((bytes + 2047u) / 2048u); }
