// Recognises Video CD (VCD 2.0) and Super Video CD discs in raw multi-track images and ties
// their ISO 9660 tree to the disc's tracks. Follows the White Book layout: the data track is
// Mode 2 Form 1 with "CD-XA001" in the primary volume descriptor, INFO.VCD/INFO.SVD at
// sector 150 and ENTRIES.VCD/ENTRIES.SVD at 151 of the data track, and one MPEG track per
// further CD track. Detection reads six raw sectors and checks headers and signatures; the tree
// step only looks names up in the loaded tree, so a damaged structure leaves a plain ISO image.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/disc_layout.h"
#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/probe.h"
#include "core/raw_sectors.h"
#include "core/sector_io.h"
#include "filesystems/vcd/video_cd.h"

namespace {

constexpr int kModeByte = 15;
constexpr int kForm1Data = 24;

// Raw sector at lba when it is a Mode 2 sector; false otherwise.
bool ReadMode2Sector(ImageDocument* doc, int64_t lba, uint8_t* sector) {
  if (lba < 0 || ReadRawSectors(doc, lba, sector, 1) != 1) return false;
  return sector[kModeByte] == 2;
}

bool UserDataStartsWith(const uint8_t* sector, const char* text) {
  return std::memcmp(sector + kForm1Data, text, std::strlen(text)) == 0;
}

TreeEntry* Find(TreeFolder* folder, std::u16string_view name) {
  return folder != nullptr ? FindEntryByName(folder, name) : nullptr;
}

bool IsFolder(const TreeEntry* e) { return e != nullptr && e->IsDirectory() && e->folder != nullptr; }
bool IsFile(const TreeEntry* e) { return e != nullptr && !e->IsDirectory(); }

void Place(TreeEntry* e, uint32_t placement) {
  if (e != nullptr) e->placement = placement;
}

std::u16string Ascii(const char* text) { return std::u16string(text, text + std::strlen(text)); }

struct KindNames {
  const char16_t* folder;
  const char16_t* info;
  const char16_t* entries;
  const char16_t* lot;
  const char16_t* psd;
};
constexpr KindNames kVcdNames{u"VCD", u"INFO.VCD", u"ENTRIES.VCD", u"LOT.VCD", u"PSD.VCD"};
constexpr KindNames kSvcdNames{u"SVCD", u"INFO.SVD", u"ENTRIES.SVD", u"LOT.SVD", u"PSD.SVD"};

// The structure folder when it holds the info file at 150 and the entries file at 151 of the
// data track, each 2048 bytes.
TreeEntry* FindStructure(ImageDocument* doc, const KindNames& names, uint32_t trackStart) {
  TreeEntry* folder = Find(doc->rootFolder, names.folder);
  if (!IsFolder(folder)) return nullptr;
  const TreeEntry* info = Find(folder->folder, names.info);
  const TreeEntry* entries = Find(folder->folder, names.entries);
  if (!IsFile(info) || !IsFile(entries)) return nullptr;
  if (info->lba != trackStart + kVcdInfoLba || info->size != 2048) return nullptr;
  if (entries->lba != trackStart + kVcdEntriesLba || entries->size != 2048) return nullptr;
  return folder;
}

}  // namespace

void DetectVideoCdDisc(ImageDocument* doc) {
  if (doc == nullptr || doc->sectorSize != kRawSectorSize || doc->kind == DOC_KIND_AUDIO) return;
  const DiscLayout* layout = doc->discLayout;
  if (layout == nullptr || layout->trackCount < 2 || EffectiveSessionCount(layout) > 1) return;
  uint8_t sector[kRawSectorSize];
  const int64_t first = layout->trackStart[0];
  if (!ReadMode2Sector(doc, first + 16, sector) || !UserDataStartsWith(sector + 1024, "CD-XA001")) return;
  if (!ReadMode2Sector(doc, first, sector) || !ReadMode2Sector(doc, layout->trackStart[1], sector)) return;
  if (!ReadMode2Sector(doc, first + kVcdInfoLba, sector)) return;
  if (!UserDataStartsWith(sector, "VIDEO_CD") && !UserDataStartsWith(sector, "SUPERVCD") &&
      !UserDataStartsWith(sector, "HQ-VCD  "))
    return;
  if (!ReadMode2Sector(doc, first + kVcdEntriesLba, sector)) return;
  if (!UserDataStartsWith(sector, "ENTRYVCD") && !UserDataStartsWith(sector, "ENTRYSVD")) return;
  doc->videoCdKind = kVideoCd;
}

