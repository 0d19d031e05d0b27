// KVF archives written from a generated tree (plain, enciphered, split into volumes, self-
// extracting, through the save operation) are opened again and extracted, and the result must
// be `diff -r`-equal to the source. Chunks are checked against outside decoders: openssl
// deciphers a chunk of an enciphered archive, python's zlib and lzma decode the payloads, and
// the result must equal the plain VLRFSVOL volume of the same tree. Archives enciphered with
// AES-128 and AES-192 (which the writer never makes) are built from a plain one here.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/daa/daa_writer.h"
#include "containers/daa_test_support.h"
#include "containers/kvf/kvf_context.h"
#include "core/unwritten_entries.h"
#include "core/add_files.h"
#include "core/aes.h"
#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/settings.h"
#include "filesystems/filesystem_registry.h"
#include "filesystems/vlrfsvol/vlrfs_volume.h"
#include "operations/extraction_engine.h"
#include "operations/save_document.h"
#include "platform/utf.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Frees a document through its own release function. The global is cleared first when it points at
// this document, otherwise later code could follow a pointer to freed memory.
struct DocDeleter {
  void operator()(ImageDocument* doc) const {
    if (g_currentDocument == doc) g_currentDocument = nullptr;
    FreeImageDocument(doc);
  }
};
using DocPtr = std::unique_ptr<ImageDocument, DocDeleter>;

// What a test asks of Write. The tests fill it by position, as in {0, "vol", 131072, false, ""},
// so the order of the fields must stay or those lists must change with it. An empty password means
// no encryption.
struct KvfRequest {
  int level = 0;
  std::string password;
  uint64_t volumeSize = 0;  // 0: one file
  bool sfx = false;
  std::string comment;
};

// Answers the password question with a fixed password, checked by the KVF reader.
class PasswordServices : public RecordingServices {
 public:
  explicit PasswordServices(std::string password) : password_(std::move(password)) {}
  // The base class records the question, but its answer is dropped; the reader's check of the
  // fixed password decides. There is no second try, so a wrong password ends like a declined
  // question, with 0.
  int QueryArchivePassword(ImageDocument* doc, void* request) override {
    RecordingServices::QueryArchivePassword(doc, request);
    return CheckKvfPassword(doc, password_.c_str(), request) == 1 ? 1 : 0;
  }

 private:
  std::string password_;
};

class KvfTest : public ::testing::Test {
 protected:
  // Sets up the registries and the writer's global options, then builds the source folder that
  // every extraction is compared with. The options are reset here and in TearDown because the
  // tuning test changes them and they outlive the fixture.
  void SetUp() override {
    RegisterBuiltinFileSystems();
    RegisterKvfContainer();
    g_daaWriterOptions = DaaWriterOptions{};
    source_ = dir_.path() / "src";
    fs::create_directory(source_);
    // The standard tree gets two larger files, so that archives have several chunks and can be cut
    // into volumes of 131072 bytes.
    tree_ = testsupport::MakeStandardFixtureTree(source_);
    std::string text;
    while (text.size() < 300 * 1024) text += "a line of compressible text number " + std::to_string(text.size() % 977) + "\n";
    // Each line ends in the text's length so far, modulo 977, so the lines begin with 0, 37 and
    // 75: very similar, which packs well, yet not identical.
    WriteFileBytes(source_ / "text.txt", text);
    WriteFileBytes(source_ / "noise.bin", testsupport::MakeFileContents("noise", 200 * 1024));
  }
  void TearDown() override {
    g_daaWriterOptions = DaaWriterOptions{};
    g_lastErrorCode = ERR_NONE;
  }

  // Builds an unsaved document holding the source tree and makes it the current one. That matters
  // because WriteVlrfsVolumes and SaveDocument are called without being given a document. Moving
  // the returned pointer does not change the address, so the global stays valid until the document
  // is freed.
  DocPtr NewTreeDocument() {
    g_lastErrorCode = ERR_NONE;  // a code left by an earlier failure would stop the add
    DocPtr doc(NewKvfDocument());
    EXPECT_NE(doc, nullptr);
    g_currentDocument = doc.get();
    AddFolderContents(doc.get(), doc->rootFolder, platform::Utf8ToUtf16(source_.string()), &doc->rootEntry);
    return doc;
  }

