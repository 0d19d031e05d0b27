/*
 * Indexes the pictures packed in bundle item 2 and fills the table of menu icons, button pictures
 * and skin parts from them. PrepareUiImageTable drives this: it brings the index up to date,
 * copies each row's pixels with a grey version, then sets the captions. The index only points into
 * the bundle's memory, while the table rows hold their own copies. The Find functions search the
 * constant row list, whose positions equal those in g_uiImageTable, so they work before the table
 * is filled.
 */
#include "ui/skin/ui_images.h"

#include <algorithm>
#include <cmath>

#include "core/language.h"
#include "core/startup_bundle.h"

std::array<UiImage, kUiImageCount> g_uiImages{};
std::array<UiImageRow, kUiImageTableRows> g_uiImageTable{};

namespace {

// Little-endian record header: pixel byte count at offset 0, width at 8, height at 10. Bytes 4 to
// 7 are not read. The pixels follow directly.
constexpr std::size_t kRecordHeader = 12;
// The item the index points into; a new unpacking of the bundle means a new index.
const std::uint8_t* g_indexedItem = nullptr;
// Set even when no picture was found, so an index that came out empty differs from one never
// built.
bool g_uiImagesIndexed = false;

std::uint32_t ReadU32(const std::uint8_t* p) {
  // The top byte is cast before its shift, because as an int a value of 128 or more would move
  // into the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
int ReadU16(const std::uint8_t* p) { return p[0] | p[1] << 8; }

// A commandId of -1 means no command. dropDown is 0 for none, 1 for an arrow on the button itself
// and 2 for an arrow on a separate part.
struct RowSpec {
  int kind;
  int commandId;
  int imageId;
  int width;
  int height;
  int dropDown;
};

constexpr RowSpec Part(int image, int w, int h) { return {UI_ROW_BUTTON, -1, image, w, h, 0}; }
constexpr RowSpec Menu(int command, int image) { return {UI_ROW_MENU_ICON, command, image, 16, 16, 0}; }
constexpr RowSpec Button(int command, int image, int size, int dropDown) {
  return {UI_ROW_BUTTON, command, image, size, size, dropDown};
}

// A row's position is its row number everywhere, so reordering changes what a stored number refers
// to. Too few entries would still compile and leave zeroed rows at the end.
constexpr std::array<RowSpec, kUiImageTableRows> kRows = {{
    // Skin parts: drop-down arrow, check mark, lock, button faces, burn animation, banner.
    Part(50, 8, 8), Part(51, 16, 16), Part(52, 16, 16), Part(53, 60, 50), Part(54, 60, 50),
    Part(55, 20, 50), Part(56, 20, 50), Part(57, 20, 50), Part(58, 80, 27), Part(59, 80, 27),
    Part(60, 50, 48), Part(61, 50, 48), Part(62, 50, 48), Part(63, 50, 48), Part(64, 50, 48),
    Part(65, 50, 48), Part(66, 50, 48), Part(67, 50, 48), Part(68, 50, 48), Part(69, 256, 72),
    // Menu icons: the "New" submenu, the folder-history items and the "Skins" submenu have no
    // command of their own.
    Menu(-1, 23), Menu(-1, 24), Menu(-1, 25), Menu(32846, 26), Menu(32862, 27), Menu(33224, 27),
    Menu(33259, 27), Menu(57670, 28), Menu(57664, 29), Menu(32907, 30), Menu(32964, 31),
    Menu(32849, 32), Menu(32845, 33), Menu(33212, 34), Menu(32956, 35), Menu(33219, 35),
    Menu(32957, 36), Menu(33225, 36), Menu(33220, 36), Menu(57665, 37), Menu(32961, 38),
    Menu(32864, 39), Menu(32866, 40), Menu(32860, 41), Menu(33211, 41), Menu(33210, 42),
    Menu(33355, 43), Menu(32913, 44), Menu(33208, 45), Menu(32861, 46), Menu(33218, 46),
    Menu(33258, 46), Menu(32915, 47), Menu(32917, 48), Menu(33240, 48), Menu(33361, 70),
    Menu(33290, 38), Menu(33362, 71),
    // Toolbar buttons: main bar (24), navigation bar and player bar (16).
    Button(32836, 0, 24, 2), Button(32846, 1, 24, 0), Button(32849, 2, 24, 0), Button(33211, 3, 24, 0),
    Button(32862, 4, 24, 0), Button(32861, 5, 24, 0), Button(33277, 6, 24, 1), Button(32864, 7, 24, 0),
    Button(33290, 8, 24, 2), Button(32883, 9, 24, 1), Button(57670, 10, 24, 0), Button(32772, 11, 16, 2),
    Button(32773, 12, 16, 2), Button(32774, 13, 16, 0), Button(32813, 14, 16, 0), Button(32831, 15, 16, 1),
    Button(33134, 16, 16, 0), Button(33135, 17, 16, 0), Button(33136, 18, 16, 0), Button(33137, 19, 16, 0),
    Button(33139, 20, 16, 0), Button(33140, 21, 16, 0), Button(33146, 22, 16, 1),
}};

struct LabelSpec {
  int commandId;
  int stringId;
  const char16_t* english;
};
constexpr std::array<LabelSpec, 10> kLabels = {{
    {32836, 10, u"New"}, {32846, 20, u"Open"}, {32849, 30, u"Save"}, {33211, 40, u"Add"},
    {32861, 50, u"Extract"}, {32862, 60, u"Delete"}, {32883, 70, u"Mount"}, {57670, 80, u"Help"},
    {33277, 90, u"Encrypt"}, {33290, 172, u"Burn"},
}};

}  // namespace

// The item's memory must outlive the index, which keeps pointers into it. Records have no
// directory: each start follows from the length before it, so the walk ends at the first bad
// record and later pictures stay empty. A 16 x 16 picture has 1024 bytes, putting the next record
// 1036 bytes on.
int BuildUiImageIndexFrom(std::span<const std::uint8_t> item) {
  g_uiImages.fill(UiImage{});
  g_uiImagesIndexed = true;
  g_indexedItem = item.data();
  std::size_t pos = 0;
  int count = 0;
  for (; count < kUiImageCount; ++count) {
    if (item.size() - pos < kRecordHeader) break;
    const std::uint8_t* head = item.data() + pos;
    const std::uint32_t length = ReadU32(head);
    const int width = ReadU16(head + 8);
    const int height = ReadU16(head + 10);
    // Checked before the product below, as two 16-bit sides times 4 could overflow 32 bits.
    if (width <= 0 || height <= 0 || width > kUiImageMaxSide || height > kUiImageMaxSide) break;
    if (length != static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) * 4u) break;
    const std::size_t left = item.size() - pos - kRecordHeader;
    // Compares with what is left instead of adding to pos; pos therefore never passes the item's
    // end and the subtractions cannot wrap.
    if (length > left) break;
    g_uiImages[static_cast<std::size_t>(count)] = UiImage{head + kRecordHeader, length, width, height};
    pos += kRecordHeader + length;
  }
  return count;
}

