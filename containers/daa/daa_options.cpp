// Tuning of the DAA writer: the console's "-OO" values and the hidden setting "DmFlags".
// Values that would give images no reader can read are refused (console values) or ignored
// (setting bits): a length-bits value of 10 is stored as "derive it from the chunk size", a
// chunk size must be a whole number of 16 KB units that the header's 12-bit field can carry,
// the keyed-chunk and prefix-digest bits need bytes in front of the header that a writer never
// has, and a packed table is only written at the end of the image.
#include <string>

#include "containers/daa/daa_writer.h"
#include "core/language.h"
#include "core/settings.h"
#include "platform/utf.h"

DaaWriterOptions g_daaWriterOptions;

namespace {

constexpr int64_t kMaxChunkUnits = 4095;  // the 12-bit field of 16 KB units
constexpr int kMinLengthBits = 11;
constexpr int kMaxLengthBits = 32;

std::u16string Refusal(char letter, int64_t value, std::u16string_view why) {
  return GetLangString(0, u"Invalid value for -OO ") + platform::Utf8ToUtf16(std::string(1, letter)) + u" " +
         platform::Utf8ToUtf16(std::to_string(value)) + u": " + std::u16string(why);
}

}  // namespace

bool CheckDaaTuningValue(char letter, int64_t value, std::u16string* message) {
  std::u16string why;
  switch (letter) {
    case 'A':
      if (value != 0 && (value < kMinLengthBits || value > kMaxLengthBits)) why = GetLangString(0, u"the length bits must be 11 to 32.");
      break;
    case 'B':
      if (value < 0 || value > 7) why = GetLangString(0, u"the method bits must be 0 to 7.");
      break;
    case 'I':
      if (value < 0 || value > 3) why = GetLangString(0, u"the deflate variant must be 0 to 3.");
      break;
    case 'L':
      if (value < 0 || value > 3) why = GetLangString(0, u"the level must be 0 to 3.");
      break;
    case 'S':
      if (value != 0 && (value % 16 != 0 || value < 16 || value / 16 > kMaxChunkUnits)) {
        why = GetLangString(0, u"the chunk size must be a multiple of 16 below 65536 (KB).");
      }
      break;
    default:
      why = GetLangString(0, u"unknown option.");
  }
  if (why.empty()) return true;
  if (message) *message = Refusal(letter, value, why);
  return false;
}

bool SetDaaTuningOption(char letter, int64_t value, std::u16string* message) {
  DaaWriterOptions& o = g_daaWriterOptions;
  switch (letter) {
    case 'C': o.packedTable = 1; return true;
    case 'E': o.tableAtEnd = 1; return true;
    case 'M': o.rollingMix = 1; return true;
    case 'N': o.mixedEntries = 1; return true;
    case 'Z': o.noLzma = 1; return true;
    case 'H': o.sharedLzmaHeader = 0; return true;
    default: break;
  }
  if (!CheckDaaTuningValue(letter, value, message)) return false;
  const int32_t v = static_cast<int32_t>(value);
  switch (letter) {
    case 'A': o.lengthBits = v; break;
    case 'B': o.methodBits = v; break;
    case 'I': o.variant = v; break;
    case 'L': o.levelOverride = v; break;
    case 'S': o.chunkSize = v * 1024; break;
    default: return false;
  }
  return true;
}

DaaWriterOptions ReadDaaWriterOptions(int level, bool split) {
  DaaWriterOptions o = g_daaWriterOptions;
  const uint32_t flags = GetSettingInRange(u"DmFlags", 0, 0, 0xFFFFFFFFu);
  (void)RegGetString(u"DmFileName");  // read, as the setting is; it does not concern DAA images
  // Bits 0 and 1 ask for a key and a digest of bytes in front of the header that a writer never
  // has: they stay without effect.
  o.keyedChunks = 0;
  o.prefixDigest = 0;
  o.rollingMix = (flags >> 5) & 1;
  o.packedTable = (flags >> 6) & 1;
  o.tableAtEnd = (flags >> 7) & 1;
  o.noLzma = (flags >> 8) & 1;
  o.variant = static_cast<int32_t>((flags >> 9) & 3);
  o.mixedEntries = (flags >> 11) & 1;
  if (o.packedTable || o.tableAtEnd) o.rollingMix = 0;
  if (level == 0 || split) {
    o.chunkSize = 0;
    o.tableAtEnd = 0;
    o.packedTable = 0;
    o.rollingMix = 0;
  }
  // A packed table at the header would not be found by a reader.
  if (!o.tableAtEnd) o.packedTable = 0;
  return o;
}