  // Writes the tree through the KVF row (or, with outputFormat ISO, as a plain volume).
  void Write(const fs::path& out, const KvfRequest& request, int format = DOC_KIND_KVF) {
    // The document lives for this one write. Its deleter also clears g_currentDocument, so a
    // following Open starts without a current document.
    DocPtr doc = NewTreeDocument();
    doc->outputFormat = format;
    doc->outputPath = platform::Utf8ToUtf16(out.string());
    doc->outputFile = platform::OpenFile(doc->outputPath, platform::OpenMode::kCreateTruncate);
    ASSERT_NE(doc->outputFile, kNoFile);
    doc->compressionLevel = request.level;
    doc->archiveComment = request.comment;
    doc->saveOptions.selfExtracting = request.sfx ? 1 : 0;
    if (request.volumeSize != 0) {
      doc->saveOptions.splitIntoVolumes = 1;
      doc->saveOptions.volumeSize = request.volumeSize;
    }
    if (!request.password.empty()) {
      doc->savePassword.isSet = 1;
      std::memcpy(doc->savePassword.text.data(), request.password.data(), request.password.size());
    }
    // Cleared again after the tree was added, so that a code printed below comes from the write
    // itself.
    g_lastErrorCode = ERR_NONE;
    EXPECT_EQ(WriteVlrfsVolumes(nullptr), 1) << g_lastErrorCode.load();
    // Closed here so that the callers, which read the file right away, find it complete. Setting
    // kNoFile keeps the closed handle from being used again.
    CloseHandleSafe(doc->outputFile);
    doc->outputFile = kNoFile;
  }

  // Gives a null pointer when the open fails; `code` then tells why. Encrypted archives need a
  // password service registered before this call.
  DocPtr Open(const fs::path& path, int* code) {
    const FileHandle file = platform::OpenFile(platform::Utf8ToUtf16(path.string()), platform::OpenMode::kRead);
    EXPECT_NE(file, kNoFile) << path;
    return DocPtr(OpenImageDocument(platform::Utf8ToUtf16(path.string()), u"", file, 1, 0, code));
  }

  // Opens, extracts through the extraction engine and compares with the source.
  void ExpectExtractsEqual(const fs::path& archive, const std::string& name) {
    // `name` also names the output folder, so it must differ between calls in one test: files left
    // by an earlier call would otherwise be compared as well.
    int code = -1;
    DocPtr doc = Open(archive, &code);
    ASSERT_NE(doc, nullptr) << name << " open code " << code;
    ASSERT_EQ(code, OPEN_OK) << name;
    EXPECT_EQ(doc->kind, DOC_KIND_KVF);
    g_currentDocument = doc.get();
    const fs::path out = dir_.path() / ("out-" + name);
    fs::create_directory(out);
    // The engine takes the base folder and the target root from globals, so both are set before
    // the extraction starts.
    g_extractBaseFolder = doc->rootFolder;
    g_extractRootFolder = platform::Utf8ToUtf16(out.string());
    g_lastErrorCode = ERR_NONE;
    ExtractFolderContents(nullptr, doc.get(), doc->rootFolder, platform::Utf8ToUtf16(out.string()));
    EXPECT_EQ(g_lastErrorCode.load(), ERR_NONE) << name;
    // diff exits with 0 when the trees are equal, 1 when they differ and 2 on trouble. With -r it
    // also reports files that exist on one side alone.
    const auto diff = RunTool({"diff", "-r", source_.string(), out.string()});
    EXPECT_EQ(diff.exitCode, 0) << name << "\n" << diff.output << diff.errors;
  }

  TempDir dir_;
  fs::path source_;
  testsupport::FixtureTree tree_;
};

// ---- a minimal independent parser of single-file archives, for the outside-tool checks ----

struct ParsedChunk {
  // `offset` counts from the start of the archive. `stored` is the full size in the file,
  // including the four CRC bytes at the end and, in an enciphered archive, the pad byte at the
  // front.
  uint64_t offset;
  uint32_t stored;
  uint32_t method;
};
struct Parsed {
  std::string bytes;
  uint32_t headerSize = 0;
  uint32_t chunkSize = 0;
  uint64_t imageSize = 0;
  int cipher = 0;
  int lengthBits = 0;
  int methodBits = 0;
  uint32_t flags = 0;
  std::vector<ParsedChunk> chunks;
};

