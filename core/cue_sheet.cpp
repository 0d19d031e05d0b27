// Reads CUE sheets into a DiscLayout. A CUE sheet is text, one command a line (FILE, TRACK,
// INDEX, PREGAP, POSTGAP, FLAGS, ISRC, CATALOG, CDTEXTFILE, TITLE, PERFORMER, SONGWRITER,
// COMPOSER, REM), in the common CUE sheet format; times are mm:ss:ff with 75 frames a
// second. UTF-8 after a byte-order mark or when the text is well-formed UTF-8, else
// Windows-1252 (sheets written by Windows programs).
//
// What the format means, and how this reader keeps it:
// - INDEX positions are sector positions inside the current FILE. A track's data runs from its
//   INDEX 01 to the next track's first index in the same file (its INDEX 00 when it has one),
//   or to the end of the file.
// - INDEX 00 .. INDEX 01 of a track is its pregap and lies in the file: it is counted in
//   trackPregap and also in trackSourcePregap, so that its sectors are read, not built.
// - PREGAP and POSTGAP add gap sectors that are NOT in the file: they move the disc positions
//   of later tracks but take nothing from any track's data.
// The reader is a small state machine (see CueState); any rule that fails refuses the sheet.
#include "core/cue_sheet.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/cd_text.h"
#include "core/disc_layout.h"
#include "core/files.h"
#include "core/mds_sheet.h"
#include "core/services.h"
#include "platform/codepage.h"
#include "platform/utf.h"

namespace {

// SplitLines cuts a longer physical line at this length and takes the remainder as a line of its
// own; LineTokens starts no token at or past it.
constexpr size_t kMaxLineChars = 2048;
constexpr size_t kMaxPathChars = 1023;
// Longest TITLE, PERFORMER, SONGWRITER or COMPOSER value kept, in UTF-16 units; the rest is
// dropped without refusing the sheet.
constexpr size_t kMaxCueTextChars = 80;
// Equals the smallest sector size in kModes, so an accepted file holds at least 2048 bytes.
constexpr uint64_t kMinCueFileSize = 2048;
constexpr int32_t kFramesPerSecond = 75;
// 60 seconds of 75 frames each.
constexpr int32_t kFramesPerMinute = 4500;
// An INDEX 00 closer than this to the previous track's INDEX 01 is ignored.
constexpr int32_t kMinIndex00Distance = 150;
// The length given to a track whose INDEX 01 lies beyond the end of its file.
constexpr int32_t kLengthPastFileEnd = 320;

// The numeric order matters: Finish and Index compare states with < and <=. A new state must keep
// those that still wait for an index (2 to 4) below kAfterIndex00, and those of a finished track
// (6 and 7) at the top.
enum CueState : int {
  kStart = 0,
  kAfterFile = 1,
  kAfterTrack = 2,
  kAfterFlags = 3,
  kAfterPregap = 4,
  kAfterIndex00 = 5,
  kAfterIndex01 = 6,
  kAfterPostgap = 7,
};

// Folds ASCII letters only. That is enough for the keywords, modes, types and flags it is used on,
// and it keeps matching independent of the locale.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The tokens of one line: quoted tokens may hold blanks; in MSF mode ':' is a token of its own.
class LineTokens {
 public:
  // Keeps a view, not a copy, so the line's text must outlive this object. The tokens handed out
  // are copies.
  explicit LineTokens(std::u16string_view line) : line_(line) {}

  // Returns nullopt at the end of the line but an empty string for "", so handlers test for both.
  // With msf set, 01:02:03 comes out as five tokens: 01, :, 02, :, 03. Trailing blanks and quotes
  // are stripped from quoted and unquoted tokens alike.
  std::optional<std::u16string> Next(bool msf = false) {
    while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
    if (pos_ >= line_.size() || pos_ >= kMaxLineChars) return std::nullopt;
    std::u16string token;
    if (line_[pos_] == u'"') {
      // A quoted token with no closing quote runs to the end of the line instead of failing.
      const size_t close = line_.find(u'"', pos_ + 1);
      const size_t end = close == std::u16string_view::npos ? line_.size() : close;
      token = line_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = close == std::u16string_view::npos ? end : close + 1;
    } else if (msf && line_[pos_] == u':') {
      ++pos_;
      return std::u16string(u":");
    } else {
      const size_t start = pos_;
      while (pos_ < line_.size() && line_[pos_] != u' ' && line_[pos_] != u'\t' && !(msf && line_[pos_] == u':')) {
        ++pos_;
      }
      token = line_.substr(start, pos_ - start);
    }
    while (!token.empty() && (token.back() == u' ' || token.back() == u'\t' || token.back() == u'"')) token.pop_back();
    return token;
  }

