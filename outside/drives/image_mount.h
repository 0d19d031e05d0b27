// One mounted image: the document opened with the system's own open code, its file tree, and a
// read-only FUSE file system on the drive's folder served by a thread of its own. Reads go
// through ReadEntryData. The engines keep process-wide state, so every use of a document (the
// opens of the channel's thread and the reads of every drive's thread) holds DocumentLock().
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "devices/drive_service_records.h"
#include "outside/drives/image_tree.h"

struct ImageDocument;
struct fuse;

namespace drives {

std::mutex& DocumentLock();

class ImageMount {
 public:
  // Opens `path` (the password answers the image's password question once; empty: none) and
  // mounts its tree on `folder`. Null with `*error` set on failure.
  static std::unique_ptr<ImageMount> Mount(const std::u16string& path, std::u16string password,
                                           const std::string& folder, std::string* error);
  ImageMount(const ImageMount&) = delete;
  ImageMount& operator=(const ImageMount&) = delete;
  // Unmounts the folder, ends the serving thread and frees the document.
  ~ImageMount();

  const std::u16string& path() const { return path_; }

  // The disc this image makes: its sector count and tracks as the disc readers see them.
  [[nodiscard]] devices::ServedDisc Disc() const;
  // `count` sectors from `lba` (2352 bytes each when raw, else 2048) into `out`; false when
  // they lie beyond the disc or cannot be read.
  [[nodiscard]] bool ReadSectors(uint32_t lba, uint32_t count, bool raw, std::span<uint8_t> out) const;

  // The FUSE callbacks' view.
  ImageDocument* document() const { return document_; }
  const ImageTree& tree() const { return *tree_; }
  long long imageTime() const { return imageTime_; }

 private:
  ImageMount() = default;

  std::u16string path_;
  std::string folder_;
  ImageDocument* document_ = nullptr;
  std::unique_ptr<ImageTree> tree_;
  long long imageTime_ = 0;
  struct fuse* fuse_ = nullptr;
  std::thread loop_;
};

// Removes what a service that was killed left on a drive folder (a mount whose server is gone).
void ClearDeadMount(const std::string& folder);

}  // namespace drives