// Reads the header fields, then walks the chunk table and adds up the stored sizes to find where
// each chunk lies. It shares no code with the reader beyond the byte order and CRC helpers. It
// does not look for a stub or further volumes, so it fits single archives that start with the
// header.
Parsed Parse(const fs::path& path) {
  Parsed p;
  p.bytes = ReadFileBytes(path);
  const auto* b = reinterpret_cast<const uint8_t*>(p.bytes.data());
  // The CRC covers the 73 bytes before it, which makes the fixed header 77 bytes long. Whoever
  // patches a field below 73 has to renew this value.
  EXPECT_EQ(Crc32(b, 73), GetLe32(b + 73));
  p.headerSize = GetLe32(b + 16);
  p.flags = GetLe32(b + 37);
  // The low 12 bits count units of 16 KB, so 2 means chunks of 32768 bytes.
  p.chunkSize = (p.flags & 0xFFF) * 16384;
  p.imageSize = GetLe64(b + 41);
  p.cipher = b[28];
  p.methodBits = b[62] & 7;
  // The upper five bits of byte 62 hold the width less 10, so 14 means 24 bits. Zero means the
  // width is derived from the chunk size: for 32768, the value 32767 has 17 leading zeros and
  // needs 15 bits.
  p.lengthBits = (b[62] >> 3) ? (b[62] >> 3) + 10 : 32 - std::countl_zero(p.chunkSize - 1);
  // Rounded up, since the last chunk may be shorter than the others.
  const uint32_t count = static_cast<uint32_t>((p.imageSize + p.chunkSize - 1) / p.chunkSize);
  const uint8_t* table = b + p.headerSize;
  uint64_t offset = GetLe32(b + 24) & 0xFFFFFF;
  const int width = p.lengthBits + p.methodBits;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t entry = 0;
    for (int k = 0; k < width; ++k) {
      // Entries are packed without gaps, lowest bit first. With 24 length bits and 3 method bits,
      // entry 1 starts at bit 27, which is bit 3 of byte 3.
      const uint64_t bit = uint64_t{i} * width + k;
      entry |= uint64_t{(table[bit / 8] >> (bit % 8)) & 1u} << k;
    }
    // The length sits in the low bits and the method above it.
    const uint32_t value = static_cast<uint32_t>(entry & ((uint64_t{1} << p.lengthBits) - 1));
    // The table holds the size less a fixed amount: 5 for a plain chunk, 6 for an enciphered one
    // with its pad byte. A plain chunk of one payload byte and four CRC bytes is thus entered as
    // 0.
    const uint32_t stored = value + (p.cipher ? 6 : 5);
    p.chunks.push_back({offset, stored, static_cast<uint32_t>(entry >> p.lengthBits)});
    // The chunks lie back to back and the table has no offsets, so one wrong length would shift
    // every chunk after it.
    offset += stored;
  }
  return p;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Looping over unsigned char keeps bytes from 0x80 up positive; a negative value would index
  // before the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Decodes a chunk payload with python and compares it with `want`: zlib for deflate chunks; for
// LZMA chunks (whose six header bytes are shared in the main header) the .lzma "alone" decoder
// gives the x86-filtered bytes, which must equal `want` run through the x86 filter (python's
// own encoder, read back through LZMA2 alone). "same" when equal.
std::string PythonDecode(const fs::path& dir, const std::string& payload, uint32_t method, const std::string& lzmaHeader,
                         const std::string& want) {
  // The data goes through files because it may hold zero bytes, which a command-line argument
  // cannot carry.
  const fs::path in = dir / "payload.bin";
  const fs::path expected = dir / "want.bin";
  WriteFileBytes(in, payload);
  WriteFileBytes(expected, want);
  // A window of -15 tells zlib to expect a bare deflate stream without header or checksum. An
  // "alone" LZMA header is five property bytes and an eight-byte length, so the script takes bytes
  // 1 to 5 of the shared header and appends the known size. Decoding its own x86-filtered output
  // with LZMA2 alone leaves the filter applied, which gives the bytes to compare with.
  const std::string script =
      "import sys, zlib, lzma, struct\n"
      "data = open(sys.argv[1], 'rb').read(); want = open(sys.argv[2], 'rb').read()\n"
      "if int(sys.argv[3]) == 1:\n"
      "    got = zlib.decompressobj(-15).decompress(data)\n"
      "else:\n"
      "    h = bytes.fromhex(sys.argv[4])\n"
      "    got = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(h[1:6] + struct.pack('<Q', len(want)) + data)\n"
      "    f = [{'id': lzma.FILTER_X86}, {'id': lzma.FILTER_LZMA2}]\n"
      "    packed = lzma.compress(want, format=lzma.FORMAT_RAW, filters=f)\n"
      "    want = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[{'id': lzma.FILTER_LZMA2}]).decompress(packed)\n"
      "print('same' if got == want else 'differ %d %d' % (len(got), len(want)), end='')\n";
  const auto run = RunTool({"python3", "-c", script, in.string(), expected.string(), std::to_string(method), Hex(lzmaHeader)});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  return run.output;
}

