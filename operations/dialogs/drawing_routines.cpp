/*
 * Painting helpers for gradients, greyed pictures, colour-keyed drawing and alpha blending, plus a
 * test for high-contrast palettes. The image routines convert to a 32-bit format first, so that
 * each scan line can be read as an array of QRgb, and they leave the caller's image unchanged.
 * MakeGrayIcon applies MakeGrayImage to every size of an icon.
 */
#include "operations/dialogs/drawing_routines.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <array>

namespace {

int Step(int start, int end, int i, int n) {
  // Integer division truncates towards zero, as the channels are meant to.
  return start + i * (end - start) / n;
}

}  // namespace

// Steps of equal colour are merged into one band, so the number of fills follows the colour
// changes, not the pixels. Red 0 to 2 over 9 pixels gives n = 10: pixels 0 to 4 get red 0 and
// pixels 5 to 8 get red 1. The exact end colour is computed only at i == n and is not painted.
void FillGradientRect(QPainter& painter, const QRect& rect, QColor start, QColor end, bool vertical) {
  if (start.rgb() == end.rgb() || rect.right() < rect.left() || rect.bottom() < rect.top()) {
    painter.fillRect(rect, start);
    return;
  }
  const int n = (vertical ? rect.height() : rect.width()) + 1;
  QColor current = start;
  int edge = 0;
  for (int i = 1; i <= n; ++i) {
    const QColor next(Step(start.red(), end.red(), i, n), Step(start.green(), end.green(), i, n),
                      Step(start.blue(), end.blue(), i, n));
    // The last step closes the open band even if the colour did not change.
    if (next.rgb() != current.rgb() || i == n) {
      const QRect band = vertical ? QRect(rect.left(), rect.top() + edge, rect.width() + 1, i - edge)
                                  : QRect(rect.left() + edge, rect.top(), i - edge, rect.height() + 1);
      // Bands reach one pixel past the rectangle, because n is its length plus one, so they are
      // cut back here.
      painter.fillRect(band.intersected(rect), current);
      current = next;
      edge = i;
    }
  }
}

QImage MakeGrayImage(const QImage& image) {
  if (image.isNull()) return {};
  QImage out = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = row[x];
      const int c = 255 - (qBlue(p) + qGreen(p) + qRed(p)) / 3;
      if (qAlpha(p) == 0 && c == 255) continue;  // transparent black stays
      // Keeping c at 1 or more limits grey to 254: pure white has c = 0 and comes out as 254,
      // while opaque black has c = 255 and stays 0.
      const int grey = 255 - std::max(c, 1);
      row[x] = qRgba(grey, grey, grey, qAlpha(p));
    }
  }
  return out;
}

QIcon MakeGrayIcon(const QIcon& icon) {
  if (icon.isNull()) return {};
  QIcon grey;
  const auto sizes = icon.availableSizes();
  // An icon that lists no sizes is rendered once at 16x16.
  for (const QSize& size : sizes.isEmpty() ? QList<QSize>{QSize(16, 16)} : sizes) {
    grey.addPixmap(QPixmap::fromImage(MakeGrayImage(icon.pixmap(size).toImage())));
  }
  return grey;
}

void DrawTransparentBitmap(QPainter& painter, const QRect& target, const QImage& source, QColor transparent) {
  if (source.isNull()) return;
  // The default fast scaling picks existing pixels without mixing them, so the key colour still
  // matches exactly afterwards.
  QImage copy = source.scaled(target.size()).convertToFormat(QImage::Format_ARGB32);
  const QRgb key = transparent.rgb() & 0xFFFFFF;
  for (int y = 0; y < copy.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(copy.scanLine(y));
    for (int x = 0; x < copy.width(); ++x) {
      if ((row[x] & 0xFFFFFF) == key) row[x] = 0;
    }
  }
  painter.drawImage(target.topLeft(), copy);
}

QImage BlendAlphaOver(const QImage& background, const QImage& source) {
  if (source.isNull()) return background;
  QImage out = background.convertToFormat(QImage::Format_RGB32);
  // mix multiplies by alpha itself; premultiplied colours would have it applied twice.
  const QImage src = source.convertToFormat(QImage::Format_ARGB32);  // not premultiplied
  // Only the overlap from the top left corner is blended; the rest of the background stays.
  const int w = std::min(out.width(), src.width());
  const int h = std::min(out.height(), src.height());
  for (int y = 0; y < h; ++y) {
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    const auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      const int a = qAlpha(s[x]);
      // Each product is truncated separately, so a result can be one too low: 100 over 100 at
      // alpha 128 gives 50 + 49 = 99.
      auto mix = [a](int fg, int bg) { return fg * a / 255 + bg * (255 - a) / 255; };
      dst[x] = qRgb(mix(qRed(s[x]), qRed(dst[x])), mix(qGreen(s[x]), qGreen(dst[x])), mix(qBlue(s[x]), qBlue(dst[x])));
    }
  }
  return out;
}

bool IsHighContrast() {
  if (qApp == nullptr) return false;
  const QPalette palette = QApplication::palette();
  const QRgb window = palette.color(QPalette::Window).rgb() & 0xFFFFFF;
  const QRgb text = palette.color(QPalette::WindowText).rgb() & 0xFFFFFF;
  // Pure black on pure white or the reverse is what high-contrast schemes choose.
  return (window == 0xFFFFFF && text == 0) || (window == 0 && text == 0xFFFFFF);
}
