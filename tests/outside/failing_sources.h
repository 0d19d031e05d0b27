// Sources whose readers fail one chosen file, for the tests of what writers and extractions make
// of them: a FAT16 cluster chain cut short, and a FUSE folder (tests/flaky_folder) that fails a
// byte range of one file with EIO, as a disk with a bad sector does.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixture_tree.h"

namespace failingsources {

// Ends the cluster chain of the file `file83` (11 characters, space padded) after its first
// cluster, in every FAT of a FAT16 volume; the file lies in the root folder, or in its subfolder
// `folder83` when that is not empty. False when an entry is not found.
bool CutFatChain(const std::filesystem::path& image, const std::string& folder83, const std::string& file83);

// Mounts of the flaky folder, unmounted when this goes.
class FlakyMounts {
 public:
  FlakyMounts() = default;
  FlakyMounts(const FlakyMounts&) = delete;
  FlakyMounts& operator=(const FlakyMounts&) = delete;
  ~FlakyMounts();

  // `folder`/`image` seen through a new mount point `mount`, where reads of the 100 bytes that lie
  // `into` bytes after the first place `data` is found in the image fail. Empty on failure.
  std::filesystem::path Flaky(const std::filesystem::path& folder, const std::string& image,
                              const std::filesystem::path& mount, const std::string& data, size_t into);

 private:
  std::vector<std::filesystem::path> mounts_;
};

// A console test over such sources: its own runtime and settings folders, the environment ztcmd
// runs in, and the flaky folder's mounts.
class FailingSourcesTest : public ::testing::Test {
 protected:
  // Skips the test unless the programs, `tools` and FUSE are there; else makes the folders.
  void Prepare(std::initializer_list<const char*> tools);
  std::filesystem::path Path(const std::string& name) const { return temp_.path() / name; }
  std::vector<std::string> Environment() const;
  // Runs an outside tool that makes a fixture; it must succeed.
  void Run(const std::vector<std::string>& argv);
  // `image` (in the folder "images") seen through a folder whose reads of the bytes `into` bytes
  // after `data` fail.
  std::filesystem::path Flaky(const std::string& image, const std::string& data, size_t into);

  testsupport::TempDir temp_;
  std::filesystem::path runtime_;
  FlakyMounts flaky_;
};

}  // namespace failingsources
