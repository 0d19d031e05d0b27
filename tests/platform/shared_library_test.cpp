// The run-time binder against the system's zlib: a library that binds gives working entry points
// (the same functions the test itself links), and every way of failing leaves every slot empty.
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <string>

#include "platform/shared_library.h"

namespace {

using platform::Bind;

struct ZlibSlots {
  decltype(&::zlibVersion) version = nullptr;
  decltype(&::crc32) crc = nullptr;

  // Slots that a failed load must clear.
  void Poison() {
    version = &::zlibVersion;
    crc = &::crc32;
  }
};

TEST(SharedLibrary, BindsEveryNameOfALibraryThatHasThem) {
  ZlibSlots slots;
  const std::array symbols = {Bind("zlibVersion", slots.version), Bind("crc32", slots.crc)};
  void* module = platform::LoadSharedLibrary("libz.so.1", symbols);
  ASSERT_NE(module, nullptr);
  ASSERT_NE(slots.version, nullptr);
  ASSERT_NE(slots.crc, nullptr);
  EXPECT_EQ(std::string(slots.version()), std::string(::zlibVersion()));
  const char text[] = "123456789";
  EXPECT_EQ(slots.crc(0, reinterpret_cast<const Bytef*>(text), 9), 0xCBF43926u);
  platform::UnloadSharedLibrary(module, symbols);
  EXPECT_EQ(slots.version, nullptr);
  EXPECT_EQ(slots.crc, nullptr);
}

TEST(SharedLibrary, FillsNoSlotWhenTheLibraryOrANameIsMissing) {
  struct Case {
    const char* what;
    const char* fileName;
    const char* secondName;
  };
  const Case cases[] = {
      {"a soname no system has", "libvb-no-such-library.so.7", "crc32"},
      {"a path that does not exist", "/nonexistent/libz.so.1", "crc32"},
      {"a name the library does not export", "libz.so.1", "vb_no_such_function"},
  };
  for (const Case& c : cases) {
    ZlibSlots slots;
    slots.Poison();
    const std::array symbols = {Bind("zlibVersion", slots.version), Bind(c.secondName, slots.crc)};
    EXPECT_EQ(platform::LoadSharedLibrary(c.fileName, symbols), nullptr) << c.what;
    EXPECT_EQ(slots.version, nullptr) << c.what;
    EXPECT_EQ(slots.crc, nullptr) << c.what;
  }
}

}  // namespace
