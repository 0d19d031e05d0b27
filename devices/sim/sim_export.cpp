/*
 * Turns the saved state and sector store of a drive folder into files other programs can open: an
 * image of 2048-byte sectors, or raw CD sectors with a cue sheet. Both exporters load the medium
 * first, derive from its tracks or its highest written sector where the copy ends, and pass that
 * range to one copying loop. The store is opened for reading alone, so an export leaves the folder
 * as it was.
 */
#include "devices/sim/sim_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/byte_order.h"
#include "core/cd_text.h"
#include "core/cue_sheet.h"
#include "core/disc_layout.h"
#include "devices/sim/sim_medium.h"
#include "platform/file_io.h"
#include "platform/utf.h"

namespace devices::sim {
namespace {

// A closed track counts with its full size, an open one up to its next writable address, so room
// that is still free adds nothing. A closed track of 1000 sectors at 0 and an open one at 1000
// with nwa 1200 give 1200.
int64_t RecordedEnd(const SimMedium& m) {
  if (IsOverwriteProfile(m.profile)) return m.highWater;
  int64_t end = 0;
  for (const SimTrack& t : m.tracks) {
    end = std::max<int64_t>(end, t.closed ? t.start + t.size : t.nwa);
  }
  return end;
}

// Copies `count` slots from LBA `first`, taking `take` bytes from `skip` into each slot (for a
// CD data sector the skip follows its mode byte).
bool CopySlots(const SimMedium& m, int in, int out, int64_t first, int64_t count, bool userData) {
  std::vector<uint8_t> slot(m.SlotSize());
  for (int64_t i = 0; i < count; ++i) {
    // Cleared for each sector because a read at or past the end of the store comes back short
    // without an error; the rest must be zeros, not the sector before.
    std::fill(slot.begin(), slot.end(), 0);
    if (::pread(in, slot.data(), slot.size(), m.SlotOffset(first + i)) < 0) return false;
    const uint8_t* from = slot.data();
    size_t bytes = slot.size();
    if (userData && m.IsCd()) {
      // Byte 15 of a raw sector is its mode. Mode 2 user data sits behind the 16 bytes of sync and
      // header and 8 of subheader, other data directly behind the header. An unwritten slot has 0
      // here and gives 2048 zeros.
      from += slot[15] == 2 ? 24 : 16;
      bytes = 2048;
    }
    if (::write(out, from, bytes) != static_cast<ssize_t>(bytes)) return false;
  }
  return true;
}

}  // namespace

bool ExportIso(const std::string& folder, const std::string& isoPath) {
  SimMedium m;
  if (!LoadMedium(folder, &m)) return false;
  int64_t end = RecordedEnd(m);
  if (m.IsCd()) {
    end = 0;
    for (const SimTrack& t : m.tracks) {
      // Audio tracks do not move the end, so a disc with audio alone stays at 0 and fails below,
      // before the output file is created or truncated.
      if (!t.audio) end = std::max<int64_t>(end, t.start + std::max(t.size, t.nwa - t.start));
    }
  }
  if (end <= 0) return false;
  platform::UniqueFile in(::open(SectorStorePath(folder).c_str(), O_RDONLY | O_CLOEXEC));
  platform::UniqueFile out(::open(isoPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (in.get() < 0 || out.get() < 0) return false;
  return CopySlots(m, in.get(), out.get(), 0, end, true);
}

bool ExportBinCue(const std::string& folder, const std::string& outPath) {
  // Named by its sheet, the image goes beside it: X.cue gets X.bin.
  std::string binPath = outPath;
  if (binPath.size() > 4) {
    std::string extension = binPath.substr(binPath.size() - 4);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == ".cue") binPath.replace(binPath.size() - 4, 4, ".bin");
  }
  SimMedium m;
  if (!LoadMedium(folder, &m) || !m.IsCd() || m.tracks.empty() || m.tracks.size() > 99) return false;
  DiscLayoutPtr layout(NewDiscLayout());
  if (!layout) return false;
  layout->trackCount = static_cast<int32_t>(m.tracks.size());
  layout->firstTrackNumber = 1;
  layout->layoutSectorSize = 2352;
  int64_t previousEnd = 0;
  for (size_t i = 0; i < m.tracks.size(); ++i) {
    const SimTrack& t = m.tracks[i];
    layout->trackMode[i] = t.audio ? TRACK_MODE_AUDIO : (t.dataMode == 2 ? TRACK_MODE_MODE2_RAW : TRACK_MODE_MODE1_RAW);
    layout->trackStart[i] = t.start;
    // The gap since the track before: with one ending at 10000 and the next starting at 10150 it
    // is 150. The first track gets 0 because the image begins at LBA 0.
    layout->trackPregap[i] = i == 0 ? 0 : static_cast<int32_t>(std::max<int64_t>(0, t.start - previousEnd));
    layout->trackLength[i] = t.size;
    layout->trackSectorSize[i] = 2352;
    layout->trackSession[i] = t.session;
    previousEnd = int64_t{t.start} + t.size;
  }
  layout->sessionCount = m.tracks.back().session + 1;
  if (!m.cdTextPacks.empty() && m.cdTextPacks.size() % kCdTextPackSize == 0) {
    std::vector<uint8_t> headerForm(4);
    // The length field does not count its own two bytes but does count the two after it: two packs
    // of 18 bytes give 38.
    PutBe16(headerForm.data(), static_cast<uint16_t>(m.cdTextPacks.size() + 2));
    headerForm.insert(headerForm.end(), m.cdTextPacks.begin(), m.cdTextPacks.end());
    ParseCdTextPacks(layout.get(), headerForm);
  }
  platform::UniqueFile in(::open(SectorStorePath(folder).c_str(), O_RDONLY | O_CLOEXEC));
  platform::UniqueFile out(::open(binPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (in.get() < 0 || out.get() < 0) return false;
  // Gaps between tracks are copied too, which keeps a sector's place in the image equal to its
  // LBA. The sheet follows only when the whole image was written.
  if (!CopySlots(m, in.get(), out.get(), 0, previousEnd, false)) return false;
  return WriteAudioCueSheet(platform::Utf8ToUtf16(binPath), layout.get(), 0) == 0;
}

}  // namespace devices::sim
