// "About Velmorabinder": the program's own logo (drawn here), the version, and two links, the
// home page and the support e-mail address, both taken from the "WebSite" and "SupportMail"
// settings and opened with the desktop's handler when clicked.
#pragma once

#include <QLabel>
#include <string>

#include "operations/dialogs/skin_dialog.h"

enum AboutControl : int {
  IDC_ABOUT_LOGO = 1322,
  IDC_ABOUT_VERSION = 1323,
  IDC_ABOUT_HOMEPAGE_CAPTION = 1324,
  IDC_ABOUT_EMAIL_CAPTION = 1325,
  IDC_ABOUT_HOMEPAGE = 1326,
  IDC_ABOUT_EMAIL = 1327,
};

// Opens links of the About box; replaceable so that tests see what would be opened.
using LinkOpener = bool (*)(std::u16string_view target);
void SetLinkOpener(LinkOpener opener);

class CLabelStatic;

class CAboutDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 100;
  explicit CAboutDlg(QWidget* parent = nullptr);

  CLabelStatic* HomePageLink() const { return homePage_; }
  CLabelStatic* MailLink() const { return mail_; }

 protected:
  // A left click over either link opens it (the home page, or "mailto:" and the address).
  void mousePressEvent(QMouseEvent* event) override;

 private:
  CLabelStatic* homePage_ = nullptr;
  CLabelStatic* mail_ = nullptr;
  std::u16string homePageTarget_;
  std::u16string mailTarget_;
};

// The program's logo, 256 x 72 pixels, drawn from shapes and text.
QPixmap DrawProgramLogo();
