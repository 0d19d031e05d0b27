// The sanitizer allocator's interface the fuzz programs use. Clang ships its header; gcc's runtime
// has the same functions without one, so they are declared here as that runtime exports them.
#pragma once

#include <cstddef>

#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" {
int __sanitizer_get_ownership(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif
