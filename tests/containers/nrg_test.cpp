// NRG images made by tests/containers/nrg_generator.py from an ISO made by xorriso (and from
// sox tones): our sector dump against nrg2iso and iat, the chunk-area and track-count limits,
// 64-bit offsets, 2336-byte sectors and an audio disc.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "containers/nrg/nrg_image.h"
#include "core/disc_layout.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "filesystems/filesystem_registry.h"
#include "platform/utf.h"
#include "support/document_ptr.h"
#include "support/fixture_tree.h"
#include "support/tools.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

using DocPtr = testsupport::DocumentPtr;

// The source directory is compiled in as a macro, so the generator is found whatever directory the
// test is started from.
const std::string kGenerator = std::string(VB_TEST_SOURCE_DIR) + "/containers/nrg_generator.py";

// Returns void because ASSERT_EQ can only leave a void function. A failed run is recorded but
// leaves only this helper, so the calling test carries on with whatever image is, or is not, at
// the path.
void Generate(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", kGenerator};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = RunTool(argv);
  ASSERT_EQ(result.exitCode, 0) << result.errors;
}

// googletest builds a new fixture object for each test, so every test works in its own temporary
// directory and images may share names between tests. SetUp makes the ISO that the data images
// wrap, and isoBytes_ keeps its content as the reference for dumps and track lengths.
class NrgImages : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() / "src");
    testsupport::MakeStandardFixtureTree(dir_.path() / "src");
    iso_ = dir_.path() / "src.iso";
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
    // missing ISO.
    ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-J", "-o", iso_.string(), (dir_.path() / "src").string()}).exitCode, 0);
    isoBytes_ = ReadFileBytes(iso_);
  }

  // Takes the full route of an opened image: the registrations come first, then the descriptor is
  // handed to OpenImageDocument and, unlike in Load, not closed here. The outcome lands in `code`,
  // which callers preset to -1 so that a value never written cannot pass for OPEN_OK.
  DocPtr Open(const std::filesystem::path& path, int* code) {
    RegisterBuiltinFileSystems();
    RegisterNrgContainer();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return DocPtr(OpenImageDocument(platform::U16(path.string()), u"", fd, 1, 0, code));
  }

  // Reads the whole image as 2048-byte sectors in batches of 37, the last one shorter: 100 sectors
  // are read as 37, 37 and 26. A short read gives an empty string, which cannot equal the
  // non-empty ISO, so callers need no separate error check.
  std::string Dump(ImageDocument* doc) {
    std::string out(static_cast<size_t>(doc->sectorCount) * 2048, '\0');
    for (int lba = 0; lba < doc->sectorCount; lba += 37) {
      const int n = std::min(37, doc->sectorCount - lba);
      if (ReadImageSectors(doc, lba, reinterpret_cast<uint8_t*>(out.data()) + size_t(lba) * 2048, n) != n) return {};
    }
    return out;
  }

  // Runs the chunk parser alone, without opening a document. Null means the file was refused. The
  // descriptor is closed before returning, so callers use only the parsed fields of the state.
  std::unique_ptr<NrgState> Load(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto state = LoadNrgState(fd, std::filesystem::file_size(path));
    ::close(fd);
    return state;
  }

  TempDir dir_;
  std::filesystem::path iso_;
  std::string isoBytes_;
};

TEST_F(NrgImages, SectorDumpEqualsNrg2isoAndIat) {
  for (const char* variant : {"etnf", "etn2", "dao", "mode2"}) {
    SCOPED_TRACE(variant);
    const auto nrg = dir_.path() / (std::string(variant) + ".nrg");
    Generate({nrg.string(), "--iso", iso_.string(), "--variant", variant});
    int code = -1;
    DocPtr doc = Open(nrg, &code);
    ASSERT_EQ(code, OPEN_OK);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->kind, DOC_KIND_NRG);
    EXPECT_EQ(doc->discLayout, nullptr);
    // Holds for mode2 as well: the count is in sectors of 2048 user bytes, whatever the size of a
    // sector in the file. Being fatal, it stops a wrong count before Dump sizes its buffer from
    // it.
    ASSERT_EQ(static_cast<size_t>(doc->sectorCount) * 2048, isoBytes_.size());
    const std::string dump = Dump(doc.get());
    EXPECT_EQ(dump, isoBytes_);

    const auto iat = dir_.path() / (std::string(variant) + ".iat.iso");
    const auto iatResult = RunTool({"iat", nrg.string(), iat.string()});
    ASSERT_EQ(iatResult.exitCode, 0) << iatResult.errors;
    EXPECT_EQ(ReadFileBytes(iat), dump);
    if (std::string(variant) == "mode2") continue;  // nrg2iso copies 2048-byte sectors only
    // nrg2iso copies everything behind the 150-sector pause, the chunks included.
    const auto copy = dir_.path() / (std::string(variant) + ".nrg2iso.iso");
    const auto result = RunTool({"nrg2iso", nrg.string(), copy.string()});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(ReadFileBytes(copy).substr(0, dump.size()), dump);
  }
}

