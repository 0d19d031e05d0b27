// File associations: the program taking over the file types of its formats and giving them
// back. Two forms are kept in step, per user and without raised rights:
//   - the settings store's classes hive, where the program's type ("Velmorabinder.ZIP" ...) with
//     its open command and drop handler is written and the file-manager host finds it; the keys
//     an extension had before are kept as a snapshot ("ConfExtData") and put back on giving up;
//   - the desktop's form (XDG): a desktop entry velmorabinder.desktop, a shared-mime-info
//     package for the formats the system has no type for, and the defaults in mimeapps.list,
//     the previous default kept so that giving up restores it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"

// The extensions the program can take, in the order of the options' list and of "Status1".
inline constexpr std::array<std::u16string_view, 57> kAssociationExtensions = {
    u".zip", u".rar", u".7z",  u".iso", u".001", u".arj", u".bz2", u".bzip2", u".cab",     u".cpio", u".deb", u".gz",
    u".gzip", u".lha", u".lzh", u".rpm", u".split", u".swm", u".tar", u".taz", u".tbz",     u".tbz2", u".tgz", u".tpz",
    u".wim", u".z",   u".daa", u".bin", u".cue", u".mdf", u".mds", u".ksi", u".ksp",      u".ashdisc", u".bwi", u".b5i",
    u".lcd", u".img", u".cdi", u".cif", u".p01", u".pdi", u".nrg", u".ncd", u".pxi",      u".gi",   u".fcd", u".vcd",
    u".c2d", u".dmg", u".bif", u".ima", u".flp", u".uif", u".isz", u".kvf", u".xdi"};

// One form of the associations.
class AssociationBackend {
 public:
  virtual ~AssociationBackend() = default;
  [[nodiscard]] virtual bool IsFileTypeRegistered(std::u16string_view extension) = 0;
  // Takes (on) or gives back (off) one extension of the table; others are ignored (true).
  // False, with the reason in LastAssociationError(), when it could not be done.
  [[nodiscard]] virtual bool SetFileAssociation(std::u16string_view extension, bool on) = 0;
};

// Why the last change failed, for the message shown to the user; empty when it did not.
std::u16string LastAssociationError();
void SetLastAssociationError(std::u16string why);

// --- the settings store's form --------------------------------------------------------------

// A key's contents as kept by a snapshot: its path below the classes root and its values.
struct SnapshotKey {
  std::u16string path;
  std::vector<platform::RegNamedValue> values;
};
using KeySnapshot = std::vector<SnapshotKey>;  // the extension's key first, then its subkeys

// A snapshot holds at most this many keys; "ConfExtData" at most this many bytes. Beyond
// either the change is refused and said so, never cut.
inline constexpr std::size_t kMaxSnapshotKeys = 32;
inline constexpr std::size_t kMaxConfExtDataBytes = 262144;

// "ConfExtData": the snapshots back to back, each record
//   u16 record size (header included), u16 key count K, u16 value count V,
//   K keys:   path (UTF-8, NUL);
//   V values: name (UTF-8, NUL), u16 key index, u32 type, u32 length L, L data bytes.
// Reading and writing share this one layout. Nothing when a snapshot does not fit a record.
std::optional<std::vector<uint8_t>> SerializeSnapshots(std::span<const KeySnapshot> snapshots);
// The records of `data`; reading stops at a record size of 0, at the end, or at a record that
// does not parse (the records before it are kept).
std::vector<KeySnapshot> ParseSnapshots(std::span<const uint8_t> data);

// The classes-hive form, with the program's files in `installDir`.
std::unique_ptr<AssociationBackend> MakeSettingsStoreAssociations(std::u16string installDir);

// --- the desktop's form ---------------------------------------------------------------------

// The MIME type the desktop knows an extension by: the system's where it has one, else a type
// of the program's own package ("application/x-velmorabinder-daa").
std::u16string MimeTypeOfExtension(std::u16string_view extension);
// Whether the type is one the program's package declares.
bool IsOwnMimeType(std::u16string_view mimeType);

struct XdgFolders {
  std::string configHome;  // holds mimeapps.list
  std::string dataHome;    // holds applications/ and mime/
};
// $XDG_CONFIG_HOME and $XDG_DATA_HOME (absolute), else ~/.config and ~/.local/share.
XdgFolders UserXdgFolders();

// The XDG form, with the main program in `installDir`.
std::unique_ptr<AssociationBackend> MakeXdgAssociations(std::u16string installDir, XdgFolders folders);

// Both forms kept in step for the current user; registered means the desktop's form says so.
std::unique_ptr<AssociationBackend> MakeUserAssociations();

// Applies a "Status1" text: character 0 the shell integration ("2" on, "1" off, "0" as is),
// then one character per table row ("2" take, "1" give back, "0" leave). False when a change failed.
bool ApplyAssociationStatus(std::u16string_view status, AssociationBackend& backend);