// ---- tests ----

TEST_F(KvfTest, WrittenArchivesExtractEqualToTheSource) {
  // The name serves as file name, trace label and part of the output folder. The password is given
  // twice: in the request for writing and on its own for the service that answers when the archive
  // is opened.
  struct Case {
    const char* name;
    KvfRequest request;
    const char* password;
  };
  const Case cases[] = {
      {"plain-level0.kvf", {0, "", 0, false, ""}, ""},
      {"plain-level1-comment.kvf", {1, "", 0, false, "a comment"}, ""},
      {"aes256-level0.kvf", {0, "secret pass", 0, false, ""}, "secret pass"},
      {"aes256-level2.kvf", {2, "p", 0, false, ""}, "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasswordServices services(c.password);
    const fs::path archive = dir_.path() / c.name;
    Write(archive, c.request);
    const Parsed p = Parse(archive);
    // Mode 3 is AES-256, the one the writer makes; modes 1 and 2 are built by hand in a later
    // test.
    EXPECT_EQ(p.cipher, c.request.password.empty() ? 0 : 3);
    ExpectExtractsEqual(archive, c.name);
  }
}

TEST_F(KvfTest, WrongOrMissingPasswordLeavesTheArchiveLocked) {
  {
    RecordingServices quiet;
    Write(dir_.path() / "locked.kvf", {0, "right", 0, false, ""});
  }
  // The empty string plays the missing password. Both answers make the service return 0, so both
  // must end in the same open code.
  for (const char* given : {"wrong", ""}) {
    PasswordServices services(given);
    int code = -1;
    DocPtr doc = Open(dir_.path() / "locked.kvf", &code);
    EXPECT_EQ(code, OPEN_PASSWORD_REQUIRED) << given;
  }
}

// The payload of an enciphered chunk deciphers with openssl (AES-256-ECB, the password
// zero-padded as the key) and decodes with python to the plain volume's bytes.
TEST_F(KvfTest, ChunksDecipherWithOpensslAndDecodeWithPython) {
  RecordingServices services;
  const std::string password = "openssl check";
  // The same tree written as a plain volume gives the bytes that the decoded chunks must match.
  // This relies on two writes of one tree giving identical volumes.
  Write(dir_.path() / "plain.img", {}, DOC_KIND_ISO);
  const std::string plain = ReadFileBytes(dir_.path() / "plain.img");
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    const fs::path archive = dir_.path() / ("c" + std::to_string(level) + ".kvf");
    Write(archive, {level, password, 0, false, ""});
    const Parsed p = Parse(archive);
    ASSERT_EQ(p.imageSize, plain.size());
    std::string key = password;
    // The 13 characters of the password are followed by 19 zero bytes to reach the 32 that AES-256
    // needs.
    key.resize(32, '\0');
    const std::string lzmaHeader = p.bytes.substr(63, 6);
    int lzmaChunks = 0;
    // The first chunks and the last (a shorter one) are enough to show the format.
    for (size_t i = 0; i < p.chunks.size(); ++i) {
      // With ten chunks this checks 0 to 3 and 9.
      if (i >= 4 && i + 1 != p.chunks.size()) continue;
      const ParsedChunk& c = p.chunks[i];
      // A full chunk except at the end: an image of 100000 bytes in chunks of 65536 would leave
      // 34464 for the second one.
      const uint32_t expected = static_cast<uint32_t>(std::min<uint64_t>(p.chunkSize, plain.size() - i * p.chunkSize));
      const uint8_t pad = static_cast<uint8_t>(p.bytes[c.offset]);
      // An enciphered chunk is one pad byte, the cipher text and four CRC bytes. A payload of 100
      // bytes has pad 12 and cipher text of 112, so 117 are stored and 117 - 5 gives the 112 back.
      const std::string cipherText = p.bytes.substr(c.offset + 1, c.stored - 5);
      WriteFileBytes(dir_.path() / "cipher.bin", cipherText);
      // The padding is zero bytes counted by the pad byte, not the kind openssl would look for and
      // strip, hence -nopad.
      const auto run = RunTool({"openssl", "enc", "-d", "-aes-256-ecb", "-nopad", "-K", Hex(key), "-in",
                                (dir_.path() / "cipher.bin").string(), "-out", (dir_.path() / "clear.bin").string()});
      ASSERT_EQ(run.exitCode, 0) << run.errors;
      const std::string payload = ReadFileBytes(dir_.path() / "clear.bin").substr(0, cipherText.size() - pad);
      // The CRC is taken over the payload before enciphering and without padding, so it also shows
      // that the key was right.
      EXPECT_EQ(Crc32(payload.data(), payload.size()), GetLe32(reinterpret_cast<const uint8_t*>(p.bytes.data()) + c.offset + c.stored - 4));
      const std::string want = plain.substr(i * p.chunkSize, expected);
      // A payload as long as the chunk's plain data was stored as it is, whatever its method bits
      // say, and must not go through a decoder.
      if (payload.size() == expected) {
        EXPECT_TRUE(payload == want) << "raw chunk " << i;
        continue;
      }
      if (c.method == 0) ++lzmaChunks;
      EXPECT_TRUE(PythonDecode(dir_.path(), payload, c.method, lzmaHeader, want) == "same") << "chunk " << i;
    }
    if (level == 1) {
      // Without at least one LZMA chunk the comparison above would have skipped that decoder
      // unnoticed.
      EXPECT_GT(lzmaChunks, 0);
      EXPECT_NE(p.flags & (1u << 20), 0u);
    }
  }
}

