/*
 * Measures and paints the menu bar and the popup menus in the skin's look and leaves other
 * elements to the base style. Qt asks sizeFromContents for an item's size and later has
 * drawControl paint it in a rectangle laid out from that size, so the two must agree on metrics,
 * font and arrow width. Colours and metrics are fixed when a style object is built, and the const
 * drawing methods read them from there. GetSkinMenuStyle keeps the current object and makes a new
 * one when the application's style or palette changes.
 */
#include "ui/menus/skin_menu_style.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <algorithm>

#include "ui/menus/menu_bar.h"
#include "ui/skin/button_painting.h"
#include "ui/skin/ui_images.h"
#include "ui/startup.h"

namespace {

constexpr int kShortcutRightMargin = 20;
// Added to the width of a submenu item when it is measured and used again for the arrow's
// rectangle, so the arrow stays clear of the caption.
constexpr int kSubmenuArrowWidth = 16;
// A tab is measured as this many spaces, which must cover the shortcut's right margin and leave a
// gap. The row gives the text 4 pixels more than its measured width and the margin takes 20, so
// with 4-pixel spaces the gap is 28 + 4 - 20 = 12. Raising kShortcutRightMargin alone would push
// the shortcut towards the caption.
constexpr int kTabSpaces = 7;

// The skin's light surfaces take the skin's own dark text; high contrast takes the palette for
// surfaces and text alike. Never one from each: a dark desktop palette would put its white text
// on the skin's near-white background.
SkinMenuColours MakeColours(bool highContrast) {
  const QPalette palette = QApplication::palette();
  SkinMenuColours c;
  c.topLevelBackground = palette.color(QPalette::Active, QPalette::Button);
  if (highContrast) {
    c.text = palette.color(QPalette::Active, QPalette::WindowText);
    c.disabledText = palette.color(QPalette::Disabled, QPalette::WindowText);
    c.iconColumn = palette.color(QPalette::Active, QPalette::Window);
    c.background = c.iconColumn;
    c.selection = palette.color(QPalette::Active, QPalette::Highlight);
    c.separator = c.text;
  } else {
    c.text = QColor(Qt::black);
    c.disabledText = QColor(109, 109, 109);
    c.iconColumn = QColor(232, 237, 239);
    c.background = QColor(249, 251, 252);
    c.selection = QColor(52, 139, 204);
    c.separator = QColor(183, 195, 204);
  }
  return c;
}

// The padding grows once, for a small font, so that text items reach the icon cell's height.
SkinMenuMetrics MakeMetrics(const QFont& font) {
  SkinMenuMetrics m;
  m.textHeight = QFontMetrics(font).height();
  const int height = m.textHeight + 2 * m.padding;
  // Half the shortfall goes above the text and half below. A 12-pixel font gives 12 + 6 = 18,
  // which is 4 short of 22, so the padding rises from 3 to 5. Separators grow with it, from 7 to
  // 11 pixels.
  if (height < m.MinimumItemHeight()) m.padding += (m.MinimumItemHeight() - height) / 2;
  return m;
}

// The default item of a menu (what a double click would do) is written in bold.
QFont ItemFont(const QStyleOptionMenuItem* item) {
  // Both sizeFromContents and DrawMenuItem take the font from here; measuring in plain and
  // painting in bold could cut off a default item's text.
  QFont font = item->font;
  if (item->menuItemType == QStyleOptionMenuItem::DefaultItem) font.setBold(true);
  return font;
}

QString MeasuredText(const QString& text) {
  QString measured = text;
  measured.replace(QLatin1Char('\t'), QString(kTabSpaces, QLatin1Char(' ')));
  return measured;
}

}  // namespace

// The maximum is still needed after MakeMetrics, whose halving rounds down: a 13-pixel font is 3
// short, gains 1 pixel of padding and reaches 13 + 8 = 21, which is lifted to 22 here.
int SkinMenuMetrics::ItemHeight() const { return std::max(textHeight + 2 * padding, MinimumItemHeight()); }

// The base style is created from its key, because handing QProxyStyle the application's style
// object would transfer ownership of it. Later changes of palette, contrast or font do not reach
// an existing object.
SkinMenuStyle::SkinMenuStyle(const QString& baseKey, bool highContrast, const QFont& font)
    : QProxyStyle(baseKey), colours_(MakeColours(highContrast)), metrics_(MakeMetrics(font)), highContrast_(highContrast) {}

