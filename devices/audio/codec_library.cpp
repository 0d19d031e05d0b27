#include "devices/audio/codec_library.h"

#include <dlfcn.h>

#include "core/language.h"
#include "core/messages.h"
#include "platform/utf.h"

namespace audio {

namespace {

void ClearSlots(std::span<const CodecSymbol> symbols) {
  for (const CodecSymbol& symbol : symbols) *symbol.slot = nullptr;
}

}  // namespace

void* LoadCodecModule(const std::string& fileName, std::span<const CodecSymbol> symbols) {
  void* module = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    ClearSlots(symbols);
    return nullptr;
  }
  for (const CodecSymbol& symbol : symbols) {
    *symbol.slot = dlsym(module, symbol.name);
    if (*symbol.slot == nullptr) {
      UnloadCodecModule(module, symbols);
      return nullptr;
    }
  }
  return module;
}

void UnloadCodecModule(void* module, std::span<const CodecSymbol> symbols) {
  ClearSlots(symbols);
  if (module != nullptr) dlclose(module);
}

void ReportCodecLoadError(std::u16string_view fileName) {
  AppMessageBox(FillPathIntoText(GetLangString(2130, u"Error loading %s."), fileName), MB_ICONERROR);
}

}  // namespace audio
