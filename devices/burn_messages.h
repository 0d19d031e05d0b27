// Lines of the burn log built from translated texts. A translation is accepted only when it
// asks for the same printf arguments as its English text (core/language_format.h), so the
// translated text may serve as the format; outside text always goes in as an argument.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/language.h"
#include "core/services.h"
#include "devices/burn_state.h"
#include "platform/utf.h"

namespace devices {

// The text of a language id as UTF-8, for use as a "%s" argument.
[[nodiscard]] inline std::string LangUtf8(int id, std::u16string_view english) {
  return platform::Utf16ToUtf8(GetLangString(id, english));
}

// printf of the translated text of `id` with `args` ("%s" takes UTF-8 text).
template <typename... Args>
[[nodiscard]] std::u16string FormatLangText(int id, std::u16string_view english, Args... args) {
  const std::string format = platform::Utf16ToUtf8(GetLangString(id, english));
  if constexpr (sizeof...(Args) == 0) {
    return platform::Utf8ToUtf16(format);
  } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const int n = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), args...);
#pragma GCC diagnostic pop
    text.resize(static_cast<size_t>(n));
    return platform::Utf8ToUtf16(text);
  }
}

// kind 1: an error line (it also sets the burn's warnings flag), 0: an information line.
template <typename... Args>
void ReportLangMessage(int kind, int id, std::u16string_view english, Args... args) {
  if (kind == 1) g_burnWarnings = true;
  ReportBurnMessageText(kind, FormatLangText(id, english, args...));
}

// An error line of the running step: "<text> (<step>-<lba as %08x> <code as %08x>)" and the
// like; `format` is our own and takes the translated text as its first "%s".
template <typename... Args>
void ReportStepError(int id, std::u16string_view english, const char* format, Args... args) {
  g_burnWarnings = true;
  const std::string text = LangUtf8(id, english);
  char line[512];
  std::snprintf(line, sizeof line, format, text.c_str(), args...);
  ReportBurnMessageText(1, platform::Utf8ToUtf16(line));
}

}  // namespace devices
