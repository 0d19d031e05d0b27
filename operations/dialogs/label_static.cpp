#include "operations/dialogs/label_static.h"

#include <QPainter>

#include "core/language.h"
#include "operations/dialogs/qt_text.h"

namespace {

constexpr int kBlinkMilliseconds = 700;
constexpr int kLinkLabelId = 1459;
constexpr int kSmallLabelId = 1461;

}  // namespace

CLabelStatic::CLabelStatic(int ctrlId, QWidget* parent) : QWidget(parent), ctrlId_(ctrlId) {
  setProperty("ctrlId", ctrlId);
  blinkTimer_.setInterval(kBlinkMilliseconds);
  connect(&blinkTimer_, &QTimer::timeout, this, &CLabelStatic::OnBlinkTimer);
}

void CLabelStatic::PrepareText() {
  font_ = QFont(QStringLiteral("Tahoma"));
  if (ctrlId_ == kLinkLabelId) {
    font_.setPixelSize(13);
    font_.setWeight(QFont::Bold);
    font_.setUnderline(true);
    textColor = QColor(0, 0, 255);
    text = ToQString(GetLangString(30530, u"Install Velmorabinder Virtual Drive(Freeware)..."));
  } else if (ctrlId_ == kSmallLabelId) {
    font_.setPixelSize(14);
  } else {
    font_.setPixelSize(16);
    font_.setWeight(QFont::Medium);
  }
}

void CLabelStatic::Paint(QPainter& painter) {
  PrepareText();
  painter.setFont(font_);
  painter.setPen(CurrentColour());
  const int flags = static_cast<int>(alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextWordWrap;
  const QRect client = rect();
  painter.drawText(client, flags, text);
  const QRect measured = painter.boundingRect(client, flags, text);
  // The bounds measured from the left edge, moved by the alignment's free space, then widened.
  const int free = std::max(0, client.width() - measured.width());
  int shift = 0;
  if (alignment & Qt::AlignHCenter) shift = free / 2;
  if (alignment & Qt::AlignRight) shift = free;
  const QRect bounds(client.left() + shift, client.top(), measured.width(), measured.height());
  textBounds_ = QRect(QPoint(std::max(0, bounds.left() - 5), std::max(0, bounds.top() - 2)),
                      QPoint(bounds.right() + 5, bounds.bottom() + 2));
}

void CLabelStatic::paintEvent(QPaintEvent*) {
  if (blinkEnabled && !blinkTimer_.isActive()) blinkTimer_.start();
  if (!blinkEnabled && blinkTimer_.isActive()) blinkTimer_.stop();
  QPainter painter(this);
  Paint(painter);
}

void CLabelStatic::OnBlinkTimer() {
  if (!blinkEnabled) return;
  repaint();
  blinkPhase_ = blinkPhase_ == 0 ? 1 : 0;
}

bool HitTestChildRect(const CLabelStatic& label, const QWidget& owner, int x, int y) {
  const QRect bounds = label.TextBounds();
  const QRect inOwner(label.mapTo(&owner, bounds.topLeft()), bounds.size());
  return inOwner.contains(x, y);
}
