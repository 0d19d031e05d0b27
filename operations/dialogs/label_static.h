// A text label with its own font and colour that can blink between two colours every 700 ms
// and serves as a link (its text bounds, widened, are what a click or the hand cursor tests).
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>

class CLabelStatic : public QWidget {
  Q_OBJECT
 public:
  explicit CLabelStatic(int ctrlId, QWidget* parent = nullptr);

  QColor textColor{0, 0, 0};
  QColor blinkColor{255, 0, 0};
  bool blinkEnabled = false;
  QString text;
  Qt::Alignment alignment = Qt::AlignLeft;

  int BlinkPhase() const { return blinkPhase_; }
  const QTimer& BlinkTimer() const { return blinkTimer_; }
  // The drawn text's bounds, widened by 5 pixels left and right and 2 up and down.
  QRect TextBounds() const { return textBounds_; }
  // The colour the next paint uses.
  QColor CurrentColour() const { return blinkPhase_ == 0 ? textColor : blinkColor; }
  // One blink: repaint in the current phase's colour, then flip the phase.
  void OnBlinkTimer();
  // The font by control id (1459 bold underlined link, 1461 smaller, others medium), the link's
  // blue colour and text.
  void PrepareText();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Paint(QPainter& painter);

  int ctrlId_;
  int blinkPhase_ = 0;
  QFont font_;
  QRect textBounds_;
  QTimer blinkTimer_;
};

// Whether the owner-relative point lies inside the label's widened text bounds.
[[nodiscard]] bool HitTestChildRect(const CLabelStatic& label, const QWidget& owner, int x, int y);
