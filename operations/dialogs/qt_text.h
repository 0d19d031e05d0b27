// Wide text of the engines to and from Qt strings (both are UTF-16, so nothing is lost), and the
// translated text of a string id as a Qt string.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "core/language.h"

inline QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// GetLangString as a Qt string.
inline QString LangText(int id, std::u16string_view englishDefault) {
  return ToQString(GetLangString(id, englishDefault));
}