  bool AtEnd() {
    while (pos_ < line_.size() && IsBlank(line_[pos_])) ++pos_;
    return pos_ >= line_.size();
  }

 private:
  std::u16string_view line_;
  size_t pos_ = 0;
};

// Accepts plain digits only, so a result is never negative. The limit of nine digits keeps it at
// 999,999,999 or less, which also fits in 32 bits. Leading zeros are fine: 01 gives 1.
std::optional<int64_t> ParseNumber(std::u16string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int64_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// mm:ss:ff as sectors; frames outside 0..74 count as 0.
std::optional<int32_t> ParseSheetMsf(LineTokens& tokens) {
  const auto minutes = tokens.Next(true);
  const auto colon1 = tokens.Next(true);
  const auto seconds = tokens.Next(true);
  const auto colon2 = tokens.Next(true);
  const auto frames = tokens.Next(true);
  // Each separator must be a real colon token; 00 02 00 written with blanks is rejected because
  // the second token is not a colon.
  if (!minutes || !colon1 || !seconds || !colon2 || !frames || *colon1 != u":" || *colon2 != u":") return std::nullopt;
  const auto m = ParseNumber(*minutes);
  const auto s = ParseNumber(*seconds);
  auto f = ParseNumber(*frames);
  // With at most 4000 minutes the sum below stays near 18 million sectors, well inside int32_t.
  if (!m || !s || !f || *s > 59 || *m > 4000) return std::nullopt;
  if (*f > 74) f = 0;
  // For example, 02:03:04 gives 2 * 4500 + 3 * 75 + 4 = 9229 sectors.
  return static_cast<int32_t>(*m * kFramesPerMinute + *s * kFramesPerSecond + *f);
}

// The returned pieces are views into `text`, which must stay alive and unchanged while they are
// used. Skipping leading blanks also swallows CR, LF and indentation, so empty lines never reach
// the parser and both line-end styles work.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] == 0) break;
    size_t end = pos;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n' && text[end] != 0 &&
           end - pos < kMaxLineChars) {
      ++end;
    }
    size_t trimmed = end;
    while (trimmed > pos && (text[trimmed - 1] == u' ' || text[trimmed - 1] == u'\t')) --trimmed;
    if (trimmed > pos) lines.push_back(text.substr(pos, trimmed - pos));
    if (end < text.size() && text[end] == 0) break;
    pos = end;
  }
  return lines;
}

// Fills a layout one line at a time: call ParseLine for each line in order, stop at the first
// false, then call Finish once. The layout is changed in place as lines arrive, so after a false
// from either method it is only partly filled and must be discarded. Copying is disabled because
// the object owns an open file handle.
class CueParser {
 public:
  CueParser(std::u16string_view sheetPath, DiscLayout* layout) : sheetPath_(sheetPath), layout_(layout) {}
  // Closes only the handle of the current FILE. Handles that Track opened for single tracks are
  // stored in the layout and are not touched here.
  ~CueParser() { CloseHandleSafe(fileHandle_); }
  CueParser(const CueParser&) = delete;
  CueParser& operator=(const CueParser&) = delete;

  // The file a FILE line named that could not be opened; empty when none.
  const std::u16string& UnopenedFile() const { return unopenedFile_; }

