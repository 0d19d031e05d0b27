// The streams handed to the archive library: reads of disk files and document entries, output
// to files and to the cache, and split volumes (checked with cat and bsdtar).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "archive_fixture_tools.h"
#include "containers/archive/archive_streams.h"
#include "containers/archive/archive_support.h"
#include "containers/archive/sparse_expand_stream.h"
#include "core/messages.h"
#include "core/entry_data.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "platform/file_io.h"
#include "support/document_ptr.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

using namespace sevenzip;
using archivefixture::RunOk;
using archivefixture::U16;
using archivefixture::U8;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

using DocPtr = testsupport::DocumentPtr;

// Reads the whole stream in pieces of `chunk` bytes.
HRESULT ReadAll(ISequentialInStream* stream, std::string& out, uint32_t chunk = 7000) {
  out.clear();
  std::string buffer(chunk, '\0');
  for (;;) {
    uint32_t got = 0;
    const HRESULT hr = stream->Read(buffer.data(), chunk, &got);
    if (hr != S_OK) return hr;
    if (got == 0) return S_OK;
    out.append(buffer, 0, got);
  }
}

class ArchiveStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_7Z_LIBRARY();
    g_lastErrorCode = ERR_NONE;
  }
  void TearDown() override { g_lastErrorCode = ERR_NONE; }
  fs::path Path(const std::string& name) const { return dir_.path() / name; }

  testsupport::TempDir dir_;
  RecordingServices services_;
};

}  // namespace

TEST_F(ArchiveStreams, FileInputReadsSeeksAndSizes) {
  const std::string data = testsupport::MakeFileContents("input", 100000);
  WriteFileBytes(Path("in.bin"), data);
  ComPtr<CInStreamFile> stream = MakeStream<CInStreamFile>();
  ASSERT_TRUE(stream->Open(U16(Path("in.bin").string())));
  std::string all;
  ASSERT_EQ(ReadAll(stream.get(), all), S_OK);
  EXPECT_EQ(all, data);

  uint64_t position = 0;
  EXPECT_EQ(stream->Seek(-10, kSeekEnd, &position), S_OK);
  EXPECT_EQ(position, data.size() - 10);
  char tail[32];
  uint32_t got = 0;
  ASSERT_EQ(stream->Read(tail, sizeof tail, &got), S_OK);
  EXPECT_EQ(std::string(tail, got), data.substr(data.size() - 10));
  EXPECT_EQ(stream->Seek(5, kSeekSet, &position), S_OK);
  EXPECT_EQ(stream->Seek(3, kSeekCur, &position), S_OK);
  EXPECT_EQ(position, 8u);
  EXPECT_EQ(stream->Seek(0, 3, &position), STG_E_INVALIDFUNCTION);
  const HRESULT before = stream->Seek(-9, kSeekCur, &position);
  EXPECT_LT(before, 0);  // before the start: a failure, not S_FALSE
  uint64_t size = 0;
  ComPtr<IStreamGetSize> sizer = ComPtr<IInStream>(stream.get()).query<IStreamGetSize>(IID_IStreamGetSize);
  ASSERT_TRUE(sizer);
  EXPECT_EQ(sizer->GetSize(&size), S_OK);
  EXPECT_EQ(size, data.size());

  ComPtr<CInStreamFile> missing = MakeStream<CInStreamFile>();
  EXPECT_FALSE(missing->Open(U16(Path("missing").string())));
}

