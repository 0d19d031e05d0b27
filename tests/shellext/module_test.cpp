// libvlshell.so loaded as the host loads it: the factory's answers, the object's interfaces,
// the command ids kept within the range the file manager grants, and the object count that
// lets the library be unloaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "outside/vlshell-host/host_objects.h"
#include "platform/utf.h"
#include "shellext/com_interfaces.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"

namespace shellext {
namespace {

struct Library {
  // RTLD_NOW makes an unresolved symbol fail the load here rather than at a later call. RTLD_LOCAL
  // keeps the library's symbols out of global lookup, so they are reached through Entry.
  Library() : handle(::dlopen((std::string(VB_BIN_DIR) + "/libvlshell.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle != nullptr) ::dlclose(handle);
  }
  template <typename Fn>
  Fn Entry(const char* name) const {
    // dlsym gives null for a name the library does not export, so the result is checked before it
    // is called.
    return reinterpret_cast<Fn>(::dlsym(handle, name));
  }
  void* handle;
};

TEST(ShellModuleTest, FactoryObjectAndCommandRange) {
  testsupport::PrivateConfigDir config;
  testsupport::TempDir folder;
  const Library library;
  ASSERT_NE(library.handle, nullptr) << ::dlerror();
  auto getClassObject = library.Entry<DllGetClassObjectFn>("DllGetClassObject");
  auto canUnloadNow = library.Entry<DllCanUnloadNowFn>("DllCanUnloadNow");
  ASSERT_TRUE(getClassObject != nullptr && canUnloadNow != nullptr);

  // Starts out non-null, and is reset so before each refused call, so that the null check proves
  // the call itself cleared it.
  void* out = &out;
  EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(getClassObject(CLSID_ShellExt, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  out = &out;
  // A non-null outer object asks for aggregation; the factory merely serves as one that is at
  // hand.
  EXPECT_EQ(factory->CreateInstance(factory, IID_IContextMenu, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  out = &out;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  IShellExtInit* init = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
  factory->Release();
  EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_FAIL);
  const std::u16string iso = platform::Utf8ToUtf16((folder.path() / "disc.iso").string());
  testsupport::WriteFileBytes(folder.path() / "disc.iso", "x");
  auto* data = new vlshell_host::HostDataObject({iso});
  ASSERT_EQ(init->Initialize(nullptr, data, nullptr), S_OK);
  // The menu is queried only after this release, so the extension must have kept what it needs of
  // the selection during Initialize.
  data->Release();
  IContextMenu* menu = nullptr;
  ASSERT_EQ(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);

  // An image wants six ids (submenu, Burn, separator, three Extract entries); only four are granted.
  vlshell_host::HostMenu popup;
  // Ids 10 to 13 are four, where six would run to 15. The result is the highest offset used plus
  // one: 13 - 10 + 1 = 4.
  EXPECT_EQ(menu->QueryContextMenu(&popup, 0, 10, 13, 0), 4);
  ASSERT_EQ(popup.entries().size(), 1u);
  for (const auto& entry : popup.entries()[0].submenu->entries()) {
    EXPECT_TRUE(entry.id >= 10 && entry.id <= 13) << entry.id;
  }
  // "Burn..." is seven characters, so with its terminator it exactly fills the eight.
  char16_t text[8] = {u'x'};
  // Commands are named by offset from the first id: the submenu is 0, so Burn is 1, not 11.
  EXPECT_EQ(menu->GetCommandString(1, GCS_VERBW, nullptr, reinterpret_cast<char*>(text), 8), S_OK);
  EXPECT_EQ(std::u16string(text), u"Burn...");
  // The buffer still holds "Burn...", so an empty text shows that an unknown offset overwrites it.
  EXPECT_EQ(menu->GetCommandString(40, GCS_HELPTEXTW, nullptr, reinterpret_cast<char*>(text), 8), S_OK);
  EXPECT_EQ(std::u16string(text), u"");
  CMINVOKECOMMANDINFO byName{sizeof(CMINVOKECOMMANDINFO), 0, nullptr, "burn", nullptr, nullptr, 1, 0, nullptr};
  EXPECT_EQ(menu->InvokeCommand(&byName), E_INVALIDARG);
  CMINVOKECOMMANDINFO unknown{sizeof(CMINVOKECOMMANDINFO), 0, nullptr, MakeIntResource(40), nullptr, nullptr, 1, 0, nullptr};
  EXPECT_EQ(menu->InvokeCommand(&unknown), E_INVALIDARG);
  // With the default-only flag the menu is left as it is.
  vlshell_host::HostMenu untouched;
  EXPECT_EQ(menu->QueryContextMenu(&untouched, 0, 1, 100, CMF_DEFAULTONLY), 0);
  EXPECT_TRUE(untouched.entries().empty());

  // Both pointers hold a reference to the object, so the library reports itself unloadable only
  // after both are released.
  menu->Release();
  init->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

}  // namespace
}  // namespace shellext
