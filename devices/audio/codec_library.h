// Codec libraries bound at run time by name. Each library has one process-wide binding record:
// its module handle and one entry point per function; every listed name must resolve, or the
// module is closed again and the record stays empty, so a missing or incomplete library only
// disables its format.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace audio {

// One function to bind: its exported name and the entry-point slot of the binding record.
struct CodecSymbol {
  const char* name;
  void** slot;
};

template <typename Function>
CodecSymbol Bind(const char* name, Function*& slot) {
  return CodecSymbol{name, reinterpret_cast<void**>(&slot)};
}

// Opens `fileName` (a bare name goes through the system's library search) and fills every slot;
// the module handle, or null with every slot cleared when the file does not open or a name
// does not resolve.
[[nodiscard]] void* LoadCodecModule(const std::string& fileName, std::span<const CodecSymbol> symbols);
// Clears the slots and closes the module (null accepted).
void UnloadCodecModule(void* module, std::span<const CodecSymbol> symbols);

// "Error loading %s." with the library's file name, in an error message box.
void ReportCodecLoadError(std::u16string_view fileName);

}  // namespace audio
