// "About Velmorabinder": the program's own logo (drawn here), the version, and two links, the
// home page and the support e-mail address, both taken from the "WebSite" and "SupportMail"
// settings and opened with the desktop's handler when clicked.
#pragma once

#include <QLabel>

#include "operations/dialogs/skin_dialog.h"

enum AboutControl : int {
  IDC_ABOUT_LOGO = 1322,
  IDC_ABOUT_VERSION = 1323,
  IDC_ABOUT_HOMEPAGE_CAPTION = 1324,
  IDC_ABOUT_EMAIL_CAPTION = 1325,
  IDC_ABOUT_HOMEPAGE = 1326,
  IDC_ABOUT_EMAIL = 1327,
};

// A blue text that opens `target` when clicked with the left button (hand cursor over it).
class CLabelStatic : public QLabel {
  Q_OBJECT
 public:
  CLabelStatic(const QString& text, std::u16string target, QWidget* parent);
  const std::u16string& Target() const { return target_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::u16string target_;
};

// Opens links of the About box; replaceable so that tests see what would be opened.
using LinkOpener = bool (*)(std::u16string_view target);
void SetLinkOpener(LinkOpener opener);

class CAboutDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 100;
  explicit CAboutDlg(QWidget* parent = nullptr);
};

// The program's logo, 256 x 72 pixels, drawn from shapes and text.
QPixmap DrawProgramLogo();
