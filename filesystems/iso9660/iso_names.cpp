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
void CutSingleDigitVersion(std::u16string& name, size_t semicolon) {
  if (semicolon == std::u16string::npos || semicolon == 0) return;
  if (name.size() == semicolon + 2 && name[semicolon + 1] >= u'0' && name[semicolon + 1] <= u'9') {
    name.resize(semicolon);
  }
}

void CutSingleDigitVersion(std::u16string& name) { CutSingleDigitVersion(name, name.find(u';')); }

}  // namespace

void DecodeJolietName(std::span<const uint8_t> identifier, std::u16string& name) {
  identifier = identifier.first(std::min(identifier.size(), kMaxJolietIdentifierBytes));
  name.resize(identifier.size() / 2);
  size_t semicolon = std::u16string::npos;  // the first one, noted while the name is decoded
  for (size_t i = 0; i < name.size(); ++i) {
    name[i] = static_cast<char16_t>(identifier[2 * i] << 8 | identifier[2 * i + 1]);
    if (name[i] == u';' && semicolon == std::u16string::npos) semicolon = i;
  }
  const size_t stored = name.size();
  if (name.size() >= 3 && name.ends_with(u";1")) {
    name.resize(name.size() - 2);
    if (semicolon >= name.size()) semicolon = std::u16string::npos;
  }
  CutSingleDigitVersion(name, semicolon);
  // Only a name written as an ISO 9660 file identifier ("NAME.;1") ends in a separator dot;
  // without a version the dots are the name's own (xorriso and genisoimage write "abc." so).
  if (name.size() == stored) return;
  while (name.size() > 1 && name.back() == u'.') name.pop_back();
}

bool TreeReadThroughJoliet(const ImageDocument* doc) { return doc->jolietDescriptorIndex >= 0; }

void DecodeIsoName(const ImageDocument* doc, std::span<const uint8_t> identifier, std::u16string& name) {
  if (TreeReadThroughJoliet(doc)) return DecodeJolietName(identifier, name);
  identifier = identifier.first(std::min(identifier.size(), kMaxIsoIdentifierBytes));
  const std::string_view bytes(reinterpret_cast<const char*>(identifier.data()), identifier.size());
  name = platform::MultiByteToUtf16(bytes, platform::kCodePageAnsi).value_or(std::u16string());
  CutSingleDigitVersion(name);
}
