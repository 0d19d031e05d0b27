// The AddressSanitizer settings every fuzz program starts with; ASAN_OPTIONS given when it runs
// still override each of them.
//
// A block above the sanitizer's largest size class is mapped on its own, and by default the
// shadow of such a block is cleared by mapping fresh pages over it. Each of those re-mappings
// makes the kernel flush the TLB, which on a virtual machine took about a third of the
// end-to-end target's time: every file the console cannot place as an image is shown to each of
// the archive library's handlers, and several of them allocate a megabyte before they look at the
// first byte. Clearing the shadow with memset instead costs an eighth of the block's size in
// writes and no flush.
extern "C" const char* __asan_default_options() { return "clear_shadow_mmap_threshold=1073741824"; }
