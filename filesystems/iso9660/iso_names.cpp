// Names of ISO 9660 directory records (ECMA-119 7.5 file identifiers, "NAME.EXT;VERSION")
// and of Joliet records (UCS-2 big-endian, the same ";1" suffix). Joliet text is passed through
// as UTF-16, so surrogate pairs written by tools that store UTF-16 survive.
#include <algorithm>

#include "core/image_document.h"
#include "filesystems/iso9660/iso_reader.h"
#include "platform/codepage.h"

namespace {

constexpr size_t kMaxJolietIdentifierBytes = 220;
constexpr size_t kMaxIsoIdentifierBytes = 221;

// "NAME;N" with exactly one digit after the first ";" (not at the start) loses the suffix.
void CutSingleDigitVersion(std::u16string& name) {
  const size_t semicolon = name.find(u';');
  if (semicolon == std::u16string::npos || semicolon == 0) return;
  if (name.size() == semicolon + 2 && name[semicolon + 1] >= u'0' && name[semicolon + 1] <= u'9') {
    name.resize(semicolon);
  }
}

}  // namespace

std::u16string DecodeJolietName(std::span<const uint8_t> identifier) {
  identifier = identifier.first(std::min(identifier.size(), kMaxJolietIdentifierBytes));
  std::u16string name;
  name.reserve(identifier.size() / 2);
  for (size_t i = 0; i + 1 < identifier.size(); i += 2) {
    name.push_back(static_cast<char16_t>(identifier[i] << 8 | identifier[i + 1]));
  }
  if (name.size() >= 3 && name.ends_with(u";1")) name.resize(name.size() - 2);
  while (name.size() > 1 && name.back() == u'.') name.pop_back();
  CutSingleDigitVersion(name);
  return name;
}

std::u16string DecodeIsoName(const ImageDocument* doc, std::span<const uint8_t> identifier) {
  if (doc->jolietLevel != 0) return DecodeJolietName(identifier);
  identifier = identifier.first(std::min(identifier.size(), kMaxIsoIdentifierBytes));
  const std::string_view bytes(reinterpret_cast<const char*>(identifier.data()), identifier.size());
  std::u16string name = platform::MultiByteToUtf16(bytes, platform::kCodePageAnsi).value_or(std::u16string());
  CutSingleDigitVersion(name);
  return name;
}
