/*
 * Tells the user in an error box which codec library could not be loaded.
 */
#include "devices/audio/codec_library.h"

#include "core/language.h"
#include "core/messages.h"
#include "platform/utf.h"

namespace audio {

void ReportCodecLoadError(std::u16string_view fileName) {
  AppMessageBox(FillPathIntoText(GetLangString(2130, u"Error loading %s."), fileName), MB_ICONERROR);
}

}  // namespace audio
