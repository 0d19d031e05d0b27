#include "filesystems/filesystem_registry.h"

#include "core/probe.h"
#include "filesystems/hfs/hfs_reader.h"
#include "filesystems/hfs/hfsplus_reader.h"
#include "filesystems/iso9660/iso_reader.h"
#include "filesystems/udf/udf_reader.h"
#include "filesystems/vlrfsvol/vlrfs_volume.h"
#include "filesystems/xbox/xbox_reader.h"

void RegisterBuiltinFileSystems() {
  // Probed in this order: UDF first (its loader is flagged to run before the rest), then XBOX,
  // HFS+ (512-byte blocks), HFS, HFS+ (2048-byte blocks), Wii, VLRFSVOL; ISO 9660 is the
  // fallback that needs an accepted primary descriptor.
  RegisterFileSystemLoader(UdfFileSystemLoader());
  RegisterFileSystemLoader(XboxFileSystemLoader());
  RegisterFileSystemLoader(HfsPlusFileSystemLoader());
  RegisterFileSystemLoader(HfsFileSystemLoader());
  RegisterFileSystemLoader(HfsPlusCdFileSystemLoader());
  RegisterFileSystemLoader(kWiiDiscLoader);
  RegisterFileSystemLoader(VlrfsFileSystemLoader());
  RegisterFileSystemLoader(IsoFileSystemLoader());
}
