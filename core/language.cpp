#include "core/language.h"

std::u16string GetLangString(int /*id*/, std::u16string_view englishDefault) {
  return std::u16string(englishDefault);
}