TEST_F(NrgImages, ThirtyTwoAndSixtyFourBitFootersGiveTheSameTracks) {
  Generate({(dir_.path() / "a.nrg").string(), "--iso", iso_.string(), "--variant", "etnf"});
  Generate({(dir_.path() / "b.nrg").string(), "--iso", iso_.string(), "--variant", "etn2"});
  const auto a = Load(dir_.path() / "a.nrg");
  const auto b = Load(dir_.path() / "b.nrg");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->trackCount, 1);
  ASSERT_EQ(b->trackCount, 1);
  for (const NrgState* state : {a.get(), b.get()}) {
    EXPECT_EQ(state->tracks[0].type, NRG_TRACK_MODE1);
    EXPECT_EQ(state->tracks[0].start, 0);
    EXPECT_EQ(state->tracks[0].sectorSize, 2048);
    // The 150-sector pause is stored in front of the data, so the track begins at byte 307,200.
    // Only the file offset accounts for it; the track's start address stays 0.
    EXPECT_EQ(state->tracks[0].fileOffset, 150u * 2048);
    EXPECT_EQ(static_cast<size_t>(state->tracks[0].length) * 2048, isoBytes_.size());
  }
}

TEST_F(NrgImages, ImageOverFourGiB) {
  // The track lies 5 GiB into a sparse file; its offset and the footer need all 64 bits.
  const auto nrg = dir_.path() / "big.nrg";
  // Cut to 32 bits, 5 GiB would become 1 GiB, which lies in front of the data, so a truncated
  // offset shows up both in the field and in the dump.
  Generate({nrg.string(), "--iso", iso_.string(), "--variant", "etn2", "--data-offset", std::to_string(5ull << 30)});
  int code = -1;
  DocPtr doc = Open(nrg, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->nrgState->tracks[0].fileOffset, 5ull << 30);
  EXPECT_EQ(Dump(doc.get()), isoBytes_);
}

TEST_F(NrgImages, Limits) {
  const auto nrg = dir_.path() / "limits.nrg";
  Generate({nrg.string(), "--iso", iso_.string(), "--variant", "etnf", "--tracks", "100"});
  const auto hundred = Load(nrg);
  ASSERT_NE(hundred, nullptr);
  EXPECT_EQ(hundred->trackCount, 100);
  Generate({nrg.string(), "--iso", iso_.string(), "--variant", "etnf", "--tracks", "101"});
  EXPECT_EQ(Load(nrg), nullptr);  // more tracks than any disc: not NRG

  // The chunk area may be 4096 bytes, not 4097: pad the area in front of the footer's offset.
  Generate({nrg.string(), "--iso", iso_.string(), "--variant", "etnf"});
  std::string bytes = ReadFileBytes(nrg);
  // The last four bytes of this footer hold the offset of the first chunk, high byte first. Each
  // goes through uint8_t because a plain char may be signed and would spread its sign bit over the
  // higher bytes.
  const uint32_t first = uint32_t(uint8_t(bytes[bytes.size() - 4])) << 24 | uint32_t(uint8_t(bytes[bytes.size() - 3])) << 16 |
                         uint32_t(uint8_t(bytes[bytes.size() - 2])) << 8 | uint8_t(bytes[bytes.size() - 1]);
  // Counted up to the end of the file, so the footer is part of the area.
  const size_t area = bytes.size() - first;
  for (size_t target : {size_t{4096}, size_t{4097}}) {
    // A filler chunk before the chain keeps the walk intact; the footer moves back to it.
    std::string filler = "PADD";
    // The 8 bytes are the filler's own id and size. With an area of 100 and a target of 4096 the
    // body is 3988, and 100 + 8 + 3988 gives 4096 again. The values are unsigned, so area + 8 must
    // not exceed the target.
    const uint32_t body = static_cast<uint32_t>(target - area - 8);
    filler += std::string{char(body >> 24), char(body >> 16), char(body >> 8), char(body)};
    filler += std::string(body, '\0');
    std::string padded = bytes.substr(0, first) + filler + bytes.substr(first);
    // The filler is inserted at `first`, so that is where the walk has to begin; the real chain
    // now follows target - area bytes later.
    const uint32_t moved = first;
    for (int i = 0; i < 4; ++i) padded[padded.size() - 4 + i] = char(moved >> (24 - 8 * i));
    WriteFileBytes(nrg, padded);
    const auto state = Load(nrg);
    EXPECT_EQ(state != nullptr, target == 4096) << target;
  }

  // A footer without either signature.
  bytes[bytes.size() - 8] = 'X';
  WriteFileBytes(nrg, bytes);
  EXPECT_EQ(Load(nrg), nullptr);
}

