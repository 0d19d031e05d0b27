// The shared run table of the DMG, UIF and ISZ readers, driven directly: runs over a small file of
// stored streams made by zlib and bzip2 here, so that each case shows one behaviour of the reader.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "containers/blockmap/block_map.h"
#include "core/chunk_cache.h"
#include "core/image_document.h"
#include "support/fixture_tree.h"

namespace {

namespace fs = std::filesystem;

// compressBound gives the worst-case size for the buffer. compress then sets size to the real
// length, and the string is cut to it because the tests use its size as a run's stored length.
std::string Zlib(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()),
            Z_OK);
  out.resize(size);
  return out;
}

// Twice the input plus 1024 bytes is well above bzip2's worst case of 1% plus 600 bytes, so 2048
// bytes of input get a 5120-byte buffer. The cast is needed because the library takes a non-const
// source, which it does not change.
std::string Bzip2(const std::string& data) {
  unsigned int size = static_cast<unsigned int>(data.size() * 2 + 1024);
  std::string out(size, '\0');
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), data.size(), 9, 0, 0), BZ_OK);
  out.resize(size);
  return out;
}

// A document whose block map reads runs from one file of stored bytes.
class BlockMapFile {
 public:
  explicit BlockMapFile(const std::string& stored) {
    path_ = dir_.path() / "stored.bin";
    testsupport::WriteFileBytes(path_, stored);
    doc_ = AllocImageDocument();
    doc_->imageFile = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    doc_->fileSize = stored.size();
    doc_->quietReads = 1;
    doc_->blockMap = NewBlockMap();
    doc_->blockMap->file = doc_->imageFile;
    // The bound that AddBlockMapRun checks stored ranges against: a run reaching past it is
    // refused.
    doc_->blockMap->storedLimit = stored.size();
  }
  ~BlockMapFile() {
    // The map is released through the document, so this has to come before the document is freed.
    FreeDocumentBlockMap(doc_);
    FreeImageDocument(doc_);
  }
  ImageDocument* doc() { return doc_; }
  BlockMap* map() { return doc_->blockMap; }
  // Returns an empty string unless all the sectors asked for were read, so tests compare with ""
  // for a failure. The buffer starts as 0x55 bytes so that a zero run that was never filled in
  // cannot pass as zeros.
  std::string Read(int64_t lba, int count) {
    std::string out(static_cast<size_t>(count) * 2048, '\x55');
    const int got = ReadBlockMapSectors(doc_, lba, reinterpret_cast<uint8_t*>(out.data()), count);
    return got == count ? out : std::string();
  }

 private:
  testsupport::TempDir dir_;
  fs::path path_;
  ImageDocument* doc_ = nullptr;
};

// The runs take 2, 1, 3 and 1 sectors: a is 0-1, the zeros 2, b 3-5 and c 6. The four bytes of
// HEAD keep the first stored offset from being 0, so a reader that ignores offsets fails.
TEST(BlockMap, RequestsAcrossRunsOfEveryKind) {
  const std::string a = testsupport::MakeFileContents("a", 4096);
  const std::string b = testsupport::MakeFileContents("b", 6144);
  const std::string c = testsupport::MakeFileContents("c", 2048);
  const std::string za = Zlib(a);
  const std::string bc = Bzip2(c);
  std::string stored = "HEAD" + za + b + bc;
  BlockMapFile file(stored);
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_ZLIB, 4, za.size(), a.size()), 0);
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_ZERO, 0, 0, 2048), 0);
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_RAW, 4 + za.size(), b.size(), b.size()), 0);
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_BZIP2, 4 + za.size() + b.size(), bc.size(), c.size()), 0);
  EXPECT_EQ(file.map()->sectorTotal, 7);
  const std::string image = a + std::string(2048, '\0') + b + c;
  EXPECT_EQ(file.Read(0, 7), image);
  // Sectors 1 to 3 are the second half of a, the whole zero run and the first third of b, so one
  // request touches three runs.
  EXPECT_EQ(file.Read(1, 3), image.substr(2048, 3 * 2048)) << "end of one run and start of the next";
  EXPECT_EQ(file.Read(6, 1), c);
  EXPECT_EQ(file.Read(7, 1), "") << "past the last run";
}

// Both streams decode to 2048 bytes, but their runs declare 4096 and then 1024. A mismatch in
// either direction must fail the read instead of giving partial data.
TEST(BlockMap, ShortOrLongDecodesAreReadErrors) {
  const std::string data = testsupport::MakeFileContents("d", 2048);
  const std::string z = Zlib(data);
  const std::string b = Bzip2(data);
  BlockMapFile file(z + b);
  // Each stream says it yields one byte more, or less, than it does.
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_ZLIB, 0, z.size(), 4096), 0);
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_BZIP2, z.size(), b.size(), 4096), 0);
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_ZLIB, 0, z.size(), 1024), 0);
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_BZIP2, z.size(), b.size(), 1024), 0);
  // The second sector of each 4096-byte run is where a short decode would leave old bytes.
  EXPECT_EQ(file.Read(1, 1), "");
  EXPECT_EQ(file.Read(3, 1), "");
  // Sector 0 lies in the run that already failed for sector 1. Its own 2048 bytes would decode
  // properly, but a run of the wrong length must not be served from the cache or in part.
  EXPECT_EQ(file.Read(0, 1), "") << "the failed slot does not answer later";
  EXPECT_EQ(file.Read(4, 1), "");
}

