// The user-interface images: 72 pictures with alpha (toolbar and menu icons, the additive
// button faces, the burn animation, the About banner) taken from the start-up bundle's image
// item, indexed once, and the UI image table that ties them to commands and toolbar labels,
// each row with its own copy of the pixels and their grey (disabled) version.
//
// The image item is a run of records {u32 pixel bytes, u32 (not read), u16 width, u16 height,
// pixels}; pixels are blue, green, red, alpha, rows from the bottom up. A record is taken only
// when its header fits, its byte length is exactly width x height x 4, its size is within the
// bounds below and its pixels fit in what is left of the item; the walk stops at the first
// record that does not, and the images from there on stay empty (rows without pixels are not
// drawn).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr int kUiImageCount = 72;
inline constexpr int kUiImageTableRows = 81;
// No image of the set is wider or taller than this.
inline constexpr int kUiImageMaxSide = 256;

// Image ids the painting code names.
enum UiImageId : int {
  UI_IMAGE_PLAYER_FIRST = 16,  // Play .. Down get a lighter grey
  UI_IMAGE_PLAYER_LAST = 21,
  UI_IMAGE_NEW_FILE = 23,
  UI_IMAGE_FOLDER = 24,
  UI_IMAGE_SKIN = 25,
  UI_IMAGE_DROP_ARROW = 50,
  UI_IMAGE_CHECK = 51,
  UI_IMAGE_LOCK = 52,
  UI_IMAGE_FACE_HOT = 53,
  UI_IMAGE_FACE_PRESSED = 54,
  UI_IMAGE_DROP_PART_HOT = 55,
  UI_IMAGE_DROP_PART_PRESSED = 57,
  UI_IMAGE_BURN_FIRST_FRAME = 60,
  UI_IMAGE_CDROM48 = 68,
  UI_IMAGE_LOGO = 69,
};

struct UiImage {
  const std::uint8_t* pixels = nullptr;  // into the bundle's item
  std::uint32_t byteLength = 0;
  int width = 0;
  int height = 0;
};
extern std::array<UiImage, kUiImageCount> g_uiImages;

enum UiImageRowKind : int { UI_ROW_MENU_ICON = 1, UI_ROW_BUTTON = 2 };

struct UiImageRow {
  int kind = 0;                    // 1 menu icon, 2 toolbar button or skin part
  std::u16string label;            // caption of a toolbar button; empty when none
  int commandId = -1;              // -1 for none
  int imageId = 0;
  std::vector<std::uint8_t> pixels;      // private copy, BGRA bottom-up
  std::vector<std::uint8_t> greyPixels;  // the disabled version
  int width = 0;
  int height = 0;
  int dropDown = 0;                // 0 none, 1 the whole button drops down, 2 a separate part
};
extern std::array<UiImageRow, kUiImageTableRows> g_uiImageTable;

// Indexes the bundle's image item (GetBundleItem(2)) into g_uiImages when not done yet.
// Returns the number of images indexed.
int BuildUiImageIndex();
// The same over any item (tests); replaces what was indexed before.
int BuildUiImageIndexFrom(std::span<const std::uint8_t> item);

// Copies of an image and of its grey version; false with both empty when the image is not
// available.
[[nodiscard]] bool GetUiImagePixels(int imageId, std::vector<std::uint8_t>& pixels, std::vector<std::uint8_t>& grey);
// The grey version in place: for the drop-down arrow every pixel that is not white becomes
// (116, 114, 112); else each pixel gets the luminance trunc(0.30 R + 0.59 G + 0.11 B), 38
// lighter for the player's buttons, at most 255. Alpha is kept.
void MakeUiGreyPixels(int imageId, std::span<std::uint8_t> bgra);

// Fills the pixels of every row (once, while the main frame is made); the labels too.
void PrepareUiImageTable();
// The first row showing that image, -1 when none.
[[nodiscard]] int FindImageTableRow(int imageId);
// The first menu-icon row of the command; -1 for -1 or when none.
[[nodiscard]] int FindMenuIconRow(int commandId);
// The first button row of the command; -1 when none.
[[nodiscard]] int FindButtonRow(int commandId);
// Gives every button row its caption again in the current language (start-up and language
// switch); rows of other commands get none.
void LocalizeToolbarLabels();

// The colour formulas of the toolbar image lists (one channel or one pixel, straight alpha):
// disabled: 255 x sqrt(L / 255) with L = 0.299 R + 0.587 G + 0.114 B, a light grey;
// hot: 255 x (c / 255) ^ 1.4 per channel, darker and stronger.
[[nodiscard]] std::uint8_t DisabledListGrey(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
[[nodiscard]] std::uint8_t HotListChannel(std::uint8_t channel);
