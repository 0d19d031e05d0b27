// DAA images written from an ISO made by xorriso and read back: every combination of level,
// password and comment, chunk contents checked with outside decoders (Python's zlib and the
// reference Lzma86 decoder lzma_alone), the writer's tuning options, and damaged images.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "containers/daa/daa_format.h"
#include "containers/daa_test_support.h"
#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/errors.h"
#include "core/settings.h"

namespace {

using daatest::DocPtr;
using daatest::DumpSectors;
using daatest::OpenDaa;
using daatest::SharedIso;
using daatest::WriteDaa;
using daatest::WriteRequest;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

WriteRequest Request(int level, std::string password = {}, std::string comment = {}) {
  WriteRequest request;
  request.level = level;
  request.password = std::move(password);
  request.comment = std::move(comment);
  return request;
}

const std::string kChunkChecker = std::string(VB_TEST_SOURCE_DIR) + "/containers/daa_chunks.py";

class DaaImages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SharedIso().bytes.empty());
    g_daaWriterOptions = DaaWriterOptions{};
    g_lastErrorCode = 0;
  }
  void TearDown() override { g_daaWriterOptions = DaaWriterOptions{}; }

  std::filesystem::path Write(const std::string& name, const WriteRequest& request) {
    const auto path = dir_.path() / name;
    EXPECT_TRUE(WriteDaa(path, request, SharedIso().bytes)) << name;
    return path;
  }
  // Opens the image and compares every sector with the ISO.
  void ExpectSameSectors(const std::filesystem::path& path) {
    int code = -1;
    DocPtr doc = OpenDaa(path, &code);
    ASSERT_TRUE(doc) << path;
    ASSERT_EQ(code, OPEN_OK);
    EXPECT_EQ(doc->kind, DOC_KIND_DAA);
    ASSERT_EQ(static_cast<size_t>(doc->sectorCount) * 2048, SharedIso().bytes.size());
    EXPECT_TRUE(DumpSectors(doc.get()) == SharedIso().bytes) << path;
  }
  std::string CheckChunks(const std::filesystem::path& path) {
    const auto result = RunTool({"python3", kChunkChecker, path.string(), SharedIso().iso.string(), dir_.str()});
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    return result.output;
  }

  daatest::PrivateSettings settings_;
  TempDir dir_;
};

struct RoundTrip {
  int level;
  const char* password;
  const char* comment;
};

TEST_F(DaaImages, EveryLevelWithAndWithoutPasswordAndCommentReadsBackTheIso) {
  const RoundTrip cases[] = {{0, "", ""}, {1, "", ""}, {2, "", ""}, {0, "s3cret", "first line\r\nsecond"},
                             {1, "s3cret", "a comment"}, {2, "pw", ""}, {2, "", "only a comment"}};
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " password '" << c.password << "'");
    daatest::PasswordServices services(c.password);
    const auto path = Write("level" + std::to_string(c.level) + c.password + ".daa",
                            Request(c.level, c.password, c.comment));
    int code = -1;
    DocPtr doc = OpenDaa(path, &code);
    ASSERT_TRUE(doc);
    ASSERT_EQ(code, OPEN_OK);
    EXPECT_EQ(doc->compressionLevel, c.level);
    EXPECT_EQ(doc->archiveComment, c.comment);
    EXPECT_TRUE(DumpSectors(doc.get()) == SharedIso().bytes);
    if (c.password[0] != '\0') {
      EXPECT_EQ(std::string(doc->openPassword.text.data()), c.password);
      // The scramble leaves no chunk readable as plain deflate: the chunk checker must fail.
      const auto result = RunTool({"python3", kChunkChecker, path.string(), SharedIso().iso.string(), dir_.str()});
      EXPECT_NE(result.exitCode, 0);
    }
  }
}

TEST_F(DaaImages, WrongOrMissingPasswordIsRefusedWithCode14) {
  const auto path = Write("locked.daa", Request(1, "right"));
  for (const char* given : {"wrong", ""}) {
    daatest::PasswordServices services(given);
    int code = -1;
    DocPtr doc = OpenDaa(path, &code);
    EXPECT_EQ(code, OPEN_PASSWORD_REQUIRED) << given;
  }
}

