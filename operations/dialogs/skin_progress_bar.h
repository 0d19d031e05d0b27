// A flat progress bar with a centred text (the percentage unless the owner gives one) that
// changes colour where the bar passes under it.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class CSkinProgressBar : public QWidget {
  Q_OBJECT
 public:
  explicit CSkinProgressBar(QWidget* parent = nullptr);

  QString prefix;
  int step = 1;
  int upper = 100;
  int lower = 0;
  bool showText = true;
  QColor barColor;
  QColor backColor;
  QColor textOnBackColor;
  QColor textOnBarColor;

  int Pos() const { return position_; }
  // Stores the position and repaints only when the filled width in pixels changed; returns the
  // old position.
  int SetPos(int position);
  // The owner's text ("" shows the percentage); a different text repaints.
  void SetText(const QString& text);
  QString Text() const { return text_; }
  // What the bar shows: prefix followed by the text or by the percentage ("37%").
  [[nodiscard]] QString DisplayText() const;
  // trunc((position - lower) / (upper - lower) x width); 0 for an empty range.
  [[nodiscard]] int FilledWidth(int width) const;
  int RepaintCount() const { return repaintCount_; }
  // A bar one line of text high, as wide as its place.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int position_ = 0;
  QString text_;
  int lastFilledWidth_ = -1;
  int repaintCount_ = 0;
};
