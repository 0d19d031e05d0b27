// A tmpfs of a given size mounted on a folder for as long as the object lives: a small disk that
// a write fills. Without the right to mount (as in most CI containers) Failure() says why, and
// the test that needs it skips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& folder, uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  // Empty when mounted, else why not.
  const std::string& Failure() const { return failure_; }

 private:
  std::filesystem::path folder_;
  std::string failure_;
};

}  // namespace testsupport
