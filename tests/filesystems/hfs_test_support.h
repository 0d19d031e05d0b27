// Shared by the HFS and HFS+ reader tests: the prober with the Mac readers in their place, the
// "ShowMacFiles" setting in a private settings folder, and reading an entry through the
// readers' extract functions.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/probe.h"

#include "iso_test_support.h"
#include "support/fixture_tree.h"
#include "support/scoped_env.h"

namespace hfstest {

// Puts the HFS+ (512-byte blocks), HFS and HFS+ (2048-byte blocks) probes before the Wii probe
// when the built-in list does not hold them yet.
void EnsureMacLoaders();

// Restores the prober's list of file-system loaders when it ends, so that the readers these
// tests add do not change what other tests of the executable open.
class ScopedLoaders {
 public:
  ScopedLoaders();
  ~ScopedLoaders();

 private:
  std::vector<FileSystemLoader> saved_;
};

// Keeps the settings in a private folder while it lives; sets "ShowMacFiles".
class MacSettings {
 public:
  explicit MacSettings(int showMacFiles);
  void Show(int showMacFiles);

 private:
  testsupport::PrivateConfigDir config_;
};

// Opens with the Mac readers registered.
fstest::DocumentPtr OpenMacImage(const std::filesystem::path& path, int* code);

// The entry's bytes through ExtractHfsPlusFile or ExtractHfsFile, whichever volume it belongs to;
// "<read failed>" when the reader fails.
std::string ExtractEntry(ImageDocument* doc, const TreeEntry* entry);

// Pins TZ while it lives.
class PinnedTimeZone {
 public:
  explicit PinnedTimeZone(const char* tz);
  ~PinnedTimeZone();

 private:
  std::optional<std::string> previous_;
};

}  // namespace hfstest