TEST_F(ArchiveStreams, EntryOfADiskFileMustKeepItsSize) {
  const std::string data = testsupport::MakeFileContents("entry", 50000);
  DocPtr doc(AllocImageDocument());
  ASSERT_TRUE(doc);
  TreeEntry entry;
  entry.sourcePath = U16(Path("src.bin").string());

  struct Case {
    const char* name;
    std::string onDiskAtRead;  // the file's contents when the stream reads it
    bool ok;
    int code;
  };
  const Case cases[] = {
      {"unchanged", data, true, ERR_NONE},
      {"shrank", data.substr(0, 30000), false, ERR_SOURCE_READ_FAILED},
      {"grew", data + "more", false, ERR_SOURCE_READ_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lastErrorCode = ERR_NONE;
    entry.size = data.size();  // the size when the file was added
    WriteFileBytes(Path("src.bin"), c.onDiskAtRead);
    ComPtr<CImageEntryInStream> stream = MakeStream<CImageEntryInStream>(doc.get(), &entry);
    std::string all;
    const HRESULT hr = ReadAll(stream.get(), all);
    if (c.ok) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(all, data);
    } else {
      EXPECT_LT(hr, 0);  // never a short item stored with success
      EXPECT_EQ(g_lastErrorCode.load(), c.code);
    }
  }

  // A source that vanished: the system error as an HRESULT, and the open failure's code.
  fs::remove(Path("src.bin"));
  g_lastErrorCode = ERR_NONE;
  ComPtr<CImageEntryInStream> gone = MakeStream<CImageEntryInStream>(doc.get(), &entry);
  char byte;
  uint32_t got = 0;
  EXPECT_EQ(gone->Read(&byte, 1, &got), HResultFromErrno(ENOENT));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_SOURCE_OPEN_FAILED);
}

