/*
 * Flattens an image's linked folders into one vector of nodes that refer to each other by index.
 * The constructor stores the root as node 0, then AddFolder walks depth first, appending an
 * entry's node before it descends into that entry's folder. A folder's children are sorted once
 * its entries have been walked, and ChildOf's binary search depends on that order.
 */
#include "outside/drives/image_tree.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/drive_shown_names.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "core/live_entries.h"
#include "platform/utf.h"

namespace drives {

namespace {

// An entry without a date (all its date bytes zero) shows the image's.
int64_t DateOf(const TreeEntry& entry, int64_t fallback) {
  const uint8_t* date = &entry.isoRecord[ISO_REC_DATE];
  return std::all_of(date, date + 7, [](uint8_t b) { return b == 0; }) ? fallback : ParseIsoDirDate(date);
}

int64_t PlainOffset(const ImageDocument* document, const TreeEntry* entry, uint64_t size) {
  const std::optional<PlainEntryRange> range = LocatePlainEntryData(document, entry, 0, size);
  // An offset above INT64_MAX has no signed form, so it gives -1 too and the file is read through
  // the engines.
  return range && range->fileOffset <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(range->fileOffset) : -1;
}

}  // namespace

ImageTree::ImageTree(ImageDocument* document, int64_t rootTime) {
  // The root must come first: AddFolder takes the date for undated entries from node 0.
  nodes_.push_back(ImageNode{"", nullptr, true, 0, rootTime, -1, 0, {}});
  if (document != nullptr && document->rootFolder != nullptr) AddFolder(document, 0, document->rootFolder, 0);
}

void ImageTree::AddFolder(ImageDocument* document, std::size_t parent, TreeFolder* folder, int depth) {
  if (depth >= kMaxTreeDepth) return;
  LiveEntryNames names;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    // Leaves the loop instead of returning, so that the children gathered so far still get sorted.
    if (nodes_.size() >= kMaxTreeNodes) break;
    if (entry->IsDotEntry()) continue;
    std::string name = platform::U8(entry->name);
    // The program named what is left out here before it asked for the mount.
    if (!DriveCanShowName(name) || names.LiveOneBefore(entry, name) != nullptr) continue;
    const bool isFolder = entry->folder != nullptr || entry->IsDirectory();
    const std::size_t index = nodes_.size();
    const uint64_t size = isFolder ? 0 : EntryDataLength(document, entry);
    nodes_.push_back(ImageNode{std::move(name), entry, isFolder, size, DateOf(*entry, nodes_[0].modified),
                               PlainOffset(document, entry, size), parent, {}});
    hasPlainFiles_ = hasPlainFiles_ || nodes_.back().plainAt >= 0;
    nodes_[parent].children.push_back(index);
    // A folder that holds itself is not entered again; a longer loop ends at the depth limit.
    if (entry->folder != nullptr && entry->folder != folder) AddFolder(document, index, entry->folder, depth + 1);
  }
  // Taken only now, because each push_back above, nested calls included, may move the nodes and
  // leave an earlier reference dangling.
  std::vector<std::size_t>& children = nodes_[parent].children;
  std::sort(children.begin(), children.end(), [this](std::size_t a, std::size_t b) { return nodes_[a].name < nodes_[b].name; });
}

std::optional<std::size_t> ImageTree::ChildOf(std::size_t folder, std::string_view name) const {
  if (folder >= nodes_.size()) return std::nullopt;
  const std::vector<std::size_t>& children = nodes_[folder].children;
  const auto at = std::lower_bound(children.begin(), children.end(), name,
                                   [this](std::size_t child, std::string_view wanted) { return nodes_[child].name < wanted; });
  // The search stops at the first name not less than the wanted one: with children "a" and "c",
  // "b" lands on "c", which is no match.
  if (at == children.end() || nodes_[*at].name != name) return std::nullopt;
  return *at;
}

}  // namespace drives
