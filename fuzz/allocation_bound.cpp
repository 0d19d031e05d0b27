// The global allocation functions of the fuzz programs. The sanitizer's own operator new never
// throws: an impossible size ends the process with an out-of-memory report even where the
// program would have caught std::bad_alloc (the archive library loaded at run time catches it at
// each of its entry points and fails the open). Here a request above kLargestAllocation, or one
// the heap refuses, throws as the standard says. A plain new in our own engines that asks for
// that much is still a finding: nothing there catches the exception, and the uncaught throw
// aborts.
//
// The memory comes from malloc, the sanitizer's own allocator, which still sees every overflow
// and use after free. What it no longer sees once its new and delete are replaced is which of
// them a block came from, so under AddressSanitizer each block carries a header in front of it,
// poisoned while the block lives, with the form it was made by (new or new[]) and its size:
// delete of a block malloc made (or of one freed already), delete of a new[] block, delete[] of
// a new one and a sized delete of another size stop the run with a report; free of a block new
// made, and a second delete, are the sanitizer's own bad free and double free.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VB_FUZZ_CHECK_FORMS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VB_FUZZ_CHECK_FORMS 1
#endif
#endif
#ifdef VB_FUZZ_CHECK_FORMS
#include "fuzz/sanitizer_allocator.h"
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// No reader of a fuzz input needs more in one piece; the campaigns' memory limit is the same.
constexpr std::size_t kLargestAllocation = std::size_t{1} << 30;

enum class Form : std::uint64_t { kNew = 0x4E45572D424C4F43u, kArray = 0x4E45575B5D424C4Fu };

#ifdef VB_FUZZ_CHECK_FORMS

// As long as the default new alignment, so the block behind it keeps malloc's alignment.
struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Header {
  Form form;
  std::size_t size;
};

void* Allocate(std::size_t size, Form form) noexcept {
  if (size > kLargestAllocation) return nullptr;
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (header == nullptr) return nullptr;
  header->form = form;
  header->size = size;
  ASAN_POISON_MEMORY_REGION(header, sizeof(Header));
  return header + 1;
}

[[noreturn]] void ReportMismatch(const char* what, const void* memory) {
  std::fprintf(stderr, "==%d==ERROR: AddressSanitizer: allocation form mismatch: %s (%p)\n",
               static_cast<int>(getpid()), what, memory);
  __sanitizer_print_stack_trace();
  std::abort();
}

// `size` is checked only for a sized delete.
void Release(void* memory, Form form, std::size_t size, bool sized) noexcept {
  if (memory == nullptr) return;
  Header* header = static_cast<Header*>(memory) - 1;
  // Only a live block that new made begins at its header.
  if (!__sanitizer_get_ownership(header)) {
    if (__sanitizer_get_ownership(memory)) ReportMismatch("delete of a block made by malloc", memory);
    // Freed already, or no block's start: the sanitizer's own report (double free, bad free)
    // tells where it was made and freed.
    std::free(header);
    ReportMismatch("delete of memory that new did not hand out", memory);
  }
  ASAN_UNPOISON_MEMORY_REGION(header, sizeof(Header));
  if (header->form != form) {
    ReportMismatch(form == Form::kNew ? "delete of a block made by new[]" : "delete[] of a block made by new", memory);
  }
  if (sized && size != header->size) ReportMismatch("sized delete of another size than new was asked for", memory);
  std::free(header);
}

#else

void* Allocate(std::size_t size, Form) noexcept {
  if (size > kLargestAllocation) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

void Release(void* memory, Form, std::size_t, bool) noexcept { std::free(memory); }

#endif

void* AllocateOrThrow(std::size_t size, Form form) {
  void* memory = Allocate(size, form);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, Form::kNew); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, Form::kArray); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, Form::kNew); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, Form::kArray); }
void operator delete(void* memory) noexcept { Release(memory, Form::kNew, 0, false); }
void operator delete[](void* memory) noexcept { Release(memory, Form::kArray, 0, false); }
void operator delete(void* memory, std::size_t size) noexcept { Release(memory, Form::kNew, size, true); }
void operator delete[](void* memory, std::size_t size) noexcept { Release(memory, Form::kArray, size, true); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory, Form::kNew, 0, false); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory, Form::kArray, 0, false); }
