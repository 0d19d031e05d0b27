#include "filesystems/filesystem_registry.h"

#include "core/probe.h"
#include "filesystems/iso9660/iso_reader.h"
#include "filesystems/xbox/xbox_reader.h"

void RegisterBuiltinFileSystems() {
  // Probed in this order when no UDF volume answered first: XBOX, HFS+ (512-byte blocks), HFS,
  // HFS+ (2048-byte blocks), Wii, VLRFSVOL; ISO 9660 is the fallback that needs an accepted
  // primary descriptor. Readers that are not built yet take their place in this list later.
  RegisterFileSystemLoader(XboxFileSystemLoader());
  RegisterFileSystemLoader(kWiiDiscLoader);
  RegisterFileSystemLoader(IsoFileSystemLoader());
}
