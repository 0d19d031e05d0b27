/*
 * Binds a table of function slots to a library through dlopen and dlsym, all or none; a failed
 * load and an unload both end with the slots nulled by ClearSlots.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

void ClearSlots(std::span<const LibrarySymbol> symbols) {
  for (const LibrarySymbol& symbol : symbols) *symbol.slot = nullptr;
}

}  // namespace

void* LoadSharedLibrary(const std::string& fileName, std::span<const LibrarySymbol> symbols) {
  void* module = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    ClearSlots(symbols);
    return nullptr;
  }
  for (const LibrarySymbol& symbol : symbols) {
    *symbol.slot = dlsym(module, symbol.name);
    if (*symbol.slot == nullptr) {
      // Earlier slots may already hold addresses into the module, so they are nulled along with
      // closing it.
      UnloadSharedLibrary(module, symbols);
      return nullptr;
    }
  }
  return module;
}

void UnloadSharedLibrary(void* module, std::span<const LibrarySymbol> symbols) {
  ClearSlots(symbols);
  if (module != nullptr) dlclose(module);
}

}  // namespace platform
