// Small drawing helpers shared by dialogs and controls.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRect>

class QPainter;

// A gradient in bands: n = height + 1 (vertical) or width + 1 steps; step i has the channels
// trunc(start + i * (end - start) / n); equal colours or an empty rectangle give a solid fill.
void FillGradientRect(QPainter& painter, const QRect& rect, QColor start, QColor end, bool vertical);
// Grey copy of an image: each pixel's grey is 255 - max(255 - (B + G + R) / 3, 1) with its
// alpha kept, so white becomes 254; transparent black stays as it is.
QImage MakeGrayImage(const QImage& image);
// The same for every size of an icon; a null icon gives a null icon.
QIcon MakeGrayIcon(const QIcon& icon);
// Draws `source` (scaled to `target`) leaving out every pixel of the transparent colour.
void DrawTransparentBitmap(QPainter& painter, const QRect& target, const QImage& source, QColor transparent);
// Blends 32-bit pixels (alpha in the top byte) over what the destination holds.
QImage BlendAlphaOver(const QImage& background, const QImage& source);
// Whether the palette is a high-contrast one (the window text against its background).
bool IsHighContrast();
