/*
 * Reads and writes typed values through the settings store, then builds higher-level settings on
 * top of them: the install folder, bit fields packed into "Status" and the main-window rectangle.
 * Reads check the stored type and size and fall back to nullopt, false or a default, so callers
 * never see a malformed value. Writes go to the current-user hive only. The window placement makes
 * a round trip: loading yields a kept normal rectangle, which the caller holds and passes back
 * when the window's state is stored. The only run state consulted is the console-mode flag, which
 * turns the placement load and store off.
 */
#include "core/settings.h"

#include "core/services.h"
#include "platform/dirs.h"
#include "platform/settings_store.h"
#include "platform/utf.h"

#include <sys/stat.h>
#include <unistd.h>

using platform::Hive;
using platform::RegValue;

namespace {

std::u16string_view KeyOrMain(std::u16string_view subkey) { return subkey.empty() ? kSettingsKey : subkey; }

std::optional<std::u16string> ReadStringFrom(Hive hive, std::u16string_view subkey, std::u16string_view name) {
  const std::optional<RegValue> value = platform::ReadHiveValue(hive, KeyOrMain(subkey), name);
  if (!value || value->type != platform::kRegSz || value->data.size() > kMaxSettingStringBytes) return std::nullopt;
  return platform::StringFromValue(*value);
}

// Keeps the first character, so a root "/" survives; "/opt/app//" becomes "/opt/app".
void StripTrailingSeparator(std::u16string& path) {
  while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
}

// Little-endian whatever the host order. Bytes past the end count as zero, so for an 18-byte
// record the value at offset 16 is built from its two low bytes alone.
int32_t ReadI32(std::span<const uint8_t> bytes, std::size_t offset) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (offset + i < bytes.size()) v |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  }
  return static_cast<int32_t>(v);
}

