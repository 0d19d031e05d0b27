// Self-registration of the extension in the settings store's hives: the class, its library, and
// the handler keys through which the file-manager host finds it for files, folders and the
// drop on the program's archive type. Unregistration removes exactly what registration wrote:
// the handler keys only while they still name this class, and the approval value, not its key.
#pragma once

#include <string>

#include "shellext/com_interfaces.h"

namespace shellext {

// "{1E60C805-721C-4E6E-8902-8D7CDFAA5872}": braces, upper-case hexadecimal digits.
std::u16string GuidText(const GUID& guid);
// The GUID of such a text (braces required); false when it is not one.
bool ParseGuidText(std::u16string_view text, GUID* guid);

// Keys (below HKEY_CLASSES_ROOT) whose default value names the handler class.
inline constexpr std::u16string_view kFileMenuHandlerKey = u"*\\shellex\\ContextMenuHandlers\\Velmorabinder";
inline constexpr std::u16string_view kFolderMenuHandlerKey = u"Folder\\shellex\\ContextMenuHandlers\\Velmorabinder";
inline constexpr std::u16string_view kDirectoryMenuHandlerKey = u"Directory\\shellex\\ContextMenuHandlers\\Velmorabinder";
inline constexpr std::u16string_view kZipDropHandlerKey = u"Velmorabinder.ZIP\\shellex\\DropHandler";
// Below HKEY_LOCAL_MACHINE; registration writes a value named after the class id.
inline constexpr std::u16string_view kApprovedKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

// Writes the keys with `libraryPath` as the class's library: S_OK, or SELFREG_E_CLASS at the
// first key that cannot be written (the ones before it stay).
HRESULT WriteShellExtensionKeys(std::u16string_view libraryPath);
// Removes them: SELFREG_E_CLASS when the class key is not there or cannot be removed.
HRESULT RemoveShellExtensionKeys();

// The library registered for `clsid` ("CLSID\{...}\InProcServer32" default value); empty when none.
std::u16string RegisteredLibraryPath(const GUID& clsid);
// The class named by a handler key's default value; false when the key names none.
bool HandlerClassOf(std::u16string_view handlerKey, GUID* clsid);

}  // namespace shellext
