// Further handlers on the archive a drive shows. The library's handler serves one thread at a
// time, and a decoding holds it from an item's start for as long as its reader goes on: a read of
// another file of the archive can only go on beside it through a handler of its own.
//
// A copy is opened as the document's handlers were (the same formats, the password the document
// was given, the volumes beside the first one, asking nobody), on the archive's file as it was
// opened at the mount: a file replaced since is not read, and opening it again cannot wait for
// a slow read of it under way. It is used only when it shows the same items with the same sizes
// and checksums as the document's. An archive read through an item unpacked on demand (a tar
// inside gzip), or one with volumes that were named from elsewhere, gets no copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "containers/archive/archive_open.h"
#include "platform/file_io.h"

struct ImageDocument;

namespace drives {

class ArchiveHandlerCopies {
 public:
  // What a copy must show, taken from the document's handler while no other thread uses it.
  explicit ArchiveHandlerCopies(ImageDocument* document);

  // Whether copies can be opened at all.
  bool possible() const { return possible_; }
  // A new copy of the handlers, open; null when it cannot be opened or shows another archive.
  [[nodiscard]] std::unique_ptr<ArchiveLink> Open() const;

 private:
  ImageDocument* document_;
  std::u16string path_;
  platform::UniqueFile file_;
  int32_t outerFormat_ = -1;
  int32_t innerFormat_ = -1;  // -1: no inner handler
  bool possible_ = false;
  uint64_t itemsDigest_ = 0;
};

}  // namespace drives