int BuildUiImageIndex() {
  const std::span<const std::uint8_t> item = GetBundleItem(2);
  // Rebuilds only when the item lies at another address; the contents are not compared. An empty
  // item leaves an existing index as it is.
  if (g_uiImagesIndexed && (item.data() == g_indexedItem || item.empty())) {
    return static_cast<int>(std::count_if(g_uiImages.begin(), g_uiImages.end(),
                                          [](const UiImage& image) { return image.pixels != nullptr; }));
  }
  return BuildUiImageIndexFrom(item);
}

// Works in place on BGRA and leaves alpha alone. In the arrow, everything but pure white turns one
// fixed grey. Other pictures take their luminance: red 200, green 100, blue 50 gives 60 + 59 +
// 5.5, cut to 124, or 162 with the player pictures' lift.
void MakeUiGreyPixels(int imageId, std::span<std::uint8_t> bgra) {
  const bool arrow = imageId == UI_IMAGE_DROP_ARROW;
  const int lift = imageId >= UI_IMAGE_PLAYER_FIRST && imageId <= UI_IMAGE_PLAYER_LAST ? 38 : 0;
  for (std::size_t i = 0; i + 4 <= bgra.size(); i += 4) {
    std::uint8_t* p = bgra.data() + i;
    if (arrow) {
      if (p[0] != 255 || p[1] != 255 || p[2] != 255) {
        p[0] = 112;
        p[1] = 114;
        p[2] = 116;
      }
      continue;
    }
    const int luminance = static_cast<int>(0.30 * p[2] + 0.59 * p[1] + 0.11 * p[0]) + lift;
    const auto grey = static_cast<std::uint8_t>(std::min(luminance, 255));
    p[0] = p[1] = p[2] = grey;
  }
}

