#include "ui/startup.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <strings.h>

#include "containers/engine_init.h"
#include "core/language.h"
#include "devices/audio/audio_ripper.h"
#include "devices/virtual_drives.h"
#include "devices/disc_device_services.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/output_record_notice.h"
#include "core/processes.h"
#include "operations/command_line.h"
#include "platform/abandoned_outputs.h"
#include "platform/dirs.h"
#include "platform/utf.h"

std::u16string g_startupFile;
std::u16string g_taskFileRefusalText;
std::u16string g_appDataFolder;
int g_osKind = 0;
std::array<std::unique_ptr<char[]>, 2> g_sortScratch;
int g_highContrast = 0;

namespace {

constexpr std::size_t kSortScratchBytes = 8192;

bool EqualsNoCase(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

// "offscreen:fontengine=freetype" names the platform "offscreen".
std::string_view PlatformBaseName(std::string_view platform) { return platform.substr(0, platform.find(':')); }

// $XDG_DATA_HOME when absolute, else ~/.local/share; empty when neither is known.
std::u16string UserDataDir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return platform::Utf8ToUtf16(data);
  }
  const std::u16string home = platform::HomeDir();
  return home.empty() ? std::u16string() : home + u"/.local/share";
}

}  // namespace

void PrepareProgram(int argc, char** argv) {
  g_osKind = GetOsKind();
  const bool engines = InitEngine();
  // Scratch space is written before it is read: left uncleared, its pages are not touched
  // until a sort needs them.
  for (auto& buffer : g_sortScratch) buffer.reset(new (std::nothrow) char[kSortScratchBytes]);
  if (!engines || !g_sortScratch[0] || !g_sortScratch[1]) {
    AppMessageBox(GetLangString(30810, u"Out of memory. Program abort."), MB_ICONERROR);
    // A start that could not happen is a failure, whatever asked for it.
    ExitProgram(1);
  }
  // Before anything is written: a run that can keep no record of its unfinished outputs says so.
  InstallOutputRecordNotice();
  // No desktop is asked before the window exists; the bars read the real value then.
  g_highContrast = 0;

  if (argc == 2 && EqualsNoCase(argv[1], "-vinit")) ExitProgram(0);

  if (const std::u16string data = UserDataDir(); !data.empty()) g_appDataFolder = data + u"/Velmorabinder";

  // The archive library is loaded by the first archive (GetArchiveCodecs), not here: listing a
  // disc image on the console should not pay for it.

  audio::RegisterAudioRipper();
  devices::RegisterVirtualDriveCommands();
  // Music files named by sheets are measured and decoded by the audio layer, in the console too.
  devices::InstallDiscDeviceServices();

  // The user's language, for the window and the console alike.
  EnumLanguageFiles();
}

void RunStartup(int argc, char** argv) {
  PrepareProgram(argc, argv);
  RunCommandLineMode(argc, argv);
  // A window killed while it wrote (kill -9) left its hidden files in the user's folders. A
  // remembered folder that does not answer (a dead network mount) must not hold the start.
  platform::SweepRememberedOutputFoldersInBackground(500);
}

bool CanRunWindow(int argc, char** argv) {
  if (HasDisplayForWindow()) return true;
  // A script that chose a platform without a display and gives a task file has the steps run
  // headless (the program ends with the list); a bare window nobody could see or close is still
  // refused.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || !IsPlatformWithoutDisplay(platform)) return false;
  return argc > 2 && argv[1] != nullptr && (std::strcmp(argv[1], "-pf") == 0 || std::strcmp(argv[1], "-pfh") == 0);
}

bool IsPlatformWithoutDisplay(std::string_view platform) {
  const std::string_view base = PlatformBaseName(platform);
  return base == "offscreen" || base == "minimal";
}

bool HasDisplayForWindow() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
  };
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform != nullptr && platform[0] != '\0') {
    if (IsPlatformWithoutDisplay(platform)) return false;
    const std::string_view base = PlatformBaseName(platform);
    if (base != "xcb" && base != "wayland") return true;
  }
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}
