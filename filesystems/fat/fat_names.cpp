// Short aliases of new FAT entries, made the way the VFAT chapter of Microsoft's FAT documentation (fatgen103)
// describes the "basis name": upper case, characters not allowed in short names replaced by
// "_", spaces and inner dots removed, the base cut to 8 and the extension (after the last dot)
// to 3 characters; a lossy or taken name gets a numeric tail "~N" inside its 8 base characters.
// Folder names are treated like file names: a 9- to 11-character folder name never spills into
// the extension field, which readers would show as a dotted name.
#include "filesystems/fat/fat_names.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/directory_tree.h"
#include "filesystems/fat/fat_directory.h"

namespace {

constexpr int kMaxNumericTail = 999999;

// Upper-cases and filters one part; sets *lossy when anything but the case changed.
std::string FilterPart(std::u16string_view part, bool* lossy) {
  std::string out;
  for (char16_t c : part) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c == u' ' || c == u'.') {
      *lossy = true;
      continue;
    }
    if (!AllowedInFatShortName(c)) {
      *lossy = true;
      c = u'_';
    }
    out += static_cast<char>(c);
  }
  return out;
}

bool Taken(const TreeFolder* folder, const std::string& text) {
  return folder != nullptr && folder->narrowIndex != nullptr && NameHashFindNarrow(folder->narrowIndex, text) != nullptr;
}

void Fill(const std::string& base, const std::string& ext, FatShortName* out) {
  out->field.fill(' ');
  std::memcpy(out->field.data(), base.data(), base.size());
  std::memcpy(out->field.data() + 8, ext.data(), ext.size());
  out->text = ext.empty() ? base : base + "." + ext;
}

}  // namespace

bool AllowedInFatShortName(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  return std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

bool MakeFatShortName(TreeFolder* folder, std::u16string_view longName, FatShortName* out) {
  bool lossy = false;
  std::u16string_view name = longName;
  while (!name.empty() && (name.front() == u'.' || name.front() == u' ')) {
    name.remove_prefix(1);
    lossy = true;
  }
  const size_t dot = name.rfind(u'.');
  std::u16string_view basePart = dot == std::u16string_view::npos ? name : name.substr(0, dot);
  std::u16string_view extPart = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
  std::string base = FilterPart(basePart, &lossy);
  std::string ext = FilterPart(extPart, &lossy);
  if (base.empty()) {
    base = "_";
    lossy = true;
  }
  if (base.size() > 8) {
    base.resize(8);
    lossy = true;
  }
  if (ext.size() > 3) {
    ext.resize(3);
    lossy = true;
  }
  if (!lossy) {
    Fill(base, ext, out);
    if (!Taken(folder, out->text)) return true;
  }
  for (int n = 1; n <= kMaxNumericTail; ++n) {
    const std::string tail = "~" + std::to_string(n);
    Fill(base.substr(0, 8 - tail.size()) + tail, ext, out);
    if (!Taken(folder, out->text)) return true;
  }
  return false;
}

bool PadFatLongName(std::u16string_view name, std::u16string* padded) {
  if (name.empty() || name.size() > static_cast<size_t>(kFatMaxLongName)) return false;
  *padded = std::u16string(name);
  if (padded->size() % 13 != 0) {
    padded->push_back(u'\0');
    while (padded->size() % 13 != 0) padded->push_back(u'\xFFFF');
  }
  return true;
}

void WriteFatLongNameSlots(uint8_t* firstSlot, const std::u16string& padded, uint8_t checksum) {
  static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const int n = static_cast<int>(padded.size() / 13);
  for (int j = 0; j < n; ++j) {
    uint8_t* slot = firstSlot + static_cast<size_t>(j) * 32;
    const int order = n - j;
    std::memset(slot, 0, 32);
    slot[0] = static_cast<uint8_t>(order | (j == 0 ? 0x40 : 0));
    slot[11] = kFatAttrLongName;
    slot[13] = checksum;
    for (int k = 0; k < 13; ++k) PutLe16(slot + kOffsets[k], padded[static_cast<size_t>(order - 1) * 13 + k]);
  }
}
