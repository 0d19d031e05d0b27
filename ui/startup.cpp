#include "ui/startup.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <strings.h>

#include "containers/builtin_modules.h"
#include "core/aes.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/processes.h"
#include "core/text_conversion.h"
#include "filesystems/hfs/hfs_case_tables.h"
#include "operations/command_line.h"
#include "platform/dirs.h"
#include "platform/utf.h"
#include "core/settings.h"
#include "ui/main_frame.h"
#include "operations/dialogs/qt_text.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QScreen>
#include <QStyle>

std::u16string g_startupFile;
std::u16string g_appDataFolder;
int g_osKind = 0;
std::array<std::unique_ptr<char[]>, 2> g_sortScratch;
int g_highContrast = 0;

namespace {

constexpr std::size_t kSortScratchBytes = 8192;

bool EqualsNoCase(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

// $XDG_DATA_HOME when absolute, else ~/.local/share; empty when neither is known.
std::u16string UserDataDir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return platform::Utf8ToUtf16(data);
  }
  const std::u16string home = platform::HomeDir();
  return home.empty() ? std::u16string() : home + u"/.local/share";
}

bool CaseTablesReady() {
  UnscrambleCaseTables();
  return !HfsPlusCaseFoldTable().empty();
}

}  // namespace

void RunStartup(int argc, char** argv) {
  g_osKind = GetOsKind();
  const bool conversionBuffer = AllocConversionBuffer() != 0;
  const bool caseTables = CaseTablesReady();
  for (auto& buffer : g_sortScratch) buffer.reset(new (std::nothrow) char[kSortScratchBytes]());
  if (!conversionBuffer || !caseTables || !g_sortScratch[0] || !g_sortScratch[1]) {
    AppMessageBox(GetLangString(30810, u"Out of memory. Program abort."), MB_ICONERROR);
    // A start that could not happen is a failure, whatever asked for it.
    ExitProgram(1);
  }
  AesGenerateTables();
  // No desktop is asked before the window exists; the bars read the real value then.
  g_highContrast = 0;

  if (argc == 2 && EqualsNoCase(argv[1], "-vinit")) ExitProgram(0);

  if (const std::u16string data = UserDataDir(); !data.empty()) g_appDataFolder = data + u"/Velmorabinder";

  // The archive library is loaded by the first archive (GetArchiveCodecs), not here: listing a
  // disc image on the console should not pay for it.
  RegisterBuiltinModules();

  RunCommandLineMode(argc, argv);
}

std::u16string StartupFileFromArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0' || argv[i][0] == '-') continue;
    return platform::Utf8ToUtf16(argv[i]);
  }
  return {};
}

void PrepareWindowedStart(int argc, char** argv) {
  g_startupFile = StartupFileFromArguments(argc, argv);
  // A relative name means the folder the program was started in.
  if (!g_startupFile.empty() && g_startupFile.front() != u'/') {
    g_startupFile = ToU16(QDir::current().absoluteFilePath(ToQString(g_startupFile)));
  }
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

bool HasDisplayForWindow() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
  };
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform != nullptr && platform[0] != '\0') {
    const std::string name(platform);
    const std::string base = name.substr(0, name.find(':'));
    if (base == "offscreen" || base == "minimal") return false;
    if (base != "xcb" && base != "wayland") return true;
  }
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}
