// Translated user-visible text. Every text the program shows goes through GetLangString with
// its numeric id and its English default; ids 10..2350 label the interface, 30000 and up are
// messages.
#pragma once

#include <string>
#include <string_view>

// The translated text of `id` from the loaded language file, else `englishDefault`.
std::u16string GetLangString(int id, std::u16string_view englishDefault);