// The reader takes the key length from the cipher byte: 16 and 24 bytes for modes 1 and 2.
// Such archives are made here from a plain one by enciphering every chunk.
TEST_F(KvfTest, Aes128And192ArchivesAreReadable) {
  {
    RecordingServices quiet;
    Write(dir_.path() / "plain.kvf", {0, "", 0, false, ""});
  }
  const Parsed p = Parse(dir_.path() / "plain.kvf");
  const std::string password = "key text";
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    AesContext aes{};
    // The key is 16 bytes for mode 1 and 24 for mode 2.
    ASSERT_EQ(AesSetKey(&aes, password.c_str(), 8 + 8 * mode), 0);
    std::string out = p.bytes.substr(0, p.headerSize);
    // Widths and chunk count stay as in the plain archive, so the table keeps its size. It must
    // start as zeros because the loop below just sets bits and never clears them.
    std::vector<uint8_t> table(static_cast<size_t>((p.chunks.size() * (p.lengthBits + p.methodBits) + 7) / 8), 0);
    std::string data;
    for (size_t i = 0; i < p.chunks.size(); ++i) {
      const ParsedChunk& c = p.chunks[i];
      std::string payload = p.bytes.substr(c.offset, c.stored - 4);
      // The CRC moves over unchanged, since it covers the payload before enciphering.
      const std::string crc = p.bytes.substr(c.offset + c.stored - 4, 4);
      // Rounds up to whole AES blocks: 100 bytes become 112 with pad byte 12, while 112 stay 112
      // with pad byte 0.
      const size_t padded = (payload.size() + 15) / 16 * 16;
      std::string block(1, static_cast<char>(padded - payload.size()));
      payload.resize(padded, '\0');
      for (size_t at = 0; at < padded; at += 16) {
        // Works in place and without chaining, so the blocks do not depend on each other.
        AesEncryptBlock(&aes, reinterpret_cast<uint8_t*>(payload.data()) + at,
                        reinterpret_cast<const uint8_t*>(payload.data()) + at);
      }
      block += payload + crc;
      // The reverse of what Parse does. A raw chunk of 65536 bytes needs no padding and makes a
      // block of 65541, entered as 65535, which just fits the 16 length bits of that chunk size. A
      // larger value would run into the method bits.
      const uint64_t entry = (block.size() - 6) | (uint64_t{c.method} << p.lengthBits);
      const int width = p.lengthBits + p.methodBits;
      for (int k = 0; k < width; ++k) {
        const uint64_t bit = i * width + k;
        if ((entry >> k) & 1) table[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      }
      data += block;
    }
    out.append(reinterpret_cast<const char*>(table.data()), table.size());
    out += data;
    // Taken after the last append, because growing the string may move its bytes.
    auto* h = reinterpret_cast<uint8_t*>(out.data());
    h[28] = static_cast<uint8_t>(mode);
    PutLe32(h + 24, static_cast<uint32_t>(p.headerSize + table.size()));
    PutLe64(h + 49, out.size());
    // Comes last, as it covers the cipher mode, data offset and file size written just above.
    PutLe32(h + 73, Crc32(h, 73));
    const std::string name = "aes" + std::to_string(64 + 64 * mode) + ".kvf";
    WriteFileBytes(dir_.path() / name, out);
    PasswordServices services(password);
    ExpectExtractsEqual(dir_.path() / name, name);
  }
}

