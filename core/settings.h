// The program's settings: typed values under the per-user key "Software\Velmorabinder" (and
// its subkeys), kept by the settings store of platform/settings_store.h. Nothing is cached:
// every read looks at the store afresh, so a value written by the console back end or the
// file-manager extension is seen at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The program's own key below HKEY_CURRENT_USER (and HKEY_LOCAL_MACHINE for "Install_Dir").
inline constexpr std::u16string_view kSettingsKey = u"Software\\Velmorabinder";

// A string setting holds at most this many bytes of UTF-16 with its terminator (511 units);
// a longer value reads as missing.
inline constexpr std::size_t kMaxSettingStringBytes = 1024;

// Every accessor takes an optional subkey below HKEY_CURRENT_USER; empty means kSettingsKey.

// A string value, or nullopt when the key or value is missing, longer than the limit above,
// or of another type.
std::optional<std::u16string> RegGetString(std::u16string_view name, std::u16string_view subkey = {});
// The DWORD value, else `defaultValue`.
uint32_t RegGetDword(std::u16string_view name, uint32_t defaultValue, std::u16string_view subkey = {});
// True when the value is binary and fits `buffer`; then its bytes are copied to the front of
// `buffer` and their count is stored in `bytesRead` when given.
bool RegGetBinary(std::u16string_view name, std::span<uint8_t> buffer, std::u16string_view subkey = {},
                  std::size_t* bytesRead = nullptr);

bool RegSetString(std::u16string_view name, std::u16string_view text, std::u16string_view subkey = {});
bool RegSetDword(std::u16string_view name, uint32_t value, std::u16string_view subkey = {});
bool RegSetBinary(std::u16string_view name, std::span<const uint8_t> data, std::u16string_view subkey = {});

// RegGetDword(name, defaultValue), accepted only when minValue <= value <= maxValue
// (unsigned comparison); otherwise `defaultValue`.
uint32_t GetSettingInRange(std::u16string_view name, uint32_t defaultValue, uint32_t minValue, uint32_t maxValue);
// RegSetDword under the main key.
bool SetSetting(std::u16string_view name, uint32_t value);

// "Install_Dir" from HKEY_LOCAL_MACHINE, else from HKEY_CURRENT_USER, else the folder of the
// running program; never with a trailing separator.
std::u16string GetInstallDir();

// Whether `path` may be loaded as a library even though it came from a setting a user can
// write: a regular file (symbolic links resolved), owned by root or by the current user, and
// writable by neither group nor others.
bool IsTrustedLibraryPath(std::u16string_view path);

// "Status": bits 0-7 skin index (255 custom), bit 8 shuffle, bit 9 repeat, bit 17 writers keep
// normal priority, bit 18 verify after burning, bits 24-27 compression level.
inline constexpr uint32_t kDefaultStatusFlags = 5;
uint32_t GetStatusFlags();
bool SetStatusFlags(uint32_t value);
// Bits 24-27 of "Status" (0 Normal, 1 Better, 2 Best); anything above 2 reads as 0.
uint32_t GetCompressionLevel();
bool SetCompressionLevel(uint32_t level);

std::optional<std::u16string> GetCustomSkinPath();
bool SetCustomSkinPath(std::u16string_view path);

inline constexpr std::u16string_view kDefaultAudioFileNameFormat = u"|#-|t";
// "AudioFileNameFormat"; the default above also when stored empty.
std::u16string GetAudioFileNameFormat();
bool SetAudioFileNameFormat(std::u16string_view format);

// "ShellIntegration" (default 1) equals 0.
bool IsShellIntegrationOn();
// Stores "ShellIntegration" (0 on, 1 off). The file-manager extension registers itself by its
// own installation here, so nothing is run.
void RegisterShellExtension(bool on);
void ApplyShellIntegrationSetting();

// Main-window placement: "MainWindow" is five little-endian i32: left, top, width, height,
// maximised flag.
inline constexpr std::size_t kPlacementRecordSize = 20;

struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct NormalPlacement {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct PlacementDecision {
  bool useSaved = false;   // apply `kept` (and `maximised`) to the main window
  bool maximised = false;  // the saved window was maximised
  NormalPlacement kept;    // the normal rectangle remembered for the next save
};

// Start-up: decides from the stored record (any length; missing bytes read as zero, extra
// bytes are ignored) and the desktop rectangle whether the saved placement is used.
PlacementDecision DecideMainWindowPlacement(std::span<const uint8_t> record, const ScreenRect& desktop);
// Reads "MainWindow" and decides as above; in console mode nothing is read or used.
PlacementDecision LoadMainWindowPlacement(const ScreenRect& desktop);

// Closing: a maximised window stores the kept normal rectangle with flag 1; otherwise the
// window's rectangle with flag 0, which also becomes the kept rectangle.
std::array<uint8_t, kPlacementRecordSize> BuildMainWindowPlacementRecord(bool maximised, const ScreenRect& windowRect,
                                                                         NormalPlacement& kept);
// Builds the record as above and stores it as "MainWindow"; nothing in console mode.
bool StoreMainWindowPlacement(bool maximised, const ScreenRect& windowRect, NormalPlacement& kept);
