// The entry points of libvlshell.so, looked up by name by the host that loads it.
#include <dlfcn.h>

#include <new>

#include "platform/utf.h"
#include "shellext/class_factory.h"
#include "shellext/shell_ext.h"
#include "shellext/shell_registration.h"

namespace {

// The library's own path, for the class's InProcServer32 value.
std::u16string ThisLibraryPath() {
  Dl_info info{};
  // dladdr maps the address of this very function back to the shared object that contains it, so
  // no install path has to be assumed. When it fails the path is empty, which DllRegisterServer
  // turns into SELFREG_E_CLASS before any key is written.
  if (::dladdr(reinterpret_cast<const void*>(&ThisLibraryPath), &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[4096];
  // A name that cannot be resolved is still registered as the loader knows it.
  if (::realpath(info.dli_fname, resolved) == nullptr) return platform::Utf8ToUtf16(info.dli_fname);
  return platform::Utf8ToUtf16(resolved);
}

}  // namespace

using namespace shellext;

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return g_shellObjectCount.load() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (!(clsid == CLSID_ShellExt)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) CShellExtClassFactory();
  if (factory == nullptr) return E_OUTOFMEMORY;
  // This reference holds the factory while QueryInterface runs. After the Release below, a caller
  // that got an interface keeps it alive through its own reference, and a refused `iid` leaves no
  // holder.
  factory->AddRef();
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const std::u16string path = ThisLibraryPath();
  if (path.empty()) return SELFREG_E_CLASS;
  return WriteShellExtensionKeys(path);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return RemoveShellExtensionKeys(); }
