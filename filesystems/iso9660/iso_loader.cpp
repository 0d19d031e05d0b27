// The ISO 9660 entry of the file-system probing table: the volume descriptors are classified
// while the prober reads them; the volume is ISO 9660 when a primary descriptor was accepted.
#include "core/image_document.h"
#include "core/probe.h"
#include "filesystems/iso9660/iso_reader.h"
#include "filesystems/vcd/video_cd.h"

namespace {

// A disc recognised as a Video CD while its kind was detected gets its track and structure
// files tied to the disc's tracks once the tree is read.
int LoadIsoTreeOfDisc(ImageDocument* doc) {
  const int result = LoadIsoTree(doc);
  if (result == 0 && doc->videoCdKind != 0) BuildVideoCdTrackEntries(doc);
  // A volume read without Joliet is written with it, as a new image is: a name the user gives
  // (an added file's, a rename) is kept whole, not cut to its ISO 9660 form. The names the
  // volume gave its files are what its tree shows either way. A Video CD keeps the layout its
  // players read.
  if (result == 0 && doc->videoCdKind == 0 && !TreeReadThroughJoliet(doc)) doc->jolietLevel = 3;
  return result;
}

}  // namespace

bool TreeReadFromIsoVolume(const ImageDocument* doc) {
  const auto loaders = GetFileSystemLoaders();
  return doc != nullptr && doc->fileSystemLoader >= 0 && doc->fileSystemLoader < static_cast<int>(loaders.size()) &&
         loaders[static_cast<size_t>(doc->fileSystemLoader)].load == IsoFileSystemLoader().load;
}

const FileSystemLoader& IsoFileSystemLoader() {
  static const FileSystemLoader loader{
      "iso9660", ProbeIsoVolume, LoadIsoTreeOfDisc, ClassifyVolumeDescriptor, FS_LOADER_DESCRIPTOR_FALLBACK,
      ReadSectorRunEntry,
  };
  return loader;
}