  bool ParseLine(std::u16string_view line) {
    LineTokens tokens(line);
    const auto keyword = tokens.Next();
    if (!keyword) return true;
    struct Handler {
      std::u16string_view word;
      bool (CueParser::*handle)(LineTokens&);
    };
    // A handler's return value becomes that of ParseLine, so a handler returns true for a line it
    // chooses to ignore and false only to refuse the whole sheet.
    static constexpr Handler kHandlers[] = {
        {u"CATALOG", &CueParser::Catalog},     {u"CDTEXTFILE", &CueParser::CdTextFile},
        {u"FILE", &CueParser::File},           {u"FLAGS", &CueParser::Flags},
        {u"TRACK", &CueParser::Track},         {u"ISRC", &CueParser::Isrc},
        {u"PERFORMER", &CueParser::Performer}, {u"TITLE", &CueParser::Title},
        {u"PREGAP", &CueParser::Pregap},       {u"INDEX", &CueParser::Index},
        {u"POSTGAP", &CueParser::Postgap},     {u"SONGWRITER", &CueParser::Songwriter},
        {u"COMPOSER", &CueParser::Composer},   {u"REM", &CueParser::Rem},
    };
    for (const Handler& handler : kHandlers) {
      if (EqualsNoCase(*keyword, handler.word)) return (this->*handler.handle)(tokens);
    }
    return true;  // not a keyword: ignored
  }

  bool Finish() {
    // The last track must have its INDEX 01, with or without a POSTGAP after it. A sheet that ends
    // right after a FILE, TRACK or INDEX 00 line is refused here, since that track would have no
    // position or length.
    if (layout_->trackCount < 1 || layout_->trackCount > kMaxDiscTracks || state_ < kAfterIndex01) return false;
    // CDTEXTFILE is accepted only before the first FILE, when no track exists yet. Parsing its
    // packs here instead gives ParseCdTextPacks the layout with its final track count.
    if (layout_->cdTextFileData) {
      ParseCdTextPacks(layout_, std::span<const uint8_t>(layout_->cdTextFileData.get(),
                                                         static_cast<size_t>(layout_->cdTextFileSize)));
    }
    MakeLayoutCdTextMultiByte(layout_);
    // Track insists on numbers that run 1, 2, 3 without gaps, so the first is known to be 1.
    layout_->firstTrackNumber = 1;
    layout_->sheetPath = sheetPath_;
    return true;
  }

 private:
  int LastTrack() const { return layout_->trackCount - 1; }

  bool InStates(std::initializer_list<int> states) const {
    return std::find(states.begin(), states.end(), state_) != states.end();
  }

  // TITLE, PERFORMER, SONGWRITER, COMPOSER: the disc block before any track, else the track's.
  bool CdTextLine(LineTokens& tokens, int slot) {
    // Text belongs either before the first FILE or between a TRACK line and its first index.
    // Between FILE and TRACK, or after an index, it refuses the sheet.
    if (!InStates({kStart, kAfterTrack, kAfterFlags, kAfterPregap})) return false;
    const auto value = tokens.Next();
    // A value of several words must be quoted: TITLE My Song leaves Song unread and is refused.
    if (!tokens.AtEnd()) return false;
    if (!value || value->empty()) return true;
    // Block 0 is the disc and block n is track n. Track has already raised trackCount, so it is
    // the number of the track being described.
    CdTextBlock* block = GetTrackCdText(state_ == kStart ? 0 : layout_->trackCount, layout_);
    if (block == nullptr) return false;
    block->text[static_cast<size_t>(slot)] = value->substr(0, kMaxCueTextChars);
    return true;
  }
  bool Title(LineTokens& t) { return CdTextLine(t, 0); }
  bool Performer(LineTokens& t) { return CdTextLine(t, 1); }
  bool Songwriter(LineTokens& t) { return CdTextLine(t, 2); }
  bool Composer(LineTokens& t) { return CdTextLine(t, 3); }

  bool Catalog(LineTokens& tokens) {
    if (state_ != kStart) return false;
    const auto value = tokens.Next();
    if (!tokens.AtEnd()) return false;
    if (!value || value->empty()) return true;
    CdTextBlock* disc = GetTrackCdText(0, layout_);
    if (disc == nullptr) return false;
    // The disc block has no ISRC, so its ISRC slot holds the catalog number; WriteAudioCueSheet
    // reads it back from the same slot.
    disc->text[kCdTextIsrcSlot] = *value;
    return true;
  }

  bool CdTextFile(LineTokens& tokens) {
    if (state_ != kStart) return false;
    const auto value = tokens.Next();
    // Unlike the text commands, an empty name is refused here rather than ignored.
    if (!value || value->empty() || !tokens.AtEnd()) return false;
    const std::u16string path = ResolveSheetFilePath(sheetPath_, *value);
    if (path.empty()) return false;
    return ReadCdTextFile(path, &layout_->cdTextFileData, &layout_->cdTextFileSize);
  }

