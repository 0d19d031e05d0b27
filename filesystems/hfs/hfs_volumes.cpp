/*
 * Ties the freeing of a document's two volume pointers to its release slot, registering the
 * routine once per process.
 */
#include "filesystems/hfs/hfs_volumes.h"

#include "core/image_document.h"
#include "filesystems/hfs/hfs_reader.h"
#include "filesystems/hfs/hfsplus_reader.h"

namespace {

void ReleaseHfsVolumes(ImageDocument* doc) {
  FreeHfsVolume(doc->hfsVolume);
  doc->hfsVolume = nullptr;
  FreeHfsPlusVolume(doc->hfsPlusVolume);
  // OpenHfsPlusVolume frees any non-null pointer it finds here, so a stale one would be deleted
  // twice.
  doc->hfsPlusVolume = nullptr;
}

}  // namespace

void RegisterHfsVolumeRelease() {
  // A static's initializer runs once, even under concurrent first calls, so repeat calls register
  // nothing.
  static const bool registered = [] {
    RegisterDocumentStateRelease(DocumentStateSlot::HfsVolumes, ReleaseHfsVolumes);
    return true;
  }();
  (void)registered;
}
