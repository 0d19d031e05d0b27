/*
 * Turns rows of the UI image table into Qt images and icons and paints toolbar buttons from them.
 * The pixels come from g_uiImageTable, so the lookups give null images until PrepareUiImageTable
 * has filled it. A button takes two calls with the same rect, state and row: DrawButtonFace adds
 * its light to the background, then DrawButtonContent draws caption, picture and arrow over it. In
 * the other order the face would brighten the picture too. Faces are premultiplied while they are
 * stretched, because the additive drawing needs weighted channels; pictures stay in straight
 * alpha.
 */
#include "ui/skin/button_painting.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>

#include "operations/dialogs/qt_text.h"
#include "ui/skin/ui_images.h"

namespace {

// Border of the big face copied one to one: first 5 and last 4 rows, first 7 and last 6 columns.
constexpr int kFaceHeadRows = 5;
constexpr int kFaceTailRows = 4;
constexpr int kFaceHeadColumns = 7;
constexpr int kFaceTailColumns = 6;
// Used both to cut the part out of its image and to place it at the right end of the button, so
// the two stay in step.
constexpr int kDropPartWidth = 20;
constexpr int kDropPartHeadRows = 5;
constexpr int kLabelPixelHeight = 13;

// Converts tightly packed BGRA rows, stored bottom row first, to a top-down QImage. The byte count
// must be exactly width x height x 4; any other size gives a null image, so the loops below cannot
// read past the data.
QImage ImageFromBottomUp(const std::vector<std::uint8_t>& bgra, int width, int height) {
  if (width <= 0 || height <= 0 || bgra.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return {};
  }
  QImage image(width, height, QImage::Format_ARGB32);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) {
    // Flips the rows: in a picture 16 high, target row 0 reads stored row 15.
    const std::uint8_t* row = bgra.data() + static_cast<std::size_t>(height - 1 - y) * stride;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
      out[x] = qRgba(p[2], p[1], p[0], p[3]);
    }
  }
  return image;
}

// The range check also takes the -1 that the Find functions return for "not found", so their
// results can be passed on unchecked.
const UiImageRow* Row(int row) {
  if (row < 0 || row >= kUiImageTableRows) return nullptr;
  return &g_uiImageTable[static_cast<std::size_t>(row)];
}

QRgb Premultiplied(QRgb pixel) {
  const int a = qAlpha(pixel);
  // Integer division rounds down: a channel of 200 at alpha 128 becomes 25600 / 255 = 100. At
  // alpha 0 the whole pixel becomes 0 and adds nothing.
  return qRgba(qRed(pixel) * a / 255, qGreen(pixel) * a / 255, qBlue(pixel) * a / 255, a);
}

// Plus sums source and target channels and stops at the maximum. The mode is set between save and
// restore, so the caller's later drawing blends normally again.
void AddOnto(QPainter& painter, const QPoint& at, const QImage& premultiplied) {
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Plus);
  painter.drawImage(at, premultiplied);
  painter.restore();
}

}  // namespace

QFont ToolbarLabelFont() {
  QFont font(QStringLiteral("Tahoma"));
  // Set in pixels, like the offsets in DrawButtonContent, so the caption does not grow with the
  // screen's DPI as a point size would.
  font.setPixelSize(kLabelPixelHeight);
  font.setWeight(QFont::Light);
  return font;
}

QImage UiRowImage(int row, bool grey) {
  const UiImageRow* r = Row(row);
  if (r == nullptr || r->pixels.empty()) return {};
  return ImageFromBottomUp(grey ? r->greyPixels : r->pixels, r->width, r->height);
}

// Goes through the image table, so an id without a row there gives a null image even if the bundle
// holds such a picture.
QImage UiImageById(int imageId) { return UiRowImage(FindImageTableRow(imageId), false); }

namespace {

QIcon IconOfRow(int row) {
  const QImage normal = UiRowImage(row, false);
  // Testing the normal picture is enough: PrepareUiImageTable fills or clears a row's normal and
  // grey pixels together.
  if (normal.isNull()) return {};
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(normal), QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(UiRowImage(row, true)), QIcon::Disabled);
  return icon;
}

}  // namespace

QIcon UiMenuIcon(int commandId) { return IconOfRow(FindMenuIconRow(commandId)); }

QIcon UiIconOfImage(int imageId) { return IconOfRow(FindImageTableRow(imageId)); }

// With a source of 50 rows, a target of 30, head 5 and tail 4, row 2 takes 2, row 28 takes 50 -
// (30 - 28) = 48 and row 15 takes 15 x 50 / 30 = 25. The head is tested first, so it wins when the
// target is too small for both borders.
int NineSliceSource(int i, int target, int source, int head, int tail) {
  if (target <= 0 || source <= 0) return 0;
  int from = 0;
  if (i < head) {
    from = i;
  } else if (i >= target - tail) {
    from = source - (target - i);
  } else {
    from = static_cast<int>(static_cast<long long>(i) * source / target);
  }
  // A source smaller than its borders would give an index outside it; the clamp keeps the callers'
  // reads inside the image.
  return std::clamp(from, 0, source - 1);
}

