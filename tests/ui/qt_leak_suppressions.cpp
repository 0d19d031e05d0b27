// The leak checker of the sanitizer build reports fontconfig's process-lifetime caches, which
// Qt's font database keeps until exit and never frees. They are not ours and not leaks that
// grow; everything else is still reported. One definition for the whole test_ui program.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