TEST_F(KvfTest, SplitArchivesExtractEqualAndNameTheirVolumes) {
  PasswordServices services("vol");
  const fs::path first = dir_.path() / "set.part01.kvf";
  Write(first, {0, "vol", 131072, false, ""});
  ASSERT_TRUE(fs::exists(dir_.path() / "set.part02.kvf"));
  EXPECT_EQ(fs::file_size(first), 131072u);
  const std::string second = ReadFileBytes(dir_.path() / "set.part02.kvf");
  EXPECT_TRUE(IsKvfVolumeMagic(reinterpret_cast<const uint8_t*>(second.data())));
  ExpectExtractsEqual(first, "split");

  // A volume table that names another count than the volume record is refused.
  std::string bytes = ReadFileBytes(first);
  // The table lies behind the 77 header bytes that the CRC belongs to, so changing it needs no new
  // CRC. The check for 2 volumes makes sure that the patch lands in the right place.
  auto* table = reinterpret_cast<uint8_t*>(bytes.data()) + 77 + 60;
  ASSERT_EQ(GetLe32(table), 2u);
  PutLe32(table + 8, GetLe32(table + 8) + 1);
  WriteFileBytes(dir_.path() / "bad.part01.kvf", bytes);
  {
    DocPtr doc(AllocImageDocument());
    doc->imageFile = platform::OpenFile(platform::Utf8ToUtf16((dir_.path() / "bad.part01.kvf").string()),
                                        platform::OpenMode::kRead);
    EXPECT_EQ(OpenKvfReader(doc.get(), u"", doc->imageFile), nullptr);
  }
  // A missing later volume (the question for it is cancelled) fails the reads cleanly.
  fs::rename(dir_.path() / "set.part02.kvf", dir_.path() / "moved.kvf");
  int code = -1;
  DocPtr doc = Open(first, &code);
  // Two outcomes are accepted: the open may already refuse the set, or it succeeds and the
  // extraction has to report the loss. Extracting without a word would be the failure.
  if (doc == nullptr) {
    EXPECT_NE(code, OPEN_OK);
  } else {
    g_currentDocument = doc.get();
    const fs::path out = dir_.path() / "out-missing";
    fs::create_directory(out);
    g_extractBaseFolder = doc->rootFolder;
    g_extractRootFolder = platform::Utf8ToUtf16(out.string());
    g_lastErrorCode = ERR_NONE;
    // Comes before the extraction, so that the count checked below belongs to this run.
    BeginUnwrittenEntries();
    ExtractFolderContents(nullptr, doc.get(), doc->rootFolder, platform::Utf8ToUtf16(out.string()));
    // Either the extraction stopped, or it named the files it could not read.
    EXPECT_TRUE(g_lastErrorCode.load() != ERR_NONE || UnwrittenEntryCount() > 0);
  }
}

