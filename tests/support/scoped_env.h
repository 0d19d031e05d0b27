// Environment changes that last for a test's scope: a variable set and then restored to its
// earlier value (or unset again), and a private settings folder for the settings store, so that
// a test never reads or writes the user's settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/fixture_tree.h"

namespace testsupport {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// An empty temporary folder that VELMORABINDER_CONFIG_DIR points at while this lives.
class PrivateConfigDir {
 public:
  PrivateConfigDir() : env_("VELMORABINDER_CONFIG_DIR", dir_.str()) {}
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string str() const { return dir_.str(); }

 private:
  TempDir dir_;  // made before, removed after the variable is restored
  ScopedEnv env_;
};

}  // namespace testsupport