  bool File(LineTokens& tokens) {
    // A new file may start only when no track is waiting for its INDEX 01, so two FILE lines in a
    // row are refused.
    if (!InStates({kStart, kAfterIndex01, kAfterPostgap})) return false;
    CloseHandleSafe(fileHandle_);
    // Reset before the first return below, so that the destructor cannot close the same handle a
    // second time after a refused line.
    fileHandle_ = kNoFile;
    const auto name = tokens.Next();
    const auto type = tokens.Next();
    if (!name || name->empty() || !type || !tokens.AtEnd()) return false;
    filePath_ = ResolveSheetFilePath(sheetPath_, *name);
    if (filePath_.empty()) return false;
    fileHandle_ = OpenFileRead(filePath_);
    // Only this failure records a path, which lets the caller tell a missing file from a malformed
    // sheet.
    if (fileHandle_ == kNoFile) {
      unopenedFile_ = filePath_;
      return false;
    }
    const uint64_t size = GetFileSize64(fileHandle_);
    if (size < kMinCueFileSize) return false;
    // Zero means not known yet: the sector size of a raw file comes from the mode of its first
    // TRACK. The audio branch below sets both values itself.
    fileSectorSize_ = 0;
    fileSectors_ = 0;
    if (EqualsNoCase(*type, u"BINARY") || EqualsNoCase(*type, u"MOTOROLA")) {
      fileHeader_ = 0;
      fileSize_ = size;
      fileDecoder_ = 0;
    } else if (EqualsNoCase(*type, u"AIFF") || EqualsNoCase(*type, u"WAVE") || EqualsNoCase(*type, u"MP3")) {
      int decoder = 0;
      uint64_t start = 0;
      uint64_t dataSize = size;
      // OpenMusicFile supplies the decoder, the start and size of the audio data, and its length
      // in sectors. That length must fit in int32_t because the layout's track lengths are that
      // type.
      const int64_t sectors = OpenMusicFile(fileHandle_, filePath_, &decoder, &start, &dataSize);
      if (sectors <= 0 || sectors > INT32_MAX) return false;
      fileHeader_ = start;
      fileSize_ = dataSize;
      fileDecoder_ = decoder;
      fileSectorSize_ = 2352;
      fileSectors_ = sectors;
    } else {
      return false;
    }
    // Index positions start again in each file; -1 lets the first index stand at 00:00:00 while
    // Index still demands strictly rising positions.
    lastIndexPos_ = -1;
    // Stays set until this file's first INDEX 01. Meanwhile the previous track's position belongs
    // to another file and must not be compared with or subtracted from the new ones.
    newFile_ = true;
    if (layout_->trackCount == 0) layout_->imagePath = filePath_;
    state_ = kAfterFile;
    return true;
  }

  bool Flags(LineTokens& tokens) {
    if (!InStates({kAfterTrack, kAfterFlags, kAfterPregap})) return false;
    // Moves on even when no flag follows, so a bare FLAGS line is valid. Several FLAGS lines add
    // up, because each flag is ORed in.
    state_ = kAfterFlags;
    CdTextBlock* block = GetTrackCdText(layout_->trackCount, layout_);
    if (block == nullptr) return false;
    while (const auto flag = tokens.Next()) {
      if (EqualsNoCase(*flag, u"DCP")) {
        block->flags |= TRACK_FLAG_DCP;
      } else if (EqualsNoCase(*flag, u"4CH")) {
        block->flags |= TRACK_FLAG_4CH;
      } else if (EqualsNoCase(*flag, u"PRE")) {
        block->flags |= TRACK_FLAG_PRE;
      } else if (EqualsNoCase(*flag, u"SCMS")) {
        block->flags |= TRACK_FLAG_SCMS;
      } else {
        return false;
      }
    }
    return true;
  }

  bool Isrc(LineTokens& tokens) {
    if (!InStates({kAfterTrack, kAfterFlags, kAfterPregap})) return false;
    const auto value = tokens.Next();
    if (!tokens.AtEnd()) return false;
    if (!value || value->empty()) return true;
    state_ = kAfterFlags;
    std::u16string isrc;
    // A malformed ISRC is dropped and the sheet still loads; only text after the value or a
    // misplaced line refuses it.
    if (!ValidateIsrc(*value, &isrc)) return true;
    CdTextBlock* block = GetTrackCdText(layout_->trackCount, layout_);
    if (block == nullptr) return false;
    block->text[kCdTextIsrcSlot] = isrc;
    return true;
  }

