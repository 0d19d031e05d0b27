// vlshell-host: the stand-in for the file manager. It finds the extension through the keys its
// registration wrote, loads libvlshell.so with dlopen and drives it as a file manager would:
//   vlshell-host menu [--default-only] FILE...      print the submenu: offset, caption, help text
//   vlshell-host invoke OFFSET|CAPTION FILE...      run an entry (caption without '&', any case;
//                                                   "%s" in it matches any text)
//   vlshell-host drop TARGET FILE...                drop the files on TARGET
//   vlshell-host --register | --unregister          the library's self-registration
// A command that starts the main program waits for it, so that a script knows when it is done,
// and exits non-zero when the program failed.
// An entry or drop that cannot run is also shown in a message box when no terminal is attached.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "outside/vlshell-host/host_objects.h"
#include "platform/dirs.h"
#include "platform/settings_store.h"
#include "platform/spawn.h"
#include "platform/utf.h"
#include "shellext/shell_registration.h"

namespace {

using namespace shellext;
using vlshell_host::HostDataObject;
using vlshell_host::HostMenu;

constexpr UINT kFirstId = 100;
constexpr UINT kLastId = 0x7FFF;

int Fail(const std::string& message) {
  std::fprintf(stderr, "vlshell-host: %s\n", message.c_str());
  return 1;
}

// A file manager shows nothing of what the programs it runs write: unless a terminal is there
// to read it, a verb that cannot run says why in a message box of the desktop (the first of
// these programs that is installed).
int FailVisibly(const std::string& message) {
  const int result = Fail(message);
  if (::isatty(STDERR_FILENO)) return result;
  const std::string text = "Velmorabinder: " + message;
  const std::vector<std::vector<std::string>> boxes = {
      {"kdialog", "--title", "Velmorabinder", "--error", text},
      {"zenity", "--error", "--no-markup", "--title=Velmorabinder", "--text=" + text},
      {"xmessage", "-center", "-title", "Velmorabinder", text},
  };
  for (const std::vector<std::string>& box : boxes) {
    const pid_t pid = platform::SpawnProgram(box);
    if (pid > 0) {
      (void)platform::WaitForProgram(pid);
      break;
    }
  }
  return result;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Why the extension refused a verb or drop. The tasks it hands the main program hold one path a
// line, so a path with a line break in it cannot be handed over: the user is told which.
std::string RefusalText(HRESULT hr, const std::vector<std::u16string>& paths, const std::string& refused) {
  if (hr == HRESULT_ERROR_INVALID_NAME) {
    for (const std::u16string& path : paths) {
      if (path.find_first_of(u"\r\n") == std::u16string::npos) continue;
      std::string shown;
      for (const char c : platform::Utf16ToUtf8(path)) {
        if (c == '\n') {
          shown += "\\n";
        } else if (c == '\r') {
          shown += "\\r";
        } else {
          shown += c;
        }
      }
      return "\"" + shown + "\" cannot be handed to Velmorabinder: its name holds a line break. Rename it, then try again.";
    }
  }
  return refused + ": " + Hex(hr);
}

// Releases a COM pointer when it goes out of scope.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  void** out() { return reinterpret_cast<void**>(&p); }
};

// The loaded library; unloaded only when it says no object of it is alive.
class Module {
 public:
  explicit Module(const std::string& path) : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Module() {
    if (handle_ == nullptr) return;
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle_, "DllCanUnloadNow"));
    if (canUnload != nullptr && canUnload() == S_OK) ::dlclose(handle_);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  bool loaded() const { return handle_ != nullptr; }
  void* symbol(const char* name) const { return ::dlsym(handle_, name); }

 private:
  void* handle_;
};

std::u16string AbsolutePath(const char* argument) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(argument, error);
  std::string text = (error ? std::filesystem::path(argument) : absolute).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return platform::Utf8ToUtf16(text);
}

std::vector<std::u16string> Paths(int argc, char** argv, int from) {
  std::vector<std::u16string> paths;
  for (int i = from; i < argc; ++i) paths.push_back(AbsolutePath(argv[i]));
  return paths;
}