QSize SkinMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                      const QWidget* widget) const {
  if (type == CT_MenuBarItem) {
    // The text height + 6, as the bar's own height.
    const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
    const int height = (widget != nullptr ? QFontMetrics(widget->font()) : option->fontMetrics).height() + 6;
    return {base.width() + 6, height};
  }
  if (type != CT_MenuItem) return QProxyStyle::sizeFromContents(type, option, size, widget);
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (item == nullptr) return QProxyStyle::sizeFromContents(type, option, size, widget);
  if (item->menuItemType == QStyleOptionMenuItem::Separator) return {size.width(), metrics_.SeparatorHeight()};
  const QFontMetrics fm(ItemFont(item));
  // The width passed in is ignored: an item takes 16 + (3 + 5) * 2 = 32 pixels plus its text.
  // DrawMenuItem starts the text at 22 + 5 = 27, which leaves 5 on the right. The icon column
  // counts even without an icon, so captions line up.
  int width = metrics_.iconSize + (metrics_.iconMarginX + metrics_.textGap) * 2 +
              fm.horizontalAdvance(MeasuredText(item->text));
  if (item->menuItemType == QStyleOptionMenuItem::SubMenu) width += kSubmenuArrowWidth;
  return {width, metrics_.ItemHeight()};
}

int SkinMenuStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_MenuPanelWidth: return 1;
    case PM_MenuHMargin: return 0;
    case PM_MenuVMargin: return 1;
    case PM_SmallIconSize: return metrics_.iconSize;
    default: return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

int SkinMenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                             QStyleHintReturn* returnData) const {
  switch (hint) {
    // Alt alone puts the menu bar into keyboard mode, as on the desktop the program comes from.
    case SH_MenuBar_AltKeyNavigation: return 1;
    case SH_Menu_AllowActiveAndDisabled: return 0;
    case SH_Menu_MouseTracking: return 1;
    default: return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
}

void SkinMenuStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
  switch (element) {
    case PE_PanelMenu:
      painter->fillRect(option->rect, colours_.background);
      return;
    case PE_FrameMenu:
      painter->save();
      painter->setPen(colours_.separator);
      // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle, so it is
      // shrunk by one to keep them inside the menu.
      painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
      painter->restore();
      return;
    default: QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
}

void SkinMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
  if (element == CE_MenuItem) {
    DrawMenuItem(option, painter, widget);
    return;
  }
  if (element == CE_MenuEmptyArea) {
    painter->fillRect(option->rect, colours_.background);
    return;
  }
  if (element == CE_MenuBarEmptyArea) {
    PaintMenuBarBackground(painter, option->rect, widget);
    return;
  }
  if (element == CE_MenuBarItem) {
    DrawMenuBarItem(option, painter, widget);
    return;
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

// Behind the menu bar: the bar's skin picture (the first rows of the picture the toolbars below
// run on with), else the palette's button face. The colour of text on it.
QColor SkinMenuStyle::PaintMenuBarBackground(QPainter* painter, const QRect& rect, const QWidget* widget) const {
  if (const auto* bar = qobject_cast<const CMenuBar*>(widget)) {
    painter->save();
    // The picture is laid out over the whole bar and clipped to the part asked for, so
    // neighbouring items and the empty area join without a seam. Painting from an item's own
    // corner would start the picture afresh there. Intersecting respects a narrower clip already
    // set on the painter.
    painter->setClipRect(rect, Qt::IntersectClip);
    bar->Background().Paint(*painter, 0, 0, bar->width() - 1, bar->height() - 1);
    painter->restore();
    return bar->Background().TextColour();
  }
  painter->fillRect(rect, colours_.topLevelBackground);
  return QApplication::palette().color(QPalette::ButtonText);
}

// A button of the menu bar: the bar's background, the skin's additive hot (or pressed) face
// over the whole item while it is hot or its menu is open, the caption on top in the colour of
// what lies behind it.
void SkinMenuStyle::DrawMenuBarItem(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (item == nullptr) return;
  painter->save();
  QColor textColour = PaintMenuBarBackground(painter, item->rect, widget);
  // Hot needs an enabled item; the sunken state counts by itself and wins over hot when the face
  // is chosen.
  const bool hot = (item->state & State_Selected) != 0 && (item->state & State_Enabled) != 0;
  const bool pressed = (item->state & State_Sunken) != 0;
  const bool skinned = !highContrast_;
  if (hot || pressed) {
    if (skinned) {
      DrawButtonFace(*painter, item->rect, pressed ? BUTTON_STATE_PRESSED : 0, -1);
    } else {
      painter->fillRect(item->rect, colours_.selection);
      textColour = QApplication::palette().color(QPalette::Active, QPalette::HighlightedText);
    }
  }
  painter->setPen(textColour);
  painter->setFont(widget != nullptr ? widget->font() : item->font);
  int flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
  // TextHideMnemonic still removes the ampersand and just leaves out the underline.
  if (!styleHint(SH_UnderlineShortcut, item, widget, nullptr)) flags |= Qt::TextHideMnemonic;
  painter->drawText(item->rect, flags, item->text);
  painter->restore();
}

void SkinMenuStyle::DrawMenuItem(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
  const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
  if (item == nullptr) return;
  painter->save();
  const QRect r = item->rect;
  const int column = metrics_.IconColumnWidth();
  const QRect rest(r.left() + column, r.top(), r.width() - column, r.height());
  painter->fillRect(QRect(r.left(), r.top(), column, r.height()), colours_.iconColumn);

  if (item->menuItemType == QStyleOptionMenuItem::Separator) {
    painter->fillRect(rest, colours_.background);
    painter->setPen(colours_.separator);
    const int y = r.top() + r.height() / 2;
    painter->drawLine(rest.left(), y, rest.right(), y);
    painter->restore();
    return;
  }

  const bool enabled = (item->state & State_Enabled) != 0;
  const bool selected = enabled && (item->state & State_Selected) != 0;
  if (selected) {
    painter->fillRect(r, colours_.selection);
    painter->setPen(colours_.selection);
    painter->drawRect(r.adjusted(0, 0, -1, -1));
  } else {
    painter->fillRect(rest, colours_.background);
  }

  // The check mark takes the place of the icon.
  const QRect iconRect(r.left() + metrics_.iconMarginX, r.top() + metrics_.iconMarginY, metrics_.iconSize,
                       metrics_.iconSize);
  const bool checked = item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked;
  // A checked item whose skin image cannot be found gets the base style's check mark, so its state
  // still shows; its own icon is drawn in neither case.
  const int checkRow = checked ? FindImageTableRow(UI_IMAGE_CHECK) : -1;
  if (checkRow >= 0 && !UiRowImage(checkRow, false).isNull()) {
    DrawAlphaImage(*painter, iconRect.left(), iconRect.top(), !enabled, checkRow);
  } else if (checked) {
    QStyleOptionMenuItem mark(*item);
    mark.rect = iconRect;
    // Selection is left out of the state, so it does not affect how the base style draws the mark.
    // Calling setColor without a colour group sets the active, inactive and disabled groups alike,
    // so the chosen colour holds whichever is read.
    mark.state = (item->state & State_Enabled) | State_On;
    mark.palette.setColor(QPalette::Text, enabled ? colours_.text : colours_.disabledText);
    mark.palette.setColor(QPalette::WindowText, enabled ? colours_.text : colours_.disabledText);
    QProxyStyle::drawPrimitive(PE_IndicatorMenuCheckMark, &mark, painter, widget);
  } else if (!item->icon.isNull()) {
    item->icon.paint(painter, iconRect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
  }

  painter->setPen(enabled ? colours_.text : colours_.disabledText);
  painter->setFont(ItemFont(item));
  const int textLeft = r.left() + metrics_.IconColumnWidth() + metrics_.textGap;
  QRect textRect(textLeft, r.top(), r.right() - textLeft, r.height());
  const int textFlags = Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
  // The first tab divides caption from shortcut: with &Open, a tab and Ctrl+O, the first goes left
  // and the last goes right. Both are drawn in overlapping rectangles, so the measured width is
  // what keeps them apart.
  const int tab = static_cast<int>(item->text.indexOf(QLatin1Char('\t')));
  if (tab < 0) {
    painter->drawText(textRect, textFlags | Qt::AlignLeft, item->text);
  } else {
    painter->drawText(textRect, textFlags | Qt::AlignLeft, item->text.left(tab));
    if (textRect.width() > kShortcutRightMargin) textRect.setRight(textRect.right() - kShortcutRightMargin);
    painter->drawText(textRect, textFlags | Qt::AlignRight, item->text.mid(tab + 1));
  }
  if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
    QStyleOption arrow(*item);
    arrow.rect = QRect(r.right() - kSubmenuArrowWidth, r.top(), kSubmenuArrowWidth, r.height());
    arrow.palette.setColor(QPalette::ButtonText, enabled ? colours_.text : colours_.disabledText);
    arrow.palette.setColor(QPalette::WindowText, enabled ? colours_.text : colours_.disabledText);
    QProxyStyle::drawPrimitive(PE_IndicatorArrowRight, &arrow, painter, widget);
  }
  painter->restore();
}

// A replaced style is not deleted, because menus built earlier may still use it; qApp owns it and
// frees it at the end. The QPointer turns null when its style is destroyed. The contrast flag and
// the font are read when a style is made and are not part of the key.
SkinMenuStyle* GetSkinMenuStyle() {
  static QPointer<SkinMenuStyle> style;
  static QString madeFor;
  QStyle* appStyle = QApplication::style();
  const QString name = appStyle != nullptr ? appStyle->name() : QString();
  // A new desktop palette makes menus built from then on take their colours afresh.
  const QString key = name + QLatin1Char('/') + QString::number(QApplication::palette().cacheKey());
  if (style == nullptr || madeFor != key) {
    style = new SkinMenuStyle(name, g_highContrast != 0, QApplication::font());
    style->setParent(qApp);
    madeFor = key;
  }
  return style;
}

// QWidget::setStyle takes no ownership and does not pass the style on to child widgets, so a
// submenu needs a call of its own.
void ApplySkinMenuStyle(QMenu* menu) {
  if (menu != nullptr) menu->setStyle(GetSkinMenuStyle());
}
