// Painting with the UI images: table rows as Qt images and icons, the additive skinned button
// face stretched in nine parts, and a toolbar button's picture, caption and drop-down arrow.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QRect>
#include <QString>

class QPainter;

// The captions' font: "Tahoma", 13 pixels high, weight 300.
[[nodiscard]] QFont ToolbarLabelFont();

// A table row's picture (or its grey version) as a straight-alpha image; null when the row
// has no pixels.
[[nodiscard]] QImage UiRowImage(int row, bool grey);
// An image of the set by id, straight alpha; null when not available.
[[nodiscard]] QImage UiImageById(int imageId);
// The menu icon of a command (normal and grey disabled); null when the command has none.
[[nodiscard]] QIcon UiMenuIcon(int commandId);
// The icon of a menu row without command (images 23 new file, 24 folder, 25 skin).
[[nodiscard]] QIcon UiIconOfImage(int imageId);

// Where target row (or column) i of a stretched face takes its source from: the first `head`
// and the last `tail` are copied one to one, the middle by nearest neighbour i x source /
// target.
[[nodiscard]] int NineSliceSource(int i, int target, int source, int head, int tail);
// Rows of the separate drop-down part: the first 5 take rows 0..4, the last takes the source's
// last row, those between scale over the whole source.
[[nodiscard]] int DropPartSourceRow(int i, int target, int source);

// The face stretched to `size` as a premultiplied image (channel = image x alpha / 255), the
// four corner pixels transparent.
[[nodiscard]] QImage StretchButtonFace(const QImage& face, QSize size);
// The separate drop-down part, 20 pixels wide, the last column's top and bottom transparent.
[[nodiscard]] QImage StretchDropPart(const QImage& part, int height);

// Item states of the toolbar buttons.
enum ButtonItemState : int { BUTTON_STATE_PRESSED = 1, BUTTON_STATE_DISABLED = 4 };

// Adds the hot face (pressed: the pressed face) onto what the rect holds: target + image x
// alpha / 255 per channel, clamped at 255. A row with a separate drop-down part gets it at the
// right end of the rect.
void DrawButtonFace(QPainter& painter, const QRect& rect, int itemState, int row);
// The button's picture (grey when disabled), its caption and its drop-down arrow.
// `systemTextColour` is set when no skin picture lies behind the button (the bar shows the
// palette's button face): the caption and arrow then take the palette's button text.
void DrawButtonContent(QPainter& painter, const QRect& rect, int itemState, int row, bool systemTextColour);
// Draws a row's picture at (x, y) over what is there (straight alpha); nothing without pixels.
void DrawAlphaImage(QPainter& painter, int x, int y, bool grey, int row);

// The toolbar image lists of one picture: normal, hot (darker, stronger) and disabled (light
// grey), as the icon modes Normal, Active and Disabled.
[[nodiscard]] QImage HotListImage(const QImage& image);
[[nodiscard]] QImage DisabledListImage(const QImage& image);
[[nodiscard]] QIcon ToolbarListIcon(int row);