bool IsFolder(const std::u16string& path) {
  struct stat st {};
  return ::stat(platform::Utf16ToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The class a handler key names, created through the library registered for it.
HRESULT CreateHandler(std::u16string_view handlerKey, const GUID& iid, std::optional<Module>& module, void** out) {
  GUID clsid{};
  if (!HandlerClassOf(handlerKey, &clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  const std::u16string library = RegisteredLibraryPath(clsid);
  // The path comes from a file the user can write: only a library nobody else may change is loaded.
  if (library.empty() || !IsTrustedLibraryPath(library)) return CLASS_E_CLASSNOTAVAILABLE;
  module.emplace(platform::Utf16ToUtf8(library));
  if (!module->loaded()) return E_FAIL;
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(module->symbol("DllGetClassObject"));
  if (getClassObject == nullptr) return E_FAIL;
  ComPtr<IClassFactory> factory;
  const HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.out());
  if (!Succeeded(hr)) return hr;
  return factory.p->CreateInstance(nullptr, iid, out);
}

// A script that runs a verb learns from the exit status whether the program it started did the
// work: false when any of them failed (it has said why on its own standard error) or was killed.
bool WaitForStartedPrograms() {
  bool allSucceeded = true;
  int status = 0;
  for (pid_t ended; (ended = ::waitpid(-1, &status, 0)) > 0 || errno == EINTR;) {
    if (ended > 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) allSucceeded = false;
  }
  return allSucceeded;
}

int SelfRegistration(bool install) {
  const std::string library = platform::Utf16ToUtf8(platform::ExecutableDir()) + "/libvlshell.so";
  Module module(library);
  if (!module.loaded()) return Fail("cannot load " + library + ": " + ::dlerror());
  auto entry = reinterpret_cast<DllRegisterServerFn>(module.symbol(install ? "DllRegisterServer" : "DllUnregisterServer"));
  if (entry == nullptr) return Fail("the library has no registration entry");
  const HRESULT hr = entry();
  if (hr != S_OK) return Fail(std::string(install ? "registration" : "unregistration") + " failed: " + Hex(hr));
  return 0;
}

// Builds the menu for `selection` and hands back the handler and the submenu.
struct BuiltMenu {
  std::optional<Module> module;
  ComPtr<IContextMenu> menuHandler;
  HostMenu menu;
  const HostMenu* submenu = nullptr;
};

HRESULT BuildMenu(const std::vector<std::u16string>& selection, UINT flags, BuiltMenu& built) {
  const std::u16string_view key = IsFolder(selection.front()) ? kDirectoryMenuHandlerKey : kFileMenuHandlerKey;
  ComPtr<IShellExtInit> init;
  HRESULT hr = CreateHandler(key, IID_IShellExtInit, built.module, init.out());
  if (!Succeeded(hr)) return hr;
  auto* data = new HostDataObject(selection);
  hr = init.p->Initialize(nullptr, data, nullptr);
  data->Release();
  if (!Succeeded(hr)) return hr;
  hr = init.p->QueryInterface(IID_IContextMenu, built.menuHandler.out());
  if (!Succeeded(hr)) return hr;
  hr = built.menuHandler.p->QueryContextMenu(&built.menu, 0, kFirstId, kLastId, flags);
  if (!Succeeded(hr)) return hr;
  for (const HostMenu::Entry& entry : built.menu.entries()) {
    if (entry.submenu) built.submenu = entry.submenu.get();
  }
  return S_OK;
}

std::u16string CommandText(IContextMenu* handler, UINT offset, UINT type) {
  char16_t buffer[1024] = {};
  (void)handler->GetCommandString(offset, type, nullptr, reinterpret_cast<char*>(buffer), 1024);
  return buffer;
}

std::u16string WithoutMnemonic(std::u16string_view caption) {
  std::u16string plain;
  for (char16_t c : caption) {
    if (c == u'&') continue;
    plain.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
  }
  return plain;
}

// A wanted caption holding "%s" stands for any text there (the entry that names the archive).
bool CaptionMatches(std::u16string_view wanted, std::u16string_view caption) {
  const std::size_t at = wanted.find(u"%s");
  if (at == std::u16string_view::npos) return wanted == caption;
  const std::u16string_view before = wanted.substr(0, at);
  const std::u16string_view after = wanted.substr(at + 2);
  return caption.size() > before.size() + after.size() && caption.starts_with(before) && caption.ends_with(after);
}

int PrintMenu(const std::vector<std::u16string>& selection, UINT flags) {
  BuiltMenu built;
  const HRESULT hr = BuildMenu(selection, flags, built);
  if (hr == CLASS_E_CLASSNOTAVAILABLE) return Fail("the extension is not registered (run vlshell-host --register)");
  if (!Succeeded(hr)) return Fail("the extension failed: " + Hex(hr));
  if (built.submenu == nullptr) return 0;
  std::printf("%s\n", platform::Utf16ToUtf8(built.menu.entries().front().text).c_str());
  for (const HostMenu::Entry& entry : built.submenu->entries()) {
    if (entry.separator) {
      std::printf("-\n");
      continue;
    }
    const UINT offset = entry.id - kFirstId;
    std::printf("%u\t%s\t%s\n", offset, platform::Utf16ToUtf8(CommandText(built.menuHandler.p, offset, GCS_VERBW)).c_str(),
                platform::Utf16ToUtf8(CommandText(built.menuHandler.p, offset, GCS_HELPTEXTW)).c_str());
  }
  return 0;
}

int Invoke(const std::string& verb, const std::vector<std::u16string>& selection) {
  BuiltMenu built;
  const HRESULT hr = BuildMenu(selection, 0, built);
  if (hr == CLASS_E_CLASSNOTAVAILABLE) return FailVisibly("the extension is not registered (run vlshell-host --register)");
  if (!Succeeded(hr)) return FailVisibly("the extension failed: " + Hex(hr));
  std::optional<UINT> offset;
  if (!verb.empty() && verb.find_first_not_of("0123456789") == std::string::npos && verb.size() <= 5) {
    offset = static_cast<UINT>(std::stoul(verb));
  } else if (built.submenu != nullptr) {
    const std::u16string wanted = WithoutMnemonic(platform::Utf8ToUtf16(verb));
    for (const HostMenu::Entry& entry : built.submenu->entries()) {
      if (entry.separator) continue;
      const UINT candidate = entry.id - kFirstId;
      if (CaptionMatches(wanted, WithoutMnemonic(CommandText(built.menuHandler.p, candidate, GCS_VERBW)))) {
        offset = candidate;
      }
    }
  }
  if (!offset) {
    std::string shown = verb;
    if (const std::size_t at = shown.find("%s"); at != std::string::npos) shown.replace(at, 2, "<name>");
    return FailVisibly("\"" + shown + "\" is not offered for this selection");
  }
  CMINVOKECOMMANDINFO info{sizeof(CMINVOKECOMMANDINFO), 0, nullptr, MakeIntResource(*offset), nullptr, nullptr, 1, 0, nullptr};
  const HRESULT invoked = built.menuHandler.p->InvokeCommand(&info);
  if (!Succeeded(invoked)) return FailVisibly(RefusalText(invoked, selection, "the command was refused"));
  return WaitForStartedPrograms() ? 0 : 1;
}

int Drop(const std::u16string& target, const std::vector<std::u16string>& files) {
  // The target's type, as the file associations name it, and that type's drop handler.
  const std::u16string extension = [&] {
    const size_t dot = target.rfind(u'.');
    return dot == std::u16string::npos || target.find(u'/', dot) != std::u16string::npos ? std::u16string() : target.substr(dot);
  }();
  const std::optional<platform::RegValue> type = platform::ReadHiveValue(platform::Hive::kClassesRoot, extension, u"");
  if (extension.empty() || !type || type->type != platform::kRegSz) {
    return FailVisibly("no file type is registered for \"" + platform::Utf16ToUtf8(extension) + "\" files");
  }
  std::optional<Module> module;
  ComPtr<IPersistFile> persist;
  HRESULT hr = CreateHandler(platform::StringFromValue(*type) + u"\\shellex\\DropHandler", IID_IPersistFile, module, persist.out());
  if (!Succeeded(hr)) return FailVisibly("no drop handler for this file type: " + Hex(hr));
  (void)persist.p->Load(target.c_str(), 0);
  ComPtr<IDropTarget> dropTarget;
  hr = persist.p->QueryInterface(IID_IDropTarget, dropTarget.out());
  if (!Succeeded(hr)) return FailVisibly("the drop handler has no drop target: " + Hex(hr));
  auto* data = new HostDataObject(files);
  DWORD effect = DROPEFFECT_COPY;
  hr = dropTarget.p->DragEnter(data, 0, POINTL{0, 0}, &effect);
  if (!Succeeded(hr) || effect == DROPEFFECT_NONE) {
    data->Release();
    return FailVisibly("the drop was refused");
  }
  effect = DROPEFFECT_COPY;
  hr = dropTarget.p->Drop(data, 0, POINTL{0, 0}, &effect);
  data->Release();
  if (!Succeeded(hr)) {
    std::vector<std::u16string> named = {target};
    named.insert(named.end(), files.begin(), files.end());
    return FailVisibly(RefusalText(hr, named, "the drop failed"));
  }
  return WaitForStartedPrograms() ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: vlshell-host menu [--default-only] FILE...\n"
               "       vlshell-host invoke OFFSET|CAPTION FILE...\n"
               "       vlshell-host drop TARGET FILE...\n"
               "       vlshell-host --register | --unregister\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "--register" || command == "--unregister") return argc == 2 ? SelfRegistration(command == "--register") : Usage();
  if (command == "menu") {
    int first = 2;
    UINT flags = 0;
    if (argc > 2 && std::string(argv[2]) == "--default-only") {
      flags = CMF_DEFAULTONLY;
      ++first;
    }
    if (first >= argc) return Usage();
    return PrintMenu(Paths(argc, argv, first), flags);
  }
  if (command == "invoke") return argc > 3 ? Invoke(argv[2], Paths(argc, argv, 3)) : Usage();
  if (command == "drop") return argc > 2 ? Drop(AbsolutePath(argv[2]), Paths(argc, argv, 3)) : Usage();
  return Usage();
}