// The self-extracting file starts with the stand-in stub, which extracts the archive behind it.
TEST_F(KvfTest, SaveDocumentWritesSplitAndSelfExtractingArchives) {
  daatest::PrivateSettings settings;
  const fs::path install = dir_.path() / "install";
  fs::create_directory(install);
  // The save looks for the stub in the folder named by Install_Dir, so both the copy and the
  // setting must be in place before the self-extracting saves.
  const fs::path stub = install / "Velmorabinder.SFX";
  fs::copy_file(fs::path(VB_BIN_DIR) / "velmorabinder-sfx", stub);
  ASSERT_TRUE(RegSetString(u"Install_Dir", platform::Utf8ToUtf16(install.string())));
  RecordingServices services;
  {
    DocPtr doc = NewTreeDocument();
    doc->saveOptions.splitIntoVolumes = 1;
    doc->saveOptions.volumeSize = 131072;
    ASSERT_EQ(SaveDocument(platform::Utf8ToUtf16((dir_.path() / "saved.kvf").string()), -1), 0);
  }
  // A split save puts the part number into the name, so no file may appear under the name that was
  // passed.
  EXPECT_FALSE(fs::exists(dir_.path() / "saved.kvf"));
  ExpectExtractsEqual(dir_.path() / "saved.part01.kvf", "saved-split");
  {
    DocPtr doc = NewTreeDocument();
    doc->saveOptions.selfExtracting = 1;
    ASSERT_EQ(SaveDocument(platform::Utf8ToUtf16((dir_.path() / "sfx.kvf").string()), DOC_KIND_KVF), 0);
  }
  const fs::path exe = dir_.path() / "sfx.exe";
  ASSERT_TRUE(fs::exists(exe));
  EXPECT_TRUE(ReadFileBytes(exe).substr(0, fs::file_size(stub)) == ReadFileBytes(stub));
  ExpectExtractsEqual(exe, "sfx");
  // The execute permission is added here so that the file can be started directly; its one
  // argument is the target folder.
  fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
  const fs::path byStub = dir_.path() / "out-stub";
  const auto run = RunTool({exe.string(), byStub.string()});
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  const auto diff = RunTool({"diff", "-r", source_.string(), byStub.string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.output << diff.errors;
  // A self-extracting set: the first volume keeps ".exe", ends with the trailer and is exactly
  // the volume size; later volumes are ".kvf".
  const uint64_t setVolumeSize = fs::file_size(stub) + 200000;
  {
    DocPtr doc = NewTreeDocument();
    doc->saveOptions.selfExtracting = 1;
    doc->saveOptions.splitIntoVolumes = 1;
    doc->saveOptions.volumeSize = setVolumeSize;
    ASSERT_EQ(SaveDocument(platform::Utf8ToUtf16((dir_.path() / "sfxset.kvf").string()), DOC_KIND_KVF), 0);
  }
  const fs::path first = dir_.path() / "sfxset.part01.exe";
  ASSERT_TRUE(fs::exists(first));
  ASSERT_TRUE(fs::exists(dir_.path() / "sfxset.part02.kvf"));
  // The trailer counts towards the volume size, so the stub, the archive data and the trailer
  // together must fill it exactly.
  EXPECT_EQ(fs::file_size(first), setVolumeSize);
  const std::string bytes = ReadFileBytes(first);
  EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size() - 28), 5u);
  ExpectExtractsEqual(first, "sfxset");
}

