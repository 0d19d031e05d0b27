// The Video CD side of planning an image: the structure files at their fixed sectors get runs of
// their own (so they are written, and nothing else is planned over them), and once the data
// track's end is known the MPEG tracks get their new starts, the track files' records point at
// them and ENTRIES and INFO are rebuilt for them.
//
// ENTRIES (White Book, VCD 2.0): "ENTRYVCD"/"ENTRYSVD", version, profile, a 16-bit count, then
// per entry point the BCD track number and the BCD disc address (LBA + 150). INFO keeps one PAL
// bit per MPEG track at bytes 30-42. Both are rebuilt from the opened disc's own files: each
// entry point is mapped to the source track that holds it, and moves with that track; entries of
// removed tracks are dropped. A compilation without a source disc keeps its files as they are.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/raw_sectors.h"
#include "core/sector_io.h"
#include "filesystems/iso9660/layout_plan.h"
#include "filesystems/iso9660/writer_tree_walk.h"
#include "filesystems/vcd/video_cd.h"

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kEntriesHeader = 12;
constexpr size_t kMaxEntryPoints = 500;  // (2048 - 12) / 4 = 509; the standard allows 500
constexpr size_t kPalFlagsOffset = 30;
constexpr size_t kPalFlagsBytes = 13;

std::array<int64_t, 100> g_plannedTrackStart{};
std::array<int64_t, 100> g_plannedPregapStart{};

int FromBcd(uint8_t b) {
  if ((b >> 4) > 9 || (b & 0x0F) > 9) return -1;
  return (b >> 4) * 10 + (b & 0x0F);
}

void ReportPlanError(std::u16string_view text) {
  AppMessageBox(std::u16string(text), MB_ICONERROR);
  g_lastErrorCode = ERR_CANCELLED;
}

// The opened disc's copy of a structure file (its first sector), read from the source image.
bool ReadSourceSector(ImageDocument* doc, const TreeEntry* e, uint8_t* out) {
  if (e->lba == 0 || e->lba >= kVcdMarker) return false;
  const int32_t saved = doc->readFromVirtualImage;
  doc->readFromVirtualImage = 0;
  const bool ok = ReadImageSectors(doc, e->lba, out, 1) == 1;
  doc->readFromVirtualImage = saved;
  return ok;
}

// The layout track slot (1..) whose source sectors hold lba, or 0.
int SourceTrackOf(const DiscLayout* layout, int64_t lba) {
  for (int t = 1; t < layout->trackCount; ++t) {
    const int64_t start = layout->trackStart[t];
    if (lba >= start && lba < start + std::max(layout->trackLength[t], 1)) return t;
  }
  return 0;
}

void StoreMemoryData(TreeEntry* e, const uint8_t* bytes, size_t size) {
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
  if (!data) return;  // the opened disc's file stays
  std::memcpy(data.get(), bytes, size);
  e->memoryData = std::move(data);
  e->size = size;
}

void RebuildEntriesAndInfo(ImageDocument* doc, TreeEntry* entries, TreeEntry* info) {
  const DiscLayout* layout = doc->discLayout;
  std::array<uint8_t, kSector> old{};
  std::vector<VcdEntryPoint> points;
  if (entries == nullptr || !ReadSourceSector(doc, entries, old.data()) ||
      !ParseVcdEntries(old.data(), old.size(), &points))
    return;
  std::array<uint8_t, kSector> rebuilt{};
  std::memcpy(rebuilt.data(), old.data(), kEntriesHeader);
  // The old track number (2..) of each layout track slot, for the PAL flags.
  std::array<int, 100> oldTrackOf{};
  size_t count = 0;
  for (const VcdEntryPoint& p : points) {
    const int t = SourceTrackOf(layout, p.lba);
    if (t == 0 || g_plannedTrackStart[t] < 0 || count >= kMaxEntryPoints) continue;
    oldTrackOf[t] = p.track;
    const int64_t moved = g_plannedTrackStart[t] + (p.lba - layout->trackStart[t]);
    uint8_t* at = rebuilt.data() + kEntriesHeader + 4 * count;
    at[0] = ToBcd(t + 1);
    LbaToBcdMsf(static_cast<uint32_t>(moved + 150), at + 1);
    ++count;
  }
  PutBe16(rebuilt.data() + 10, static_cast<uint16_t>(count));
  StoreMemoryData(entries, rebuilt.data(), rebuilt.size());

  std::array<uint8_t, kSector> infoBytes{};
  if (info == nullptr || !ReadSourceSector(doc, info, infoBytes.data())) return;
  std::array<uint8_t, kPalFlagsBytes> pal{};
  for (int t = 1; t < layout->trackCount && t < 100; ++t) {
    const int oldIndex = oldTrackOf[t] - 2;
    if (oldIndex < 0 || oldIndex >= static_cast<int>(kPalFlagsBytes * 8)) continue;
    const bool isPal = (infoBytes[kPalFlagsOffset + oldIndex / 8] >> (oldIndex % 8)) & 1;
    if (isPal) pal[(t - 1) / 8] |= static_cast<uint8_t>(1u << ((t - 1) % 8));
  }
  std::memcpy(infoBytes.data() + kPalFlagsOffset, pal.data(), pal.size());
  StoreMemoryData(info, infoBytes.data(), infoBytes.size());
}

}  // namespace

void LbaToBcdMsf(uint32_t address, uint8_t* out) {
  out[0] = ToBcd(static_cast<int>(std::min<uint32_t>(address / 4500, 99)));
  out[1] = ToBcd(static_cast<int>((address / 75) % 60));
  out[2] = ToBcd(static_cast<int>(address % 75));
}

