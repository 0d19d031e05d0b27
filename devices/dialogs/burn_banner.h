// The band across the top of the burn dialog: our own picture of a recordable disc on a blue
// band, with the dialog's title beside it. Drawn for the width the dialog has, so it never
// stretches.
#pragma once

#include <QString>
#include <QWidget>

class QPainter;

inline constexpr int kBurnBannerHeight = 64;

// Paints the banner into `area`.
void DrawBurnBanner(QPainter& painter, const QRect& area, const QString& title);

class CBurnBanner final : public QWidget {
  Q_OBJECT
 public:
  CBurnBanner(QString title, QWidget* parent);
  [[nodiscard]] const QString& Title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
};
