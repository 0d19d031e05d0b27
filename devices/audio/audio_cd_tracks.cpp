/*
 * Edits the per-track arrays of an audio disc's layout. An added file is checked against the list,
 * opened and measured, given a slot, and its tags become CD-TEXT. Removing and moving tracks shift
 * slots by pairwise exchange, after which RelayoutAudioTracks works out the start sectors from
 * lengths and gaps. The slot functions leave trackCount alone: their callers change it after the
 * slots have moved and before the relayout. An added track keeps its file handle open in its slot,
 * and the handle travels with the slot until the track is removed.
 */
#include "devices/audio/audio_cd_tracks.h"

#include <utility>

#include "core/cd_text.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/services.h"
#include "devices/audio/audio_tags.h"
#include "devices/audio/music_file.h"

namespace audio {

namespace {

constexpr uint32_t kTrackFromFile = 1;

bool ValidSlot(const DiscLayout* layout, int slot) { return slot >= 0 && slot < layout->trackCount; }

// Exchanges every per-track field of two slots (indexes already checked).
void ExchangeSlots(DiscLayout& l, size_t a, size_t b) {
  // The file handle changes slots without being closed or reopened. A per-track field added to the
  // layout has to be listed here and in ClearSlot, or it stays behind when its track moves.
  std::swap(l.trackMode[a], l.trackMode[b]);
  std::swap(l.trackStart[a], l.trackStart[b]);
  std::swap(l.trackPregap[a], l.trackPregap[b]);
  std::swap(l.trackSourcePregap[a], l.trackSourcePregap[b]);
  std::swap(l.trackPostgap[a], l.trackPostgap[b]);
  std::swap(l.trackSourcePostgap[a], l.trackSourcePostgap[b]);
  std::swap(l.trackLength[a], l.trackLength[b]);
  std::swap(l.trackFileEnd[a], l.trackFileEnd[b]);
  std::swap(l.trackFileOffset[a], l.trackFileOffset[b]);
  std::swap(l.trackSectorSize[a], l.trackSectorSize[b]);
  std::swap(l.trackDecoder[a], l.trackDecoder[b]);
  std::swap(l.trackFilePath[a], l.trackFilePath[b]);
  std::swap(l.trackFileHandle[a], l.trackFileHandle[b]);
  std::swap(l.trackFileHeader[a], l.trackFileHeader[b]);
  std::swap(l.trackFlags[a], l.trackFlags[b]);
  std::swap(l.trackSession[a], l.trackSession[b]);
  std::swap(l.trackIndexFilePos[a], l.trackIndexFilePos[b]);
  // Track blocks start at entry 1 of cdText, so slot 0 has its text at entry 1 and slot 4 at entry
  // 5.
  std::swap(l.cdText[a + 1], l.cdText[b + 1]);
  std::swap(l.trackSource[a], l.trackSource[b]);
}

// The file handle is only forgotten here, not closed, so a caller whose slot still holds an open
// file closes it first.
void ClearSlot(DiscLayout& l, size_t t) {
  l.trackMode[t] = TRACK_MODE_NONE;
  l.trackStart[t] = l.trackPregap[t] = l.trackSourcePregap[t] = 0;
  l.trackPostgap[t] = l.trackSourcePostgap[t] = l.trackLength[t] = 0;
  l.trackFileEnd[t] = l.trackFileOffset[t] = l.trackFileHeader[t] = 0;
  l.trackSectorSize[t] = l.trackDecoder[t] = l.trackSession[t] = l.trackIndexFilePos[t] = 0;
  l.trackFlags[t] = 0;
  l.trackFilePath[t].clear();
  l.trackFileHandle[t] = kNoFile;
  l.cdText[t + 1].reset();
  l.trackSource[t].reset();
}

// Yes adds the file again, No skips it, Cancel ends the whole run.
bool ConfirmDuplicate(const DiscLayout* layout, std::u16string_view path) {
  for (int t = 0; t < layout->trackCount && t < kMaxDiscTracks; ++t) {
    const auto slot = static_cast<size_t>(t);
    // Linux names are case-sensitive: only the same name is the same file.
    if (layout->trackMode[slot] != TRACK_MODE_AUDIO || layout->trackFilePath[slot] != path) continue;
    // The first match settles the question: a file that is already listed three times is asked
    // about once.
    const int answer = AppMessageBox(
        std::u16string(path) + u"\r\n\r\n" +
            GetLangString(1880, u"File already exists. Do you really want to add the file again?"),
        MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDYES) return true;
    if (answer != IDNO) g_lastErrorCode = 1;
    return false;
  }
  return true;
}

void StoreTags(DiscLayout* layout, int track, std::u16string_view path, int kind) {
  const MusicTags tags = ReadMusicTags(path, kind);
  CdTextBlock* block = GetTrackCdText(track + 1, layout);
  if (block == nullptr) return;
  if (!tags.title.empty()) block->text[kCdTextTitleSlot] = tags.title;
  if (!tags.artist.empty()) block->text[kCdTextPerformerSlot] = tags.artist;
  if (!tags.composer.empty()) block->text[kCdTextComposerSlot] = tags.composer;
  if (!tags.comment.empty()) block->text[kCdTextCommentSlot] = tags.comment;
  // Runs last, so that it works on the texts just stored.
  MakeCdTextMultiByte(block);
}

}  // namespace

void InsertTrackSlot(DiscLayout* layout, int position) {
  // A position equal to trackCount needs no shifting, since the slot past the last track is
  // already the free one. The shift uses that slot, so a layout with all its slots taken is
  // refused.
  if (layout == nullptr || position < 0 || position >= layout->trackCount || layout->trackCount >= kDiscTrackSlots) return;
  // The free slot past the last track travels down to `position`.
  for (int t = layout->trackCount; t > position; --t) ExchangeSlots(*layout, static_cast<size_t>(t), static_cast<size_t>(t - 1));
}

void RemoveTrackSlot(DiscLayout* layout, int position) {
  if (layout == nullptr || !ValidSlot(layout, position)) return;
  // The removed track travels up to the last slot and is cleared there. With 5 tracks and position
  // 1, the exchanges 1-2, 2-3 and 3-4 close the gap and slot 4 is emptied.
  const int last = layout->trackCount - 1;
  for (int t = position; t < last; ++t) ExchangeSlots(*layout, static_cast<size_t>(t), static_cast<size_t>(t + 1));
  ClearSlot(*layout, static_cast<size_t>(last));
}

void SwapTrackSlots(DiscLayout* layout, int first, int second) {
  // Moving the first track up asks for slot -1, and moving the last one down asks for slot
  // trackCount; both end here without a change.
  if (layout == nullptr || first == second || !ValidSlot(layout, first) || !ValidSlot(layout, second)) return;
  ExchangeSlots(*layout, static_cast<size_t>(first), static_cast<size_t>(second));
}

void RelayoutAudioTracks(ImageDocument* document) {
  DiscLayout* layout = document != nullptr ? document->discLayout : nullptr;
  if (layout == nullptr || layout->trackCount <= 0) return;
  layout->trackStart[0] = 0;
  layout->trackPregap[0] = 0;
  layout->trackSourcePregap[0] = 0;
  // The first audio track after a leading data track gets a pregap of two seconds, 150 sectors at
  // 75 a second.
  if (layout->trackMode[0] != TRACK_MODE_AUDIO && layout->trackCount > 1) layout->trackPregap[1] = 150;
  for (int t = 1; t < layout->trackCount && t < kMaxDiscTracks; ++t) {
    const auto s = static_cast<size_t>(t);
    // A start lies behind the track's own pregap. If track 0 has 1,000 sectors and no post-gap,
    // and track 1 has a pregap of 150, track 1 starts at 1,150. Each start builds on the one
    // before, so the loop has to run upwards.
    layout->trackStart[s] = layout->trackStart[s - 1] + layout->trackLength[s - 1] + layout->trackPostgap[s - 1] +
                            layout->trackPregap[s];
    // Every track after the first is turned into audio here, so a layout whose later tracks must
    // keep another mode may not pass through this function.
    layout->trackMode[s] = TRACK_MODE_AUDIO;
  }
}

int AddMusicFilesToCd(ImageDocument* document, std::u16string_view path, int position) {
  DiscLayout* layout = document != nullptr ? document->discLayout : nullptr;
  if (layout == nullptr) return -1;
  if (!ConfirmDuplicate(layout, path)) return -1;
  StopPlayback();
  const FileHandle file = OpenFileRead(path);
  if (file == kNoFile) {
    ShowFileError(path);
    return -1;
  }
  int kind = 0;
  uint64_t dataOffset = 0;
  uint64_t size = 0;
  const int64_t sectors = OpenMusicFile(file, path, &kind, &dataOffset, &size);
  // Checked before any slot is touched, so a refusal leaves the list as it was and only has the
  // file and the decoder to close. The upper bound keeps the cast to the 32-bit trackLength exact.
  if (sectors < 1 || sectors > INT32_MAX || layout->trackCount >= kMaxDiscTracks) {
    CloseHandleSafe(file);
    CloseMusicDecoder();
    return -1;
  }
  if (position < 0 || position > layout->trackCount) position = layout->trackCount;
  InsertTrackSlot(layout, position);
  const auto t = static_cast<size_t>(position);
  // The slot that arrives here is the former free one; clearing it drops whatever it still held
  // before the new fields go in.
  ClearSlot(*layout, t);
  layout->trackMode[t] = TRACK_MODE_AUDIO;
  layout->trackLength[t] = static_cast<int32_t>(sectors);
  layout->trackDecoder[t] = kind;
  layout->trackFileHeader[t] = dataOffset;
  layout->trackFileOffset[t] = dataOffset;
  // The end is a position in the file and not a length: data that starts at byte 44 and is 1,000
  // bytes long ends at 1,044.
  layout->trackFileEnd[t] = dataOffset + size;
  layout->trackFilePath[t] = std::u16string(path);
  layout->trackFileHandle[t] = file;
  layout->trackSectorSize[t] = 2352;
  layout->trackFlags[t] |= kTrackFromFile;
  // Raised before the relayout, whose loop stops at trackCount and would otherwise miss the last
  // track.
  ++layout->trackCount;
  RelayoutAudioTracks(document);
  StoreTags(layout, position, path, kind);
  CloseMusicDecoder();
  return 0;
}

void RemoveAudioCdTrack(ImageDocument* document, int row) {
  DiscLayout* layout = document != nullptr ? document->discLayout : nullptr;
  if (layout == nullptr || !ValidSlot(layout, row)) return;
  // Has to come before RemoveTrackSlot, which overwrites the handle without closing it.
  CloseHandleSafe(layout->trackFileHandle[static_cast<size_t>(row)]);
  layout->trackFileHandle[static_cast<size_t>(row)] = kNoFile;
  RemoveTrackSlot(layout, row);
  --layout->trackCount;
  // A Video CD's MPEG tracks keep their modes and their sectors on the source disc, which the
  // disc writer copies them from; it places them anew when the image is written.
  if (document->videoCdKind == 0) RelayoutAudioTracks(document);
  // Keeps the playing index inside the shortened list; when the only track goes, an index of 0
  // becomes -1.
  if (layout->playingTrack > layout->trackCount - 1) layout->playingTrack = layout->trackCount - 1;
}

void MoveAudioCdTrackUp(ImageDocument* document, int row) {
  if (document == nullptr || document->discLayout == nullptr) return;
  SwapTrackSlots(document->discLayout, row, row - 1);
  RelayoutAudioTracks(document);
}

void MoveAudioCdTrackDown(ImageDocument* document, int row) {
  if (document == nullptr || document->discLayout == nullptr) return;
  SwapTrackSlots(document->discLayout, row, row + 1);
  RelayoutAudioTracks(document);
}

}  // namespace audio
