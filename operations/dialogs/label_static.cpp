/*
 * Draws a label in its own font and colour instead of QLabel's, optionally blinking, and opens a
 * link target on a click. Each paint prepares font and text, draws, and records the widened text
 * bounds that HitTestChildRect tests. Painting also starts or stops the blink timer, whose ticks
 * repaint and flip the phase.
 */
#include "operations/dialogs/label_static.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "core/language.h"
#include "core/processes.h"
#include "operations/dialogs/qt_text.h"

namespace {

LinkOpener g_linkOpener = ShellOpen;

constexpr int kBlinkMilliseconds = 700;
constexpr int kLinkLabelId = 1459;
constexpr int kSmallLabelId = 1461;

}  // namespace

// A null opener brings back ShellOpen, so g_linkOpener can be called without a check.
void SetLinkOpener(LinkOpener opener) { g_linkOpener = opener != nullptr ? opener : ShellOpen; }

CLabelStatic::CLabelStatic(int ctrlId, QWidget* parent) : QLabel(parent) {
  setProperty("ctrlId", ctrlId);
  blinkTimer_.setInterval(kBlinkMilliseconds);
  connect(&blinkTimer_, &QTimer::timeout, this, &CLabelStatic::OnBlinkTimer);
}

// Delegates with control id 0, so PaintFont gives such a link the 16-pixel medium font, not the
// underlined one.
CLabelStatic::CLabelStatic(const QString& text, std::u16string target, QWidget* parent)
    : CLabelStatic(0, parent) {
  target_ = std::move(target);
  setText(text);
  textColor = QColor(0, 0, 255);
  setCursor(Qt::PointingHandCursor);
}

int CLabelStatic::CtrlId() const { return property("ctrlId").toInt(); }

void CLabelStatic::mousePressEvent(QMouseEvent* event) {
  // `buttons()` must equal the left button alone, so a press while another button is held opens
  // nothing.
  if (!target_.empty() && event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton) {
    (void)g_linkOpener(target_);
  }
  QLabel::mousePressEvent(event);
}

QFont CLabelStatic::PaintFont() const {
  QFont font(QStringLiteral("Tahoma"));
  const int ctrlId = CtrlId();
  if (ctrlId == kLinkLabelId) {
    font.setPixelSize(13);
    font.setWeight(QFont::Bold);
    font.setUnderline(true);
  } else if (ctrlId == kSmallLabelId) {
    font.setPixelSize(14);
  } else {
    font.setPixelSize(16);
    font.setWeight(QFont::Medium);
  }
  return font;
}

void CLabelStatic::PrepareText() {
  font_ = PaintFont();
  if (CtrlId() == kLinkLabelId) {
    textColor = QColor(0, 0, 255);
    setText(ToQString(GetLangString(30530, u"Install Velmorabinder Virtual Drive(Freeware)...")));
  }
}

// The link's text is set only at its first paint, so the size is measured from the text it will
// show, not from the still empty text().
QSize CLabelStatic::sizeHint() const {
  const QString shown = CtrlId() == kLinkLabelId
                            ? ToQString(GetLangString(30530, u"Install Velmorabinder Virtual Drive(Freeware)..."))
                            : text();
  // The text's bounds and the 5 and 2 pixels the link's hit area adds around them.
  const QSize needed = QFontMetrics(PaintFont()).size(0, shown);
  return {needed.width() + 10, needed.height() + 4};
}

QSize CLabelStatic::minimumSizeHint() const { return sizeHint(); }

void CLabelStatic::Paint(QPainter& painter) {
  // Must come first: it can replace the text, the font and the colour used below.
  PrepareText();
  painter.setFont(font_);
  painter.setPen(CurrentColour());
  const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
  const int flags = static_cast<int>(horizontal) | Qt::AlignTop | Qt::TextWordWrap;
  const QRect client = rect();
  painter.drawText(client, flags, text());
  const QRect measured = painter.boundingRect(client, flags, text());
  // The bounds measured from the left edge, moved by the alignment's free space, then widened.
  const int free = std::max(0, client.width() - measured.width());
  // Centred text 120 wide and 16 high in a client 200 wide has 80 pixels free and moves by 40,
  // covering x 40 to 159. Widened, the bounds are x 35 to 164 and y 0 to 17, as the top is held at
  // 0.
  int shift = 0;
  if (horizontal & Qt::AlignHCenter) shift = free / 2;
  if (horizontal & Qt::AlignRight) shift = free;
  const QRect bounds(client.left() + shift, client.top(), measured.width(), measured.height());
  textBounds_ = QRect(QPoint(std::max(0, bounds.left() - 5), std::max(0, bounds.top() - 2)),
                      QPoint(bounds.right() + 5, bounds.bottom() + 2));
}

// The timer follows blinkEnabled only here, so setting the flag has no effect until the next
// paint.
void CLabelStatic::paintEvent(QPaintEvent*) {
  if (blinkEnabled && !blinkTimer_.isActive()) blinkTimer_.start();
  if (!blinkEnabled && blinkTimer_.isActive()) blinkTimer_.stop();
  QPainter painter(this);
  Paint(painter);
}

void CLabelStatic::OnBlinkTimer() {
  if (!blinkEnabled) return;
  // repaint draws at once, before the flip. With update the paint would come later and already use
  // the new phase.
  repaint();
  blinkPhase_ = blinkPhase_ == 0 ? 1 : 0;
}

// `owner` must be an ancestor of the label for mapTo. Before the first paint the bounds are empty
// and no point matches.
bool HitTestChildRect(const CLabelStatic& label, const QWidget& owner, int x, int y) {
  const QRect bounds = label.TextBounds();
  const QRect inOwner(label.mapTo(&owner, bounds.topLeft()), bounds.size());
  return inOwner.contains(x, y);
}