TEST_F(ArchiveStreams, EntryInMemoryAndInTheImage) {
  // An image of 8 sectors whose bytes are all distinct enough to catch a wrong offset.
  const std::string image = testsupport::MakeFileContents("image", 8 * 2048);
  WriteFileBytes(Path("img.iso"), image);
  DocPtr doc(AllocImageDocument());
  ASSERT_TRUE(doc);
  doc->kind = DOC_KIND_ISO;
  doc->entryReader = ReadSectorRunEntry;  // as the ISO 9660 loader leaves it
  doc->imageFile = platform::OpenFile(U16(Path("img.iso").string()), platform::OpenMode::kRead);
  ASSERT_NE(doc->imageFile, kNoFile);
  doc->sectorCount = 8;

  TreeEntry inImage;
  inImage.lba = 2;
  inImage.size = 5 * 2048 - 100;  // ends inside sector 6
  TreeEntry inMemory;
  inMemory.size = 10000;
  inMemory.memoryData = std::make_unique<uint8_t[]>(inMemory.size);
  std::memcpy(inMemory.memoryData.get(), image.data() + 1000, inMemory.size);
  const std::string expectedImage = image.substr(2 * 2048, inImage.size);
  const std::string expectedMemory = image.substr(1000, inMemory.size);

  for (TreeEntry* entry : {&inImage, &inMemory}) {
    const std::string& expected = entry == &inImage ? expectedImage : expectedMemory;
    // Reads starting inside a sector and crossing several, and every tail.
    for (uint64_t start : {uint64_t{0}, uint64_t{1}, uint64_t{2047}, uint64_t{2048}, uint64_t{3000}}) {
      for (uint32_t chunk : {1u, 700u, 2048u, 5000u, 20000u}) {
        ComPtr<CImageEntryInStream> stream = MakeStream<CImageEntryInStream>(doc.get(), entry);
        ASSERT_EQ(stream->Seek(static_cast<int64_t>(start), kSeekSet, nullptr), S_OK);
        std::string all;
        ASSERT_EQ(ReadAll(stream.get(), all, chunk), S_OK);
        EXPECT_EQ(all, expected.substr(start)) << start << " " << chunk;
      }
    }
    ComPtr<CImageEntryInStream> stream = MakeStream<CImageEntryInStream>(doc.get(), entry);
    uint64_t position = 0;
    ASSERT_EQ(stream->Seek(0, kSeekEnd, &position), S_OK);
    EXPECT_EQ(position, entry->size);
    char byte;
    uint32_t got = 5;
    EXPECT_EQ(stream->Read(&byte, 1, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->Seek(0, 7, &position), STG_E_INVALIDFUNCTION);
  }
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
}

TEST_F(ArchiveStreams, FileOutputWritesAtItsPositionAndReportsFailures) {
  platform::UniqueFile file(platform::OpenFile(U16(Path("out.bin").string()), platform::OpenMode::kCreateTruncate));
  ComPtr<COutStreamFile> stream = MakeStream<COutStreamFile>(file.get(), kArchiveErrorWrite, u"out.bin");
  uint32_t done = 0;
  ASSERT_EQ(stream->Write("hello world", 11, &done), S_OK);
  EXPECT_EQ(done, 11u);
  ASSERT_EQ(stream->Seek(6, kSeekSet, nullptr), S_OK);
  ASSERT_EQ(stream->Write("WORLD", 5, &done), S_OK);
  uint64_t position = 0;
  ASSERT_EQ(stream->Seek(0, kSeekEnd, &position), S_OK);
  EXPECT_EQ(position, 11u);
  ASSERT_EQ(stream->SetSize(8), S_OK);
  EXPECT_EQ(ReadFileBytes(Path("out.bin")), "hello WO");
  EXPECT_EQ(stream->bytesWritten(), 16u);

  // A full disk: the error is an HRESULT of the system error, and it is shown.
  platform::UniqueFile full(platform::OpenFile(u"/dev/full", platform::OpenMode::kReadWrite));
  ASSERT_TRUE(full);
  ComPtr<COutStreamFile> failing = MakeStream<COutStreamFile>(full.get(), kArchiveErrorWrite, u"/x/out.zip");
  EXPECT_EQ(failing->Write("data", 4, &done), HResultFromErrno(ENOSPC));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
  bool shown = false;
  for (const std::string& call : services_.Calls()) shown = shown || call.find("Error writing archive '/x/out.zip'.") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(ArchiveStreams, CacheOutputGoesToTheSink) {
  struct Sink : ArchiveCacheSink {
    std::string bytes;
    bool fail = false;
    bool WriteItemData(int32_t item, const void* data, uint64_t offset, uint64_t length) override {
      EXPECT_EQ(item, 4);
      if (fail) return false;
      if (bytes.size() < offset + length) bytes.resize(offset + length);
      bytes.replace(offset, length, static_cast<const char*>(data), length);
      return true;
    }
  } sink;
  ComPtr<COutStreamFile> stream = MakeStream<COutStreamFile>(&sink, 4, u"archive.7z");
  uint32_t done = 0;
  ASSERT_EQ(stream->Write("abc", 3, &done), S_OK);
  ASSERT_EQ(stream->Write("def", 3, &done), S_OK);
  EXPECT_EQ(sink.bytes, "abcdef");
  sink.fail = true;
  EXPECT_EQ(stream->Write("ghi", 3, &done), E_FAIL);
  EXPECT_EQ(done, 0u);
  // The sink says why it refused, where that is its to say: a drive's decoder that is stopped
  // leaves the program-wide error to the other drives' opens.
  EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
}

TEST_F(ArchiveStreams, SplitVolumes) {
  const std::u16string base = U16(Path("x.zip").string());
  EXPECT_EQ(MakeVolumeName(u"/a/x.zip", 0), u"/a/x.zip.001");
  EXPECT_EQ(MakeVolumeName(u"/a/x.zip", 1023), u"/a/x.zip.1024");

  // A stale set of five volumes from an earlier, larger save.
  for (int k = 1; k <= 5; ++k) WriteFileBytes(U8(MakeVolumeName(base, static_cast<uint64_t>(k - 1))), "stale");
  const std::string data = testsupport::MakeFileContents("split", 35);
  {
    ComPtr<CSplitVolumeOutStream> stream = MakeStream<CSplitVolumeOutStream>(10, base);
    uint32_t done = 0;
    // 10 bytes at position 6: 4 into the first volume, 6 into the second.
    ASSERT_EQ(stream->Seek(6, kSeekSet, nullptr), S_OK);
    ASSERT_EQ(stream->Write(data.data() + 6, 10, &done), S_OK);
    ASSERT_EQ(stream->Seek(0, kSeekSet, nullptr), S_OK);
    ASSERT_EQ(stream->Write(data.data(), 6, &done), S_OK);
    ASSERT_EQ(stream->Seek(16, kSeekSet, nullptr), S_OK);
    ASSERT_EQ(stream->Write(data.data() + 16, 19, &done), S_OK);
    uint64_t end = 0;
    ASSERT_EQ(stream->Seek(0, kSeekEnd, &end), S_OK);
    EXPECT_EQ(end, 35u);
    ASSERT_EQ(stream->SetSize(35), S_OK);
    EXPECT_EQ(stream->RemoveStaleVolumes(), 4);
    CloseVolumeFiles();
  }
  std::string joined;
  for (int k = 0; k < 4; ++k) {
    const std::string volume = ReadFileBytes(U8(MakeVolumeName(base, static_cast<uint64_t>(k))));
    EXPECT_EQ(volume.size(), k < 3 ? 10u : 5u);
    joined += volume;
  }
  EXPECT_EQ(joined, data);
  EXPECT_FALSE(fs::exists(U8(MakeVolumeName(base, 4))));
  const auto cat = testsupport::RunTool({"sh", "-c", "cat \"$0\".0* | cmp - \"$1\"", Path("x.zip").string(),
                                         Path("joined").string()});
  WriteFileBytes(Path("joined"), data);
  EXPECT_EQ(testsupport::RunTool({"sh", "-c", "cat \"$0\".0* | cmp - \"$1\"", Path("x.zip").string(),
                                  Path("joined").string()})
                .exitCode,
            0);
  (void)cat;
}

TEST_F(ArchiveStreams, SplitVolumesStopAtTheLimit) {
  const std::u16string base = U16(Path("many.7z").string());
  ComPtr<CSplitVolumeOutStream> stream = MakeStream<CSplitVolumeOutStream>(1, base);
  ASSERT_EQ(stream->Seek(1023, kSeekSet, nullptr), S_OK);
  uint32_t done = 0;
  EXPECT_EQ(stream->Write("x", 1, &done), S_OK);  // the 1024th volume is the last one
  EXPECT_LT(stream->Write("y", 1, &done), 0);     // the 1025th fails
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(g_lastErrorCode.load(), ERR_CANCELLED);
  bool shown = false;
  for (const std::string& call : services_.Calls()) {
    shown = shown || call.find("Error writing archive '" + U8(base) + ".1025'.") != std::string::npos;
  }
  EXPECT_TRUE(shown);
  CloseVolumeFiles();
  EXPECT_TRUE(fs::exists(U8(base) + ".1024"));
  fs::remove(U8(base) + ".1024");
}

TEST_F(ArchiveStreams, LibraryWritesASplitZipThroughOurStream) {
  // A whole archive written by the library into our split stream, read back by bsdtar.
  const fs::path src = Path("src");
  fs::create_directories(src);
  WriteFileBytes(src / "big.bin", testsupport::MakeFileContents("big", 250000));
  RunOk({"7z", "a", "-bd", "-tzip", "-mx=0", Path("whole.zip").string(), "big.bin"}, src.string());
  const std::string whole = ReadFileBytes(Path("whole.zip"));
  const std::u16string base = U16(Path("copy.zip").string());
  {
    ComPtr<CSplitVolumeOutStream> stream = MakeStream<CSplitVolumeOutStream>(100000, base);
    uint32_t done = 0;
    ASSERT_EQ(stream->Write(whole.data(), static_cast<uint32_t>(whole.size()), &done), S_OK);
    EXPECT_EQ(stream->RemoveStaleVolumes(), 3);
    CloseVolumeFiles();
  }
  const auto listing = testsupport::RunTool({"sh", "-c", "cat \"$0\".0* | bsdtar -tf -", Path("copy.zip").string()});
  EXPECT_EQ(listing.exitCode, 0) << listing.errors;
  EXPECT_EQ(listing.output, "big.bin\n");
}

// A pax sparse file's stored data (a map padded to 512 bytes, then its regions) expand to the
// real file whatever pieces the library writes them in; a map that cannot stand fails the write
// with a message and nothing more is written; data that end before the map does leave the file
// written only as far as they go (the holes before it included, never zeros for what is missing)
// and fail the check made once the library has handed them all over.
TEST_F(ArchiveStreams, SparseDataExpandFromTheirMap) {
  struct Sink : ArchiveCacheSink {
    std::string bytes;
    bool WriteItemData(int32_t, const void* data, uint64_t offset, uint64_t length) override {
      if (bytes.size() < offset + length) bytes.resize(offset + length);
      bytes.replace(offset, length, static_cast<const char*>(data), length);
      return true;
    }
  };
  const auto stored = [](const std::string& map, const std::string& data) {
    std::string block = map;
    block.resize((map.size() + 511) / 512 * 512, '\0');
    return block + data;
  };
  enum class Verdict { kWhole, kMapRefused, kDataRunOut };
  struct Case {
    const char* name;
    std::string stored;
    uint64_t realSize;
    Verdict verdict;
    std::string written;  // what the file holds afterwards
  };
  const std::vector<Case> cases = {
      {"islands and a hole at the end", stored("3\n3\n2\n7\n3\n12\n0\n", "ABxyz"), 12, Verdict::kWhole,
       std::string("\0\0\0AB\0\0xyz\0\0", 12)},
      {"no end entry: zeros up to the real size", stored("1\n0\n2\n", "AB"), 6, Verdict::kWhole,
       std::string("AB\0\0\0\0", 6)},
      {"all hole", stored("1\n7\n0\n", ""), 7, Verdict::kWhole, std::string(7, '\0')},
      {"regions out of order", stored("2\n5\n1\n0\n1\n", "AB"), 8, Verdict::kMapRefused, ""},
      {"a region past the real size", stored("1\n4\n4\n", "ABCD"), 6, Verdict::kMapRefused, ""},
      {"not a number", stored("1\n4x\n1\n", "A"), 6, Verdict::kMapRefused, ""},
      {"too many regions", stored("99999999999\n", ""), 6, Verdict::kMapRefused, ""},
      {"the second region's data missing", stored("2\n0\n2\n5\n3\n", "AB"), 10, Verdict::kDataRunOut,
       std::string("AB\0\0\0", 5)},
      {"a region longer than the data left", stored("2\n0\n2\n5\n300\n", "ABxyz"), 400, Verdict::kDataRunOut,
       std::string("AB\0\0\0xyz", 8)},
      {"the map cut inside its text", "2\n0\n2\n5", 10, Verdict::kDataRunOut, ""},
      {"the map without its padding", "1\n0\n2\n", 10, Verdict::kDataRunOut, ""},
  };
  for (const Case& c : cases) {
    for (const uint32_t piece : {1u, 7u, 100000u}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      g_lastErrorCode = ERR_NONE;
      SetLastErrorText(nullptr);
      Sink sink;
      ComPtr<COutStreamFile> file = MakeStream<COutStreamFile>(&sink, 1, u"a.tar");
      ComPtr<CSparseExpandStream> stream =
          MakeStream<CSparseExpandStream>(ComPtr<ISequentialOutStream>(file.get()), c.realSize);
      HRESULT hr = S_OK;
      for (size_t at = 0; at < c.stored.size() && hr == S_OK; at += piece) {
        const auto size = static_cast<uint32_t>(std::min<size_t>(piece, c.stored.size() - at));
        uint32_t done = 0;
        hr = stream->Write(c.stored.data() + at, size, &done);
        if (hr == S_OK) {
          EXPECT_EQ(done, size);
        }
      }
      if (hr == S_OK) hr = stream->CheckDataComplete();
      // The damage is the file's alone: the reader that names it goes on with the others.
      EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE);
      const std::u16string reason = GetLastErrorText();
      switch (c.verdict) {
        case Verdict::kWhole:
          EXPECT_EQ(hr, S_OK);
          EXPECT_EQ(reason, u"");
          break;
        case Verdict::kMapRefused:
          EXPECT_EQ(hr, E_FAIL);
          EXPECT_NE(reason.find(u"The map of this sparse file is damaged"), std::u16string::npos);
          break;
        case Verdict::kDataRunOut:
          EXPECT_EQ(hr, E_FAIL);
          EXPECT_NE(reason.find(u"The data of this sparse file end before its map does"), std::u16string::npos);
          break;
      }
      if (c.verdict != Verdict::kMapRefused) {
        EXPECT_EQ(sink.bytes, c.written);
      }
      SetLastErrorText(nullptr);
      services_.Clear();
    }
  }
}
