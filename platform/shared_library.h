// Libraries bound at run time by name. A caller describes the functions it needs as a table of
// {exported name, entry-point slot}; loading fills every slot or none, so a library that is
// missing or lacks one of the names leaves the caller with empty slots it can test, never with a
// half-bound set.
#pragma once

#include <span>
#include <string>

namespace platform {

// One function to bind: its exported name and the slot that receives its address.
struct LibrarySymbol {
  const char* name;
  void** slot;
};

template <typename Function>
LibrarySymbol Bind(const char* name, Function*& slot) {
  return LibrarySymbol{name, reinterpret_cast<void**>(&slot)};
}

// Opens `fileName` (a bare name, such as a soname, goes through the system's library search)
// privately and resolving every reference now, then fills every slot. The module handle, or
// null with every slot cleared when the file does not open or a name does not resolve.
[[nodiscard]] void* LoadSharedLibrary(const std::string& fileName, std::span<const LibrarySymbol> symbols);
// Clears the slots and closes the module (null accepted).
void UnloadSharedLibrary(void* module, std::span<const LibrarySymbol> symbols);

}  // namespace platform
