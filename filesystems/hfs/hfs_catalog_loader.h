// The catalog walk shared by the HFS and HFS+ readers. Both catalogs are B-trees whose records
// are keyed by {parent id, name}, where a folder's thread record (its own id, an empty name)
// comes just before its children; the formats differ only in how keys, names and records are
// laid out, which the reader's Traits supply:
//   Volume, Info                      the reader's volume and fork/folder facts
//   ThreadKey(id)                     the key of a folder's thread record
//   IsFolderThread(data)              whether a record is a folder thread
//   KeyParent(key), Name(key)         a key's parent id and its name as text (empty: skipped)
//   ReadInfo(volume, data, &info)     facts of a folder or file record; false for others
//   IsFolderRecord(data)              whether ReadInfo's record was a folder
//   LogLoop()                         reports a folder loop to the diagnostic log
//   kMaxDepth                         folder levels below the root
// Volume must have the document as `doc`. An item named "." or ".." is noted as left out of the
// tree (core/left_out_entries.h) rather than taken for a folder's own reference.
// Strategy: a work list of folders, each listed from its thread record on; a folder id met
// twice or a leaf chain that comes back to a node fails the load as a loop.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/left_out_entries.h"
#include "core/tree_loading.h"
#include "filesystems/hfs/hfs_btree.h"

template <typename Traits>
class HfsCatalogLoader {
 public:
  using Volume = typename Traits::Volume;
  using Info = typename Traits::Info;

  explicit HfsCatalogLoader(Volume* volume) : volume_(volume) {}

  // 0, or -1 when the catalog is damaged (the tree then holds what was loaded so far).
  int Load(TreeFolder* root, const Info& rootInfo) {
    std::vector<Pending> pending{{root, rootInfo}};
    loadedFolders_.insert(rootInfo.catalogNodeId);
    while (!pending.empty()) {
      Pending next = std::move(pending.back());
      pending.pop_back();
      if (!LoadDirectory(next.folder, next.info, &pending)) return -1;
    }
    return 0;
  }

 private:
  struct Pending {
    TreeFolder* folder;
    Info info;
  };

  bool LoadDirectory(TreeFolder* folder, const Info& info, std::vector<Pending>* pending) {
    if (info.entryCount == 0) return true;
    BTreeIterator it;
    if (SearchBTree(&volume_->catalog, Traits::ThreadKey(info.catalogNodeId), &it) != BTreeSearch::kFound) {
      return false;
    }
    if (!Traits::IsFolderThread(it.data)) return false;
    std::unordered_set<uint32_t> visitedLeaves{it.node->number};
    for (uint64_t i = 0; i + 2 < info.entryCount; ++i) {
      const BTreeStep step = StepBTreeIterator(&it, true, &visitedLeaves);
      if (step == BTreeStep::kLoop) Traits::LogLoop();
      if (step != BTreeStep::kMoved) return false;
      if (Traits::KeyParent(it.key) != info.catalogNodeId) return false;
      std::u16string name = Traits::Name(it.key);
      if (name.empty()) continue;
      if (name == u"." || name == u"..") {
        // A legal name in HFS, but never one of a file here: noted, not put into the tree.
        NoteLeftOutEntry(volume_->doc, folder, name, LeftOutReason::kNameNotAllowed);
        continue;
      }
      if (!AddRecord(folder, std::move(name), it.data, pending)) return false;
    }
    return true;
  }

  bool AddRecord(TreeFolder* folder, std::u16string name, std::span<const uint8_t> data,
                 std::vector<Pending>* pending) {
    Info info;
    if (!Traits::ReadInfo(volume_, data, &info)) return false;
    const bool isFolder = Traits::IsFolderRecord(data);
    if (isFolder) {
      if (folder->depth + 1 > Traits::kMaxDepth) return false;
      if (!loadedFolders_.insert(info.catalogNodeId).second) {
        Traits::LogLoop();
        return false;
      }
    }
    TreeEntry* entry = NewTreeNode();
    if (entry == nullptr) return false;
    entry->name = std::move(name);
    MakeIsoDirDate(entry->isoRecord.data() + ISO_REC_DATE, info.contentModDate);
    if (isFolder) {
      TreeFolder* sub = AddFolderEntry(folder, entry);
      if (sub == nullptr) return false;
      pending->push_back({sub, info});
      return true;
    }
    SetEntryFileSize(entry, info.logicalSize);
    volume_->entryForks.push_back(info);
    entry->readerRef = &volume_->entryForks.back();
    PushEntry(folder, entry);
    return true;
  }

  Volume* volume_;
  std::unordered_set<uint32_t> loadedFolders_;
};
