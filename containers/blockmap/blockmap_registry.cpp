// The ISZ password states need no open-code callback: the document turns them into its codes.
#include "containers/blockmap/blockmap_registry.h"

#include "containers/blockmap/block_map.h"
#include "containers/blockmap/dmg.h"
#include "containers/blockmap/isz.h"
#include "containers/blockmap/uif.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/sector_io.h"

void RegisterBlockMapContainers() {
  RegisterContainerOpener({"dmg", DOC_KIND_DMG, nullptr, &OpenDmg, nullptr});
  RegisterContainerOpener({"uif", DOC_KIND_UIF, nullptr, &OpenUif, nullptr});
  RegisterContainerOpener({"isz", DOC_KIND_ISZ, nullptr, &OpenIsz, nullptr});
  // DMG maps keep the default 2048-byte sectors, so the plain sector read already yields user
  // data; a UIF map may hold 2352-byte sectors, and the user-data read cuts 2048 bytes out of
  // each.
  RegisterImageFormat(DOC_KIND_DMG, &ReadBlockMapSectors, nullptr);
  RegisterImageFormat(DOC_KIND_UIF, &ReadBlockMapUserSectors, nullptr);
  RegisterImageFormat(DOC_KIND_ISZ, &ReadBlockMapUserSectors, nullptr);
  // All three kinds keep their map in the document's one block-map slot, so a single release
  // covers them.
  RegisterDocumentStateRelease(DocumentStateSlot::BlockMap, &FreeDocumentBlockMap);
}
