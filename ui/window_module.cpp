#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "platform/dirs.h"
#include "platform/utf.h"
#include "ui/startup.h"

int RunWindowModule(int argc, char** argv) {
  const std::string path = platform::Utf16ToUtf8(platform::ExecutableDir()) + "/" + kWindowModuleName;
  // RTLD_LOCAL: the module's engine copy binds to itself, never to the program's.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "velmorabinder: cannot open the main window: %s\n", why != nullptr ? why : path.c_str());
    return 2;
  }
  using WindowEntry = int (*)(int, char**);
  auto entry = reinterpret_cast<WindowEntry>(::dlsym(module, kWindowModuleEntry));
  if (entry == nullptr) {
    std::fprintf(stderr, "velmorabinder: %s has no window entry\n", path.c_str());
    return 2;
  }
  // The module stays mapped until the process ends: Qt's exit handlers live in it.
  return entry(argc, argv);
}
