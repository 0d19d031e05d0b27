/*
 * Paints the burn dialog's banner from gradients and paths, scaled to the height of the area. The
 * widget's paintEvent calls DrawBurnBanner, which fills the band, has DrawDisc draw the disc and
 * sets the title beside it. DrawDisc leaves its pen and brush on the painter, so it relies on the
 * caller's save and restore.
 */
#include "devices/dialogs/burn_banner.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

const QColor kBandLeft(0x16, 0x3d, 0x73);
const QColor kBandRight(0x2b, 0x7a, 0x9e);

// A recordable disc seen from its data side: a silver face with a rainbow sheen, the dye
// ring, the clear hub and the hole.
void DrawDisc(QPainter& painter, QPointF centre, qreal radius) {
  QPainterPath face;
  face.addEllipse(centre, radius, radius);
  face.addEllipse(centre, radius * 0.18, radius * 0.18);  // the hole, left open (odd-even fill)
  QRadialGradient silver(centre, radius);
  silver.setColorAt(0.0, QColor(0xf4, 0xf6, 0xf8));
  silver.setColorAt(1.0, QColor(0xb9, 0xc2, 0xcc));
  painter.setPen(QPen(QColor(0x5c, 0x6b, 0x7a), 1.0));
  painter.setBrush(silver);
  painter.drawPath(face);

  QConicalGradient sheen(centre, 30);
  const QColor colours[] = {QColor(255, 120, 120, 90), QColor(255, 230, 120, 90), QColor(120, 230, 140, 90),
                            QColor(110, 180, 255, 90), QColor(200, 130, 255, 90), QColor(255, 120, 120, 90)};
  // Six stops from 0.0 to 1.0 in steps of 0.2; the first and last colours are equal, so the sheen
  // closes without a seam.
  for (int i = 0; i < 6; ++i) sheen.setColorAt(i / 5.0, colours[i]);
  QPainterPath band;
  band.addEllipse(centre, radius * 0.92, radius * 0.92);
  band.addEllipse(centre, radius * 0.42, radius * 0.42);
  painter.setPen(Qt::NoPen);
  painter.setBrush(sheen);
  painter.drawPath(band);

  QPainterPath hub;
  hub.addEllipse(centre, radius * 0.34, radius * 0.34);
  // Same radius as the hole in the face, so the hub ends exactly at its edge.
  hub.addEllipse(centre, radius * 0.18, radius * 0.18);
  painter.setBrush(QColor(0xe8, 0xec, 0xf0, 220));
  painter.setPen(QPen(QColor(0x8a, 0x96, 0xa3), 0.8));
  painter.drawPath(hub);
}

}  // namespace

void DrawBurnBanner(QPainter& painter, const QRect& area, const QString& title) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QLinearGradient band(area.topLeft(), area.topRight());
  band.setColorAt(0.0, kBandLeft);
  band.setColorAt(1.0, kBandRight);
  painter.fillRect(area, band);
  // A thin light line under the band, as on the toolbars.
  painter.fillRect(QRect(area.left(), area.bottom(), area.width(), 1), QColor(255, 255, 255, 90));

  // At a height of 64 the radius is 24.32 and the centre lies 38.32 from the left edge.
  const qreal radius = area.height() * 0.38;
  const QPointF centre(area.left() + 14 + radius, area.center().y() + 0.5);
  DrawDisc(painter, centre, radius);

  QFont font = painter.font();
  font.setBold(true);
  // A height of 64 gives 16 pixels; 12 is the smallest size for low areas.
  font.setPixelSize(std::max(12, area.height() / 4));
  painter.setFont(font);
  painter.setPen(Qt::white);
  const QRect text(static_cast<int>(centre.x() + radius + 14), area.top(), area.width(), area.height());
  painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, title);
  painter.restore();
}

CBurnBanner::CBurnBanner(QString title, QWidget* parent) : QWidget(parent), title_(std::move(title)) {
  setFixedHeight(kBurnBannerHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The title is only painted, so assistive tools get it through the accessible name.
  setAccessibleName(title_);
}

void CBurnBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawBurnBanner(painter, rect(), title_);
}
