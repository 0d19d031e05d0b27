// Names of the volume files of split XDI images: "name.part01.xdi", "name.part02.xdi", ...
// Matching of the ".partNN.xdi" ending ignores case; every character not replaced keeps its case.
#include <cstring>

#include "containers/xdi/xdi_context.h"
#include "core/byte_order.h"
#include "core/image_document.h"

namespace {

// Folds ASCII letters only; any other character is compared as it stands.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Only `name` is folded, so `tail` must be passed in lower case.
bool EndsWithNoCase(std::u16string_view name, std::u16string_view tail) {
  if (name.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (Lower(name[name.size() - tail.size() + i]) != tail[i]) return false;
  }
  return true;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Position of the digits of a ".part" + `digits` digits + ".xdi" ending, or npos.
size_t PartDigitsAt(std::u16string_view name, size_t digits) {
  // The 4 and 5 are the lengths of ".xdi" and ".part"; this minimum keeps the subtraction below
  // from wrapping on short names.
  if (!EndsWithNoCase(name, u".xdi") || name.size() < 4 + digits + 5) return std::u16string_view::npos;
  const size_t at = name.size() - 4 - digits;
  for (size_t i = 0; i < digits; ++i) {
    if (!IsDigit(name[at + i])) return std::u16string_view::npos;
  }
  if (!EndsWithNoCase(name.substr(0, at), u".part")) return std::u16string_view::npos;
  return at;
}

}  // namespace

// "disc.xdi" becomes "disc.part01.xdi" and "disc" gains the whole ending. A name that already has
// a part number gets a second one, so callers try BuildXdiVolumeName first.
std::u16string MakeXdiMultiVolumeName(std::u16string_view name) {
  std::u16string result(name);
  if (EndsWithNoCase(name, u".xdi")) {
    result.insert(result.size() - 4, u".part01");
  } else {
    result += u".part01.xdi";
  }
  return result;
}

std::u16string BuildXdiVolumeName(std::u16string_view firstName, int k) {
  const size_t at = PartDigitsAt(firstName, 2);
  // The limit of 99 volumes keeps k + 1 within the two digits written below: k = 11 gives "12".
  if (at == std::u16string_view::npos || k < 0 || k >= kXdiMaxVolumes) return {};
  std::u16string result(firstName);
  const int n = k + 1;
  result[at] = static_cast<char16_t>(u'0' + n / 10);
  result[at + 1] = static_cast<char16_t>(u'0' + n % 10);
  return result;
}

int EnsureXdiVolumeName(XdiContext* ctx, int k) {
  if (k < 0 || k >= kXdiMaxVolumes) return 0;
  // A cached name wins, so a later change of the document's path does not reach it.
  if (!ctx->names[static_cast<size_t>(k)].empty()) return 1;
  const std::u16string& base = ctx->writing ? ctx->document->outputPath : ctx->document->imagePath;
  if (k == 0) {
    ctx->names[0] = base;
    return 1;
  }
  // A first file not named ".part01.xdi" gets later volumes named as if it were.
  std::u16string name = BuildXdiVolumeName(base, k);
  if (name.empty()) name = BuildXdiVolumeName(MakeXdiMultiVolumeName(base), k);
  if (name.empty()) return 0;
  ctx->names[static_cast<size_t>(k)] = std::move(name);
  return 1;
}

std::u16string GetXdiFirstVolumeName(std::u16string_view name) {
  std::u16string result(name);
  // At most one width can match, since ".part" must directly precede the digits: "a.part007.xdi"
  // fails for two and becomes "a.part001.xdi" with three.
  for (size_t digits : {size_t{2}, size_t{3}}) {
    const size_t at = PartDigitsAt(name, digits);
    if (at == std::u16string_view::npos) continue;
    for (size_t i = 0; i < digits; ++i) result[at + i] = i + 1 == digits ? u'1' : u'0';
    break;
  }
  return result;
}

std::u16string GetCurrentXdiVolumeName(const XdiContext* ctx) {
  if (ctx == nullptr) return {};
  const size_t k = static_cast<size_t>(ctx->currentVolume);
  // A negative volume number turns huge in the cast and fails this bound; volume 0 often has no
  // cached name and falls through to the document's path.
  if (k < ctx->names.size() && !ctx->names[k].empty()) return ctx->names[k];
  return ctx->writing ? ctx->document->outputPath : ctx->document->imagePath;
}

// Four bytes are compared, the literal's terminating zero included.
bool IsXdiMagic(const uint8_t* bytes) { return std::memcmp(bytes, "XDI", 4) == 0; }

// A single-file image (type 0) is refused. The CRC is not checked here; ReadVolumeHeader does that
// for later volumes.
bool IsXdiVolumeHeader(const uint8_t* first40) {
  if (!IsXdiMagic(first40)) return false;
  const uint32_t type = GetLe32(first40 + 16);
  return type == 1 || type == 3;
}
