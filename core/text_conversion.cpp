#include "core/text_conversion.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/codepage.h"

char* g_conversionBuffer = nullptr;

namespace {

// The buffer lives in the program's zero-fill data: no mapping is made or undone for it, and
// only the pages a conversion uses are ever touched.
alignas(16) char g_conversionStorage[kConversionBufferBytes];

constexpr int kMaxInPlaceChars = 0x20000;

std::mutex g_conversionBufferMutex;

// Writes a converted result under the conventions shared by both directions. `units` is the
// result (with its terminator when the source included one); `capacity` is the destination's
// size in units. In place, the result is terminated, which needs room for one more unit.
template <typename Unit>
int StoreResult(const std::basic_string<Unit>& units, Unit* destination, int capacity, bool inPlace,
                bool hasTerminator, int inPlaceLimit, int destinationBytes) {
  const size_t count = units.size();
  if (destinationBytes == 0) return static_cast<int>(count);  // only measures
  const size_t needed = count + (inPlace && !hasTerminator ? 1 : 0);
  if (count == 0 || needed > static_cast<size_t>(capacity) || (inPlace && count > static_cast<size_t>(inPlaceLimit))) {
    if (capacity > 0) destination[0] = 0;
    return 0;
  }
  std::memcpy(destination, units.data(), count * sizeof(Unit));
  if (inPlace && !hasTerminator) destination[count] = 0;
  return static_cast<int>(count);
}

template <typename Unit>
bool SourceLength(const Unit* source, int sourceLength, size_t* length) {
  if (source == nullptr || sourceLength == 0 || sourceLength < -1) return false;
  *length = sourceLength == -1 ? std::char_traits<Unit>::length(source) + 1 : static_cast<size_t>(sourceLength);
  return true;
}

}  // namespace

int AllocConversionBuffer() {
  std::lock_guard lock(g_conversionBufferMutex);
  if (g_conversionBuffer == nullptr) g_conversionBuffer = g_conversionStorage;
  return 1;
}

// The in-place conversions produce their result in a private string instead of the shared
// buffer, so that two threads converting at once cannot overwrite each other's text; the shared
// buffer's size limits are kept.
int WideToMultiByte(const char16_t* source, int sourceLength, char* destination, int codePage,
                    int destinationBytes) {
  const bool inPlace = static_cast<const void*>(source) == static_cast<const void*>(destination);
  size_t length = 0;
  std::optional<std::string> bytes;
  if (destinationBytes >= 0 && (destination != nullptr || destinationBytes == 0) &&
      SourceLength(source, sourceLength, &length))
    bytes = platform::Utf16ToMultiByte(std::u16string_view(source, length), codePage);
  if (!bytes) {
    if (destination != nullptr && destinationBytes > 0) destination[0] = 0;
    return 0;
  }
  return StoreResult(*bytes, destination, destinationBytes, inPlace, sourceLength == -1, kConversionTextBytes,
                     destinationBytes);
}

int MultiByteToWide(const char* source, int sourceLength, char16_t* destination, int codePage,
                    int destinationBytes) {
  const bool inPlace = static_cast<const void*>(source) == static_cast<const void*>(destination);
  const int capacity = destinationBytes / 2;
  size_t length = 0;
  std::optional<std::u16string> text;
  if (destinationBytes >= 0 && (destination != nullptr || destinationBytes == 0) &&
      SourceLength(source, sourceLength, &length))
    text = platform::MultiByteToUtf16(std::string_view(source, length), codePage);
  if (!text) {
    if (destination != nullptr && capacity > 0) destination[0] = 0;
    return 0;
  }
  return StoreResult(*text, destination, capacity, inPlace, sourceLength == -1, kMaxInPlaceChars, destinationBytes);
}

void SwapBytes16Copy(void* destination, const void* source, size_t length) {
  auto* out = static_cast<unsigned char*>(destination);
  const auto* in = static_cast<const unsigned char*>(source);
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    const unsigned char first = in[i];
    const unsigned char second = in[i + 1];
    out[i] = second;
    out[i + 1] = first;
  }
  if (i < length) out[i] = in[i];
}

void TrimTrailingSpacesA(char* text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
}

void TrimTrailingSpacesW(char16_t* text) {
  if (text == nullptr) return;
  size_t length = std::char_traits<char16_t>::length(text);
  while (length > 0 && text[length - 1] == u' ') text[--length] = 0;
}
