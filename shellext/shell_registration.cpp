/*
 * Writes, removes and reads back the settings keys that make the extension known to its host.
 * GuidText and ParseGuidText turn class ids into key text and back, and the rest builds on them.
 * Registration writes the class first, then its library, then the handler keys and the approval
 * value, stopping at the first failure. Removal starts from the class key and reads each handler
 * key back through HandlerClassOf before deleting it.
 */
#include "shellext/shell_registration.h"

#include <array>
#include <cstdio>

#include "platform/settings_store.h"

namespace shellext {
namespace {

using platform::Hive;

std::u16string ClassKey() { return u"CLSID\\" + GuidText(CLSID_ShellExt); }
std::u16string ServerKey() { return ClassKey() + u"\\InProcServer32"; }

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  // A negative result marks a character that is no hexadecimal digit, since 0 is a valid one.
  return -1;
}

// The handler keys, in the order they are written; each names the class as its default value.
constexpr std::array<std::u16string_view, 4> kHandlerKeys = {kFileMenuHandlerKey, kFolderMenuHandlerKey,
                                                             kDirectoryMenuHandlerKey, kZipDropHandlerKey};

// Also false when the key is missing or its value is no GUID text, so removal passes over such
// keys.
bool NamesOurClass(std::u16string_view handlerKey) {
  GUID clsid{};
  return HandlerClassOf(handlerKey, &clsid) && clsid == CLSID_ShellExt;
}

}  // namespace

std::u16string GuidText(const GUID& guid) {
  // The text takes 38 characters, 32 digits, 4 hyphens and 2 braces, plus the terminating zero.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2, guid.Data3,
                guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                guid.Data4[7]);
  return std::u16string(text, text + 38);
}

bool ParseGuidText(std::u16string_view text, GUID* guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
  // The bytes are gathered first and `*guid` is written only after the whole text has passed, so a
  // refused text leaves the caller's value untouched.
  uint8_t bytes[16];
  size_t at = 1;
  for (int i = 0; i < 16; ++i) {
    // Hyphens are due where a group ends: 4 bytes lead from 1 to 9, then 2 bytes each from 10 to
    // 14, 15 to 19 and 20 to 24. The last 6 bytes run from 25 to 37, the closing brace.
    if (at == 9 || at == 14 || at == 19 || at == 24) {
      if (text[at] != u'-') return false;
      ++at;
    }
    const int high = HexValue(text[at]);
    const int low = HexValue(text[at + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
    at += 2;
  }
  if (at != 37) return false;
  // The bytes are in reading order, so the fields are put together by shifts, whatever the
  // machine's byte order: 1E 60 C8 05 becomes 0x1E60C805.
  guid->Data1 = static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
  guid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  return true;
}

HRESULT WriteShellExtensionKeys(std::u16string_view libraryPath) {
  const std::u16string clsid = GuidText(CLSID_ShellExt);
  auto write = [](Hive hive, std::u16string_view key, std::u16string_view name, std::u16string_view data) {
    return platform::WriteHiveValue(hive, key, name, platform::MakeStringValue(data));
  };
  if (!write(Hive::kClassesRoot, ClassKey(), u"", u"Velmorabinder")) return SELFREG_E_CLASS;
  if (!write(Hive::kClassesRoot, ServerKey(), u"", libraryPath)) return SELFREG_E_CLASS;
  // Tells COM to call an object on the thread that created it, which CShellExt counts on.
  if (!write(Hive::kClassesRoot, ServerKey(), u"ThreadingModel", u"Apartment")) return SELFREG_E_CLASS;
  for (std::u16string_view key : kHandlerKeys) {
    if (!write(Hive::kClassesRoot, key, u"", clsid)) return SELFREG_E_CLASS;
  }
  if (!write(Hive::kLocalMachine, kApprovedKey, clsid, u"Velmorabinder")) return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT RemoveShellExtensionKeys() {
  // The class key must still be there: a second unregistration reports that nothing was left.
  if (!platform::HiveKeyExists(Hive::kClassesRoot, ClassKey())) return SELFREG_E_CLASS;
  // The server key lies below the class key, so it goes first. One that is already missing is no
  // error, which lets a half-written registration be removed.
  if (platform::HiveKeyExists(Hive::kClassesRoot, ServerKey()) && !platform::DeleteHiveKey(Hive::kClassesRoot, ServerKey())) {
    return SELFREG_E_CLASS;
  }
  if (!platform::DeleteHiveKey(Hive::kClassesRoot, ClassKey())) return SELFREG_E_CLASS;
  // A handler key another registration has taken over since is not ours to remove.
  for (std::u16string_view key : kHandlerKeys) {
    if (NamesOurClass(key) && !platform::DeleteHiveKey(Hive::kClassesRoot, key)) return SELFREG_E_CLASS;
  }
  (void)platform::DeleteHiveValue(Hive::kLocalMachine, kApprovedKey, GuidText(CLSID_ShellExt));
  // The result of deleting the approval value is dropped on purpose: a missing value does not make
  // the removal fail.
  return S_OK;
}

std::u16string RegisteredLibraryPath(const GUID& clsid) {
  const std::optional<platform::RegValue> value =
      platform::ReadHiveValue(Hive::kClassesRoot, u"CLSID\\" + GuidText(clsid) + u"\\InProcServer32", u"");
  // A value of another type is treated like a missing one, not converted.
  if (!value || value->type != platform::kRegSz) return {};
  return platform::StringFromValue(*value);
}

bool HandlerClassOf(std::u16string_view handlerKey, GUID* clsid) {
  const std::optional<platform::RegValue> value = platform::ReadHiveValue(Hive::kClassesRoot, handlerKey, u"");
  return value && value->type == platform::kRegSz && ParseGuidText(platform::StringFromValue(*value), clsid);
}

}  // namespace shellext
