// Codec libraries bound at run time by name. Each library has one process-wide binding record:
// its module handle and one entry point per function, bound through the platform's binder, so a
// missing or incomplete library only disables its format.
#pragma once

#include <string_view>

#include "platform/shared_library.h"

namespace audio {

using CodecSymbol = platform::LibrarySymbol;
using platform::Bind;

// "Error loading %s." with the library's file name, in an error message box.
void ReportCodecLoadError(std::u16string_view fileName);

}  // namespace audio