// Chunk areas with bytes changed at random are read or refused; reads stay inside the file.
TEST_F(NrgImages, MutatedChunksAreSafe) {
  const auto nrg = dir_.path() / "m.nrg";
  Generate({nrg.string(), "--iso", iso_.string(), "--variant", "dao"});
  const std::string good = ReadFileBytes(nrg);
  // The pause and the track both use 2048-byte sectors in this variant. Edits fall from here to
  // the end of the file, footer included.
  const size_t area = isoBytes_.size() + 150 * 2048;  // the chunks begin behind the data
  // A fixed seed gives the same edits on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) bytes[area + random() % (bytes.size() - area)] = static_cast<char>(random());
    WriteFileBytes(nrg, bytes);
    // Neither outcome is demanded, because an edit may hit a byte that does not matter or write
    // the value already there.
    const auto state = Load(nrg);
    if (state) {
      EXPECT_LE(state->trackCount, kMaxNrgTracks);
    }
  }
}

// Makes headerless 44.1 kHz stereo 16-bit samples: 176,400 bytes a second, exactly 75 sectors of
// 2352 bytes.
std::string Tone(const std::filesystem::path& out, const char* frequency, const char* seconds) {
  const auto result = RunTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L",
                               "-t", "raw", out.string(), "synth", seconds, "sine", frequency});
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  return ReadFileBytes(out);
}

TEST_F(NrgImages, AudioDiscOpensAsAudioDocument) {
  const std::string a = Tone(dir_.path() / "a.raw", "440", "1");
  const std::string b = Tone(dir_.path() / "b.raw", "550", "2");
  const auto nrg = dir_.path() / "audio.nrg";
  Generate({nrg.string(), "--audio", (dir_.path() / "a.raw").string(), (dir_.path() / "b.raw").string(), "--pregap",
            "150"});
  int code = -1;
  DocPtr doc = Open(nrg, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->kind, DOC_KIND_AUDIO);
  ASSERT_NE(doc->discLayout, nullptr);
  const DiscLayout& layout = *doc->discLayout;
  ASSERT_EQ(layout.trackCount, 2);
  EXPECT_EQ(layout.trackMode[0], TRACK_MODE_AUDIO);
  EXPECT_EQ(layout.trackMode[1], TRACK_MODE_AUDIO);
  // Rounds up to whole sectors. One second gives 75, so the second track is expected at 75 + 150 =
  // 225.
  const int aSectors = static_cast<int>((a.size() + 2351) / 2352);
  EXPECT_EQ(layout.trackStart[1], aSectors + 150);
  EXPECT_EQ(layout.trackPregap[1], 150);
  // The index 00 stretch the image holds is read from it, not built as silence.
  std::string gap(150 * 2352, '\0');
  ASSERT_EQ(ReadRawSectors(doc.get(), aSectors, reinterpret_cast<uint8_t*>(gap.data()), 150), 150);
  // Silence would be zeros, so the 0x02 bytes prove that the gap came from the file.
  EXPECT_EQ(gap, std::string(150 * 2352, '\x02'));
  std::string raw(static_cast<size_t>(layout.trackLength[1]) * 2352, '\0');
  ASSERT_EQ(ReadRawSectors(doc.get(), layout.trackStart[1], reinterpret_cast<uint8_t*>(raw.data()), layout.trackLength[1]),
            layout.trackLength[1]);
  // Only the tone's own length is compared, which leaves room for padding in the last sector.
  EXPECT_EQ(raw.substr(0, b.size()), b);
}

TEST_F(NrgImages, MixedDiscOpensAtItsDataTrack) {
  const std::string a = Tone(dir_.path() / "a.raw", "440", "1");  // 75 sectors
  // The ISO below is built for a start at sector 75, so the audio in front of it must fill sectors
  // 0 to 74 exactly.
  ASSERT_EQ(a.size(), 75u * 2352);
  const auto iso = dir_.path() / "at75.iso";
  // With -C the addresses inside the ISO are shifted by 75, as they must be for a file system that
  // is read by disc-wide sector numbers. The file itself still begins with its own first sector.
  ASSERT_EQ(RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-C", "0,75", "-o", iso.string(), (dir_.path() / "src").string()}).exitCode, 0);
  const auto nrg = dir_.path() / "mixed.nrg";
  Generate({nrg.string(), "--audio", (dir_.path() / "a.raw").string(), "--iso", iso.string()});
  int code = -1;
  DocPtr doc = Open(nrg, &code);
  ASSERT_EQ(code, OPEN_OK);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->kind, DOC_KIND_NRG);
  EXPECT_EQ(doc->isMixedMode, 1);
  ASSERT_NE(doc->discLayout, nullptr);
  ASSERT_EQ(doc->discLayout->trackCount, 2);
  EXPECT_EQ(doc->discLayout->trackMode[1], TRACK_MODE_NRG_DATA);
  // A root folder shows that the file system was found behind the audio track.
  ASSERT_NE(doc->rootFolder, nullptr);
  const std::string isoBytes = ReadFileBytes(iso);
  std::string data(isoBytes.size(), '\0');
  const int sectors = static_cast<int>(isoBytes.size() / 2048);
  // Sector 75 of the disc is the first sector of the ISO file, so the two compare from byte 0.
  ASSERT_EQ(ReadImageSectors(doc.get(), 75, reinterpret_cast<uint8_t*>(data.data()), sectors), sectors);
  EXPECT_EQ(data, isoBytes);
}

}  // namespace
