#include "outside/drives/image_tree.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/dates.h"
#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "platform/utf.h"

namespace drives {

namespace {

bool IsUsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// An entry without a date (all its date bytes zero) shows the image's.
int64_t DateOf(const TreeEntry& entry, int64_t fallback) {
  const uint8_t* date = &entry.isoRecord[ISO_REC_DATE];
  return std::all_of(date, date + 7, [](uint8_t b) { return b == 0; }) ? fallback : ParseIsoDirDate(date);
}

int64_t PlainOffset(const ImageDocument* document, const TreeEntry* entry, uint64_t size) {
  const std::optional<PlainEntryRange> range = LocatePlainEntryData(document, entry, 0, size);
  return range && range->fileOffset <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(range->fileOffset) : -1;
}

}  // namespace

ImageTree::ImageTree(ImageDocument* document, int64_t rootTime) {
  nodes_.push_back(ImageNode{"", nullptr, true, 0, rootTime, -1, {}});
  if (document != nullptr && document->rootFolder != nullptr) AddFolder(document, 0, document->rootFolder, 0);
}

void ImageTree::AddFolder(ImageDocument* document, std::size_t parent, TreeFolder* folder, int depth) {
  if (depth >= kMaxTreeDepth) return;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (nodes_.size() >= kMaxTreeNodes) return;
    if (entry->IsDotEntry()) continue;
    std::string name = platform::U8(entry->name);
    if (!IsUsableName(name) || nodes_[parent].children.contains(name)) continue;
    const bool isFolder = entry->folder != nullptr || entry->IsDirectory();
    const std::size_t index = nodes_.size();
    const uint64_t size = isFolder ? 0 : EntryDataLength(document, entry);
    nodes_.push_back(ImageNode{name, entry, isFolder, size, DateOf(*entry, nodes_[0].modified), PlainOffset(document, entry, size), {}});
    hasPlainFiles_ = hasPlainFiles_ || nodes_.back().plainAt >= 0;
    nodes_[parent].children.emplace(std::move(name), index);
    if (entry->folder != nullptr && entry->folder != folder) AddFolder(document, index, entry->folder, depth + 1);
  }
}

const ImageNode* ImageTree::Find(std::string_view path) const {
  std::size_t at = 0;
  while (!path.empty()) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) break;
    const std::size_t end = path.find('/');
    const std::string_view part = path.substr(0, end);
    const auto child = nodes_[at].children.find(part);
    if (child == nodes_[at].children.end()) return nullptr;
    at = child->second;
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  return &nodes_[at];
}

}  // namespace drives
