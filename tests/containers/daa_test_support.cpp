/*
 * Makes the input that the container tests share, writes it out through a chosen container kind,
 * and reads it back for comparison. The ISO is built once, on first use, and its bytes are the
 * reference for each later check. A write sets up a document with the request's settings and feeds
 * it the ISO's sectors in order. A read opens the finished file and dumps its sectors into one
 * string. Both directions register the container formats first, so a test may start with either.
 */
#include "containers/daa_test_support.h"

#include <cstring>
#include <memory>
#include <random>

#include "containers/kvf/kvf_context.h"
#include "containers/xdi/xdi_context.h"
#include "core/errors.h"
#include "platform/file_io.h"

namespace daatest {

using testsupport::RunTool;

const IsoFixture& SharedIso() {
  // Owned by a static so that its folder is removed when the test program ends.
  static const std::unique_ptr<IsoFixture> fixture = [] {
    auto f = std::make_unique<IsoFixture>();
    f->source = f->dir.path() / "src";
    std::filesystem::create_directory(f->source);
    f->tree = testsupport::MakeStandardFixtureTree(f->source);
    // The fixed seed gives the same noise, and so the same ISO content, in each run.
    std::mt19937 random(20261214);
    std::string noise(2500 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    testsupport::WriteFileBytes(f->source / "noise.bin", noise);
    std::string text;
    while (text.size() < 2600 * 1024) text += "line " + std::to_string(text.size() % 7919) + " of a compressible file\n";
    testsupport::WriteFileBytes(f->source / "text.txt", text);
    // The tree was listed before these two files were written, so they are added by hand.
    f->tree.files.push_back("noise.bin");
    f->tree.files.push_back("text.txt");
    f->iso = f->dir.path() / "src.iso";
    const auto made = RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", f->iso.string(), f->source.string()});
    EXPECT_EQ(made.exitCode, 0) << made.errors;
    f->bytes = testsupport::ReadFileBytes(f->iso);
    return f;
  }();
  return *fixture;
}

bool WriteDaa(const std::filesystem::path& out, const WriteRequest& request, const std::string& isoBytes) {
  return WriteContainer(out, DOC_KIND_DAA, request, isoBytes);
}

bool WriteContainer(const std::filesystem::path& out, int kind, const WriteRequest& request,
                    const std::string& isoBytes) {
  RegisterDaaContainer();
  RegisterKvfContainer();
  RegisterXdiContainer();
  DocPtr doc(AllocImageDocument());
  if (!doc) return false;
  doc->outputFormat = kind;
  doc->outputPath = platform::U16(out.string());
  doc->outputFile = platform::OpenFile(doc->outputPath, platform::OpenMode::kCreateTruncate);
  if (doc->outputFile == kNoFile) return false;
  // The division drops a trailing part of a sector; 5000 bytes would give 2 sectors.
  doc->sectorCount = static_cast<int32_t>(isoBytes.size() / 2048);
  doc->compressionLevel = request.level;
  doc->saveOptions.splitIntoVolumes = request.split ? 1 : 0;
  doc->saveOptions.volumeNaming = request.scheme;
  doc->saveOptions.volumeSize = request.volumeSize;
  doc->saveOptions.selfExtracting = request.sfx ? 1 : 0;
  if (!request.password.empty()) {
    doc->savePassword.isSet = 1;
    std::memcpy(doc->savePassword.text.data(), request.password.data(), request.password.size());
  }
  doc->archiveComment = request.comment;
  const auto* data = reinterpret_cast<const uint8_t*>(isoBytes.data());
  const int total = doc->sectorCount;
  // Sectors go in ascending order in batches of up to 45: a total of 100 is written as 45, 45 and
  // 10. A short count ends the write.
  for (int lba = 0; lba < total;) {
    const int n = std::min(45, total - lba);
    if (WriteImageSectors(doc.get(), lba, data + size_t(lba) * 2048, n) != n) return false;
    lba += n;
  }
  return true;
}

DocPtr OpenDaa(const std::filesystem::path& path, int* code) {
  RegisterBuiltinFileSystems();
  RegisterDaaContainer();
  RegisterKvfContainer();
  RegisterXdiContainer();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  // The code is left untouched here, which is why callers start it at -1.
  if (fd < 0) return nullptr;
  return DocPtr(OpenImageDocument(platform::U16(path.string()), u"", fd, 1, 0, code));
}

std::string DumpSectors(ImageDocument* doc) {
  std::string out(static_cast<size_t>(doc->sectorCount) * 2048, '\0');
  // The step differs from the writer's 45, so reads cross its batch borders: sectors 37 to 73 span
  // the one at 45.
  for (int lba = 0; lba < doc->sectorCount; lba += 37) {
    const int n = std::min(37, doc->sectorCount - lba);
    if (ReadImageSectors(doc, lba, reinterpret_cast<uint8_t*>(out.data()) + size_t(lba) * 2048, n) != n) return {};
  }
  return out;
}

}  // namespace daatest
