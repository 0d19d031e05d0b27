// Folder trees made at test time for the file-system tests: a temporary folder that removes
// itself, and the standard tree whose shapes catch reader faults (nesting, empty folder, empty
// and one-byte files, a file one byte over 16 sectors, a directory whose records pass one
// sector, blanks, ";", accented and CJK names, names longer than 64 characters). Every file has
// distinct contents, so that files can be matched by their bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  TempDir();  // under $TMPDIR (or /tmp), mode 0700
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

struct FixtureTree {
  std::vector<std::string> folders;  // relative paths with "/", without the root
  std::vector<std::string> files;    // relative paths with "/"
};

// Writes the standard tree under `root` (which exists) and lists what it made.
FixtureTree MakeStandardFixtureTree(const std::filesystem::path& root);

// Deterministic bytes that differ for every `seed` text.
std::string MakeFileContents(const std::string& seed, size_t size);

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace testsupport