// Both vectors are emptied first, so a failed call leaves no pixels of an earlier one behind.
bool GetUiImagePixels(int imageId, std::vector<std::uint8_t>& pixels, std::vector<std::uint8_t>& grey) {
  pixels.clear();
  grey.clear();
  BuildUiImageIndex();
  if (imageId < 0 || imageId >= kUiImageCount) return false;
  const UiImage& image = g_uiImages[static_cast<std::size_t>(imageId)];
  if (image.pixels == nullptr) return false;
  pixels.assign(image.pixels, image.pixels + image.byteLength);
  grey = pixels;
  MakeUiGreyPixels(imageId, grey);
  return true;
}

void PrepareUiImageTable() {
  BuildUiImageIndex();
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const RowSpec& source = kRows[i];
    UiImageRow& row = g_uiImageTable[i];
    row.kind = source.kind;
    row.commandId = source.commandId;
    row.imageId = source.imageId;
    row.width = source.width;
    row.height = source.height;
    row.dropDown = source.dropDown;
    // A picture of another size than the row expects would be read out of bounds: the row
    // stays without pixels and is not drawn.
    const UiImage& image = g_uiImages[static_cast<std::size_t>(source.imageId)];
    if (image.width != source.width || image.height != source.height || !GetUiImagePixels(source.imageId, row.pixels, row.greyPixels)) {
      // The vectors may still hold pixels from an earlier run, since a size mismatch skips
      // GetUiImagePixels and its clearing.
      row.pixels.clear();
      row.greyPixels.clear();
    }
  }
  // Comes last because it picks the captions by the kind and command just stored in the rows.
  LocalizeToolbarLabels();
}

// Several rows can share a picture, as 27 does; the first one is returned.
int FindImageTableRow(int imageId) {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].imageId == imageId) return static_cast<int>(i);
  }
  return -1;
}

int FindMenuIconRow(int commandId) {
  // Rows without a command all hold -1, so a search for it would wrongly find the first of them.
  if (commandId == -1) return -1;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].kind == UI_ROW_MENU_ICON && kRows[i].commandId == commandId) return static_cast<int>(i);
  }
  return -1;
}

int FindButtonRow(int commandId) {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    // The kind matters because a command can have both rows: 32846 has a menu icon with image 26
    // and a button with image 1.
    if (kRows[i].kind == UI_ROW_BUTTON && kRows[i].commandId == commandId && commandId != -1) return static_cast<int>(i);
  }
  return -1;
}

// Changes only the captions, so it can run again for another language without reloading pixels.
// Rows without an entry in kLabels end up with an empty caption, which DrawButtonContent skips.
void LocalizeToolbarLabels() {
  for (UiImageRow& row : g_uiImageTable) {
    row.label.clear();
    if (row.kind != UI_ROW_BUTTON) continue;
    for (const LabelSpec& label : kLabels) {
      if (label.commandId == row.commandId) row.label = GetLangString(label.stringId, label.english);
    }
  }
}

std::uint8_t DisabledListGrey(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const double luminance = 0.299 * red + 0.587 * green + 0.114 * blue;
  // The square root lifts dark tones most: luminance 64 becomes 127, while black stays 0.
  return static_cast<std::uint8_t>(std::min(255.0, 255.0 * std::sqrt(luminance / 255.0)));
}

std::uint8_t HotListChannel(std::uint8_t channel) {
  // The exponent above 1 darkens the middle tones and keeps both ends: 128 becomes 97, while 0 and
  // 255 stay.
  return static_cast<std::uint8_t>(std::min(255.0, 255.0 * std::pow(channel / 255.0, 1.4)));
}
