// The global allocation functions of the fuzz programs. The sanitizer's own operator new never
// throws: an impossible size ends the process with an out-of-memory report even where the
// program would have caught std::bad_alloc (the archive library loaded at run time catches it at
// each of its entry points and fails the open). Here a request above kLargestAllocation, or one
// the heap refuses, throws as the standard says, and the memory comes from malloc and goes back
// to free, which the sanitizer still checks. A plain new in our own engines that asks for that
// much is still a finding: nothing there catches the exception, and the uncaught throw aborts.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// No reader of a fuzz input needs more in one piece; the campaigns' memory limit is the same.
constexpr std::size_t kLargestAllocation = std::size_t{1} << 30;

void* Allocate(std::size_t size) noexcept {
  if (size > kLargestAllocation) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}

void* AllocateOrThrow(std::size_t size) {
  void* memory = Allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
