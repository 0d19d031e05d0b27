// The file tree of an opened image as the FUSE folder shows it: one node per folder and file,
// named in UTF-8, built once when the image is mounted. Names a folder cannot hold and a second
// entry of the same name are left out (core/drive_shown_names.h); depth and node count are
// bounded, so a hostile image cannot make the tree endless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/drive_shown_names.h"

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

namespace drives {

struct ImageNode {
  std::string name;
  TreeEntry* entry = nullptr;  // null for the root
  bool isFolder = false;
  uint64_t size = 0;
  int64_t modified = 0;  // the entry's own date, as the image's listing shows it
  // Where a file's bytes lie as they are in the image file (a plain image, one run of sectors):
  // read straight from there, without the engines. -1: through the engines.
  int64_t plainAt = -1;
  std::size_t parent = 0;              // the root is its own parent
  std::vector<std::size_t> children;  // node indexes, ordered by name
};

inline constexpr int kMaxTreeDepth = kMaxDriveTreeDepth;
inline constexpr std::size_t kMaxTreeNodes = 4u << 20;

class ImageTree {
 public:
  // Walks the document's folders from its root; the root takes `rootTime`.
  ImageTree(ImageDocument* document, int64_t rootTime);

  // The index of the child `name` of the folder at `folder`, when it has one.
  [[nodiscard]] std::optional<std::size_t> ChildOf(std::size_t folder, std::string_view name) const;
  [[nodiscard]] const ImageNode& Node(std::size_t index) const { return nodes_[index]; }
  [[nodiscard]] std::size_t size() const { return nodes_.size(); }
  // Some file is read straight from the image file (see ImageNode::plainAt).
  [[nodiscard]] bool hasPlainFiles() const { return hasPlainFiles_; }

 private:
  void AddFolder(ImageDocument* document, std::size_t parent, TreeFolder* folder, int depth);

  std::vector<ImageNode> nodes_;
  bool hasPlainFiles_ = false;
};

}  // namespace drives