int64_t BcdMsfToLba(const uint8_t* bytes) {
  const int m = FromBcd(bytes[0]);
  const int s = FromBcd(bytes[1]);
  const int f = FromBcd(bytes[2]);
  if (m < 0 || s < 0 || f < 0 || s >= 60 || f >= 75) return -1;
  return (int64_t{m} * 60 + s) * 75 + f;
}

bool ParseVcdEntries(const uint8_t* bytes, size_t size, std::vector<VcdEntryPoint>* entries) {
  entries->clear();
  if (size < kEntriesHeader) return false;
  if (std::memcmp(bytes, "ENTRYVCD", 8) != 0 && std::memcmp(bytes, "ENTRYSVD", 8) != 0) return false;
  const size_t count = GetBe16(bytes + 10);
  if (count > kMaxEntryPoints || count > (size - kEntriesHeader) / 4) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* at = bytes + kEntriesHeader + 4 * i;
    const int track = FromBcd(at[0]);
    const int64_t address = BcdMsfToLba(at + 1);
    if (track < 2 || address < 150) return false;
    entries->push_back({track, address - 150});
  }
  return true;
}

bool PlaceVideoCdStructureFiles(ImageDocument* doc) {
  std::vector<TreeEntry*> fixed;
  ForEachFolder(doc->rootFolder, WriterOrder::kIso, [&](TreeFolder* f, TreeEntry*) {
    for (TreeEntry* e = f->writer.firstIso; e != nullptr; e = e->writer.nextIso) {
      if (!e->IsDirectory() && !e->IsDotEntry() && e->placement != 0 && e->placement < kVcdMarker && e->size != 0)
        fixed.push_back(e);
    }
    return true;
  });
  std::sort(fixed.begin(), fixed.end(), [](const TreeEntry* a, const TreeEntry* b) { return a->placement < b->placement; });
  for (TreeEntry* e : fixed) {
    const int64_t lba = g_layoutStartLba + e->placement;
    if (lba < g_nextLayoutLba) {
      // Either the directories grew into the structure area or two structure files overlap.
      std::u16string text = GetLangString(
          0, u"%s\r\n\r\nThe Video CD structure file cannot be placed at its fixed sector: the space before it is "
             u"taken. Remove folders or files from the Video CD.");
      if (const size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, e->name);
      ReportPlanError(text);
      return false;
    }
    const int64_t sectors = SectorsFor(e->size);
    e->dataLba = static_cast<uint32_t>(lba);
    g_plannedFileRuns.push_back({e, lba, sectors});
    g_nextLayoutLba = lba + sectors;
  }
  return true;
}

bool FinishVideoCdPlan(ImageDocument* doc) {
  g_plannedTrackStart.fill(-1);
  g_plannedPregapStart.fill(-1);
  const DiscLayout* layout = doc->discLayout;
  if (layout == nullptr || doc->videoCdKind == 0) return true;
  int64_t next = g_nextLayoutLba;
  bool moved = false;
  for (int t = 1; t < layout->trackCount && t < 100; ++t) {
    g_plannedPregapStart[t] = next;
    g_plannedTrackStart[t] = std::max<int64_t>(layout->trackStart[t], next + kVcdTrackPregap);
    moved = moved || g_plannedTrackStart[t] != layout->trackStart[t];
    next = g_plannedTrackStart[t] + std::max(layout->trackLength[t], 0);
  }
  TreeEntry* entries = nullptr;
  TreeEntry* info = nullptr;
  TreeEntry* addressed = nullptr;  // a file of scan points: disc addresses not rebuilt here
  ForEachFolder(doc->rootFolder, WriterOrder::kIso, [&](TreeFolder* f, TreeEntry*) {
    for (TreeEntry* e = f->writer.firstIso; e != nullptr; e = e->writer.nextIso) {
      if (e->IsDirectory() || e->IsDotEntry()) continue;
      if (e->placement > kVcdMarker && e->placement <= kVcdMarker + 99) {
        const int64_t start = PlannedVideoCdTrackStart(static_cast<int>(e->placement - kVcdMarker));
        e->dataLba = start > 0 ? static_cast<uint32_t>(start) : 0;
      } else if (e->placement == kVcdEntriesLba) {
        entries = e;
      } else if (e->placement == kVcdInfoLba) {
        info = e;
      } else if (e->name == u"SEARCH.DAT" || e->name == u"SCANDATA.DAT") {
        addressed = e;
      }
    }
    return true;
  });
  if (moved && addressed != nullptr) {
    std::u16string text = GetLangString(
        0, u"%s\r\n\r\nThe data of this Super Video CD no longer fits in front of its first MPEG track, and this "
           u"file holds the addresses of the tracks' scan points, which cannot be rebuilt. Remove files from the "
           u"disc.");
    if (const size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, addressed->name);
    ReportPlanError(text);
    return false;
  }
  RebuildEntriesAndInfo(doc, entries, info);
  return true;
}

int64_t PlannedVideoCdTrackStart(int track) {
  if (track < 1 || track >= static_cast<int>(g_plannedTrackStart.size())) return -1;
  return g_plannedTrackStart[track];
}

int64_t PlannedVideoCdPregapStart(int track) {
  if (track < 1 || track >= static_cast<int>(g_plannedPregapStart.size())) return -1;
  return g_plannedPregapStart[track];
}
