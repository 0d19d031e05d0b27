// A text label with its own font and colour that can blink between two colours every 700 ms
// and serves as a link: a label made with a target opens it when clicked (hand cursor over
// it); the drawn text's bounds, widened, are what an owner tests for its own links.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <string>
#include <string_view>

class CLabelStatic : public QLabel {
  Q_OBJECT
 public:
  // A label whose font and text follow its control id (1459 the virtual-drive link).
  explicit CLabelStatic(int ctrlId, QWidget* parent = nullptr);
  // A blue link that opens `target` when clicked with the left button.
  CLabelStatic(const QString& text, std::u16string target, QWidget* parent);

  QColor textColor{0, 0, 0};
  QColor blinkColor{255, 0, 0};
  bool blinkEnabled = false;

  const std::u16string& Target() const { return target_; }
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
  void mousePressEvent(QMouseEvent* event) override;
  // The room the text needs in the font it is drawn with (not the widget's own font).
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  void Paint(QPainter& painter);
  QFont PaintFont() const;
  int CtrlId() const;

  std::u16string target_;
  int blinkPhase_ = 0;
  QFont font_;
  QRect textBounds_;
  QTimer blinkTimer_;
};

// Whether the owner-relative point lies inside the label's widened text bounds.
[[nodiscard]] bool HitTestChildRect(const CLabelStatic& label, const QWidget& owner, int x, int y);

// Opens the targets of link labels; replaceable so that tests see what would be opened.
using LinkOpener = bool (*)(std::u16string_view target);
void SetLinkOpener(LinkOpener opener);
