#include "operations/dialogs/about_dialog.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/language.h"
#include "operations/dialogs/label_static.h"
#include "core/processes.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"

namespace {

LinkOpener g_linkOpener = ShellOpen;

CLabelStatic* MakeLink(QWidget* owner, int ctrlId, std::u16string_view text) {
  auto* link = WithCtrlId(new CLabelStatic(ctrlId, owner), ctrlId);
  link->text = ToQString(text);
  link->textColor = QColor(0, 0, 255);
  link->setCursor(Qt::PointingHandCursor);
  // Wide enough that the address never wraps: the label draws one line of its height.
  link->setMinimumSize(380, 24);
  return link;
}

}  // namespace

void SetLinkOpener(LinkOpener opener) { g_linkOpener = opener != nullptr ? opener : ShellOpen; }

QPixmap DrawProgramLogo() {
  QPixmap logo(256, 72);
  logo.fill(Qt::transparent);
  QPainter painter(&logo);
  painter.setRenderHint(QPainter::Antialiasing);
  // A disc: a silver ring with a blue sheen and a hole.
  const QRectF disc(6, 6, 60, 60);
  QRadialGradient sheen(disc.center(), 30);
  sheen.setColorAt(0.0, QColor(230, 236, 245));
  sheen.setColorAt(0.7, QColor(120, 150, 210));
  sheen.setColorAt(1.0, QColor(60, 90, 160));
  QPainterPath ring;
  ring.addEllipse(disc);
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
  homePage_ = MakeLink(this, IDC_ABOUT_HOMEPAGE, GetWebLink(6));
  homePageTarget_ = GetWebLink(1);
  links->addWidget(homePage_, 0, 1);
  links->addWidget(WithCtrlId(new QLabel(LangText(530, u"Email"), this), IDC_ABOUT_EMAIL_CAPTION), 1, 0);
  const std::u16string mail = GetWebLink(3);
  mail_ = MakeLink(this, IDC_ABOUT_EMAIL, mail);
  mailTarget_ = u"mailto:" + mail;
  links->addWidget(mail_, 1, 1);
  outer->addLayout(links);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(MakeOkButton(this));
  outer->addLayout(row);
}

void CAboutDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton) {
    const QPoint at = event->position().toPoint();
    if (HitTestChildRect(*homePage_, *this, at.x(), at.y())) {
      (void)g_linkOpener(homePageTarget_);
    } else if (HitTestChildRect(*mail_, *this, at.x(), at.y())) {
      (void)g_linkOpener(mailTarget_);
    }
  }
  CSkinDialog::mousePressEvent(event);
}
