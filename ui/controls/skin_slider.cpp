/*
 * Turns mouse input into thumb positions and draws the slider over its toolbar's picture. The
 * press, move and release handlers hand the mouse point to SetPosFromPoint, which measures it
 * against ChannelRect, sets the value and says whether it changed; the notices to the owner hang
 * on that answer. isDragging_ and positionChanged_ carry one drag from press to release. Painting
 * lays the background first, then the channel or the volume wedge, then the thumb.
 */
#include "ui/controls/skin_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <cmath>

#include "ui/bars/skin_background.h"

CSkinSlider::CSkinSlider(int sliderMode, QWidget* parent) : QSlider(Qt::Horizontal, parent), sliderMode_(sliderMode) {
  setRange(0, 100);
  setPageStep(10);
  setFocusPolicy(Qt::ClickFocus);
}

void CSkinSlider::Refresh(int flag) {
  if (flag != 1) return;
  update();
}

// A vertical groove has its axes swapped, so left and width always run along the slider's length:
// x 8, y 0, 6 wide, 100 high comes back as x 0, y 8, 100 wide, 6 high.
QRect CSkinSlider::ChannelRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  if (orientation() == Qt::Vertical) groove = QRect(groove.top(), groove.left(), groove.height(), groove.width());
  return groove;
}

bool CSkinSlider::SetPosFromPoint(const QPoint& point) {
  const QRect channel = ChannelRect();
  const int left = channel.left();
  const int right = channel.left() + channel.width();
  // An empty channel would make the division below divide by zero.
  if (right <= left) return false;
  const int along = orientation() == Qt::Vertical ? point.y() : point.x();
  const double fraction = std::clamp(static_cast<double>(along - left) / (right - left), 0.0, 1.0);
  // Adding 0.5 before truncating rounds to the nearest step. With a channel from 10, 300 wide, and
  // a range of 0 to 100, x = 60 gives 16.67 + 0.5, so 17.
  const int position = static_cast<int>(std::trunc(minimum() + fraction * (maximum() - minimum()) + 0.5));
  if (position == value()) return false;
  setValue(position);
  return true;
}

void CSkinSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QSlider::mousePressEvent(event);
    return;
  }
  // The base class does not see a left press, so its own paging and thumb dragging never start.
  isDragging_ = true;
  positionChanged_ = false;
  setFocus(Qt::MouseFocusReason);
  if (SetPosFromPoint(event->position().toPoint())) {
    positionChanged_ = true;
    emit notify(SLIDER_THUMB_TRACK, value());
  }
  event->accept();
}

void CSkinSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isDragging_) {
    QSlider::mouseMoveEvent(event);
    return;
  }
  if (SetPosFromPoint(event->position().toPoint())) {
    positionChanged_ = true;
    emit notify(SLIDER_THUMB_TRACK, value());
  }
  event->accept();
}

void CSkinSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (!isDragging_ || event->button() != Qt::LeftButton) {
    QSlider::mouseReleaseEvent(event);
    return;
  }
  isDragging_ = false;
  // When the release point moves the thumb from 45 to 46, the owner gets 8 with 46, then 4 with
  // 46. Without that last move only 4 is sent, and only if the press or a move had changed the
  // value.
  if (SetPosFromPoint(event->position().toPoint())) {
    emit notify(SLIDER_END_TRACK, value());
    positionChanged_ = true;
  }
  if (positionChanged_) {
    emit notify(SLIDER_THUMB_POSITION, value());
    positionChanged_ = false;
  }
  event->accept();
}

void CSkinSlider::PaintBackground(QPainter& painter) {
  const QWidget* bar = parentWidget();
  if (background_ == nullptr || bar == nullptr) {
    painter.fillRect(rect(), ButtonFaceColour());
    return;
  }
  // The bar's own painting, shifted to where the slider sits in it.
  const QPoint offset = mapTo(bar, QPoint(0, 0));
  // The shift must not outlast the background, since the wedge and thumb are drawn with the same
  // painter in the slider's own coordinates.
  painter.save();
  painter.translate(-offset);
  background_->Paint(painter, offset.x(), offset.y(), offset.x() + width() - 1, offset.y() + height() - 1);
  painter.restore();
}

void CSkinSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBackground(painter);
  QStyleOptionSlider option;
  initStyleOption(&option);
  if (sliderMode_ == SLIDER_MODE_VOLUME) {
    // A wedge that grows to the right instead of the channel: loud is wide.
    const QRect channel = ChannelRect();
    const QColor edge = isEnabled() ? QColor(70, 74, 82) : QColor(160, 160, 160);
    QPolygon wedge;
    wedge << QPoint(channel.left(), channel.center().y() + 3) << QPoint(channel.right(), channel.center().y() - 5)
          << QPoint(channel.right(), channel.center().y() + 3);
    painter.setPen(edge);
    painter.setBrush(isEnabled() ? QColor(150, 170, 200) : QColor(215, 215, 215));
    painter.drawPolygon(wedge);
    // Leaving out the groove keeps the style from drawing its channel over the wedge.
    option.subControls = QStyle::SC_SliderHandle;
  } else {
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  }
  style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}
