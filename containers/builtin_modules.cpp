/*
 * Fills the program's registries by calling each module's own registration function in one fixed
 * sequence. The modules are reached through these calls alone, so a new one needs its header
 * included above and a call placed where its order suits the others.
 */
#include "containers/builtin_modules.h"

#include "containers/archive/archive_document.h"
#include "containers/archive/extraction_worker.h"
#include "containers/blockmap/blockmap_registry.h"
#include "containers/daa/daa_context.h"
#include "containers/kvf/kvf_context.h"
#include "containers/xdi/xdi_context.h"
#include "containers/nrg/nrg_image.h"
#include "containers/vdisk/vdisk.h"
#include "containers/wim/wim_reader.h"
#include "core/disc_layout.h"
#include "filesystems/eltorito/boot_catalog.h"
#include "filesystems/ext2/ext2_reader.h"
#include "filesystems/fat/fat_filesystem.h"
#include "filesystems/ntfs/ntfs_reader.h"
#include "filesystems/filesystem_registry.h"
#include "filesystems/vcd/video_cd.h"
#include "filesystems/virtualimage/virtual_image.h"

void RegisterBuiltinModules() {
  // Sheets and layouts first: container openers and file-system probes ask them for track starts.
  RegisterDiscLayoutHooks();
  RegisterBuiltinFileSystems();
  RegisterElToritoHooks();
  RegisterNrgContainer();
  RegisterBlockMapContainers();
  RegisterDaaContainer();
  RegisterKvfContainer();
  RegisterXdiContainer();
  RegisterVirtualDiskContainers();
  RegisterWimReader();
  RegisterArchiveFormatNames();
  // The next three calls must keep their relative order: with ext2 moved ahead of FAT, a partition
  // would be offered to the ext2 reader first.
  RegisterFatFileSystem();
  RegisterNtfsReader();  // partitions try FAT, then NTFS, then ext2
  RegisterExt2Reader();
  RegisterVideoCdHooks();
  RegisterVirtualImageHooks();
}