void BuildVideoCdTrackEntries(ImageDocument* doc) {
  if (doc == nullptr) return;
  doc->videoCdKind = kNoVideoCd;
  DiscLayout* layout = doc->discLayout;
  if (doc->rootFolder == nullptr || layout == nullptr || layout->trackCount < 2) return;
  const auto trackStart = static_cast<uint32_t>(layout->trackStart[0]);
  VideoCdKind kind = kVideoCd;
  const KindNames* names = &kVcdNames;
  TreeEntry* structure = FindStructure(doc, kVcdNames, trackStart);
  if (structure == nullptr) {
    kind = kSuperVideoCd;
    names = &kSvcdNames;
    structure = FindStructure(doc, kSvcdNames, trackStart);
  }
  if (structure == nullptr) return;

  TreeEntry* mpeg = Find(doc->rootFolder, kind == kVideoCd ? u"MPEGAV" : u"MPEG2");
  if (kind == kSuperVideoCd && !IsFolder(mpeg)) mpeg = Find(doc->rootFolder, u"MPEGAV");
  if (!IsFolder(mpeg)) return;
  Place(mpeg, kVcdMarker);

  for (int n = 1; n < layout->trackCount && n <= 99; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, kind == kVideoCd ? "AVSEQ%02d.DAT" : "AVSEQ%02d.MPG", n);
    TreeEntry* track = Find(mpeg->folder, Ascii(name));
    if (kind == kVideoCd && !IsFile(track)) {
      std::snprintf(name, sizeof name, "MUSIC%02d.DAT", n);
      track = Find(mpeg->folder, Ascii(name));
    }
    if (!IsFile(track)) break;
    track->placement = kVcdMarker + static_cast<uint32_t>(n);
    // The extraction and the views find the track's data by the disc track number (n + 1).
    track->lba = kVcdMarker + static_cast<uint32_t>(n) + 1;
    track->dataLba = 0;
  }

  // The extension files carry data of their own: they stay ordinary files of the data area
  // (a marker would drop their contents from a written image).
  if (TreeEntry* ext = Find(doc->rootFolder, u"EXT"); IsFolder(ext)) Place(ext, kVcdMarker);
  if (TreeEntry* segment = Find(doc->rootFolder, u"SEGMENT"); IsFolder(segment)) Place(segment, kVcdMarker);

  Place(structure, kVcdMarker);
  TreeFolder* folder = structure->folder;
  const std::pair<const char16_t*, uint32_t> fixed[] = {
      {names->info, kVcdInfoLba}, {names->entries, kVcdEntriesLba}, {names->lot, kVcdLotLba},
      {names->psd, kVcdPsdLba},   {kind == kSuperVideoCd ? u"TRACKS.SVD" : nullptr, kSvcdTracksLba},
      {kind == kSuperVideoCd ? u"SEARCH.DAT" : nullptr, kSvcdSearchLba},
  };
  for (const auto& [name, lba] : fixed) {
    if (name == nullptr) continue;
    TreeEntry* e = Find(folder, name);
    if (!IsFile(e)) continue;
    // The files after ENTRIES follow each other: a disc without play lists has TRACKS.SVD at
    // 152, not at 185. An opened file keeps the sector it has on the disc.
    const bool inStructureArea = e->lba >= trackStart + kVcdInfoLba && e->lba < trackStart + kVcdStructureAreaEnd;
    e->placement = inStructureArea ? e->lba - trackStart : lba;
  }

  layout->trackMode[0] = 5;
  for (int t = 1; t < layout->trackCount; ++t) layout->trackMode[t] = 6;
  doc->videoCdKind = kind;
  doc->isoNameLimit = 30;
  doc->jolietNameLimit = 110;
}

void RegisterVideoCdHooks() {
  g_openHooks.detectVideoCdDisc = &DetectVideoCdDisc;
  g_videoCdEditHooks.canRemoveTracks = &CanRemoveVideoCdTracks;
  g_videoCdEditHooks.rebuildFileSystem = &BuildVcdFileSystem;
}