TEST_F(DaaImages, ChunksDecodeWithOutsideDecoders) {
  // Level 0: deflate chunks of 64 KB; level 2: Lzma86 wins on the text; at level 1 the chunks
  // of noise are stored.
  EXPECT_NE(CheckChunks(Write("l0.daa", Request(0))).find("deflate="), std::string::npos);
  const std::string level2 = CheckChunks(Write("l2.daa", Request(2)));
  EXPECT_EQ(level2.find("lzma=0"), std::string::npos) << level2;
  // With "-OO H" every LZMA chunk carries its own 14-byte header.
  std::u16string message;
  ASSERT_TRUE(SetDaaTuningOption('H', 0, &message));
  const auto own = Write("own-headers.daa", Request(1));
  const std::string level1 = CheckChunks(own);
  EXPECT_EQ(level1.find("lzma=0"), std::string::npos) << level1;
  EXPECT_EQ(level1.find("stored=0"), std::string::npos) << level1;
  const std::string bytes = ReadFileBytes(own);
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + DAA_HDR_BITS) & kDaaFlagSharedLzmaHeader, 0u);
  ExpectSameSectors(own);
}

TEST_F(DaaImages, TuningOptionsGiveReadableImages) {
  struct Case {
    const char* name;
    uint32_t dmFlags;
    const char* letters;  // "-OO" letters without a value
    int64_t chunkKb;
  };
  const Case cases[] = {
      {"table at end, packed", (1u << 6) | (1u << 7), "", 0},
      {"rolling and mixed", (1u << 5) | (1u << 11), "", 0},
      {"no lzma, variant 2", (1u << 8) | (2u << 9), "", 0},
      {"variant 3 and 64 KB chunks", 3u << 9, "", 64},
      {"unreadable bits ignored", 0x3u | (1u << 6), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_daaWriterOptions = DaaWriterOptions{};
    ASSERT_TRUE(SetSetting(u"DmFlags", c.dmFlags));
    std::u16string message;
    if (c.chunkKb) {
      ASSERT_TRUE(SetDaaTuningOption('S', c.chunkKb, &message));
    }
    const auto path = Write(std::string(c.name) + ".daa", Request(1));
    const std::string bytes = ReadFileBytes(path);
    const uint32_t bits = GetLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + DAA_HDR_BITS);
    EXPECT_EQ(bits & (kDaaFlagKeyed | kDaaFlagPrefixDigest), 0u);
    if (c.chunkKb) {
      EXPECT_EQ((bits & kDaaChunkUnitsMask) * 16u, static_cast<uint32_t>(c.chunkKb));
    }
    ExpectSameSectors(path);
  }
  ASSERT_TRUE(SetSetting(u"DmFlags", 0));
}

TEST_F(DaaImages, BadTuningValuesAreRefusedWithAMessage) {
  struct Case {
    char letter;
    int64_t value;
    bool accepted;
  };
  const Case cases[] = {{'A', 10, false}, {'A', 11, true}, {'A', 33, false}, {'B', 8, false}, {'B', 1, true},
                        {'I', 4, false},  {'I', 3, true},  {'L', 4, false},  {'S', 100, false}, {'S', 65536, false},
                        {'S', 1024, true}, {'Q', 1, false}};
  for (const Case& c : cases) {
    std::u16string message;
    EXPECT_EQ(SetDaaTuningOption(c.letter, c.value, &message), c.accepted) << c.letter << c.value;
    EXPECT_EQ(message.empty(), c.accepted) << c.letter << c.value;
  }
  // Length bits that cannot hold a chunk's stored length fail the writer, not the image.
  g_daaWriterOptions = DaaWriterOptions{};
  std::u16string message;
  ASSERT_TRUE(SetDaaTuningOption('A', 12, &message));
  RecordingServices services;
  EXPECT_FALSE(WriteDaa(dir_.path() / "short-bits.daa", Request(1), SharedIso().bytes));
}

TEST_F(DaaImages, ALastShortChunkAndItsStoredFormReadBack) {
  // Sector counts that end inside a chunk, with a noise tail so that the short last chunk is
  // stored as it is.
  std::string iso = SharedIso().bytes;
  iso.resize(iso.size() - 2048 * 3);
  std::mt19937 random(7);
  for (size_t i = iso.size() - 2048 * 40; i < iso.size(); ++i) iso[i] = static_cast<char>(random());
  for (int level : {0, 1, 2}) {
    const auto path = dir_.path() / ("short" + std::to_string(level) + ".daa");
    ASSERT_TRUE(WriteDaa(path, Request(level), iso));
    int code = -1;
    DocPtr doc = OpenDaa(path, &code);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(DumpSectors(doc.get()) == iso) << level;
  }
}

