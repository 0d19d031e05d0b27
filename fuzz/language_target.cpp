// The language-file reader: the check of the header and its CRC, then the parser on the same
// bytes (the parser runs whatever the check said, as a fuzzing build lets every gate pass).
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/language_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLanguageFileMaxSize) return 0;
  const std::span<const uint8_t> bytes(data, size);
  (void)ValidateLanguageFile(bytes);
  LanguageTable table;
  (void)ParseLanguageFile(table, bytes);
  return 0;
}
