// The windowed half of start-up: what runs once the QApplication exists.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QScreen>
#include <QStyle>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/services.h"
#include "core/settings.h"
#include "operations/task_file.h"
#include "platform/utf.h"
#include "operations/dialogs/qt_text.h"
#include "ui/main_frame.h"
#include "ui/skin/ui_resources.h"
#include "ui/startup.h"

// Sets the start-up globals from the arguments; the window entry reads g_startupFile after this
// returns, so this must run before the frame is set up.
void PrepareWindowedStart(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  // Skips the program name, so {prog, a, b} gives arguments {a, b} and arguments[1] is b.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr) arguments.push_back(platform::Utf8ToUtf16(argv[i]));
  }
  const StartupRequest request = HandleStartupArguments(arguments);
  g_startupFile = request.fileToOpen;
  g_taskFileRefusalText = request.refusalText;
  if (request.automation) g_automation = 1;
  // A task file this program wrote for itself is used once.
  if (request.taskFile && IsProgramTaskFile(arguments[1])) {
    // The error_code overload keeps a failed delete from throwing, so the start goes on.
    std::error_code ignored;
    std::filesystem::remove(platform::Utf16ToUtf8(arguments[1]), ignored);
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
  // Stays as default-constructed when there is no primary screen.
  ScreenRect desktop;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // QRect::right() is left + width - 1, so a 1920 wide area at 0 reports 1919 and is stored as
    // 1920, an exclusive edge.
    desktop = ScreenRect{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
  }
  const PlacementDecision placement = LoadMainWindowPlacement(desktop);
  if (placement.useSaved) {
    // Set before showing, so a maximised window has this geometry to restore to.
    frame.setGeometry(placement.kept.left, placement.kept.top, placement.kept.width, placement.kept.height);
  }
  if (placement.useSaved && placement.maximised) {
    frame.showMaximized();
  } else {
    frame.show();
  }
}