  bool Track(LineTokens& tokens) {
    if (fileHandle_ == kNoFile) return false;
    const auto number = tokens.Next();
    const auto mode = tokens.Next();
    if (!number || !mode || !tokens.AtEnd()) return false;
    const auto n = ParseNumber(*number);
    // Numbers must be consecutive across the whole sheet, not per file, so the array slot is
    // always the number minus one.
    if (!n || *n != layout_->trackCount + 1 || *n > kMaxDiscTracks) return false;
    struct ModeRow {
      std::u16string_view word;
      uint8_t mode;
      int32_t size;
    };
    static constexpr ModeRow kModes[] = {
        {u"AUDIO", TRACK_MODE_AUDIO, 2352},         {u"MODE1/2352", TRACK_MODE_MODE1_RAW, 2352},
        {u"MODE2/2352", TRACK_MODE_MODE2_RAW, 2352}, {u"MODE1/2048", TRACK_MODE_MODE1, 2048},
        {u"MODE2/2336", TRACK_MODE_MODE2, 2336},
    };
    const ModeRow* row = nullptr;
    for (const ModeRow& candidate : kModes) {
      if (EqualsNoCase(*mode, candidate.word)) row = &candidate;
    }
    if (row == nullptr) return false;
    const int t = layout_->trackCount;
    if (fileSectorSize_ == 0) {
      fileSectorSize_ = row->size;
      // Rounds up so that a partial last sector counts: 5000 bytes in sectors of 2048 give (5000 +
      // 2047) / 2048 = 3.
      fileSectors_ = static_cast<int64_t>((fileSize_ + static_cast<uint64_t>(row->size) - 1) / static_cast<uint64_t>(row->size));
    } else if (row->size != fileSectorSize_) {
      return false;
    }
    layout_->trackMode[t] = row->mode;
    layout_->trackSectorSize[t] = row->size;
    // The layout stays at 2048 only while every track is 2048. One track of another size, 2336
    // included, turns it to 2352, and later tracks never turn it back.
    if (t == 0) {
      layout_->layoutSectorSize = row->size == 2048 ? 2048 : 2352;
    } else if (row->size != 2048) {
      layout_->layoutSectorSize = 2352;
    }
    // Sessions are stored from 0: a sessionCount of 0 or 1 gives session 0, and 2 gives session 1.
    layout_->trackSession[t] = layout_->sessionCount >= 2 ? layout_->sessionCount - 1 : 0;
    layout_->trackFilePath[t] = filePath_;
    layout_->trackFileEnd[t] = fileHeader_ + fileSize_;
    // Tracks outside the first FILE get a handle of their own, since fileHandle_ is closed at the
    // next FILE line. For tracks in imagePath no handle is opened here.
    if (filePath_ != layout_->imagePath) {
      layout_->trackFileHandle[t] = OpenFileRead(filePath_);
      if (layout_->trackFileHandle[t] == kNoFile) return false;
    }
    state_ = kAfterTrack;
    // From here on LastTrack and the block lookups mean this track.
    layout_->trackCount = t + 1;
    return true;
  }

  // A PREGAP that is misplaced, repeated or unreadable is ignored, not refused. The first non-zero
  // value counts, and INDEX 00 may later add to it in IndexOne.
  bool Pregap(LineTokens& tokens) {
    if (!InStates({kAfterTrack, kAfterFlags, kAfterPregap}) || layout_->trackCount == 0) return true;
    const int t = LastTrack();
    if (layout_->trackPregap[t] != 0) return true;
    const auto time = ParseSheetMsf(tokens);
    if (!time) return true;
    layout_->trackPregap[t] = *time;
    state_ = kAfterPregap;
    return true;
  }

  bool Postgap(LineTokens& tokens) {
    if (!InStates({kAfterIndex01, kAfterPostgap}) || layout_->trackCount == 0) return true;
    const int t = LastTrack();
    // A difference between the two values means that a POSTGAP line has already been added to this
    // track, so a second one is ignored.
    if (layout_->trackPostgap[t] != layout_->trackSourcePostgap[t]) return true;
    const auto time = ParseSheetMsf(tokens);
    if (!time) return true;
    layout_->trackPostgap[t] += *time;
    state_ = kAfterPostgap;
    return true;
  }

