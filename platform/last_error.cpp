/*
 * Keeps one errno value per thread, zero until a first store, and turns errno values into UTF-16
 * text, falling back to the bare number.
 */
#include "platform/last_error.h"

#include <cerrno>
#include <cstring>

#include "platform/utf.h"

namespace platform {
namespace {
thread_local int t_lastSystemError = 0;

// strerror_r comes in two flavours; overloads pick whichever the C library declares.
[[maybe_unused]] const char* ErrorTextResult(int result, const char* buffer) {
  // This flavour returns a status and writes the text into the buffer; null sends SystemErrorText
  // to its fallback.
  return result == 0 ? buffer : nullptr;
}
// The GNU flavour may return a static string and leave the buffer untouched, so only its result
// counts.
[[maybe_unused]] const char* ErrorTextResult(const char* result, const char*) { return result; }
}  // namespace

void SetLastSystemError(int errnoValue) { t_lastSystemError = errnoValue; }

int GetLastSystemError() { return t_lastSystemError; }

void SetLastSystemErrorFromErrno() { t_lastSystemError = errno; }

std::u16string SystemErrorText(int errnoValue) {
  char buffer[256] = {};
  const char* text = ErrorTextResult(strerror_r(errnoValue, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return u"Unknown error " + Utf8ToUtf16(std::to_string(errnoValue));
  return Utf8ToUtf16(text);
}

}  // namespace platform