TEST(BlockMap, BzipSignatureOfIszAndRunsThatAreNotBzip2) {
  const std::string data = testsupport::MakeFileContents("e", 2048);
  std::string isz = Bzip2(data);
  // Replaces the usual BZh signature, which the bzip2 library insists on, so the reader has to
  // accept this form itself. The rest of the stream is unchanged.
  isz.replace(0, 3, "ISz");
  const std::string bzh = Bzip2(data);
  const std::string junk = testsupport::MakeFileContents("junk", 300);
  BlockMapFile file(isz + bzh + junk);
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_BZIP2, 0, isz.size(), 2048), 0);
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_BZIP2, isz.size(), bzh.size(), 2048), 0);
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_BZIP2, isz.size() + bzh.size(), junk.size(), 2048), 0);
  EXPECT_EQ(file.Read(0, 1), data);
  EXPECT_EQ(file.Read(1, 1), data);
  // The junk run carries neither signature. Its failure comes after two good reads, so it also
  // must not return data left from them.
  EXPECT_EQ(file.Read(2, 1), "");
}

// Five runs of one sector each are one more than the cache keeps, so sector numbers and run
// indexes are the same here.
TEST(BlockMap, LeastRecentlyUsedRunIsEvicted) {
  std::string stored;
  std::vector<std::string> runs;
  BlockMapFile* file = nullptr;
  std::vector<std::pair<size_t, size_t>> spans;
  for (int i = 0; i < 5; ++i) {
    runs.push_back(testsupport::MakeFileContents("run" + std::to_string(i), 2048));
    const std::string z = Zlib(runs.back());
    spans.emplace_back(stored.size(), z.size());
    stored += z;
  }
  // The constructor writes the stored bytes to disk, so it can run only after the loop has put all
  // five streams together.
  BlockMapFile holder(stored);
  file = &holder;
  for (const auto& [offset, length] : spans) ASSERT_EQ(AddBlockMapRun(file->map(), BLOCK_RUN_ZLIB, offset, length, 2048), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(file->Read(i, 1), runs[i]);
  EXPECT_EQ(file->Read(0, 1), runs[0]);  // run 0 is used again: run 1 is now the oldest
  // Loading a fifth run forces one out. Order of last use is now 1, 2, 3, 0, so run 1 has to go;
  // evicting by load order would drop run 0 instead.
  EXPECT_EQ(file->Read(4, 1), runs[4]);
  int size = 0;
  EXPECT_NE(CChunkCache::Find(file->map()->cache, 0, &size), nullptr);
  EXPECT_EQ(CChunkCache::Find(file->map()->cache, 1, &size), nullptr);
  EXPECT_NE(CChunkCache::Find(file->map()->cache, 4, &size), nullptr);
}

TEST(BlockMap, RunsBeyondTheBoundsAreRefused) {
  BlockMapFile file(std::string(10000, 'x'));
  BlockMap* map = file.map();
  // The run would end at 11000, with only 10000 bytes stored.
  EXPECT_EQ(AddBlockMapRun(map, BLOCK_RUN_RAW, 9000, 2000, 2000), -1) << "past the stored bytes";
  // The 64-bit sum wraps round to 89, which is below the 10000 stored bytes, so a plain check of
  // offset plus length would accept it.
  EXPECT_EQ(AddBlockMapRun(map, BLOCK_RUN_RAW, ~uint64_t{0} - 10, 100, 100), -1) << "offset + length overflows";
  EXPECT_EQ(AddBlockMapRun(map, BLOCK_RUN_RAW, 0, 1000, 2048), -1) << "a raw run yields only what it stores";
  EXPECT_EQ(AddBlockMapRun(map, BLOCK_RUN_ZLIB, 0, 100, kMaxBlockRunBytes + 1), -1) << "decoded size bound";
  // 2^45 bytes are 2^34 sectors of 2048, too many for the total. The next call's 2^40 bytes are
  // 2^29 sectors, which fit, and a zero run needs no stored bytes.
  EXPECT_EQ(AddBlockMapRun(map, BLOCK_RUN_ZERO, 0, 0, uint64_t{1} << 45), -1) << "sector total over 31 bits";
  EXPECT_EQ(AddBlockMapRun(map, BLOCK_RUN_ZERO, 0, 0, uint64_t{1} << 40), 0);
  // An exact match also proves that the refused runs above added nothing to the total.
  EXPECT_EQ(map->sectorTotal, 1 << 29);
}

// Each raw sector is 16 + 2048 + 288 = 2352 bytes. The filler before and after the user data
// differs from sector to sector, so a wrong offset or stride shows up in the comparison.
TEST(BlockMap, UserDataOfRawSectors) {
  std::string stored;
  for (int s = 0; s < 3; ++s) {
    stored += std::string(16, static_cast<char>(0xF0 + s));
    stored += testsupport::MakeFileContents("user" + std::to_string(s), 2048);
    stored += std::string(288, static_cast<char>(0xE0 + s));
  }
  BlockMapFile file(stored);
  ASSERT_TRUE(SetBlockMapGeometry(file.map(), 2352, 16));
  ASSERT_EQ(AddBlockMapRun(file.map(), BLOCK_RUN_RAW, 0, stored.size(), stored.size()), 0);
  std::string out(3 * 2048, '\0');
  ASSERT_EQ(ReadBlockMapUserSectors(file.doc(), 0, reinterpret_cast<uint8_t*>(out.data()), 3), 3);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(out.substr(size_t(s) * 2048, 2048), testsupport::MakeFileContents("user" + std::to_string(s), 2048));
  }
  // 400 + 2048 is 2448, more than the 2352 bytes of a sector. The largest offset that leaves room
  // is 304.
  EXPECT_FALSE(SetBlockMapGeometry(file.map(), 2352, 400)) << "2048 user bytes do not fit";
}

}  // namespace