TEST_F(DaaImages, HostedImagesAndKsiMagicRead) {
  const std::string image = ReadFileBytes(Write("plain.daa", Request(1, "", "hosted")));
  // A hosted image: a leading part, the image with its stream offsets moved along, and the
  // 20-byte host trailer naming the header offset.
  const std::string lead(3000, 'L');
  std::string hosted = lead + image;
  auto* h = reinterpret_cast<uint8_t*>(hosted.data()) + lead.size();
  PutLe40(h + DAA_HDR_END_OFFSET, GetLe40(h + DAA_HDR_END_OFFSET) + lead.size());
  PutLe32(h + DAA_HDR_CRC, Crc32(h, DAA_HDR_CRC));
  uint8_t trailer[20] = {};
  PutLe32(trailer, DAA_DESC_HOST_TRAILER);
  PutLe32(trailer + 4, 20);
  PutLe32(trailer + 12, static_cast<uint32_t>(lead.size()));
  hosted.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
  WriteFileBytes(dir_.path() / "hosted.bin", hosted);
  ExpectSameSectors(dir_.path() / "hosted.bin");
  // "KSI": the low bit of the stored deflate variant reads inverted.
  std::string ksi = image;
  h = reinterpret_cast<uint8_t*>(ksi.data());
  std::memcpy(h, "KSI", 4);
  PutLe32(h + DAA_HDR_BITS, GetLe32(h + DAA_HDR_BITS) ^ (1u << kDaaVariantShift));
  PutLe32(h + DAA_HDR_CRC, Crc32(h, DAA_HDR_CRC));
  WriteFileBytes(dir_.path() / "image.ksi", ksi);
  ExpectSameSectors(dir_.path() / "image.ksi");
}

TEST_F(DaaImages, UnknownTableFormatsAndKeyedImagesOpenWithCode15) {
  const std::string image = ReadFileBytes(Write("v.daa", Request(1)));
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t xorValue;
  };
  const Case cases[] = {{"format 0x120", DAA_HDR_TABLE_FORMAT, 0},
                        {"keyed chunks", DAA_HDR_BITS, kDaaFlagKeyed},
                        {"prefix digest", DAA_HDR_BITS, kDaaFlagPrefixDigest}};
  for (const Case& c : cases) {
    std::string bytes = image;
    auto* h = reinterpret_cast<uint8_t*>(bytes.data());
    if (c.offset == DAA_HDR_TABLE_FORMAT) {
      PutLe32(h + c.offset, 0x120);
    } else {
      PutLe32(h + c.offset, GetLe32(h + c.offset) | c.xorValue);
    }
    PutLe32(h + DAA_HDR_CRC, Crc32(h, DAA_HDR_CRC));
    WriteFileBytes(dir_.path() / "newer.daa", bytes);
    int code = -1;
    DocPtr doc = OpenDaa(dir_.path() / "newer.daa", &code);
    EXPECT_EQ(code, OPEN_VERSION_MISMATCH) << c.name;
  }
}

// ---- damaged images ----

class DamagedDaa : public DaaImages {
 protected:
  // Opens the damaged bytes; when the open succeeds every sector read must either succeed with
  // the ISO's bytes or fail with code 11.
  void ExpectCleanFailure(const std::string& bytes, const std::string& what, int step = 1) {
    SCOPED_TRACE(what);
    const auto path = dir_.path() / "damaged.daa";
    WriteFileBytes(path, bytes);
    RecordingServices services;
    int code = -1;
    DocPtr doc = OpenDaa(path, &code);
    if (!doc || code != OPEN_OK) return;
    const std::string& iso = SharedIso().bytes;
    std::string sector(2048, '\0');
    for (int lba = 0; lba < doc->sectorCount; lba += step) {
      g_lastErrorCode = 0;
      if (ReadImageSectors(doc.get(), lba, reinterpret_cast<uint8_t*>(sector.data()), 1) == 1) {
        if (g_lastErrorCode == 0) {
          ASSERT_EQ(0, std::memcmp(sector.data(), iso.data() + size_t(lba) * 2048, 2048)) << lba;
        }
      } else {
        ASSERT_EQ(g_lastErrorCode.load(), ERR_IMAGE_READ_FAILED) << lba;
      }
    }
  }
};

