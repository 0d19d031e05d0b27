// The player toolbar's position and volume slider: the thumb goes straight to the clicked
// point, and the owner hears thumb tracking (5) while it moves, end of tracking (8) when the
// release point moved it, then thumb position (4) when the value changed at all. The skin
// picture of the toolbar shows behind the channel, lined up with the bar's own painting.
#pragma once

#include <QSlider>

class CSkinBackground;

enum SliderNotice : int { SLIDER_THUMB_POSITION = 4, SLIDER_THUMB_TRACK = 5, SLIDER_END_TRACK = 8 };
enum SliderMode : int { SLIDER_MODE_POSITION = 1, SLIDER_MODE_VOLUME = 2 };

class CSkinSlider : public QSlider {
  Q_OBJECT
 public:
  explicit CSkinSlider(int sliderMode, QWidget* parent = nullptr);

  int SliderModeOf() const { return sliderMode_; }
  bool IsDragging() const { return isDragging_; }
  // The background of the toolbar it sits on (not owned); null paints the button-face colour.
  void SetToolbarBackground(const CSkinBackground* background) { background_ = background; }
  // Only for 1: repaints with the current background.
  void Refresh(int flag);
  // Moves the thumb to the point; true when the position changed.
  bool SetPosFromPoint(const QPoint& point);
  // The channel (groove) rectangle, always horizontal.
  QRect ChannelRect() const;

 signals:
  // The slider's notices to its owner: the code and the current position.
  void notify(int code, int position);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void PaintBackground(QPainter& painter);

  int sliderMode_;
  const CSkinBackground* background_ = nullptr;
  bool isDragging_ = false;
  bool positionChanged_ = false;
};
