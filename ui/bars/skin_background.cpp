/*
 * Holds one skin picture for the whole program and paints it behind the bars. SelectSkin sets
 * g_skinIndex and loads the picture; each CSkinBackground then needs its own Reload, because it
 * paints from a QImage of its own. Paint tiles that image from the bar's vertical offset on, or
 * fills in the button-face colour when there is none. The stored choice is handled apart from
 * this, by StoredSkinIndex and StoreSkinIndex.
 */
#include "ui/bars/skin_background.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <array>

#include "core/settings.h"
#include "operations/dialogs/dib_bitmap.h"

int g_skinIndex = kDefaultSkinIndex;

namespace {

constexpr std::array<SkinRow, kSkinRowCount> kSkins = {{
    {32967, u"blue"}, {32968, u"bluesky"}, {32969, u"flower"}, {32970, u"gray"},
    {32971, u"silver"}, {32972, u"painting"}, {33233, u""},
}};
constexpr int kNoSkinCommand = 32966;

QImage& CurrentPicture() {
  static QImage picture;
  return picture;
}

}  // namespace

const SkinRow& SkinTableRow(int index) {
  return kSkins[static_cast<std::size_t>(std::clamp(index, 0, kSkinRowCount - 1))];
}

int SkinIndexOfCommand(int commandId) {
  // 33233 needs no case here: it is the command of table row 6, which is kNoSkinIndex.
  if (commandId == kNoSkinCommand) return kNoSkinIndex;
  for (int i = 0; i < kSkinRowCount; ++i) {
    if (kSkins[static_cast<std::size_t>(i)].commandId == commandId) return i;
  }
  return -1;
}

const QImage& SkinPicture() { return CurrentPicture(); }

void SelectSkin(int index) {
  g_skinIndex = index >= 0 && index < kSkinRowCount ? index : kNoSkinIndex;
  // The old picture goes first, so a failed load leaves a null image while g_skinIndex still names
  // the chosen row.
  CurrentPicture() = QImage();
  if (g_skinIndex == kNoSkinIndex) return;
  CBitmapFile bitmap;
  // Paint copies whole scan lines into an RGB32 strip of the same width, so the picture must have
  // that format too.
  if (bitmap.LoadBundleSkin(g_skinIndex)) CurrentPicture() = bitmap.Image().convertToFormat(QImage::Format_RGB32);
}

int StoredSkinIndex() {
  // Before the user ever chose a skin the setting's default flags say nothing about it.
  constexpr std::uint32_t kNeverStored = 0xFFFFFFFFu;
  const std::uint32_t flags = RegGetDword(u"Status", kNeverStored);
  if (flags == kNeverStored) return kDefaultSkinIndex;
  const int stored = static_cast<int>(flags & 0xFF);
  return stored < kSkinRowCount ? stored : kDefaultSkinIndex;
}

void StoreSkinIndex(int index) {
  const std::uint32_t flags = GetStatusFlags();
  const auto low = static_cast<std::uint32_t>(index & 0xFF);
  // The bits above the low byte are kept: flags 0x304 with index 6 become 0x306.
  if ((flags & 0xFF) != low) (void)SetStatusFlags((flags & ~0xFFu) | low);
}

QColor ButtonFaceColour() { return QApplication::palette().color(QPalette::Button); }

CSkinBackground::CSkinBackground(QWidget* owner, int imageSize) : owner_(owner), imageSize_(imageSize) {}

QColor CSkinBackground::TextColour() const {
  return PaintsPicture() ? QColor(Qt::black) : QApplication::palette().color(QPalette::ButtonText);
}

void CSkinBackground::Reload() {
  failed_ = false;
  picture_ = SkinPicture();
  if (picture_.isNull()) {
    failed_ = true;
    Drop();
    return;
  }
  Repaint();
}

void CSkinBackground::Drop() {
  picture_ = QImage();
  Repaint();
}

void CSkinBackground::Repaint() {
  if (owner_ != nullptr) owner_->update();
  if (secondWindow_ != nullptr) secondWindow_->update();
}

int CSkinBackground::SourceRow(int y) const {
  if (picture_.isNull()) return 0;
  // With offset 30 and a picture 40 rows high, bar row 5 reads row 35, and bar row 15 reads row
  // 39, the last.
  return std::clamp(verticalOffset_ + y, 0, picture_.height() - 1);
}

bool CSkinBackground::Paint(QPainter& painter, int left, int top, int right, int bottom) const {
  if (failed_ || picture_.isNull()) {
    painter.fillRect(QRect(QPoint(left, top), QPoint(right, bottom)), ButtonFaceColour());
    return false;
  }
  // One column of tiles as tall as the bar, then repeated across.
  const int height = bottom + 1;
  if (height <= 0 || right < 0) return true;
  QImage strip(picture_.width(), height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    std::copy_n(picture_.constScanLine(SourceRow(y)), picture_.bytesPerLine(), strip.scanLine(y));
  }
  // The null test above guarantees a width above zero; without it this loop would not advance.
  for (int x = 0; x <= right; x += strip.width()) painter.drawImage(x, 0, strip);
  return true;
}
