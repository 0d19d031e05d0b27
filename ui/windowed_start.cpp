// The windowed half of start-up: what runs once the QApplication exists.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QScreen>
#include <QStyle>

#include "core/settings.h"
#include "operations/dialogs/qt_text.h"
#include "ui/main_frame.h"
#include "ui/skin/ui_resources.h"
#include "ui/startup.h"

void PrepareWindowedStart(int argc, char** argv) {
  g_startupFile = StartupFileFromArguments(argc, argv);
  // A relative name means the folder the program was started in.
  if (!g_startupFile.empty() && g_startupFile.front() != u'/') {
    g_startupFile = ToU16(QDir::current().absoluteFilePath(ToQString(g_startupFile)));
  }
  // The start-up bundle's pictures, the UI font and the image table, before any window.
  PrepareUiResources();
  QGuiApplication* app = qGuiApp;
  if (app != nullptr) {
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("media-optical"),
                                                    QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon)));
  }
}

void ShowMainFrame(CMainFrame& frame) {
  ScreenRect desktop;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    desktop = ScreenRect{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
  }
  const PlacementDecision placement = LoadMainWindowPlacement(desktop);
  if (placement.useSaved) {
    frame.setGeometry(placement.kept.left, placement.kept.top, placement.kept.width, placement.kept.height);
  }
  if (placement.useSaved && placement.maximised) {
    frame.showMaximized();
  } else {
    frame.show();
  }
}
