#include "core/memory.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/language.h"
#include "core/messages.h"
#include "core/services.h"

namespace {

// The C.UTF-8 locale knows the case mapping of all of Unicode; the classic "C" locale only ASCII.
locale_t CaseLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return locale;
}

}  // namespace

void* MemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* MemAllocZero(size_t size) { return std::calloc(size == 0 ? 1 : size, 1); }

void* MemReallocCopy(void* old, size_t length, size_t newSize) {
  void* block = MemAlloc(newSize);
  if (block == nullptr) return nullptr;
  if (old != nullptr) {
    // Never more than the new block holds, whatever the caller says it kept.
    std::memcpy(block, old, std::min(length, newSize));
    std::free(old);
  }
  return block;
}

void* MemFree(void* p) {
  std::free(p);
  return nullptr;
}

void* AllocZeroedOrAbort(size_t size) {
  if (size == 0) return nullptr;
  void* block = std::calloc(size, 1);
  if (block == nullptr) FatalOutOfMemory();
  return block;
}

void FatalOutOfMemory() {
  // A box in the windowed program, a printed line in console mode.
  AppMessageBox(GetLangString(30810, u"Out of memory. Program abort."), MB_ICONERROR);
  // Running out of memory is a failure: the exit code must say so to scripts and the front end.
  ExitProgram(1);
}

void ExitProgram(int code) {
  GetConsoleServices().Flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

char16_t* StrDup(const char16_t* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::char_traits<char16_t>::length(text);
  auto* copy = static_cast<char16_t*>(MemAlloc((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
  return copy;
}

void StrLower(char16_t* text) {
  if (text == nullptr) return;
  const locale_t locale = CaseLocale();
  for (; *text != 0; ++text) {
    const char16_t c = *text;
    if (c < 0x80) {
      if (c >= u'A' && c <= u'Z') *text = static_cast<char16_t>(c + 0x20);
      continue;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || locale == static_cast<locale_t>(0)) continue;
    const wint_t lower = towlower_l(static_cast<wint_t>(c), locale);
    if (lower <= 0xFFFF && !(lower >= 0xD800 && lower <= 0xDFFF)) *text = static_cast<char16_t>(lower);
  }
}
