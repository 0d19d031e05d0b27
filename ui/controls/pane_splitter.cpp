#include "ui/controls/pane_splitter.h"

#include <QPainter>

#include "ui/bars/skin_background.h"

CPaneSplitterWnd::CPaneSplitterWnd(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {
  setHandleWidth(kBarWidth);
  setFrameShape(QFrame::NoFrame);
  setContentsMargins(0, 0, 0, 0);
  // The bar follows the mouse as an outline; the panes move when it is let go.
  setOpaqueResize(false);
}

void CPaneSplitterWnd::SetCollapsed(bool collapsed) {
  if (collapsed == collapsed_) return;
  collapsed_ = collapsed;
  if (collapsed) {
    savedBarWidth_ = handleWidth();
    setHandleWidth(0);
  } else {
    setHandleWidth(savedBarWidth_);
  }
}

QSplitterHandle* CPaneSplitterWnd::createHandle() { return new CFlatSplitterHandle(orientation(), this); }

void CFlatSplitterHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), ButtonFaceColour());
}