int DropPartSourceRow(int i, int target, int source) {
  if (target <= 0 || source <= 0) return 0;
  int from = 0;
  // Tested before the last row, so a part of five rows or fewer is copied from the top and never
  // reaches the source's last row by that rule.
  if (i < kDropPartHeadRows) {
    from = i;
  } else if (i == target - 1) {
    from = source - 1;
  } else {
    // Scales from the target's own start, not from the end of the head: for 25 rows out of 50, row
    // 4 takes 4 and row 5 already takes 10.
    from = static_cast<int>(static_cast<long long>(i) * source / target);
  }
  return std::clamp(from, 0, source - 1);
}

QImage StretchButtonFace(const QImage& face, QSize size) {
  if (face.isNull() || size.isEmpty()) return {};
  // Fixes the layout to one QRgb per pixel with straight alpha, which both the cast below and
  // Premultiplied rely on.
  const QImage source = face.convertToFormat(QImage::Format_ARGB32);
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y) {
    const int sy = NineSliceSource(y, size.height(), source.height(), kFaceHeadRows, kFaceTailRows);
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      row[x] = Premultiplied(in[NineSliceSource(x, size.width(), source.width(), kFaceHeadColumns, kFaceTailColumns)]);
    }
  }
  const int right = size.width() - 1;
  const int bottom = size.height() - 1;
  for (const QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
    // A zero pixel adds nothing, so the background shows unchanged at the corners and the face
    // looks rounded.
    out.setPixel(corner, 0);
  }
  return out;
}

QImage StretchDropPart(const QImage& part, int height) {
  if (part.isNull() || height <= 0) return {};
  const QImage source = part.convertToFormat(QImage::Format_ARGB32);
  // An image narrower than the part limits the width, as the columns are copied one to one and
  // must not run past the source line.
  const int width = std::min(kDropPartWidth, source.width());
  QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(DropPartSourceRow(y, height, source.height())));
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < width; ++x) row[x] = Premultiplied(in[x]);
  }
  out.setPixel(width - 1, 0, 0);
  out.setPixel(width - 1, height - 1, 0);
  return out;
}

void DrawButtonFace(QPainter& painter, const QRect& rect, int itemState, int row) {
  const bool pressed = (itemState & BUTTON_STATE_PRESSED) != 0;
  const QImage face = UiImageById(pressed ? UI_IMAGE_FACE_PRESSED : UI_IMAGE_FACE_HOT);
  AddOnto(painter, rect.topLeft(), StretchButtonFace(face, rect.size()));
  const UiImageRow* r = Row(row);
  // Only dropDown 2 has a separate part; with 1 the arrow sits on the undivided face. The part is
  // added over the face already drawn, so both lights sum there.
  if (r == nullptr || r->dropDown != 2) return;
  const QImage part = UiImageById(pressed ? UI_IMAGE_DROP_PART_PRESSED : UI_IMAGE_DROP_PART_HOT);
  AddOnto(painter, QPoint(rect.left() + rect.width() - kDropPartWidth, rect.top()), StretchDropPart(part, rect.height()));
}

void DrawAlphaImage(QPainter& painter, int x, int y, bool grey, int row) {
  const QImage image = UiRowImage(row, grey);
  if (!image.isNull()) painter.drawImage(x, y, image);
}

namespace {

// The arrow in the given colour, each pixel weighted by the arrow's own alpha.
QImage TintedArrow(const QImage& arrow, const QColor& colour) {
  QImage out = arrow.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) line[x] = qRgba(colour.red(), colour.green(), colour.blue(), qAlpha(line[x]));
  }
  return out;
}

}  // namespace

