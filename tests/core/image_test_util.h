// Helpers of the image-document tests: ISO images made by xorriso from a folder, the same image
// wrapped into the stored-sector geometries of the format table, and opening a file as a
// document.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/image_document.h"
#include "core/raw_sectors.h"
#include "core/sector_io.h"
#include "filesystems/filesystem_registry.h"
#include "platform/utf.h"
#include "support/document_ptr.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace imagetest {

using DocPtr = testsupport::DocumentPtr;

// Runs xorriso's mkisofs emulation over `folder` with the extra options; the image's bytes.
inline std::string MakeIso(const std::filesystem::path& folder, const std::filesystem::path& out,
                           const std::vector<std::string>& options = {"-J", "-joliet-long"}) {
  std::vector<std::string> argv = {"xorriso", "-as", "mkisofs", "-quiet", "-o", out.string()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(folder.string());
  const testsupport::ToolResult result = testsupport::RunTool(argv);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return testsupport::ReadFileBytes(out);
}

// The image's 2048-byte sectors stored as `sectorSize`-byte sectors with the user data at
// `userDataOffset`, behind `dataOffset` bytes (a negative offset drops the image's first bytes).
// 2352-byte sectors with user data at 16 or 24 are real Mode 1 / Mode 2 Form 1 sectors; other
// sizes fill the bytes around the user data with a pattern that is not zero.
inline std::string WrapImage(const std::string& iso, int sectorSize, int userDataOffset, int dataOffset) {
  std::string out;
  if (dataOffset > 0) out.assign(static_cast<size_t>(dataOffset), '\0');
  const size_t sectors = iso.size() / 2048;
  std::vector<uint8_t> stored(static_cast<size_t>(sectorSize));
  for (size_t s = 0; s < sectors; ++s) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(iso.data()) + s * 2048;
    if (sectorSize == 2352 && userDataOffset == 16) {
      EncodeMode1Sector(static_cast<int32_t>(s), data, stored.data());
    } else if (sectorSize == 2352 && userDataOffset == 24) {
      EncodeMode2Form1Sector(static_cast<int32_t>(s), data, stored.data());
    } else {
      std::memset(stored.data(), 0xA5, stored.size());
      std::memcpy(stored.data() + userDataOffset, data, 2048);
    }
    out.append(reinterpret_cast<const char*>(stored.data()), stored.size());
  }
  if (dataOffset < 0) out.erase(0, static_cast<size_t>(-dataOffset));
  return out;
}

// Opens `path` as a document with its tree; the open code goes to *code.
inline DocPtr OpenDocument(const std::filesystem::path& path, int* code, int loadTree = 1) {
  RegisterBuiltinFileSystems();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  return DocPtr(OpenImageDocument(platform::U16(path.string()), u"", fd, loadTree, 0, code));
}

// Reads every sector of the document in runs of `run` sectors (odd runs cross the 64-sector
// staging pieces); empty on a short read.
inline std::string ReadAllSectors(ImageDocument* doc, int sectors, int run = 37) {
  std::string out(static_cast<size_t>(sectors) * 2048, '\0');
  for (int lba = 0; lba < sectors; lba += run) {
    const int count = std::min(run, sectors - lba);
    if (ReadImageSectors(doc, lba, reinterpret_cast<uint8_t*>(out.data()) + size_t(lba) * 2048, count) != count) {
      return {};
    }
  }
  return out;
}

}  // namespace imagetest