  bool Index(LineTokens& tokens) {
    const auto number = tokens.Next();
    if (!number) return false;
    const auto n = ParseNumber(*number);
    const auto p = ParseSheetMsf(tokens);
    // Positions must rise strictly within a file, and an index needs a TRACK line after the latest
    // FILE.
    if (!n || *n > 99 || !p || *p <= lastIndexPos_ || layout_->trackCount == 0 || state_ < kAfterTrack) return false;
    const int t = LastTrack();
    CdTextBlock* block = GetTrackCdText(t + 1, layout_);
    if (block == nullptr) return false;
    // A track opens with INDEX 00 or 01; after 00 only 01 may follow, and after that the numbers
    // go up by one. Once a POSTGAP is given, no further index is accepted.
    if (state_ <= kAfterPregap) {
      if (*n > 1) return false;
    } else if (state_ == kAfterIndex00) {
      if (*n != 1) return false;
    } else if (state_ == kAfterIndex01) {
      if (*n != block->highestIndex + 1) return false;
    } else {
      return false;
    }
    if (*n == 0) {
      // Example: the previous INDEX 01 is at 1000 with no postgap and this INDEX 00 is at 1100;
      // the distance of 100 is below 150. The early return leaves state_ and lastIndexPos_ alone,
      // so the coming INDEX 01 is handled as if there had been no INDEX 00.
      if (t > 0 && !newFile_ &&
          (*p - layout_->trackIndexFilePos[t - 1]) + layout_->trackPostgap[t - 1] < kMinIndex00Distance) {
        return true;  // accepted and ignored
      }
      state_ = kAfterIndex00;
      // Holds the absolute file position only for now; IndexOne replaces it with the negative
      // distance to INDEX 01.
      block->index[0] = *p;
    } else if (*n == 1) {
      IndexOne(t, *p, block);
    } else {
      // Indexes from 2 up are kept relative to INDEX 01, which is why the sheet writer adds them
      // to the track's own position.
      block->index[static_cast<size_t>(*n)] = *p - layout_->trackIndexFilePos[t];
      block->highestIndex = static_cast<int32_t>(*n);
    }
    if (!tokens.AtEnd()) return false;
    lastIndexPos_ = *p;
    return true;
  }

  // Places track t on the disc and in the file. Example in one file: track 1 has INDEX 01 at 0,
  // track 2 has INDEX 00 at 10000 and INDEX 01 at 10150. Then 150 sectors are held, track 1 gets
  // length 10150 - 150 - 0 = 10000, and track 2 starts at 0 + 10000 + 0 + 150 = 10150. A PREGAP of
  // 00:02:00 on track 2 would move its start to 10300 but leave its file position at 10150.
  void IndexOne(int t, int32_t p, CdTextBlock* block) {
    if (state_ == kAfterIndex00) {
      // The INDEX 00 stretch is in the file: it is pregap the source holds.
      const int32_t held = p - block->index[0];
      block->index[0] = -held;
      // Added, not assigned, because a PREGAP line may already have put sectors there that are not
      // in the file.
      layout_->trackPregap[t] += held;
      layout_->trackSourcePregap[t] = held;
    }
    if (t > 0 && !newFile_) {
      // The previous track runs in this file up to this track's first index.
      layout_->trackLength[t - 1] = p - layout_->trackSourcePregap[t] - layout_->trackIndexFilePos[t - 1];
    }
    // Needs the previous track's final length, so it must come after the correction above. The
    // first track has nothing before it but its own pregap.
    layout_->trackStart[t] = t == 0 ? layout_->trackPregap[0]
                                    : layout_->trackStart[t - 1] + layout_->trackLength[t - 1] +
                                          layout_->trackPostgap[t - 1] + layout_->trackPregap[t];
    layout_->trackIndexFilePos[t] = p;
    layout_->trackFileHeader[t] = fileHeader_;
    // With no header, 2352-byte sectors and position 10150, the byte offset is 23,872,800.
    layout_->trackFileOffset[t] = fileHeader_ + static_cast<uint64_t>(layout_->trackSectorSize[t]) * static_cast<uint64_t>(p);
    // Provisional: runs to the end of the file until the next track's INDEX 01 in the same file
    // shortens it. For the last track of a file it stays.
    const int64_t length = fileSectors_ - p;
    layout_->trackLength[t] = length > 0 ? static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)) : kLengthPastFileEnd;
    layout_->trackDecoder[t] = fileDecoder_;
    block->highestIndex = 1;
    state_ = kAfterIndex01;
    newFile_ = false;
  }

  // REM SESSION n is the one remark with a meaning, and only when n is the next session number; it
  // applies to the TRACK lines that follow. Every other remark is a plain comment, so this never
  // refuses a sheet.
  bool Rem(LineTokens& tokens) {
    const auto word = tokens.Next();
    if (!word || !EqualsNoCase(*word, u"SESSION")) return true;
    const auto number = tokens.Next();
    if (!number || !tokens.AtEnd()) return true;
    const auto n = ParseNumber(*number);
    if (n && *n == layout_->sessionCount + 1) ++layout_->sessionCount;
    return true;
  }

  std::u16string sheetPath_;
  // Borrowed; the caller keeps ownership and must keep it alive while lines are parsed.
  DiscLayout* layout_;
  std::u16string unopenedFile_;
  int state_ = kStart;
  std::u16string filePath_;
  FileHandle fileHandle_ = kNoFile;
  // Bytes of sector data after fileHeader_, which for audio files may be less than the file's full
  // size.
  uint64_t fileSize_ = 0;
  uint64_t fileHeader_ = 0;
  int32_t fileSectorSize_ = 0;
  int64_t fileSectors_ = 0;
  int fileDecoder_ = 0;
  int32_t lastIndexPos_ = -1;
  bool newFile_ = false;
};

