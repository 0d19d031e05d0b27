#include "fuzz/families.h"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/mds_sheet.h"
#include "core/partitions.h"
#include "core/probe.h"
#include "core/sector_io.h"
#include "containers/wim/wim_reader.h"
#include "fuzz/fuzz_support.h"
#include "operations/open_image_file.h"
#include "platform/utf.h"

namespace fuzz {
namespace {

// The paths name no file: memory inputs have none, and an opener that looks for a companion
// (a sheet, a later volume) finds nothing.
constexpr std::array kFamilies = {
    Family{"iso9660", Route::kImage, u"/nonexistent/input.iso", "iso9660"},
    Family{"udf", Route::kImage, u"/nonexistent/input.iso", "udf,iso9660"},
    Family{"hfs", Route::kImage, u"/nonexistent/input.iso", "hfsplus,hfs,hfsplus-cd,iso9660"},
    Family{"xbox", Route::kImage, u"/nonexistent/input.iso", "xbox,iso9660"},
    Family{"daa", Route::kImage, u"/nonexistent/input.daa", "iso9660", "daa"},
    Family{"kvf", Route::kImage, u"/nonexistent/input.kvf", "iso9660", "kvf"},
    Family{"xdi", Route::kImage, u"/nonexistent/input.xdi", "iso9660", "xdi"},
    Family{"isz", Route::kImage, u"/nonexistent/input.isz", "iso9660", "isz"},
    Family{"uif", Route::kImage, u"/nonexistent/input.uif", "iso9660", "uif"},
    Family{"dmg", Route::kImage, u"/nonexistent/input.dmg", "iso9660", "dmg"},
    Family{"nrg", Route::kImage, u"/nonexistent/input.nrg", "iso9660", "nrg"},
    Family{"fat", Route::kPartition, u"/nonexistent/input.img", "", "", true},
    Family{"ntfs", Route::kPartition, u"/nonexistent/input.img"},
    Family{"ext2", Route::kPartition, u"/nonexistent/input.img"},
    Family{"vdisk", Route::kPartition, u"/nonexistent/input.img"},
    Family{"wim", Route::kWim, u"/nonexistent/input.wim"},
    Family{"cue", Route::kCueSheet, u"input.cue"},
    Family{"mds", Route::kMdsSheet, u"input.mds"},
};

// The zero tail goes no further than this: a declared size of gigabytes costs nothing to make,
// but readers that walk the volume would spend their time in it.
constexpr uint64_t kMaxZeroTailBytes = 64u << 20;

// The size the FAT boot sector declares (bytes per sector times total sectors), 0 when the
// input is too short to say.
uint64_t DeclaredFatBytes(std::span<const uint8_t> data) {
  if (data.size() < 36) return 0;
  const uint64_t sectorBytes = data[11] | data[12] << 8;
  uint64_t sectors = data[19] | data[20] << 8;
  if (sectors == 0) sectors = data[32] | data[33] << 8 | data[34] << 16 | uint64_t{data[35]} << 24;
  return sectorBytes * sectors;
}

// Whether `name` is one of the comma-separated `names`.
bool Listed(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    if (names.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return false;
}

void OpenSheet(const Family& family, std::span<const uint8_t> data) {
  const std::string name = platform::Utf16ToUtf8(family.path);
  const std::string path = WriteScratchFile(name, data);
  if (path.empty()) return;
  const std::u16string sheet = platform::Utf8ToUtf16(path);
  DiscLayout* layout = family.route == Route::kCueSheet ? ParseCueSheet(sheet) : ParseMdsSheet(sheet);
  FreeDiscLayout(layout);
}

// Raw sector geometries other than the family's own row are switched off (a zero sector size
// makes a row "not mine"), so an input its reader refuses is not tried as every other layout.
void KeepOnlyFamilyRow(const Family& family) {
  const std::u16string_view path = family.path;
  const int own = FindFormatByExtension(path.substr(path.rfind(u'.') + 1));
  for (int row = 0; row < g_imageFormatCount; ++row) {
    if (row != own) g_imageFormats[row].sectorSize = 0;
  }
}

}  // namespace

const Family& FindFamily(std::string_view name) {
  for (const Family& family : kFamilies) {
    if (family.name == name) return family;
  }
  std::abort();
}

void KeepOnlyFamily(const Family& family) {
  if (family.route != Route::kImage) return;
  KeepOnlyFamilyRow(family);
  const auto loaders = GetFileSystemLoaders();
  const std::vector<FileSystemLoader> keptLoaders(loaders.begin(), loaders.end());
  ClearFileSystemLoaders();
  for (const FileSystemLoader& loader : keptLoaders) {
    if (Listed(family.fileSystems, loader.name)) RegisterFileSystemLoader(loader);
  }
  const auto openers = GetContainerOpeners();
  const std::vector<ContainerOpener> keptOpeners(openers.begin(), openers.end());
  ClearContainerOpeners();
  for (const ContainerOpener& opener : keptOpeners) {
    if (opener.name == family.container) RegisterContainerOpener(opener);
  }
}

void OpenFamily(const Family& family, std::span<const uint8_t> data) {
  if (family.route == Route::kCueSheet || family.route == Route::kMdsSheet) {
    OpenSheet(family, data);
    return;
  }
  const uint64_t declared = family.fatZeroTail ? DeclaredFatBytes(data) : 0;
  const platform::FileHandle file = MemoryFile(data, declared <= kMaxZeroTailBytes ? declared : 0);
  if (file == platform::kNoFile) return;
  int code = 0;
  ImageDocument* doc = nullptr;
  switch (family.route) {
    case Route::kImage:
      // The document owns the handle from here on, opened or not.
      WalkAndFree(OpenImageDocument(family.path, u"", file, 1, 0, &code));
      return;
    case Route::kPartition:
      doc = OpenPartition(family.path, file, &code);
      break;
    case Route::kWim:
      doc = OpenWim(family.path, file, &code);
      break;
    default:
      break;
  }
  if (doc == nullptr) {
    platform::CloseFile(file);
    return;
  }
  WalkAndFree(doc);
}

void OpenAsConsole(std::u16string_view path) {
  WalkAndFree(OpenImageFile(path, 0, 1, 0));
}

}  // namespace fuzz
