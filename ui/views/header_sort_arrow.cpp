/*
 * Gives a list header a style of its own that swaps the two sort directions before the arrow is
 * drawn and passes everything else through unchanged.
 */
#include "ui/views/header_sort_arrow.h"

#include <QApplication>
#include <QHeaderView>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionHeader>

namespace {

class SortArrowStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
    if (element != PE_IndicatorHeaderArrow || header == nullptr) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    // The option is const and belongs to the caller, so a copy is changed. A header without a sort
    // indicator matches neither branch and is drawn as it came.
    QStyleOptionHeader flipped(*header);
    if (header->sortIndicator == QStyleOptionHeader::SortDown) {
      flipped.sortIndicator = QStyleOptionHeader::SortUp;
    } else if (header->sortIndicator == QStyleOptionHeader::SortUp) {
      flipped.sortIndicator = QStyleOptionHeader::SortDown;
    }
    QProxyStyle::drawPrimitive(element, &flipped, painter, widget);
  }
};

}  // namespace

void PointSortArrowUpForAscending(QHeaderView* header) {
  if (header == nullptr) return;
  // A style of the application's kind of its own: the proxy owns it, the application's stays
  // as it is for every other widget.
  QStyle* base = QStyleFactory::create(QApplication::style()->name());
  auto* style = new SortArrowStyle(base);
  // setStyle takes no ownership; as the parent, the header deletes the style along with itself.
  style->setParent(header);
  header->setStyle(style);
}
