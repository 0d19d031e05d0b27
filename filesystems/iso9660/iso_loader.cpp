// The ISO 9660 entry of the file-system probing table: the volume descriptors are classified
// while the prober reads them; the volume is ISO 9660 when a primary descriptor was accepted.
#include "core/probe.h"
#include "filesystems/iso9660/iso_reader.h"

const FileSystemLoader& IsoFileSystemLoader() {
  static const FileSystemLoader loader{
      "iso9660", ProbeIsoVolume, LoadIsoTree, ClassifyVolumeDescriptor, FS_LOADER_DESCRIPTOR_FALLBACK,
  };
  return loader;
}
