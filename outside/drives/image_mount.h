// One image opened for a drive: the document opened with the system's own open code, its file
// tree, and the reads its drive serves (a file's bytes for the FUSE folder, sectors for the disc
// readers). The engines keep process-wide state (the selected session, the sector hooks, the
// open's questions), so every open and every read through the image engines holds
// DocumentLock(). An archive's items are read through the archive library by decoders of the
// image's own, which touch none of that, so that decoding a large item of one drive holds no
// other drive's reads, nor the opens of mounts; nor, as each decoder has a handler of its own,
// the reads of the drive's other files.
// Shared by the drive and its file systems: a file system taken off its folder keeps serving
// the files that are still open until they are closed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "devices/drive_service_records.h"
#include "outside/drives/image_tree.h"

struct ImageDocument;

namespace drives {

class ArchiveItemReader;

std::mutex& DocumentLock();

// The passwords an image is mounted with, wiped when it is done with them: its own (empty:
// none), and for an archive made in steps, those its items need beyond it and whether some open
// with none (the program asked for them all before the mount).
struct MountPasswords {
  MountPasswords() = default;
  MountPasswords(std::u16string own) : own(std::move(own)) {}  // NOLINT: a password alone is the common case
  MountPasswords(MountPasswords&&) = default;
  MountPasswords& operator=(MountPasswords&&) = default;
  MountPasswords(const MountPasswords&) = delete;
  MountPasswords& operator=(const MountPasswords&) = delete;
  ~MountPasswords();

  std::u16string own;
  std::vector<std::u16string> more;
  bool itemsWithout = false;
};

class OpenedImage {
 public:
  // Opens `path` (the password answers the image's password question once; empty: none).
  // Null with `*error` set on failure. The items of an archive made in steps take the password
  // of `passwords` that opens them; those none opens are left out of the tree (the program has
  // named them).
  // `importRow`: the row that answers the open's question (a partition, a WIM image, a
  // session), from 1; 0 takes what the question preselects.
  static std::shared_ptr<OpenedImage> Open(const std::u16string& path, MountPasswords passwords, std::string* error,
                                           int importRow = 0);
  OpenedImage(const OpenedImage&) = delete;
  OpenedImage& operator=(const OpenedImage&) = delete;
  ~OpenedImage();

  const std::u16string& path() const { return path_; }
  // The row the open's question took, from 1; 0 when it asked none.
  uint32_t importRow() const { return importRow_; }
  const ImageTree& tree() const { return *tree_; }

  // The image file itself, where a node's `plainAt` points (open as long as this image).
  int plainFile() const;
  // `out.size()` bytes of a file from `offset` (cut at its end): the bytes read, all of them up to
  // the file's end, or -errno.
  [[nodiscard]] int ReadFile(const ImageNode& node, uint64_t offset, std::span<uint8_t> out);
  // Some file's check can only come at its end, after its first bytes were served (an archive
  // item's CRC): a file can fail after the kernel has kept pages of it.
  bool hasLateChecks() const { return archiveReader_ != nullptr; }
  // Whether the file's check has failed: every read of it fails from now on.
  [[nodiscard]] bool CheckFailed(const ImageNode& node) const;

  // The volumes of its set that do not open where the set says they lie (empty for a whole set
  // or a file of one volume): a drive cannot ask for them.
  [[nodiscard]] std::vector<std::u16string> MissingVolumes() const;

  // The disc this image makes: its sector count and tracks as the disc readers see them.
  [[nodiscard]] devices::ServedDisc Disc() const;
  // `count` sectors from `lba` (2352 bytes each when raw, else 2048) into `out`; false when
  // they lie beyond the disc or cannot be read.
  [[nodiscard]] bool ReadSectors(uint32_t lba, uint32_t count, bool raw, std::span<uint8_t> out) const;

 private:
  OpenedImage();

  std::u16string path_;
  uint32_t importRow_ = 0;
  ImageDocument* document_ = nullptr;
  std::unique_ptr<ImageTree> tree_;
  std::unique_ptr<ArchiveItemReader> archiveReader_;  // archives opened through the library
};

}  // namespace drives
