// The .lng language file: one translation of the program's texts. Reading is in
// language_file.cpp; this header holds the loaded form and the lookups on it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Header texts of a language file are shorter than this many UTF-16 units.
inline constexpr std::size_t kLanguageHeaderTextLimit = 64;
// Largest .lng file accepted.
inline constexpr std::size_t kLanguageFileMaxSize = 0x1FFFFF;

// One text of a language file.
struct LanguageEntry {
  std::uint16_t kind = 0;  // 0: the string table; else the dialog or menu id
  std::uint16_t id = 0;    // string id, or control id (0xFFFF: the entry is addressed by key)
  bool hasKey = false;     // true only for control id 0xFFFF
  std::u16string key;
  std::u16string text;
};

// A loaded language.
struct LanguageTable {
  std::uint16_t languageId = 0;
  std::u16string name;        // fewer than 64 units each
  std::u16string nativeName;
  std::u16string fontFace;
  std::uint32_t fontSize = 0;  // points; 0: the default size
  std::vector<LanguageEntry> entries;
};

// Reads, checks and parses a language file; null when it is missing, too large or malformed.
std::unique_ptr<LanguageTable> LoadLanguageFile(std::u16string_view path);

// Magic "LANG", header size 15, version 2 and the check value CRC-32(bytes 15..end) + 1.
bool ValidateLanguageFile(std::span<const std::uint8_t> bytes);

// Fills `table` from the records of a validated file; false on any malformed record or when
// the records hold more entries than the header's count. `table` is untouched on failure.
bool ParseLanguageFile(LanguageTable& table, std::span<const std::uint8_t> bytes);

// Lookups; null when nothing matches. The pointers live as long as the table.
const std::u16string* FindLangString(const LanguageTable& table, int id);
const std::u16string* FindLangControlText(const LanguageTable& table, int dialogId, int controlId);
const std::u16string* FindLangKeyText(const LanguageTable& table, int menuId,
                                      std::u16string_view key);
