/*
 * Expands track-name templates into file names, previews or their display form, and turns the
 * display form back into codes. One table drives both directions: it ties each code letter to its
 * placeholder, sample and fallback texts and to the CD-TEXT field that supplies the value.
 * BuildTrackFileName walks the template and hands each code to ExpandCode, while the reverse mode
 * is a plain text replacement.
 */
#include "devices/audio/track_file_name.h"

#include <array>
#include <cstdio>

#include "core/disc_layout.h"
#include "core/language.h"
#include "devices/audio/audio_encoder.h"

namespace audio {

namespace {

constexpr int kTitleSlot = 0;
constexpr int kPerformerSlot = 1;
constexpr int kComposerSlot = 3;

struct TemplateCode {
  char16_t letter;
  int placeholderId;
  std::u16string_view placeholder;
  int sampleId;
  std::u16string_view sample;
  int missingId;
  std::u16string_view missing;
  bool disc;  // the value comes from the disc block, else from the track's
  int slot;
};

// Letters are case-sensitive: lower case takes the track's text, upper case the disc's. The track
// number has slot -1 because ExpandCode answers it before any CD-TEXT lookup, where -1 would be an
// invalid index. The track title has no missing text, since its fallback is built from the track
// number.
constexpr std::array<TemplateCode, 7> kCodes = {{
    {u'#', 1910, u"<Track Number>", 0, u"", 0, u"", false, -1},
    {u't', 1920, u"<Track Title>", 1980, u"Sample Track Title", 0, u"", false, kTitleSlot},
    {u'p', 1930, u"<Track Artist>", 1990, u"Sample Track Artist", 2040, u"Unknown Track Artist", false, kPerformerSlot},
    {u'c', 1940, u"<Track Composer>", 2000, u"Sample Track Composer", 2050, u"Unknown Track composer", false,
     kComposerSlot},
    {u'T', 1950, u"<Album Title>", 2010, u"Sample Album Title", 2060, u"Unknown Album Title", true, kTitleSlot},
    {u'P', 1960, u"<Album Artist>", 2020, u"Sample Album Artist", 2070, u"Unknown Album Artist", true, kPerformerSlot},
    {u'C', 1970, u"<Album Composer>", 2030, u"Sample Album Composer", 2080, u"Unknown Album Composer", true,
     kComposerSlot},
}};

const TemplateCode* FindCode(char16_t letter) {
  for (const TemplateCode& code : kCodes) {
    if (code.letter == letter) return &code;
  }
  return nullptr;
}

bool IsForbidden(char16_t c) {
  return c == u'"' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' || c == u'\\' ||
         c == u'|' || c == 0;
}

// Pads to at least two digits: 5 gives "05", while 100 stays "100".
std::u16string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string CdTextValue(DiscLayout* layout, const TemplateCode& code, int track) {
  if (layout == nullptr) return {};
  // Block 0 belongs to the disc, so zero-based track 0 reads block 1.
  const int slot = code.disc ? 0 : track + 1;
  if (slot < 0 || slot > kMaxDiscTracks) return {};
  const CdTextBlock* block = layout->cdText[static_cast<size_t>(slot)].get();
  return block != nullptr ? block->text[static_cast<size_t>(code.slot)] : std::u16string{};
}

// The text a code stands for in mode 1, 2 or 3.
std::u16string ExpandCode(const TemplateCode& code, int mode, DiscLayout* layout, int track) {
  // Must come before the track number test, because in display form that code too appears as its
  // placeholder.
  if (mode == TRACK_NAME_TO_DISPLAY) return GetLangString(code.placeholderId, code.placeholder);
  if (code.letter == u'#') return TwoDigits(track + 1);
  if (mode == TRACK_NAME_SAMPLE) return GetLangString(code.sampleId, code.sample);
  // Cleaned before it joins the name, so "AC/DC" becomes "AC DC" and cannot add a folder level.
  std::u16string value = SanitizeFileNameText(CdTextValue(layout, code, track));
  if (!value.empty()) return value;
  // An untitled track with index 4 becomes "Track05".
  if (code.letter == u't') return u"Track" + TwoDigits(track + 1);
  return GetLangString(code.missingId, code.missing);
}

std::u16string ToCodes(std::u16string_view text) {
  std::u16string result(text);
  for (const TemplateCode& code : kCodes) {
    const std::u16string placeholder = GetLangString(code.placeholderId, code.placeholder);
    // The search resumes behind each inserted code, so "<Track Number>-<Track Title>" ends as
    // "|#-|t" when the placeholders have their default texts.
    const std::u16string codeText = {u'|', code.letter};
    for (size_t at = result.find(placeholder); at != std::u16string::npos;
         at = result.find(placeholder, at + codeText.size())) {
      result.replace(at, placeholder.size(), codeText);
    }
  }
  return result;
}

}  // namespace

std::u16string SanitizeFileNameText(std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result) {
    if (IsForbidden(c)) c = u' ';
  }
  return result;
}

// In file mode "|#-|t" for track index 0 titled "A/B" gives the folder, then "01-A B", then the
// extension. Literal characters are cleaned one by one, but the result of a code is appended as it
// is, which lets placeholders keep their angle brackets in display form.
std::u16string BuildTrackFileName(int mode, std::u16string_view nameTemplate, DiscLayout* layout, int track,
                                  std::u16string_view folder, int format) {
  if (mode == TRACK_NAME_TO_CODES) return ToCodes(nameTemplate);
  std::u16string name;
  for (size_t i = 0; i < nameTemplate.size(); ++i) {
    const char16_t c = nameTemplate[i];
    if (c != u'|') {
      name.push_back(IsForbidden(c) ? u' ' : c);
      continue;
    }
    if (i + 1 >= nameTemplate.size()) break;  // a bar at the end stands for nothing
    const char16_t letter = nameTemplate[++i];
    if (const TemplateCode* code = FindCode(letter)) {
      name += ExpandCode(*code, mode, layout, track);
    } else if (letter == u'|') {
      --i;  // a double bar drops the first bar; the second starts a code
    } else {
      // A bar before an unknown letter is dropped and the letter kept: "|x" gives "x".
      name.push_back(IsForbidden(letter) ? u' ' : letter);
    }
  }
  if (mode == TRACK_NAME_TO_DISPLAY) return name;
  std::u16string result = mode == TRACK_NAME_FILE ? std::u16string(folder) : std::u16string();
  // The folder is joined without a separator and without cleaning, so it has to end in its own
  // slash.
  return result + name + std::u16string(AudioFormatExtension(format));
}

}  // namespace audio
