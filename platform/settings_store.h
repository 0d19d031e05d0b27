// The settings store that stands in for the registry: one text file per hive (HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT) in the "Windows Registry Editor Version 5.00" format,
// UTF-8, in the configuration folder. Values keep the registry's model: a type code and the raw
// data bytes (a string is UTF-16LE with its terminator, a DWORD four little-endian bytes).
//
// Several processes share the files (the program, the console back end, the file-manager
// extension), so every write takes an exclusive flock on "<hive>.lock", reads the current
// file under the lock, applies its one change, writes a temporary file in the same folder and
// renames it over the old one. Readers never lock: a rename is atomic, so a reader sees the
// old file or the new one, never half of one. Nothing is cached.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Hive { kCurrentUser, kLocalMachine, kClassesRoot };

// Registry value type codes, as the file format names them in "hex(N):".
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

struct RegValue {
  uint32_t type = kRegBinary;
  std::vector<uint8_t> data;
};

struct RegNamedValue {
  std::u16string name;  // empty: the key's default value ("@")
  RegValue value;
};

struct RegKey {
  std::u16string path;  // full path, e.g. u"HKEY_CURRENT_USER\\Software\\Velmorabinder"
  std::vector<RegNamedValue> values;
};

struct HiveContents {
  std::vector<RegKey> keys;
};

// Bounds that keep a corrupt or hostile file from costing unbounded time or memory.
inline constexpr std::size_t kMaxHiveFileBytes = 16u << 20;
inline constexpr std::size_t kMaxHiveLineBytes = 64u << 10;
inline constexpr std::size_t kMaxValueDataBytes = 1u << 20;

// The folder of the hive files: $VELMORABINDER_CONFIG_DIR when set, else
// $XDG_CONFIG_HOME/velmorabinder, else ~/.config/velmorabinder. Empty when none can be found.
std::string SettingsConfigDir();
// Makes the folder `path` and every missing folder above it, each only the user may enter (mode
// 0700, as the settings folder is made). False with errno set when `path` is no folder after.
bool MakePrivateFolders(const std::string& path);
// The file of a hive: hkcu.reg, hklm.reg or hkcr.reg in SettingsConfigDir().
std::string HiveFilePath(Hive hive);
// "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE" or "HKEY_CLASSES_ROOT".
std::u16string_view HiveRootName(Hive hive);

// Parses the text of a hive file. Malformed lines are ignored; duplicate keys merge and the
// last definition of a value wins.
HiveContents ParseHiveText(std::string_view text);
// The text of a hive file: header line, then one section per key.
std::string SerializeHive(const HiveContents& hive);

// Lookup and update of parsed contents. Key paths and value names compare case-insensitively
// (ASCII), as the registry does.
const RegValue* FindValue(const HiveContents& hive, std::u16string_view keyPath, std::u16string_view name);
void SetValue(HiveContents& hive, std::u16string_view keyPath, std::u16string_view name, RegValue value);
bool DeleteValue(HiveContents& hive, std::u16string_view keyPath, std::u16string_view name);

// The value `name` of `subkey` (relative to the hive's root) read fresh from the hive file.
std::optional<RegValue> ReadHiveValue(Hive hive, std::u16string_view subkey, std::u16string_view name);
// Stores one value under the write protocol described above. False (with the last system
// error set) when the folder, lock or file cannot be used, the current file cannot be read
// whole, or the key or value name cannot be represented.
bool WriteHiveValue(Hive hive, std::u16string_view subkey, std::u16string_view name, const RegValue& value);
// Removes one value under the same protocol; true also when it did not exist.
bool DeleteHiveValue(Hive hive, std::u16string_view subkey, std::u16string_view name);

// The whole hive as it is in its file now (empty when there is no file); nothing when it cannot be read.
std::optional<HiveContents> ReadHive(Hive hive);
// Runs `change` on the hive's contents under the write protocol, so that several keys change
// together or not at all. False (with the last system error set) when the hive cannot be written.
bool ModifyHive(Hive hive, const std::function<void(HiveContents&)>& change);

// Whether the key `subkey` (relative to the hive's root) is in the hive file, with or without values.
bool HiveKeyExists(Hive hive, std::u16string_view subkey);
// Removes the key `subkey` with its values (not its subkeys) under the write protocol. False,
// with the last system error set (ENOENT when the key is not there), when nothing was removed.
bool DeleteHiveKey(Hive hive, std::u16string_view subkey);

// Conversions between registry data and typed values.
RegValue MakeStringValue(std::u16string_view text);
RegValue MakeDwordValue(uint32_t value);
RegValue MakeBinaryValue(std::span<const uint8_t> data);
// The text of a REG_SZ value up to its first NUL (or the whole data when it has none).
std::u16string StringFromValue(const RegValue& value);

}  // namespace platform