// The caption is laid out first because its height decides where a big picture goes. Pressing
// moves caption, picture and arrow together by one pixel right and down. An unknown row draws
// nothing.
void DrawButtonContent(QPainter& painter, const QRect& rect, int itemState, int row, bool systemTextColour) {
  const UiImageRow* r = Row(row);
  if (r == nullptr) return;
  const bool pressed = (itemState & BUTTON_STATE_PRESSED) != 0;
  const bool disabled = (itemState & BUTTON_STATE_DISABLED) != 0;
  const int shift = pressed ? 1 : 0;
  const QPalette palette = QGuiApplication::palette();
  const QColor textColour = systemTextColour ? palette.color(QPalette::ButtonText) : QColor(Qt::black);
  // Chooses between two layouts: 24-pixel pictures stand above their caption, the others to the
  // left of it.
  const bool big = r->width == 24;

  int labelHeight = 0;
  if (!r->label.empty()) {
    const QFont font = ToolbarLabelFont();
    painter.save();
    painter.setFont(font);
    const QString label = ToQString(r->label);
    const QFontMetrics metrics(font);
    const int labelWidth = metrics.horizontalAdvance(label);
    labelHeight = metrics.height();
    QPoint at;
    if (big) {
      // Keeps the caption centred on the part left of the drop-down: on a 60-pixel button with
      // dropDown 2, a caption 24 wide starts at (44 - 24) / 2 = 10.
      const int room = rect.width() - (r->dropDown == 2 ? 16 : 0);
      at = QPoint(rect.left() + (room - labelWidth) / 2, rect.top() + rect.height() - (labelHeight + 1) - 3);
    } else {
      at = QPoint(rect.left() + r->width + 10, rect.top() + (rect.height() - labelHeight) / 2);
    }
    at += QPoint(shift, shift);
    const QRect box(at, QSize(labelWidth, labelHeight));
    if (disabled && systemTextColour) {
      // On the palette's own face the palette's disabled text reads, light or dark.
      painter.setPen(palette.color(QPalette::Disabled, QPalette::ButtonText));
    } else if (disabled) {
      // The light copy one pixel lower right, with the dark text over it, gives the engraved look
      // of disabled text. The order matters, since the later text covers the earlier.
      painter.setPen(palette.color(QPalette::Light));
      painter.drawText(box.translated(1, 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label);
      painter.setPen(palette.color(QPalette::Dark));
    } else {
      painter.setPen(textColour);
    }
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, label);
    painter.restore();
  }

  int x = 0;
  int y = 0;
  if (big) {
    const int labelRoom = labelHeight > 0 ? labelHeight + 1 : 0;
    // On a 60 x 50 button with a caption 16 high and no arrow, x is 37 / 2 - 1 = 17 and y is (50 -
    // 17 - 24 + 1) / 2 - 1 = 4. An arrow of either kind moves the picture 8 pixels left.
    x = (rect.width() - 23) / 2 - 1 - (r->dropDown != 0 ? 8 : 0);
    y = (rect.height() - labelRoom - 24 + 1) / 2 - 1;
  } else {
    x = !r->label.empty() ? 5 : (rect.width() - 16 + 1) / 2 - 1 - (r->dropDown != 0 ? 6 : 0);
    y = (rect.height() - 16 + 1) / 2;
  }
  // On narrow buttons the centring above can give a small or negative x; the picture then starts 5
  // pixels in.
  x = std::max(x, 5);
  DrawAlphaImage(painter, rect.left() + x + shift, rect.top() + y + shift, disabled, row);

  if (r->dropDown == 0) return;
  const int arrowRow = FindImageTableRow(UI_IMAGE_DROP_ARROW);
  const int right = rect.left() + rect.width();
  // For a big button with a separate part, 13 pixels from the right edge is 7 pixels inside that
  // 20-pixel part.
  QPoint arrowAt = big ? QPoint(right - (r->dropDown == 1 ? 17 : 13), rect.top() + 12) : QPoint(right - 13, rect.top() + 7);
  arrowAt += QPoint(shift, shift);
  if (systemTextColour) {
    const QImage arrow = UiRowImage(arrowRow, disabled);
    // Only the arrow's alpha survives the tint, and the grey version has the same alpha as the
    // normal one.
    if (!arrow.isNull()) painter.drawImage(arrowAt, TintedArrow(arrow, textColour));
  } else {
    DrawAlphaImage(painter, arrowAt.x(), arrowAt.y(), disabled, arrowRow);
  }
}

namespace {

// Each pixel's colour through `colour` (straight alpha), its alpha kept.
template <typename Colour>
QImage MapColours(const QImage& image, Colour colour) {
  // The copy may still share its data with the caller's image; the non-const scanLine detaches it,
  // so the source is never changed.
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = line[x];
      const QRgb mapped = colour(static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                                 static_cast<std::uint8_t>(qBlue(p)));
      line[x] = qRgba(qRed(mapped), qGreen(mapped), qBlue(mapped), qAlpha(p));
    }
  }
  return out;
}

}  // namespace

QImage HotListImage(const QImage& image) {
  return MapColours(image, [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return qRgb(HotListChannel(r), HotListChannel(g), HotListChannel(b));
  });
}

QImage DisabledListImage(const QImage& image) {
  return MapColours(image, [](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const int grey = DisabledListGrey(r, g, b);
    return qRgb(grey, grey, grey);
  });
}

// Unlike IconOfRow, this derives the disabled picture from the normal one and does not use the
// row's stored grey pixels.
QIcon ToolbarListIcon(int row) {
  const QImage normal = UiRowImage(row, false);
  if (normal.isNull()) return {};
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(normal), QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(HotListImage(normal)), QIcon::Active);
  icon.addPixmap(QPixmap::fromImage(DisabledListImage(normal)), QIcon::Disabled);
  return icon;
}