std::u16string LowerExtension(std::u16string_view path) {
  const size_t dot = path.find_last_of(u'.');
  const size_t slash = path.find_last_of(u'/');
  // A dot inside a folder name is no extension: /a.b/disc gives an empty string.
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return {};
  std::u16string ext(path.substr(dot + 1));
  for (char16_t& c : ext) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return ext;
}

}  // namespace

std::optional<std::string> ReadSheetFile(std::u16string_view path, bool (*enough)(std::string_view readSoFar)) {
  constexpr size_t kFirstPiece = 4096;
  const FileHandle file = OpenFileRead(path);
  if (file == kNoFile) return std::nullopt;
  const uint64_t size = GetFileSize64(file);
  std::optional<std::string> bytes;
  if (size >= 1 && size <= kMaxSheetFileSize) {
    std::string data;
    bool ok = true;
    // Pieces double, so the bytes held after each read are 4096, 12288, 28672 and so on, up to the
    // file size. `enough` sees everything read so far, not just the new piece, and the result may
    // run past the point that satisfied it.
    for (size_t piece = kFirstPiece; ok && data.size() < size; piece *= 2) {
      const size_t at = data.size();
      data.resize(static_cast<size_t>(std::min<uint64_t>(size, at + piece)));
      ok = ReadAt(file, data.data() + at, at, data.size() - at);
      if (ok && enough != nullptr && enough(data)) break;
    }
    if (ok) bytes = std::move(data);
  }
  CloseHandleSafe(file);
  return bytes;
}

std::optional<std::string> ReadSheetText(std::u16string_view path) {
  auto bytes = ReadSheetFile(path, [](std::string_view read) { return read.find('\0') != std::string_view::npos; });
  // With no NUL, find gives npos and the minimum keeps the full size.
  if (bytes) bytes->resize(std::min(bytes->find('\0'), bytes->size()));
  return bytes;
}

std::u16string ResolveSheetFilePath(std::u16string_view sheetPath, std::u16string_view name) {
  std::u16string cleaned(name);
  std::replace(cleaned.begin(), cleaned.end(), u'\\', u'/');
  std::u16string result;
  if (cleaned.size() >= 2 && cleaned[0] == u'*' && cleaned[1] == u'.') {
    const size_t dot = sheetPath.find_last_of(u'.');
    const size_t slash = sheetPath.find_last_of(u'/');
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return {};
    // The dot comes from the name: /d/a.cue with *.bin gives /d/a plus .bin.
    result = std::u16string(sheetPath.substr(0, dot)) + cleaned.substr(1);
  } else if (!cleaned.empty() && cleaned[0] == u'/') {
    result = cleaned;
  } else {
    const size_t slash = sheetPath.find_last_of(u'/');
    // Keeps the slash so the name can be appended directly; a sheet path without a folder leaves
    // the name as it is.
    result = slash == std::u16string_view::npos ? std::u16string() : std::u16string(sheetPath.substr(0, slash + 1));
    result += cleaned;
  }
  if (result.empty() || result.size() > kMaxPathChars) return {};
  return result;
}