TEST_F(DamagedDaa, TruncatedBitFlippedAndTableCorruptedImagesFailCleanly) {
  for (int level : {0, 2}) {
    const std::string good = ReadFileBytes(Write("good.daa", Request(level, "", "c")));
    for (size_t cut : {size_t{10}, size_t{76}, size_t{200}, good.size() / 2, good.size() - 1}) {
      ExpectCleanFailure(good.substr(0, cut), "cut at " + std::to_string(cut));
    }
    for (size_t at : {size_t{5}, size_t{40}, size_t{100}, good.size() / 3, good.size() - 3}) {
      std::string flipped = good;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
      ExpectCleanFailure(flipped, "bit flip at " + std::to_string(at));
    }
    // The table: every entry's bytes set to all ones (lengths far beyond the buffer and the
    // file), then a header whose CRC is made to match a huge image size.
    const uint32_t area = GetLe32(reinterpret_cast<const uint8_t*>(good.data()) + DAA_HDR_AREA_SIZE);
    std::string table = good;
    for (size_t i = area; i < area + 12 && i < table.size(); ++i) table[i] = '\xff';
    ExpectCleanFailure(table, "table");
    std::string huge = good;
    auto* h = reinterpret_cast<uint8_t*>(huge.data());
    PutLe40(h + DAA_HDR_IMAGE_SIZE, (uint64_t{1} << 40) - 2048);
    PutLe32(h + DAA_HDR_CRC, Crc32(h, DAA_HDR_CRC));
    ExpectCleanFailure(huge, "huge size");
    std::string area0 = good;
    h = reinterpret_cast<uint8_t*>(area0.data());
    PutLe32(h + DAA_HDR_AREA_SIZE, 0xFFFFFFF0u);
    PutLe32(h + DAA_HDR_CRC, Crc32(h, DAA_HDR_CRC));
    ExpectCleanFailure(area0, "header area");
  }
}

TEST_F(DamagedDaa, CorruptedHeaderFieldsWithAMatchingCrcFailCleanly) {
  // Random bytes written over the main header (its CRC made to match again), the descriptors
  // and the table: every length, count and offset the reader takes from there is exercised.
  std::mt19937 random(99);
  for (int level : {0, 1}) {
    const std::string good = ReadFileBytes(Write("fuzz.daa", Request(level, "", "a comment")));
    const uint32_t area = GetLe32(reinterpret_cast<const uint8_t*>(good.data()) + DAA_HDR_AREA_SIZE);
    for (int round = 0; round < 60; ++round) {
      std::string bad = good;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int c = 0; c < changes; ++c) {
        const size_t at = random() % (area + 64);
        bad[at] = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
      }
      auto* h = reinterpret_cast<uint8_t*>(bad.data());
      PutLe32(h + DAA_HDR_CRC, Crc32(h, DAA_HDR_CRC));
      ExpectCleanFailure(bad, "round " + std::to_string(round), 97);
    }
  }
}

TEST_F(DamagedDaa, OneFlippedBitMakesExactlyItsChunksSectorsUnreadable) {
  const auto path = Write("flip.daa", Request(0));
  std::string bytes = ReadFileBytes(path);
  const auto* h = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t chunk0 = GetLe32(h + DAA_HDR_CHUNK_WORD) & kDaaChunkOffsetMask;
  const uint8_t* e = h + GetLe32(h + DAA_HDR_AREA_SIZE);
  const auto lengthOf = [&](int chunk) {
    const uint8_t* entry = e + 3 * chunk;
    return (uint32_t{entry[0]} & 0x7F) << 16 | entry[1] | uint32_t{entry[2]} << 8;
  };
  // Chunk 2: the chunks before it hold the volume's descriptors and root folders, whose loss
  // fails the open.
  const uint32_t at = chunk0 + lengthOf(0) + lengthOf(1) + 10;
  bytes[at] = static_cast<char>(bytes[at] ^ 1);
  WriteFileBytes(path, bytes);
  RecordingServices services;
  int code = -1;
  DocPtr doc = OpenDaa(path, &code);
  ASSERT_TRUE(doc);
  uint8_t sector[2048];
  for (int lba = 0; lba < 128; ++lba) {
    g_lastErrorCode = 0;
    const bool inChunk2 = lba >= 64 && lba < 96;
    EXPECT_EQ(ReadImageSectors(doc.get(), lba, sector, 1) == 1, !inChunk2) << lba;
    if (inChunk2) {
      EXPECT_EQ(g_lastErrorCode.load(), ERR_IMAGE_READ_FAILED);
    }
  }
}

}  // namespace
