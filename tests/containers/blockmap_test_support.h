// Shared by the DMG, ISZ and UIF tests: one ISO image made by xorriso from the standard fixture
// tree (plus a file large enough to span many runs, and a stretch of zeros), the generators under
// tests/containers/, opening a file as a document with the block-map containers registered, and
// dumping a document's sectors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "containers/blockmap/blockmap_registry.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "filesystems/filesystem_registry.h"
#include "platform/utf.h"
#include "support/document_ptr.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace blockmaptest {

namespace fs = std::filesystem;

using DocPtr = testsupport::DocumentPtr;

inline fs::path Generator(const char* name) { return fs::path(VB_TEST_SOURCE_DIR) / "containers" / name; }

// Runs a generator with python3; false (and a test failure) when it fails.
inline bool RunGenerator(const char* name, std::vector<std::string> args) {
  args.insert(args.begin(), {"python3", Generator(name).string()});
  const testsupport::ToolResult result = testsupport::RunTool(args);
  EXPECT_EQ(result.exitCode, 0) << name << ": " << result.errors;
  return result.exitCode == 0;
}

// An ISO image of the standard tree with a 700 KB file of varied bytes and 300 KB of zeros, so
// that every run kind occurs; made once per test program.
class IsoFixture {
 public:
  static const IsoFixture& Get() {
    static IsoFixture fixture;
    return fixture;
  }
  const fs::path& path() const { return iso_; }
  const std::string& bytes() const { return bytes_; }
  int sectors() const { return static_cast<int>(bytes_.size() / 2048); }

 private:
  IsoFixture() {
    const fs::path source = dir_.path() / "tree";
    fs::create_directories(source);
    testsupport::MakeStandardFixtureTree(source);
    testsupport::WriteFileBytes(source / "large.bin", testsupport::MakeFileContents("large", 700000));
    testsupport::WriteFileBytes(source / "zeros.bin", std::string(300000, '\0'));
    iso_ = dir_.path() / "image.iso";
    const auto result =
        testsupport::RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso_.string(), source.string()});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    bytes_ = testsupport::ReadFileBytes(iso_);
  }
  testsupport::TempDir dir_;
  fs::path iso_;
  std::string bytes_;
};

inline void RegisterAll() {
  RegisterBuiltinFileSystems();
  RegisterBlockMapContainers();
}

// Opens `path` as a document (tree loaded); *code gets the open code.
inline DocPtr OpenDocument(const fs::path& path, int* code) {
  RegisterAll();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  return DocPtr(OpenImageDocument(platform::U16(path.string()), u"", fd, 1, 0, code));
}

// Every sector of the document through ReadImageSectors in runs of 37 (odd, so that requests
// straddle runs); empty on a short read.
inline std::string ReadAllSectors(ImageDocument* doc, int sectors) {
  constexpr int kRun = 37;
  std::string out(static_cast<size_t>(sectors) * 2048, '\0');
  for (int lba = 0; lba < sectors; lba += kRun) {
    const int count = std::min(kRun, sectors - lba);
    if (ReadImageSectors(doc, lba, reinterpret_cast<uint8_t*>(out.data()) + size_t(lba) * 2048, count) != count) {
      return {};
    }
  }
  return out;
}

// Opens a file and, when it opens, reads every sector: for damaged fixtures, whose only duty is to
// fail cleanly (the sanitizers watch). Returns the open code.
inline int OpenAndReadEverything(const fs::path& path) {
  int code = -1;
  DocPtr doc = OpenDocument(path, &code);
  if (doc) {
    doc->quietReads = 1;
    std::vector<uint8_t> sector(2048);
    for (int lba = 0; lba < doc->sectorCount + 2; ++lba) ReadImageSectors(doc.get(), lba, sector.data(), 1);
  }
  return code;
}

// Copies of `original` with `flips` bytes replaced at random positions within [from, to), one file
// per seed; each must open or fail without a fault.
inline void MutateAndOpen(const fs::path& original, uint64_t from, uint64_t to, int seeds, int flips) {
  const std::string bytes = testsupport::ReadFileBytes(original);
  to = std::min<uint64_t>(to, bytes.size());
  ASSERT_LT(from, to);
  for (int seed = 1; seed <= seeds; ++seed) {
    std::mt19937 random(static_cast<uint32_t>(seed));
    std::string mutated = bytes;
    for (int i = 0; i < flips; ++i) {
      const uint64_t at = from + random() % (to - from);
      mutated[at] = static_cast<char>(random() & 0xFF);
    }
    const fs::path copy = original.parent_path() / ("mutated" + original.extension().string());
    testsupport::WriteFileBytes(copy, mutated);
    const int code = OpenAndReadEverything(copy);
    EXPECT_GE(code, 0) << "seed " << seed;
  }
}

}  // namespace blockmaptest
