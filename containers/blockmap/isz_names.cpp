// Names of the files of a split ISZ image. The first file is "name.isz" (or "name.part01.isz",
// "name.part001.isz"); later parts are "name.i01", "name.i02" ... or "name.part02.isz" ... and
// opening a later part opens the set's first file instead.
#include <algorithm>
#include <string>

#include "containers/blockmap/isz.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/probe.h"

namespace {

// Folds ASCII letters only, so two names that differ in the case of an accented letter still
// compare as different.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Builds the digits from the last to the first. The width is a minimum, so nothing is cut off: 7
// at width 2 gives "07" and 100 gives "100".
std::u16string Number(int value, int width) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value > 0);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), u'0');
  return digits;
}

// Position of the digits of a ".partNN" or ".partNNN" ending of `stem`, and their count; npos
// when the stem has no such ending.
size_t FindPartDigits(std::u16string_view stem, size_t* digitCount) {
  for (size_t digits : {size_t{3}, size_t{2}}) {
    // Five characters for ".part" plus the digits must fit, or the subtraction of 5 from the
    // unsigned position below would wrap. For "d.part02" the three-digit try compares "d.par" and
    // fails; the two-digit try finds ".part" and returns 6.
    if (stem.size() < digits + 5) continue;
    const size_t at = stem.size() - digits;
    if (!EqualsIgnoreCase(stem.substr(at - 5, 5), u".part")) continue;
    if (!std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(at), stem.end(), IsDigit)) continue;
    *digitCount = digits;
    return at;
  }
  return std::u16string_view::npos;
}

}  // namespace

int GetIszPartNaming(std::u16string_view path) {
  if (EndsWithIgnoreCase(path, u".part01.isz")) return 1;
  if (EndsWithIgnoreCase(path, u".part001.isz")) return 2;
  return 0;
}

std::u16string MakeIszPartName(std::u16string_view path, int scheme, int n) {
  if (scheme == 1 || scheme == 2) {
    const size_t tail = scheme == 1 ? 6 : 7;  // "01.isz" / "001.isz"
    std::u16string name(path.substr(0, path.size() - std::min(tail, path.size())));
    // The first file carries number 1, so part n is numbered n + 1: "d.part01.isz" with n = 1
    // gives "d.part02.isz".
    return name + Number(n + 1, scheme == 1 ? 2 : 3) + u".isz";
  }
  // Dropping two characters keeps the "i" of the extension in its own case: "d.isz" with n = 1
  // becomes "d.i01".
  std::u16string name(path.substr(0, path.size() - std::min<size_t>(2, path.size())));
  return name + Number(n, 2);
}

std::u16string IszFirstSegmentCandidate(std::u16string_view path) {
  const size_t dot = path.rfind(u'.');
  // A slash after the last dot means that the dot belongs to a folder name and the file has no
  // extension.
  if (dot == std::u16string_view::npos || path.find(u'/', dot) != std::u16string_view::npos) return {};
  const std::u16string_view extension = path.substr(dot + 1);
  if (extension.size() >= 2 && Lower(extension[0]) == u'i' && IsDigit(extension[1])) {
    return std::u16string(path.substr(0, dot + 1)) + u"isz";
  }
  if (!EqualsIgnoreCase(extension, u"isz")) return {};
  const std::u16string_view stem = path.substr(0, dot);
  size_t digits = 0;
  const size_t at = FindPartDigits(stem, &digits);
  if (at == std::u16string_view::npos) return {};
  // The first number keeps the width found, so "d.part003.isz" leads to "d.part001.isz". A first
  // part yields its own name, which FindIszFirstSegment turns down.
  return std::u16string(stem.substr(0, at)) + (digits == 2 ? u"01" : u"001") + std::u16string(path.substr(dot));
}

std::u16string FindIszFirstSegment(const ImageDocument* doc) {
  const std::u16string candidate = IszFirstSegmentCandidate(doc->imagePath);
  if (candidate.empty() || EqualsIgnoreCase(candidate, doc->imagePath)) return {};
  const FileHandle file = OpenFileRead(candidate);
  if (file == kNoFile) return {};
  std::array<uint8_t, kIszHeaderSize> header{};
  // The handle is closed before the outcome is examined, so a failed read does not leak it.
  const bool read = ReadAt(file, header.data(), 0, header.size());
  CloseHandleSafe(file);
  if (!read || !IsIszFirstSegmentHeader(header)) return {};
  return candidate;
}
