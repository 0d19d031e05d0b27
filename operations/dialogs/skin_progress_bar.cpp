/*
 * Draws a horizontal bar filled in proportion to the position between `lower` and `upper`, with
 * text that changes colour at the bar's edge. SetPos repaints at once when the filled pixel width
 * moves, while SetText only schedules an update. The public fields are plain data read at the next
 * paint, so writing one does not cause a repaint by itself.
 */
#include "operations/dialogs/skin_progress_bar.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <cmath>

CSkinProgressBar::CSkinProgressBar(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const QPalette palette = QApplication::palette();
  barColor = palette.color(QPalette::Highlight);
  backColor = palette.color(QPalette::Base);
  // The highlight colour reads as text on a light base; a dark base (a dark desktop) takes its
  // own text colour, as the bar takes the highlight's text colour, not the dark base.
  const bool lightBase = backColor.lightness() > palette.color(QPalette::Text).lightness();
  textOnBackColor = lightBase ? barColor : palette.color(QPalette::Text);
  textOnBarColor = palette.color(QPalette::HighlightedText);
}

QSize CSkinProgressBar::sizeHint() const {
  constexpr int kTextMargin = 8;
  return {fontMetrics().horizontalAdvance(QStringLiteral("100%")) * 4, fontMetrics().height() + kTextMargin};
}

int CSkinProgressBar::FilledWidth(int width) const {
  if (lower >= upper) return 0;
  // The cast keeps the division from being an integer one. Position 37 in 0 to 100 on a width of
  // 150 gives 55.5, cut to 55. A position outside the range is not limited here.
  const double fraction = static_cast<double>(position_ - lower) / (upper - lower);
  return static_cast<int>(std::trunc(fraction * width));
}

int CSkinProgressBar::SetPos(int position) {
  const int old = position_;
  position_ = position;
  const int filled = FilledWidth(width());
  // On a bar 50 pixels wide, positions 10 and 11 of 100 both fill 5 pixels, so that step draws
  // nothing.
  if (filled != lastFilledWidth_) {
    lastFilledWidth_ = filled;
    repaint();
  }
  return old;
}

void CSkinProgressBar::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

QString CSkinProgressBar::DisplayText() const {
  if (!text_.isEmpty()) return prefix + text_;
  const double fraction = lower < upper ? static_cast<double>(position_ - lower) / (upper - lower) : 0.0;
  return prefix + QStringLiteral("%1%").arg(static_cast<int>(std::trunc(fraction * 100)));
}

void CSkinProgressBar::paintEvent(QPaintEvent*) {
  ++repaintCount_;
  if (lower >= upper) return;
  QPainter painter(this);
  const QRect client = rect();
  // A position below `lower` draws an empty bar and one above `upper` a full one, so neither
  // rectangle gets a negative width.
  const int filled = std::clamp(FilledWidth(client.width()), 0, client.width());
  const QRect bar(client.left(), client.top(), filled, client.height());
  const QRect rest(client.left() + filled, client.top(), client.width() - filled, client.height());
  painter.fillRect(bar, barColor);
  painter.fillRect(rest, backColor);
  // The thin frame of the styled look, so that an empty bar still shows where it is.
  painter.setPen(QColor(127, 157, 185));
  // A one-pixel outline reaches one pixel past the rectangle's width and height, hence the -1 to
  // keep it inside the widget.
  painter.drawRect(client.adjusted(0, 0, -1, -1));
  if (!showText) return;
  const QString shown = DisplayText();
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  painter.save();
  // The whole text is drawn twice at the same place, each time clipped to one side, so a letter
  // lying across the edge is split between the two colours.
  painter.setClipRect(bar);
  painter.setPen(textOnBarColor);
  painter.drawText(client, flags, shown);
  painter.setClipRect(rest);
  painter.setPen(textOnBackColor);
  painter.drawText(client, flags, shown);
  painter.restore();
}

void CSkinProgressBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No position within the range fills -1 pixels, so the next SetPos repaints even if the count
  // equals the old one.
  lastFilledWidth_ = -1;
}
