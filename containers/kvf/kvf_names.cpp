// Names of the volume files of split KVF archives: name.part01.kvf ... name.part99.kvf (scheme 0)
// or name.part001.kvf ... (scheme 1). A self-extracting set starts with name.partNN.exe and
// continues with .kvf files.
#include <cstring>

#include "containers/kvf/kvf_context.h"

namespace {

// Builds and takes apart the names of split-archive volumes, comparing letters without regard to
// ASCII case. PartDigits is the one place that locates the volume number; BuildKvfVolumeName and
// GetKvfFirstVolumeName overwrite the digits it finds, so the stem keeps its spelling. Volume
// indexes count from 0 while the numbers in the names count from 1. EnsureKvfVolumeName keeps the
// built names in the context for the reader.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::u16string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (Lower(tail[i]) != Lower(suffix[i])) return false;
  }
  return true;
}

bool HasKvfOrExe(std::u16string_view name) { return EndsWithNoCase(name, u".kvf") || EndsWithNoCase(name, u".exe"); }

int DigitsOf(int scheme) { return scheme == 0 ? 2 : scheme == 1 ? 3 : 0; }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Position of the digits of ".partNN" right before the 4-character extension, or npos.
size_t PartDigits(std::u16string_view name, int digits) {
  const size_t needed = 5 + static_cast<size_t>(digits) + 4;
  if (name.size() < needed) return std::u16string_view::npos;
  const size_t start = name.size() - 4 - static_cast<size_t>(digits);
  // The width must match exactly: with digits 2, a.part001.kvf gives start 7, and the text before
  // it ends in ".part0", which is refused.
  if (!EndsWithNoCase(name.substr(0, start), u".part")) return std::u16string_view::npos;
  for (int i = 0; i < digits; ++i) {
    if (!IsDigit(name[start + static_cast<size_t>(i)])) return std::u16string_view::npos;
  }
  return start;
}

}  // namespace

// The part number goes in front of an existing .kvf or .exe, so disc.exe becomes disc.part01.exe,
// while a bare disc becomes disc.part01.kvf. An unknown scheme gives an empty string.
std::u16string MakeKvfMultiVolumeName(std::u16string_view name, int scheme) {
  const std::u16string part = scheme == 0 ? u".part01" : scheme == 1 ? u".part001" : u"";
  if (part.empty()) return {};
  std::u16string out(name);
  if (HasKvfOrExe(name)) {
    out.insert(out.size() - 4, part);
  } else {
    out += part + u".kvf";
  }
  return out;
}

bool NeedsThreeDigitKvfVolumes(uint64_t sectors, uint64_t volumeSize) {
  if (volumeSize == 0) return false;
  // A quotient of 98 means 99 volumes, which two digits still hold; 99 means 100 and needs three.
  return sectors * 2248 / volumeSize + 1 > 99;
}

int GetMaxKvfVolumes(int scheme) { return scheme == 0 ? 99 : scheme == 1 ? 999 : 1; }

std::u16string BuildKvfVolumeName(std::u16string_view firstName, int k, int scheme) {
  const int digits = DigitsOf(scheme);
  if (digits == 0 || k < 0 || k >= GetMaxKvfVolumes(scheme) || !HasKvfOrExe(firstName)) return {};
  const size_t at = PartDigits(firstName, digits);
  if (at == std::u16string_view::npos) return {};
  std::u16string out(firstName);
  int number = k + 1;
  // Digits are written from the right with leading zeros: k = 6 with two digits writes 7, then 0,
  // giving 07.
  for (int i = digits - 1; i >= 0; --i) {
    out[at + static_cast<size_t>(i)] = static_cast<char16_t>(u'0' + number % 10);
    number /= 10;
  }
  if (k > 0 && EndsWithNoCase(out, u".exe")) out.replace(out.size() - 4, 4, u".kvf");
  return out;
}

std::u16string GetKvfFirstVolumeName(std::u16string_view name) {
  std::u16string out(name);
  if (!EndsWithNoCase(name, u".kvf")) return out;
  for (int digits : {2, 3}) {
    const size_t at = PartDigits(name, digits);
    if (at == std::u16string_view::npos) continue;
    for (int i = 0; i < digits; ++i) out[at + static_cast<size_t>(i)] = i == digits - 1 ? u'1' : u'0';
    return out;
  }
  return out;
}

// Eight bytes are compared, the terminating zero included, so the buffer must hold at least eight.
bool IsKvfVolumeMagic(const uint8_t* buffer) { return std::memcmp(buffer, "KVF VOL", 8) == 0; }

int EnsureKvfVolumeName(KvfContext* ctx, int k, std::u16string_view firstName) {
  KvfVolumes& v = ctx->volumes;
  if (k < 0 || k >= kKvfMaxVolumes) return 0;
  if (v.names.size() <= static_cast<size_t>(k)) v.names.resize(static_cast<size_t>(k) + 1);
  // An empty string marks a name not built yet, so a failed build is tried again on the next call.
  if (v.names[static_cast<size_t>(k)].empty()) {
    v.names[static_cast<size_t>(k)] = k == 0 ? std::u16string(firstName) : BuildKvfVolumeName(firstName, k, v.scheme);
  }
  return v.names[static_cast<size_t>(k)].empty() ? 0 : 1;
}
