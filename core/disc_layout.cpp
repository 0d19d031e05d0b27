// The disc layout record and its queries. The builders (sheets, NRG, audio projects) fill it;
// everything here only reads it, except StartsWithAudioTracks, which may cut it.
#include "core/disc_layout.h"

#include <new>

#include "core/files.h"

// Answers questions about a disc's tracks by scanning the per-slot arrays from slot 0 up to
// trackCount, and owns the file handles closed with the record. The session finders return a slot
// or -1, and that result can go straight into GetTrackStartLba, which turns -1 into -1. Session
// sizes build on the same finder plus a sum of track lengths.
DiscLayout::DiscLayout() { trackFileHandle.fill(kNoFile); }

DiscLayout::~DiscLayout() {
  for (FileHandle& handle : trackFileHandle) {
    CloseHandleSafe(handle);
    handle = kNoFile;
  }
}

DiscLayout* NewDiscLayout() { return new (std::nothrow) DiscLayout(); }

void FreeDiscLayout(DiscLayout* layout) { delete layout; }

CdTextBlock* GetTrackCdText(int slot, DiscLayout* layout) {
  if (layout == nullptr || slot < 0 || slot >= kDiscTrackSlots) return nullptr;
  std::unique_ptr<CdTextBlock>& block = layout->cdText[static_cast<size_t>(slot)];
  // A failed allocation leaves the slot empty, so the caller gets null and a later call tries
  // again.
  if (!block) block.reset(new (std::nothrow) CdTextBlock());
  return block.get();
}

bool ValidateDiscLayout(const DiscLayout* layout) {
  if (layout == nullptr || layout->trackCount < 1 || layout->trackCount > kMaxDiscTracks) return false;
  for (int t = 1; t < layout->trackCount; ++t) {
    // Equal starts fail as well: 0, 300, 300 is rejected at t = 2.
    if (layout->trackStart[t] <= layout->trackStart[t - 1]) return false;
  }
  return true;
}

int32_t DiscLayoutSectorCount(const DiscLayout* layout) {
  if (layout == nullptr || layout->trackCount < 1 || layout->trackCount > kMaxDiscTracks) return 0;
  const int last = layout->trackCount - 1;
  // The start is that of index 01, so the last pregap is already in it: start 1000, postgap 150
  // and length 500 give 1650.
  return layout->trackStart[last] + layout->trackPostgap[last] + layout->trackLength[last];
}

bool StartsWithAudioTracks(DiscLayout* layout, int n) {
  if (layout == nullptr || n < 0 || n >= layout->trackCount) return false;
  int audio = 0;
  while (n + audio < layout->trackCount && layout->trackMode[n + audio] == TRACK_MODE_AUDIO) ++audio;
  if (audio == 0) return false;
  // The cut lasts: modes audio, audio, data leave trackCount at 2, after which
  // IsMixedModeFrom(layout, 0) answers false. Ask about mixed mode first.
  if (n == 0) layout->trackCount = audio;
  return true;
}

bool IsMixedModeFrom(const DiscLayout* layout, int n) {
  if (layout == nullptr || n < 0 || n >= layout->trackCount) return false;
  bool audio = false;
  bool data = false;
  for (int t = n; t < layout->trackCount; ++t) {
    (layout->trackMode[t] == TRACK_MODE_AUDIO ? audio : data) = true;
  }
  return audio && data;
}

int EffectiveSessionCount(const DiscLayout* layout) {
  if (layout == nullptr) return 0;
  if (layout->sessionCount > 0) return layout->sessionCount;
  return layout->trackCount > 0 ? 1 : 0;
}

int32_t GetTrackStartLba(const DiscLayout* layout, int session, int n) {
  // A sheet without session lines is still one session: its track starts must answer, or an
  // audio-first mixed image would be probed at sector 0 instead of at its data track.
  if (layout == nullptr || session < 0 || session >= EffectiveSessionCount(layout)) return -1;
  // Only the ranges are checked, not that slot n belongs to the given session.
  if (n < 0 || n >= layout->trackCount) return -1;
  return layout->trackStart[n];
}

int FindFirstTrackOfSession(const DiscLayout* layout, int session) {
  if (layout == nullptr) return -1;
  for (int t = 0; t < layout->trackCount && t < kDiscTrackSlots; ++t) {
    if (layout->trackSession[t] == session) return t;
  }
  return -1;
}

int FindFirstDataTrackOfSession(const DiscLayout* layout, int session) {
  if (layout == nullptr) return -1;
  for (int t = 0; t < layout->trackCount && t < kDiscTrackSlots; ++t) {
    if (layout->trackSession[t] == session && layout->trackMode[t] != TRACK_MODE_AUDIO) return t;
  }
  return -1;
}

int32_t SessionSectorCount(const DiscLayout* layout, int session) {
  if (layout == nullptr) return 0;
  int64_t sum = 0;
  for (int t = 0; t < layout->trackCount && t < kDiscTrackSlots; ++t) {
    if (layout->trackSession[t] == session) sum += layout->trackLength[t];
  }
  return static_cast<int32_t>(sum);
}

int64_t SessionSizeBytes(const DiscLayout* layout, int session) {
  const int first = FindFirstTrackOfSession(layout, session);
  // A null layout also ends here, since the finder returns -1 for it; the lines below dereference
  // it unchecked.
  if (first < 0) return 0;
  // The first track decides for the whole session: 300 sectors starting with audio count as 705600
  // bytes, or 614400 when layoutSectorSize is 2048.
  const bool rawAudio = layout->trackMode[first] == TRACK_MODE_AUDIO && layout->layoutSectorSize != 2048;
  return int64_t{SessionSectorCount(layout, session)} * (rawAudio ? 2352 : 2048);
}