DiscLayout* ParseCueSheet(std::u16string_view sheetPath, std::u16string* unopenedFile) {
  if (sheetPath.empty() || sheetPath.size() >= kLayoutPathChars) return nullptr;
  // The text ends at its first NUL: what follows is never parsed, and a binary file (every
  // image the user opens is first tried as a sheet) is neither read further nor decoded.
  const auto bytes = ReadSheetText(sheetPath);
  if (!bytes) return nullptr;
  std::string_view body = *bytes;
  const bool byteOrderMark = body.starts_with("\xEF\xBB\xBF");
  if (byteOrderMark) body.remove_prefix(3);
  std::u16string text = platform::Utf8ToUtf16(body);
  // A sheet that is not well-formed UTF-8 was written in the Windows code page.
  if (!byteOrderMark && !platform::IsWellFormedUtf8(body)) {
    auto converted = platform::MultiByteToUtf16(body, platform::kCodePageAnsi);
    if (!converted) return nullptr;
    text = std::move(*converted);
  }
  // Owns the layout until the release at the end, so every refusal below frees it. It is declared
  // before the parser, which therefore is destroyed first and never outlives the layout it points
  // to.
  DiscLayoutPtr layout(NewDiscLayout());
  if (!layout) return nullptr;
  CueParser parser(sheetPath, layout.get());
  for (std::u16string_view line : SplitLines(text)) {
    if (!parser.ParseLine(line)) {
      // Empty when the line was refused for any reason other than a file that would not open.
      if (unopenedFile != nullptr) *unopenedFile = parser.UnopenedFile();
      return nullptr;
    }
  }
  if (!parser.Finish()) return nullptr;
  return layout.release();
}

bool CheckSheetLayout(const DiscLayout* layout, std::u16string_view imagePath) {
  if (layout == nullptr || layout->trackCount < 1 || !ValidateDiscLayout(layout)) return false;
  return imagePath.empty() || layout->imagePath == imagePath;
}

DiscLayout* LoadDiscLayoutFromSheet(std::u16string_view path, std::u16string* unopenedFile) {
  // ParseCueSheet leaves the string alone when it fails before or after the line loop, so a path
  // from an earlier call would otherwise remain.
  if (unopenedFile != nullptr) unopenedFile->clear();
  DiscLayoutPtr cue(ParseCueSheet(path, unopenedFile));
  if (CheckSheetLayout(cue.get(), {})) return cue.release();
  DiscLayoutPtr mds(ParseMdsSheet(path));
  if (CheckSheetLayout(mds.get(), {})) return mds.release();
  return nullptr;
}

std::u16string MakeSiblingSheetPath(std::u16string_view path, std::u16string_view extension) {
  const size_t dot = path.find_last_of(u'.');
  std::u16string result(path.substr(0, dot == std::u16string_view::npos ? path.size() : dot + 1));
  if (dot == std::u16string_view::npos) result += u'.';
  result += extension;
  return result;
}

std::u16string FindCompanionSheet(std::u16string_view imagePath) {
  const std::u16string ext = LowerExtension(imagePath);
  DiscLayout* (*parse)(std::u16string_view) = nullptr;
  std::u16string sheet;
  if (ext == u"bin") {
    // The lambda supplies the default second argument; a plain pointer to ParseCueSheet would not
    // match this one-parameter type.
    parse = [](std::u16string_view path) { return ParseCueSheet(path); };
    sheet = MakeSiblingSheetPath(imagePath, u"cue");
  } else if (ext == u"mdf") {
    parse = &ParseMdsSheet;
    sheet = MakeSiblingSheetPath(imagePath, u"mds");
  } else {
    return {};
  }
  DiscLayoutPtr layout(parse(sheet));
  // The paths are compared character by character, so the name in the sheet must resolve to
  // exactly the spelling of imagePath, letter case included.
  return CheckSheetLayout(layout.get(), imagePath) ? sheet : std::u16string();
}
