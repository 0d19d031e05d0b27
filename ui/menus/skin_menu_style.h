// The look of every popup menu of the program: a light background with dark text (in high
// contrast the palette's colours for both), a 22-pixel icon column with
// the 16 x 16 menu icons of the UI image table (a checked item shows the check mark image in
// place of its icon), a blue selection, and item heights of at least 22 pixels. Colours and metrics
// belong to the style and are worked out once when the style is made, so every menu measures
// its items alike however many menus were built before it.
#pragma once

#include <QColor>
#include <QProxyStyle>

class QMenu;


struct SkinMenuColours {
  QColor iconColumn;
  QColor background;
  QColor topLevelBackground;
  QColor selection;
  QColor separator;
  QColor text;
  QColor disabledText;
};

struct SkinMenuMetrics {
  int iconSize = 16;
  int iconMarginX = 3;
  int iconMarginY = 3;
  int textGap = 5;
  int padding = 3;       // vertical text padding, raised so that items are at least 22 high
  int textHeight = 0;    // of the font the metrics were made for
  int IconColumnWidth() const { return iconSize + 2 * iconMarginX; }
  int MinimumItemHeight() const { return iconSize + 2 * iconMarginY; }
  int ItemHeight() const;
  int SeparatorHeight() const { return 2 * padding + 1; }
};

class SkinMenuStyle final : public QProxyStyle {
  Q_OBJECT

 public:
  // `baseKey` names the style drawn under the menus (QStyleFactory key); `highContrast` takes
  // the system's colours; `font` is the font the metrics are made for.
  SkinMenuStyle(const QString& baseKey, bool highContrast, const QFont& font);

  const SkinMenuColours& Colours() const { return colours_; }
  const SkinMenuMetrics& Metrics() const { return metrics_; }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override;

 private:
  QColor PaintMenuBarBackground(QPainter* painter, const QRect& rect, const QWidget* widget) const;
  void DrawMenuItem(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
  void DrawMenuBarItem(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;

  SkinMenuColours colours_;
  SkinMenuMetrics metrics_;
  bool highContrast_;
};

// The menus' style for the application's current style, made on first use (one per base style,
// kept until the application ends).
SkinMenuStyle* GetSkinMenuStyle();
void ApplySkinMenuStyle(QMenu* menu);