TEST_F(KvfTest, TuningOptionsAreValidatedAndHonoured) {
  RecordingServices services;
  // A 0 in a field leaves that choice to the writer, and the checks below then skip the two bit
  // widths.
  struct Case {
    const char* name;
    int32_t chunkSize;
    int32_t lengthBits;
    int32_t methodBits;
    int32_t levelOverride;
    bool accepted;
  };
  // The header counts chunk sizes in units of 16 KB, so 20000 cannot be expressed. Twelve length
  // bits reach 4095, too few even for the smallest chunk of 16384.
  const Case cases[] = {
      {"chunk 32K, wide lengths", 32768, 24, 3, 0, true},
      {"chunk not a multiple of 16K", 20000, 0, 0, 0, false},
      {"lengths too narrow for the chunk", 0, 12, 0, 0, false},
      {"level 4 without a chunk size", 0, 0, 0, 4, false},
      {"level 3 with a chunk size", 49152, 0, 0, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_daaWriterOptions = DaaWriterOptions{};
    g_daaWriterOptions.chunkSize = c.chunkSize;
    g_daaWriterOptions.lengthBits = c.lengthBits;
    g_daaWriterOptions.methodBits = c.methodBits;
    g_daaWriterOptions.levelOverride = c.levelOverride;
    const fs::path archive = dir_.path() / "tuned.kvf";
    DocPtr doc = NewTreeDocument();
    doc->compressionLevel = 1;
    doc->outputFormat = DOC_KIND_KVF;
    doc->outputPath = platform::Utf8ToUtf16(archive.string());
    doc->outputFile = platform::OpenFile(doc->outputPath, platform::OpenMode::kCreateTruncate);
    g_lastErrorCode = ERR_NONE;
    const int result = WriteVlrfsVolumes(nullptr);
    CloseHandleSafe(doc->outputFile);
    doc->outputFile = kNoFile;
    // The document and the options go before the archive is read back, so nothing from the write
    // can help the reader.
    doc.reset();
    g_daaWriterOptions = DaaWriterOptions{};
    EXPECT_EQ(result == 1, c.accepted);
    if (!c.accepted) continue;
    const Parsed p = Parse(archive);
    // Holds because both accepted cases name a chunk size; an accepted case with 0 would need its
    // own expectation.
    EXPECT_EQ(p.chunkSize, static_cast<uint32_t>(c.chunkSize));
    if (c.lengthBits) {
      EXPECT_EQ(p.lengthBits, c.lengthBits);
    }
    if (c.methodBits) {
      EXPECT_EQ(p.methodBits, c.methodBits);
    }
    ExpectExtractsEqual(archive, std::string("tuned-") + std::to_string(c.chunkSize));
  }
}

// The last argument picks two digits (0) or three (1), and volume indexes count from 0, so 11
// gives part12. Volumes after the first end in .kvf even when the first is an .exe. A name without
// a part number yields an empty string, and an extension other than .kvf or .exe is kept and
// followed by the part and .kvf.
TEST(KvfNames, VolumeNamesFollowTheSchemes) {
  EXPECT_EQ(MakeKvfMultiVolumeName(u"/d/a.KVF", 0), u"/d/a.part01.KVF");
  EXPECT_EQ(MakeKvfMultiVolumeName(u"/d/a.exe", 1), u"/d/a.part001.exe");
  EXPECT_EQ(MakeKvfMultiVolumeName(u"/d/a.iso", 0), u"/d/a.iso.part01.kvf");
  EXPECT_EQ(BuildKvfVolumeName(u"/d/a.part01.exe", 0, 0), u"/d/a.part01.exe");
  EXPECT_EQ(BuildKvfVolumeName(u"/d/a.part01.exe", 11, 0), u"/d/a.part12.kvf");
  EXPECT_EQ(BuildKvfVolumeName(u"/d/a.part001.kvf", 122, 1), u"/d/a.part123.kvf");
  EXPECT_EQ(BuildKvfVolumeName(u"/d/a.kvf", 1, 0), u"");
  EXPECT_EQ(GetKvfFirstVolumeName(u"/d/A.PART07.KVF"), u"/d/A.PART01.KVF");
  EXPECT_EQ(GetKvfFirstVolumeName(u"/d/a.part7.kvf"), u"/d/a.part7.kvf");
  EXPECT_TRUE(NeedsThreeDigitKvfVolumes(100000, 2048000));
  EXPECT_FALSE(NeedsThreeDigitKvfVolumes(1000, 2048000));
}

// Damaged headers: each refused cleanly (no crash, no hang, no huge allocation).
TEST_F(KvfTest, DamagedHeadersAreRefused) {
  {
    RecordingServices quiet;
    Write(dir_.path() / "good.kvf", {0, "", 0, false, "comment"});
  }
  const std::string good = ReadFileBytes(dir_.path() / "good.kvf");
  struct Case {
    const char* what;
    size_t offset;
    std::string bytes;
  };
  auto le32 = [](uint32_t v) {
    std::string s(4, '\0');
    PutLe32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
  };
  // In the length field, 30 << 3 is 240, which is read as 30 + 10 = 40 bits. The image size has
  // 0x40 in the highest of eight bytes, which is 2^62; its string is given a length because it
  // starts with zero bytes. The last case lies behind the fixed header, in the comment stream.
  const Case cases[] = {
      {"header size below 77", 16, le32(50)},
      {"header size past the file", 16, le32(0x7FFFFFFF)},
      {"word at 29 not 1", 29, le32(2)},
      {"chunk size 0", 37, le32(0)},
      {"length field of 40 bits", 62, std::string(1, static_cast<char>(30 << 3))},
      {"image of 2^62 bytes", 41, std::string("\0\0\0\0\0\0\0\x40", 8)},
      {"comment stream claims 70,000 bytes", 77 + 12, le32(70000)},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    // Replaces as many bytes as it inserts, so the fields after it keep their offsets.
    bad.replace(c.offset, c.bytes.size(), c.bytes);
    auto* h = reinterpret_cast<uint8_t*>(bad.data());
    // With a valid CRC the header is not refused for its checksum, so the damaged field itself has
    // to be noticed.
    PutLe32(h + 73, Crc32(h, 73));
    WriteFileBytes(dir_.path() / "bad.kvf", bad);
    RecordingServices quiet;
    DocPtr doc(AllocImageDocument());
    doc->imageFile = platform::OpenFile(platform::Utf8ToUtf16((dir_.path() / "bad.kvf").string()), platform::OpenMode::kRead);
    EXPECT_EQ(OpenKvfReader(doc.get(), u"", doc->imageFile), nullptr) << c.what;
  }
}

}  // namespace
