/*
 * Builds the About box from a painted logo, a version line and two clickable texts. The logo is
 * drawn afresh into a pixmap when the dialog is constructed. A click on a link hands its stored
 * target to the one opener shared by all links, which can be exchanged at run time.
 */
#include "operations/dialogs/about_dialog.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/language.h"
#include "core/processes.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"

namespace {

LinkOpener g_linkOpener = ShellOpen;

}  // namespace

// Null brings back ShellOpen, so the pointer can be called without a check.
void SetLinkOpener(LinkOpener opener) { g_linkOpener = opener != nullptr ? opener : ShellOpen; }

// The shown text and the target are separate, so a link can display one string and open another.
CLabelStatic::CLabelStatic(const QString& text, std::u16string target, QWidget* parent)
    : QLabel(text, parent), target_(std::move(target)) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
  setPalette(palette);
  setCursor(Qt::PointingHandCursor);
}

void CLabelStatic::mousePressEvent(QMouseEvent* event) {
  // The second test wants left to be the only button down: pressing left while right is held opens
  // nothing. The opener's result is dropped, so a failure is not reported here.
  if (event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton) (void)g_linkOpener(target_);
  QLabel::mousePressEvent(event);
}

// A QPixmap needs a running GUI application, so this cannot be called before one exists.
QPixmap DrawProgramLogo() {
  QPixmap logo(256, 72);
  logo.fill(Qt::transparent);
  QPainter painter(&logo);
  painter.setRenderHint(QPainter::Antialiasing);
  // A disc: a silver ring with a blue sheen and a hole.
  const QRectF disc(6, 6, 60, 60);
  // The gradient's radius of 30 is half the disc's 60 pixel width, so its last colour falls
  // exactly on the rim.
  QRadialGradient sheen(disc.center(), 30);
  sheen.setColorAt(0.0, QColor(230, 236, 245));
  sheen.setColorAt(0.7, QColor(120, 150, 210));
  sheen.setColorAt(1.0, QColor(60, 90, 160));
  QPainterPath ring;
  ring.addEllipse(disc);
  // QPainterPath fills by the odd-even rule by default: a point inside both ellipses is crossed
  // twice and stays unpainted, which makes the hole.
  ring.addEllipse(disc.center(), 8, 8);
  painter.fillPath(ring, sheen);
  painter.setPen(QPen(QColor(40, 60, 110), 1.5));
  painter.drawPath(ring);
  QFont font = painter.font();
  font.setPixelSize(21);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(QColor(40, 60, 110));
  painter.drawText(QRectF(74, 8, 180, 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Velmorabinder"));
  font.setPixelSize(12);
  font.setBold(false);
  painter.setFont(font);
  painter.setPen(QColor(90, 100, 120));
  painter.drawText(QRectF(76, 44, 180, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("archives and disc images"));
  return logo;
}

CAboutDlg::CAboutDlg(QWidget* parent) : CSkinDialog(kTemplateId, parent) {
  setWindowTitle(LangText(0, u"About Velmorabinder"));
  auto* outer = new QVBoxLayout(this);
  auto* logo = WithCtrlId(new QLabel(this), IDC_ABOUT_LOGO);
  logo->setPixmap(DrawProgramLogo());
  logo->setAlignment(Qt::AlignCenter);
  outer->addWidget(logo);
  auto* version = WithCtrlId(new QLabel(LangText(1760, u"Version") + QStringLiteral(" 1.0"), this), IDC_ABOUT_VERSION);
  version->setAlignment(Qt::AlignCenter);
  outer->addWidget(version);
  auto* links = new QGridLayout;
  links->addWidget(WithCtrlId(new QLabel(LangText(520, u"Homepage"), this), IDC_ABOUT_HOMEPAGE_CAPTION), 0, 0);
  // Shows link text 6 but opens link 1.
  links->addWidget(WithCtrlId(new CLabelStatic(ToQString(GetWebLink(6)), GetWebLink(1), this), IDC_ABOUT_HOMEPAGE), 0, 1);
  links->addWidget(WithCtrlId(new QLabel(LangText(530, u"Email"), this), IDC_ABOUT_EMAIL_CAPTION), 1, 0);
  // The address is shown bare; the mailto: prefix goes only into the target, so the desktop picks
  // its mail program.
  const std::u16string mail = GetWebLink(3);
  links->addWidget(WithCtrlId(new CLabelStatic(ToQString(mail), u"mailto:" + mail, this), IDC_ABOUT_EMAIL), 1, 1);
  outer->addLayout(links);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* ok = WithCtrlId(new CImageButton(LangText(0, u"OK"), this), 1);
  ok->SetIconResource(ICON_OK, 1);
  // Enter presses this button.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(ok);
  outer->addLayout(row);
}
