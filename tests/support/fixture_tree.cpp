/*
 * Builds folder trees on disk for tests and reads or writes whole files as byte strings. The
 * standard tree seeds each file's contents with its own relative path, so a test can recompute the
 * expected bytes from a listed path and its size.
 */
#include "support/fixture_tree.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace testsupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vbtest-XXXXXX";
  // mkdtemp fills in the X's in place; if it fails, path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string MakeFileContents(const std::string& seed, size_t size) {
  std::seed_seq seq(seed.begin(), seed.end());
  std::mt19937 gen(seq);
  std::string bytes(size, '\0');
  // Keeps the low byte of each 32-bit value; the standard fixes both seed_seq and mt19937, so a
  // seed gives the same bytes with any library.
  for (auto& b : bytes) b = static_cast<char>(gen());
  return bytes;
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FixtureTree MakeStandardFixtureTree(const std::filesystem::path& root) {
  FixtureTree tree;
  auto folder = [&](const std::string& rel) {
    std::filesystem::create_directories(root / rel);
    tree.folders.push_back(rel);
  };
  // The parent folder must have been made first, since ofstream creates no folders.
  auto file = [&](const std::string& rel, size_t size) {
    WriteFileBytes(root / rel, MakeFileContents(rel, size));
    tree.files.push_back(rel);
  };

  folder("nested");
  folder("nested/level2");
  folder("nested/level2/level3");
  file("nested/top.txt", 100);
  file("nested/level2/middle.txt", 2048);
  file("nested/level2/level3/deep.txt", 4097);
  folder("empty folder");
  file("empty.bin", 0);
  file("one.bin", 1);
  file("big32769.dat", 32769);
  folder("many");
  for (int i = 0; i < 70; ++i) {
    char name[64];
    snprintf(name, sizeof name, "many/entry_with_a_longer_name_%03d.txt", i);
    // Sizes run from 1 (i = 0) to 2554 (i = 69, 69 * 37 + 1), all different.
    file(name, static_cast<size_t>(i * 37 % 3000 + 1));
  }
  file("name with blanks.txt", 10);
  file("semi;colon.txt", 11);
  file("caf\xc3\xa9.txt", 12);                                    // é
  file("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab.txt", 13);  // 日本語ファイル
  file(std::string(40, 'L') + "_name_longer_than_sixty_four_characters.txt", 14);  // 83 characters
  folder("folder_whose_name_is_also_much_longer_than_sixty_four_characters_in_total_x");
  file("folder_whose_name_is_also_much_longer_than_sixty_four_characters_in_total_x/inner.txt", 15);
  return tree;
}

}  // namespace testsupport