// Needs offset + 4 <= out.size(); unlike ReadI32 it checks no bounds. The unsigned copy gives
// negative values their two's-complement bytes: -2 is written as FE FF FF FF.
void WriteI32(std::span<uint8_t> out, std::size_t offset, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<std::u16string> RegGetString(std::u16string_view name, std::u16string_view subkey) {
  return ReadStringFrom(Hive::kCurrentUser, subkey, name);
}

uint32_t RegGetDword(std::u16string_view name, uint32_t defaultValue, std::u16string_view subkey) {
  const std::optional<RegValue> value = platform::ReadHiveValue(Hive::kCurrentUser, KeyOrMain(subkey), name);
  if (!value || value->type != platform::kRegDword || value->data.size() != 4) return defaultValue;
  const auto& d = value->data;
  // The top byte is widened to unsigned first, because shifting a promoted int by 24 could reach
  // the sign bit.
  return d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
}

bool RegGetBinary(std::u16string_view name, std::span<uint8_t> buffer, std::u16string_view subkey,
                  std::size_t* bytesRead) {
  const std::optional<RegValue> value = platform::ReadHiveValue(Hive::kCurrentUser, KeyOrMain(subkey), name);
  // On failure neither the buffer nor `bytesRead` is touched, so callers must preset whatever they
  // read afterwards.
  if (!value || value->type != platform::kRegBinary || value->data.size() > buffer.size()) return false;
  std::copy(value->data.begin(), value->data.end(), buffer.begin());
  if (bytesRead != nullptr) *bytesRead = value->data.size();
  return true;
}

bool RegSetString(std::u16string_view name, std::u16string_view text, std::u16string_view subkey) {
  return platform::WriteHiveValue(Hive::kCurrentUser, KeyOrMain(subkey), name, platform::MakeStringValue(text));
}

bool RegSetDword(std::u16string_view name, uint32_t value, std::u16string_view subkey) {
  return platform::WriteHiveValue(Hive::kCurrentUser, KeyOrMain(subkey), name, platform::MakeDwordValue(value));
}

bool RegSetBinary(std::u16string_view name, std::span<const uint8_t> data, std::u16string_view subkey) {
  return platform::WriteHiveValue(Hive::kCurrentUser, KeyOrMain(subkey), name, platform::MakeBinaryValue(data));
}

// An out-of-range value is replaced, not clamped: with range 1 to 8 and default 4, a stored 9
// gives 4. The default itself is not checked against the range.
uint32_t GetSettingInRange(std::u16string_view name, uint32_t defaultValue, uint32_t minValue, uint32_t maxValue) {
  const uint32_t value = RegGetDword(name, defaultValue);
  return (value >= minValue && value <= maxValue) ? value : defaultValue;
}

bool SetSetting(std::u16string_view name, uint32_t value) { return RegSetDword(name, value); }

std::u16string GetInstallDir() {
  std::optional<std::u16string> dir = ReadStringFrom(Hive::kLocalMachine, kSettingsKey, u"Install_Dir");
  // An empty machine-wide value counts as missing, so the per-user one is tried next.
  if (!dir || dir->empty()) dir = ReadStringFrom(Hive::kCurrentUser, kSettingsKey, u"Install_Dir");
  std::u16string result = (dir && !dir->empty()) ? *dir : platform::ExecutableDir();
  StripTrailingSeparator(result);
  return result;
}

bool IsTrustedLibraryPath(std::u16string_view path) {
  if (path.empty()) return false;
  const std::string utf8 = platform::Utf16ToUtf8(path);
  // c_str() ends at the first NUL, so with an embedded one stat would examine a shorter path than
  // the caller's string names.
  if (utf8.find('\0') != std::string::npos) return false;
  struct stat st {};
  if (::stat(utf8.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::getuid()) return false;
  // Either write bit is enough to refuse: mode 0755 passes, 0775 does not.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

uint32_t GetStatusFlags() { return RegGetDword(u"Status", kDefaultStatusFlags); }

bool SetStatusFlags(uint32_t value) { return RegSetDword(u"Status", value); }

uint32_t GetCompressionLevel() {
  // 0x02000005 gives level 2, and the default flags 5 give level 0.
  const uint32_t level = (GetStatusFlags() >> 24) & 0xF;
  return level > 2 ? 0 : level;
}

// Rewrites the whole "Status" value with only bits 24-27 replaced: level 2 on flags 5 stores
// 0x02000005. When "Status" is missing, the default flags are stored along with the level.
bool SetCompressionLevel(uint32_t level) {
  const uint32_t flags = (GetStatusFlags() & ~(0xFu << 24)) | ((level & 0xF) << 24);
  return SetStatusFlags(flags);
}

std::optional<std::u16string> GetCustomSkinPath() { return RegGetString(u"CustomSkin"); }

bool SetCustomSkinPath(std::u16string_view path) { return RegSetString(u"CustomSkin", path); }

std::u16string GetAudioFileNameFormat() {
  std::optional<std::u16string> format = RegGetString(u"AudioFileNameFormat");
  if (!format || format->empty()) return std::u16string(kDefaultAudioFileNameFormat);
  return *format;
}

bool SetAudioFileNameFormat(std::u16string_view format) { return RegSetString(u"AudioFileNameFormat", format); }

bool IsShellIntegrationOn() { return RegGetDword(u"ShellIntegration", 1) == 0; }

void RegisterShellExtension(bool on) { RegSetDword(u"ShellIntegration", on ? 0 : 1); }

// Writes back what was read in normal form: a missing value or any nonzero one becomes 1, and 0
// stays 0.
void ApplyShellIntegrationSetting() { RegisterShellExtension(IsShellIntegrationOn()); }

// An empty record decodes to zeros, so the width test fails and the saved placement is not used.
// `kept` is filled from the record even when `useSaved` is false.
PlacementDecision DecideMainWindowPlacement(std::span<const uint8_t> record, const ScreenRect& desktop) {
  PlacementDecision decision;
  decision.kept = NormalPlacement{ReadI32(record, 0), ReadI32(record, 4), ReadI32(record, 8), ReadI32(record, 12)};
  decision.maximised = ReadI32(record, 16) != 0;
  // 64-bit sums: the record comes from a file anyone of this user can edit.
  const int64_t left = decision.kept.left;
  const int64_t top = decision.kept.top;
  const int64_t width = decision.kept.width;
  const int64_t height = decision.kept.height;
  const int64_t desktopWidth = int64_t{desktop.right} - desktop.left;
  const int64_t desktopHeight = int64_t{desktop.bottom} - desktop.top;
  // The right and bottom edges may overhang by 10, the left and top not at all. On a desktop from
  // 0 to 1920, a window 1000 wide fits at left 920 or 930 but not at 931.
  const bool fits = width >= 50 && width <= desktopWidth && height >= 50 && height <= desktopHeight &&
                    left >= desktop.left && left + width <= int64_t{desktop.right} + 10 && top >= desktop.top &&
                    top + height <= int64_t{desktop.bottom} + 10;
  // A maximised record is used even if its normal rectangle does not fit.
  decision.useSaved = decision.maximised || fits;
  return decision;
}

PlacementDecision LoadMainWindowPlacement(const ScreenRect& desktop) {
  if (g_consoleMode) return {};
  std::array<uint8_t, 255> buffer{};
  std::size_t read = 0;
  // A missing value, another type or more than 255 bytes all end up as an empty record.
  if (!RegGetBinary(u"MainWindow", buffer, {}, &read)) read = 0;
  return DecideMainWindowPlacement(std::span<const uint8_t>(buffer.data(), read), desktop);
}

std::array<uint8_t, kPlacementRecordSize> BuildMainWindowPlacementRecord(bool maximised, const ScreenRect& windowRect,
                                                                         NormalPlacement& kept) {
  // While maximised, `windowRect` is not the normal rectangle, so `kept` stays as it was and is
  // what gets stored.
  if (!maximised) {
    kept = NormalPlacement{windowRect.left, windowRect.top,
                           static_cast<int32_t>(int64_t{windowRect.right} - windowRect.left),
                           static_cast<int32_t>(int64_t{windowRect.bottom} - windowRect.top)};
  }
  std::array<uint8_t, kPlacementRecordSize> record{};
  WriteI32(record, 0, kept.left);
  WriteI32(record, 4, kept.top);
  WriteI32(record, 8, kept.width);
  WriteI32(record, 12, kept.height);
  WriteI32(record, 16, maximised ? 1 : 0);
  return record;
}

// False means either console mode, where `kept` is left alone, or a failed write, by which time
// `kept` may already be updated.
bool StoreMainWindowPlacement(bool maximised, const ScreenRect& windowRect, NormalPlacement& kept) {
  if (g_consoleMode) return false;
  const auto record = BuildMainWindowPlacementRecord(maximised, windowRect, kept);
  return RegSetBinary(u"MainWindow", record);
}
