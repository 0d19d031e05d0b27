// The frame's splitters with a flat look: 3-pixel bars in the button-face colour, no borders,
// and a collapsed mode that takes the bar away while only one pane shows.
#pragma once

#include <QSplitter>
#include <QSplitterHandle>

class CPaneSplitterWnd : public QSplitter {
  Q_OBJECT
 public:
  static constexpr int kBarWidth = 3;
  explicit CPaneSplitterWnd(Qt::Orientation orientation, QWidget* parent = nullptr);

  // 1 hides the bar (its width saved), 0 gives it back; the current value does nothing.
  void SetCollapsed(bool collapsed);
  bool IsCollapsed() const { return collapsed_; }

 protected:
  QSplitterHandle* createHandle() override;

 private:
  bool collapsed_ = false;
  int savedBarWidth_ = kBarWidth;
};

// A bar that is one flat fill: no 3-D edges, no grip.
class CFlatSplitterHandle : public QSplitterHandle {
  Q_OBJECT
 public:
  CFlatSplitterHandle(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};
