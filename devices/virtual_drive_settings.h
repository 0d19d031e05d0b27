// The virtual-drive settings, in the one settings store under "Software\Velmorabinder\Virtual
// Drive": the wanted number of drives, the image of each drive, the Autostart and Automount
// flags and the drive letters. The drive service reads the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devices {

inline constexpr std::u16string_view kVirtualDriveSettingsKey = u"Software\\Velmorabinder\\Virtual Drive";
inline constexpr uint32_t kVirtualDriveAutostart = 1;
inline constexpr uint32_t kVirtualDriveAutomount = 2;

[[nodiscard]] uint32_t GetVirtualDriveSettingDword(std::u16string_view name, uint32_t defaultValue);
bool SetVirtualDriveSettingDword(std::u16string_view name, uint32_t value);
[[nodiscard]] std::optional<std::u16string> GetVirtualDriveSettingString(std::u16string_view name);
bool SetVirtualDriveSettingString(std::u16string_view name, std::u16string_view text);

// 23 letters, one per drive: 'A' (automatic) for a missing value, a short text or any
// character outside 'A'..'Z'.
[[nodiscard]] std::u16string LoadVirtualDriveLetters();
bool SetVirtualDriveLetters(std::u16string_view letters);
// "FLAGS", 1 (Autostart) when missing.
[[nodiscard]] uint32_t GetVirtualDriveFlags();
// "DiskCount" for automount: 1 when missing or outside 0..23.
[[nodiscard]] int GetWantedVirtualDriveCount();
// The number of drives the drive service was last set to ("DriveServiceCount"), which it keeps
// across its restarts as a system keeps its drives; "DiskCount"'s number when it was never set.
[[nodiscard]] int GetServiceDriveCount();
bool SetServiceDriveCount(int count);

// Stores the flags and applies Autostart: the drive service's entry in the desktop's autostart
// folder is written or removed, and the service is started when Autostart is set.
bool ApplyVirtualDriveFlags(uint32_t flags);
// The path of that autostart entry.
[[nodiscard]] std::string DriveServiceAutostartPath();

// The console "automount" and the start of the window: the wanted number of drives, then with
// the Automount flag each drive's stored image mounted (a failing one is forgotten), drives
// without one unmounted. False when the drive service cannot be used, or when a stored image
// whose password nobody gave stays unmounted (it stays stored).
bool AutoMountVirtualDrives();

}  // namespace devices
