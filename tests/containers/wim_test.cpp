// WIM images made by wimlib-imagex (capture with no compression, XPRESS and LZX, two appended
// images, a split set) read through OpenWim and extracted item by item; every extracted tree
// must equal what `wimlib-imagex apply` writes. Patched copies of a real image carry the
// attacks: a subdirectory offset looping back, a damaged metadata resource, damaged file data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "containers/wim/wim_reader.h"
#include "containers/wim/wim_xml.h"
#include "core/byte_order.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "operations/extraction_engine.h"
#include "platform/utf.h"
#include "support/entry_output.h"
#include "support/fixture_tree.h"
#include "support/recording_services.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;
using testsupport::MakeFileContents;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// The core's file functions take UTF-16 paths, while the path's own string holds UTF-8 bytes here,
// which the non-ASCII name in the source tree depends on.
std::u16string U16(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }

// Text that compresses well, so that chunks are really LZX or XPRESS coded.
std::string CompressibleText(const std::string& seed, size_t size) {
  std::string text;
  // The running number and the squared one modulo 977 keep the lines from being identical, while
  // their shared words leave plenty to compress. The loop runs until the text is at least `size`
  // long, so the resize below only ever shortens it, usually in the middle of a line.
  for (size_t line = 0; text.size() < size; ++line) {
    text += seed + " line " + std::to_string(line) + " value " + std::to_string(line * line % 977) + "\n";
  }
  text.resize(size);
  return text;
}

// A small tree that touches chunk edges (32,768 and 32,769 bytes), stored (incompressible)
// chunks, x86 code (E8 calls), empty files and folders, nesting and a non-ASCII name.
void MakeSourceTree(const fs::path& root, const std::string& seed) {
  // Creating the nested folder also creates `root` and `sub`, so the files below can be written at
  // once.
  fs::create_directories(root / "sub" / "deep");
  fs::create_directories(root / "empty dir");
  // 100,000 bytes make four chunks of 32,768 (three full ones and 1,696 bytes). The chunk table
  // case in the last WimReader test needs a file with at least three chunks, and the damaged data
  // case changes byte 5000, so keep this file large.
  WriteFileBytes(root / "text.txt", CompressibleText(seed, 100000));
  WriteFileBytes(root / "random.bin", MakeFileContents(seed + "r", 40000));
  WriteFileBytes(root / "sub" / "chunk.txt", CompressibleText(seed + "c", 32768));
  // One byte more than a chunk, so the second chunk holds a single byte.
  WriteFileBytes(root / "sub" / "chunk+1.txt", CompressibleText(seed + "d", 32769));
  WriteFileBytes(root / "sub" / "deep" / "small.txt", seed + " small\n");
  WriteFileBytes(root / "sub" / "empty.txt", "");
  // The `e` after \x9f is written as \x65 because a hex escape takes in every hex digit that
  // follows it; a plain `e` would become part of the escape.
  WriteFileBytes(root / "Gr\xc3\xbc\xc3\x9f\x65 \xe6\x96\x87.txt", CompressibleText(seed + "u", 5000));
  std::string code = ReadFileBytes("/bin/ls");
  // Taking the smaller size matters: resizing a shorter program up to 70,000 would pad it with
  // zeros. At the full 70,000 bytes the code spans three chunks.
  code.resize(std::min<size_t>(code.size(), 70000));
  WriteFileBytes(root / "sub" / "code.bin", code);
}

// A failed ASSERT leaves only this helper. The calling test is marked as failed but carries on
// with its next line.
void Tool(const std::vector<std::string>& argv) {
  const auto result = RunTool(argv);
  ASSERT_EQ(result.exitCode, 0) << argv[0] << " " << argv[1] << ": " << result.errors;
}

// Every file and folder below `root`: relative path -> contents ("/" for a folder).
std::map<std::string, std::string> ReadTree(const fs::path& root) {
  // The map sorts by path, so two trees compare equal whatever order the directory iterator
  // returns their items in.
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(item.path(), root).string();
    tree[relative] = item.is_directory() ? std::string("/") : ReadFileBytes(item.path());
  }
  return tree;
}

// Writes the document's tree below `target` through the entry reader.
void ExtractFolder(ImageDocument* doc, TreeFolder* folder, const fs::path& target, int* failures) {
  // The folder is made before its entries are looked at, so an empty folder reaches the output too
  // and can be compared with the one that apply writes.
  fs::create_directories(target);
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    const fs::path path = target / platform::Utf16ToUtf8(entry->name);
    if (entry->folder != nullptr) {
      ExtractFolder(doc, entry->folder, path, failures);
      continue;
    }
    const FileHandle out = CreateOrTruncateFile(U16(path));
    ASSERT_NE(out, kNoFile);
    // An entry without an archive item (a negative index) keeps the empty file just created and is
    // not a failure. For the others, any result but 1 is counted and the walk goes on, so one bad
    // file does not hide the rest.
    if (entry->archiveItem >= 0 && testsupport::WriteEntryToFile(doc, entry, out) != 1) ++*failures;
    CloseHandleSafe(out);
  }
}

// Holds what the tests share: a temporary folder, the recorded service calls with their queued
// answers, and every handle and document opened through Open. These are released in TearDown, so a
// test may open several images, or stop at a failed ASSERT, without cleaning up itself.
class WimReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no test has to check for the tool
    // again.
    if (!testsupport::ToolAvailable("wimlib-imagex")) GTEST_SKIP() << "wimlib-imagex (wimtools) is missing";
    RegisterWimReader();
    // The error code is a global, so a value left by an earlier test has to be cleared.
    g_lastErrorCode = 0;
  }

  // Opens through OpenWim as the open road does; the document is freed at the end of the test.
  ImageDocument* Open(const fs::path& path, int* code) {
    const FileHandle file = OpenFileRead(U16(path));
    EXPECT_NE(file, kNoFile);
    // Recorded before OpenWim runs, so the handle is closed in TearDown even when the image is
    // refused and no document comes back.
    files_.push_back(file);
    ImageDocument* doc = OpenWim(U16(path), file, code);
    if (doc != nullptr) {
      doc->imageFile = kNoFile;  // the test keeps and closes its own handle
      documents_.push_back(doc);
    }
    return doc;
  }

  // Compares our extraction with the tool's, both as path-to-contents maps. `image` counts from 1,
  // as wimlib-imagex does, while `chosenImage` and the queued answers count from 0. A null
  // document is accepted and reported as a failure, so the result of Open can be passed in
  // directly.
  void ExpectExtractsLikeApply(ImageDocument* doc, const fs::path& wim, int image) {
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->wimState, nullptr);
    // The counter goes up here and is reused on the next line, so the first call writes ours1 and
    // theirs1 and the second ours2 and theirs2. Without it, files from an earlier extraction in
    // the same test would mix with the new ones.
    const fs::path ours = dir_.path() / ("ours" + std::to_string(++extractions_));
    const fs::path theirs = dir_.path() / ("theirs" + std::to_string(extractions_));
    int failures = 0;
    ExtractFolder(doc, doc->rootFolder, ours, &failures);
    EXPECT_EQ(failures, 0);
    Tool({"wimlib-imagex", "apply", wim.string(), std::to_string(image), theirs.string()});
    const auto expected = ReadTree(theirs);
    // Two empty trees would also be equal, so the comparison below means something only if apply
    // wrote files.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(ReadTree(ours), expected);
  }

  void TearDown() override {
    // Documents go first, while the handles they were opened with are still valid. The temporary
    // folder is a member, so it is destroyed only after this has closed the files in it.
    for (ImageDocument* doc : documents_) FreeImageDocument(doc);
    for (FileHandle file : files_) CloseHandleSafe(file);
  }

  TempDir dir_;
  RecordingServices services_;
  std::vector<ImageDocument*> documents_;
  std::vector<FileHandle> files_;
  // Number of comparisons made so far in this test; it names their output folders.
  int extractions_ = 0;
};

TEST_F(WimReader, EachCompressionExtractsLikeApply) {
  const fs::path source = dir_.path() / "src";
  MakeSourceTree(source, "one");
  for (const char* compression : {"none", "xpress", "lzx"}) {
    SCOPED_TRACE(compression);
    const fs::path wim = dir_.path() / (std::string(compression) + ".wim");
    Tool({"wimlib-imagex", "capture", source.string(), wim.string(), std::string("--compress=") + compression});
    int code = 0;
    ImageDocument* doc = Open(wim, &code);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->kind, DOC_KIND_WIM);
    EXPECT_EQ(doc->readOnly, 1);
    EXPECT_EQ(GetVolumeText(doc, VOLUME_TEXT_LABEL), u"WIM");
    ExpectExtractsLikeApply(doc, wim, 1);
    // One image: nobody was asked.
    for (const auto& call : services_.Calls()) EXPECT_EQ(call.find("ChooseWimImage"), std::string::npos);
  }
}

TEST_F(WimReader, AppendedImagesAskAndLoadTheChosenOne) {
  const fs::path first = dir_.path() / "first";
  const fs::path second = dir_.path() / "second";
  MakeSourceTree(first, "first");
  fs::create_directories(second / "other");
  WriteFileBytes(second / "other" / "only-in-two.txt", CompressibleText("two", 70000));
  const fs::path wim = dir_.path() / "two.wim";
  Tool({"wimlib-imagex", "capture", first.string(), wim.string(), "--compress=lzx"});
  Tool({"wimlib-imagex", "append", second.string(), wim.string(), "second image"});

  // Answers count from 0: this 1 picks the second image, which wimlib-imagex calls 2 in the
  // comparison below.
  services_.QueueAnswer(1);
  int code = 0;
  ImageDocument* doc = Open(wim, &code);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->wimState->chosenImage, 1);
  const auto calls = services_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "ChooseWimImage(ptr, 2)");
  ExpectExtractsLikeApply(doc, wim, 2);

  // The same file is opened again while the first document is still open, and this time the first
  // image must load. The two source trees share no names, so a wrong choice cannot pass the
  // comparison.
  services_.QueueAnswer(0);
  ExpectExtractsLikeApply(Open(wim, &code), wim, 1);

  // Declining the choice refuses the open with code 1.
  code = 0;
  // No answer is queued for this open. The code was set back to 0 so that the value checked next
  // must come from this call.
  EXPECT_EQ(Open(wim, &code), nullptr);
  EXPECT_EQ(code, OPEN_CANCELLED);
}

TEST_F(WimReader, SplitSetOpensAtItsFirstPart) {
  const fs::path source = dir_.path() / "big";
  fs::create_directories(source / "a");
  // Each noise file hardly compresses and stays below the one-megabyte part size given to split,
  // but the two together exceed it, so they cannot share a part.
  WriteFileBytes(source / "a" / "noise1.bin", MakeFileContents("split1", 900000));
  WriteFileBytes(source / "noise2.bin", MakeFileContents("split2", 900000));
  WriteFileBytes(source / "text.txt", CompressibleText("split", 300000));
  const fs::path wim = dir_.path() / "whole.wim";
  Tool({"wimlib-imagex", "capture", source.string(), wim.string(), "--compress=xpress"});
  const fs::path swm = dir_.path() / "set.swm";
  Tool({"wimlib-imagex", "split", wim.string(), swm.string(), "1"});
  // Without a second part the test would only show that a plain image opens, so it stops here if
  // the split made just one file.
  ASSERT_TRUE(fs::exists(dir_.path() / "set2.swm"));

  int code = 0;
  ImageDocument* doc = Open(swm, &code);
  ASSERT_NE(doc, nullptr);
  EXPECT_GE(doc->wimState->partFiles.size(), 2u);
  // The expected tree comes from the unsplit image, because apply on a split set must also be told
  // where the other parts are.
  ExpectExtractsLikeApply(doc, wim, 1);
}

TEST_F(WimReader, LzmsImagesAreRefusedWithAMessage) {
  const fs::path source = dir_.path() / "src";
  fs::create_directories(source);
  WriteFileBytes(source / "a.txt", CompressibleText("lzms", 5000));
  const fs::path wim = dir_.path() / "lzms.wim";
  Tool({"wimlib-imagex", "capture", source.string(), wim.string(), "--compress=lzms"});
  int code = 0;
  // Besides returning no document, the refusal must have shown a message that names LZMS, which is
  // looked for in the recorded calls below.
  EXPECT_EQ(Open(wim, &code), nullptr);
  EXPECT_EQ(code, OPEN_CANCELLED);
  bool told = false;
  for (const auto& call : services_.Calls()) told = told || call.find("LZMS") != std::string::npos;
  EXPECT_TRUE(told);
}

TEST_F(WimReader, ReparseDataIsNotFileContent) {
  const fs::path source = dir_.path() / "links";
  fs::create_directories(source);
  WriteFileBytes(source / "target.txt", "data\n");
  // On capture, wimlib stores a symbolic link as a reparse point whose stream holds the link's
  // target, not file data.
  fs::create_symlink("target.txt", source / "link");
  const fs::path wim = dir_.path() / "links.wim";
  Tool({"wimlib-imagex", "capture", source.string(), wim.string(), "--compress=none"});
  int code = 0;
  ImageDocument* doc = Open(wim, &code);
  ASSERT_NE(doc, nullptr);
  const TreeEntry* link = FindEntryByName(doc->rootFolder, u"link");
  const TreeEntry* target = FindEntryByName(doc->rootFolder, u"target.txt");
  ASSERT_NE(link, nullptr);
  ASSERT_NE(target, nullptr);
  // An archive item of -1 is what makes ExtractFolder leave such an entry empty. The ordinary file
  // beside it must keep its real size, the 5 bytes of "data" and its newline.
  EXPECT_EQ(link->archiveItem, -1);
  EXPECT_EQ(link->size, 0u);
  EXPECT_EQ(target->size, 5u);
}

// A copy of an uncompressed image whose bytes a test may change; the metadata's SHA-1 in the
// lookup table can be brought in step so that only the attack remains.
class PatchedWim {
 public:
  // The lookup table's resource header starts at byte 48; its offset is read from byte 56 and its
  // size from byte 64. These are the positions in the current header layout, so an image with the
  // older one cannot be loaded here.
  explicit PatchedWim(const fs::path& path) : path_(path), bytes_(ReadFileBytes(path)) {
    const uint8_t* header = Bytes() + 48;
    tableOffset_ = GetLe64(header + 8);
    tableSize_ = GetLe64(header + 16);
  }
  // The pointer leads into `bytes_`, whose length no method changes, so pointers and offsets taken
  // from it stay valid between patches.
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(bytes_.data()); }
  // The lookup entry (its offset in the file) of the first resource with all `flags`, or of the
  // resource whose data has `hash`.
  size_t FindEntry(uint8_t flags, const Sha1Digest* hash = nullptr) {
    // Each entry is 50 bytes: the flags at 7, the resource's offset at 8, its original size at 16
    // and its SHA-1 in bytes 30 to 49. The bound leaves out an incomplete entry at the end.
    for (uint64_t at = tableOffset_; at + 50 <= tableOffset_ + tableSize_; at += 50) {
      // When a hash is given, the flags are ignored. Without one, flags of 0 would match the very
      // first entry.
      if (hash != nullptr ? std::equal(hash->begin(), hash->end(), Bytes() + at + 30)
                          : (Bytes()[at + 7] & flags) == flags) {
        return static_cast<size_t>(at);
      }
    }
    ADD_FAILURE() << "no such lookup entry";
    return 0;
  }
  uint64_t ResourceOffset(size_t entry) { return GetLe64(Bytes() + entry + 8); }
  uint64_t ResourceSize(size_t entry) { return GetLe64(Bytes() + entry + 16); }
  // Hashes the bytes as they lie in the file, which equals the hash of the data only for an
  // uncompressed resource. Call it after the last change to that resource.
  void UpdateHash(size_t entry) {
    const Sha1Digest digest =
        Sha1Of(std::span<const uint8_t>(Bytes() + ResourceOffset(entry), ResourceSize(entry)));
    std::copy(digest.begin(), digest.end(), Bytes() + entry + 30);
  }
  // The offset of the first directory entry named `name` inside the metadata at `metadata`.
  size_t FindDentry(size_t metadataEntry, const std::u16string& name) {
    // Names are stored as UTF-16LE, so the search runs over low byte, high byte pairs. It takes
    // the first match after the start of the metadata, even inside a longer name: "txt" would hit
    // "text.txt". Choose a name that is part of no other.
    std::string needle;
    for (char16_t c : name) {
      needle.push_back(static_cast<char>(c & 0xFF));
      needle.push_back(static_cast<char>(c >> 8));
    }
    const size_t start = static_cast<size_t>(ResourceOffset(metadataEntry));
    const size_t at = bytes_.find(needle, start);
    EXPECT_NE(at, std::string::npos);
    // The name starts 102 bytes into its directory entry, so stepping back by that much gives the
    // entry's start.
    return at - 102;
  }
  // Patches live in memory until this call, so it must come before the image is opened.
  void Save() { WriteFileBytes(path_, bytes_); }

 private:
  fs::path path_;
  std::string bytes_;
  uint64_t tableOffset_ = 0;
  uint64_t tableSize_ = 0;
};

// The depth limit ends the count even if a folder were to contain itself, so such a tree gives a
// wrong number rather than endless recursion.
size_t CountEntries(const TreeFolder* folder, int depth = 0) {
  size_t count = 0;
  for (const TreeEntry* entry = folder->firstEntry; entry != nullptr && depth < 1000; entry = entry->nextEntry) {
    ++count;
    if (entry->folder != nullptr) count += CountEntries(entry->folder, depth + 1);
  }
  return count;
}

TEST_F(WimReader, AttacksGetCleanResults) {
  const fs::path source = dir_.path() / "src";
  MakeSourceTree(source, "attack");
  const fs::path original = dir_.path() / "plain.wim";
  Tool({"wimlib-imagex", "capture", source.string(), original.string(), "--compress=none"});
  int code = 0;

  {
    SCOPED_TRACE("subdirectory offset looping back to the root directory");
    const fs::path wim = dir_.path() / "loop.wim";
    fs::copy_file(original, wim);
    PatchedWim patched(wim);
    // Flag 0x02 marks a metadata resource; this source has one image, so the first match is its
    // directory tree.
    const size_t metadata = patched.FindEntry(0x02);
    const size_t deep = patched.FindDentry(metadata, u"deep");
    const uint32_t security = GetLe32(patched.Bytes() + patched.ResourceOffset(metadata));
    // The metadata starts with the length of its security data, and the root entry follows at the
    // next multiple of 8: a length of 12 gives (12 + 7) & ~7 = 16. Bytes 16 to 23 of a directory
    // entry hold its subdirectory offset.
    PutLe64(patched.Bytes() + deep + 16, (security + 7) & ~7u);
    // Without a matching hash the image would be refused as in the next case, and the loop would
    // never be reached.
    patched.UpdateHash(metadata);
    patched.Save();
    ImageDocument* doc = Open(wim, &code);
    ASSERT_NE(doc, nullptr);
    const size_t entries = CountEntries(doc->rootFolder);
    // The source has 11 files and folders. The lower bound shows that the rest of the tree
    // survives, the upper one that the loop is not unfolded again and again.
    EXPECT_GT(entries, 3u);
    EXPECT_LT(entries, 40u);
  }
  {
    SCOPED_TRACE("metadata that does not match its SHA-1");
    const fs::path wim = dir_.path() / "badmeta.wim";
    fs::copy_file(original, wim);
    PatchedWim patched(wim);
    const size_t metadata = patched.FindEntry(0x02);
    // Adding 102 returns to the name's first byte, and the flip turns its `t` (0x74) into `u`
    // (0x75). The entry stays well formed and the hash is left alone on purpose, so only the SHA-1
    // check can refuse it.
    patched.Bytes()[patched.FindDentry(metadata, u"text.txt") + 102] ^= 0x01;
    patched.Save();
    EXPECT_EQ(Open(wim, &code), nullptr);
  }
  {
    SCOPED_TRACE("file data that does not match its SHA-1");
    const fs::path wim = dir_.path() / "baddata.wim";
    fs::copy_file(original, wim);
    PatchedWim patched(wim);
    const std::string text = ReadFileBytes(source / "text.txt");
    const Sha1Digest hash = Sha1Of(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // The lookup table holds no names, so the file's resource is found by the SHA-1 of its
    // contents.
    const size_t entry = patched.FindEntry(0, &hash);
    patched.Bytes()[patched.ResourceOffset(entry) + 5000] ^= 0x20;
    patched.Save();
    ImageDocument* doc = Open(wim, &code);
    // The image must still open: damage to one file's data shows up only when that file is read.
    ASSERT_NE(doc, nullptr);
    TreeEntry* file = FindEntryByName(doc->rootFolder, u"text.txt");
    ASSERT_NE(file, nullptr);
    const fs::path out = dir_.path() / "bad-out.txt";
    const FileHandle handle = CreateOrTruncateFile(U16(out));
    // Named as unreadable by itself: an extraction goes on with the other files.
    EXPECT_EQ(testsupport::WriteEntryToFile(doc, file, handle), kExtractEntryUnreadable);
    CloseHandleSafe(handle);
  }
  {
    SCOPED_TRACE("header of an older version: resource headers at 44, 68 and 92");
    const fs::path wim = dir_.path() / "old.wim";
    std::string bytes = ReadFileBytes(original);
    PutLe32(reinterpret_cast<uint8_t*>(bytes.data()) + 12, 68608);
    bytes.erase(44, 4);                 // no image count: the resource headers move up
    // The three resource headers of 24 bytes now fill bytes 44 to 115, so the four zeros go in at
    // 116. Everything after them is back at its old position, and the offsets stored in the file
    // stay correct.
    bytes.insert(44 + 72, 4, '\0');    // keeping the header's 208 bytes
    WriteFileBytes(wim, bytes);
    // The tool reads the unpatched original for the expected tree; only our reader sees the older
    // header.
    ExpectExtractsLikeApply(Open(wim, &code), original, 1);
  }
  {
    SCOPED_TRACE("chunk table entry smaller than the one before");
    const fs::path wim = dir_.path() / "chunks.wim";
    Tool({"wimlib-imagex", "capture", source.string(), wim.string(), "--compress=xpress"});
    PatchedWim patched(wim);
    const std::string text = ReadFileBytes(source / "text.txt");  // 4 chunks
    const Sha1Digest hash = Sha1Of(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    const size_t entry = patched.FindEntry(0, &hash);
    uint8_t* table = patched.Bytes() + patched.ResourceOffset(entry);
    // The table at the start of the resource holds a 4-byte offset for each chunk after the first.
    // Making the second offset one less than the first would give the chunk between them a length
    // of -1.
    PutLe32(table + 4, GetLe32(table) - 1);
    patched.Save();
    ImageDocument* doc = Open(wim, &code);
    ASSERT_NE(doc, nullptr);
    TreeEntry* file = FindEntryByName(doc->rootFolder, u"text.txt");
    ASSERT_NE(file, nullptr);
    const FileHandle handle = CreateOrTruncateFile(U16(dir_.path() / "chunks-out.txt"));
    EXPECT_EQ(testsupport::WriteEntryToFile(doc, file, handle), kExtractEntryUnreadable);
    CloseHandleSafe(handle);
  }
  {
    SCOPED_TRACE("image cut short inside its lookup table");
    const fs::path wim = dir_.path() / "short.wim";
    std::string bytes = ReadFileBytes(original);
    // The header survives the cut and still gives the lookup table's old offset and size.
    bytes.resize(bytes.size() / 2);
    WriteFileBytes(wim, bytes);
    EXPECT_EQ(Open(wim, &code), nullptr);
  }
}

}  // namespace

// The images' names come from the XML data as written (UTF-16LE after its mark): by INDEX,
// entities decoded; damaged or odd XML gives empty names, never a crash or a wrong image's name.
TEST(WimXml, ImageNamesByIndex) {
  // Writes the byte order mark, then each unit low byte first. Characters above U+FFFF are already
  // two units in the string and need no special care.
  const auto utf16 = [](const std::u16string& text) {
    std::vector<uint8_t> bytes{0xFF, 0xFE};
    for (const char16_t c : text) {
      bytes.push_back(static_cast<uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
  };
  // `count` is the number of images the parser is told about, and `expected` has exactly that many
  // names: the one for INDEX n is at position n - 1, empty if none was found.
  struct Case {
    const char* name;
    std::u16string xml;
    int count;
    std::vector<std::u16string> expected;
  };
  // In the first case INDEX 2 comes first in the text but must land in the second place. In the
  // last, a lone surrogate, a number beyond Unicode's range and an unknown entity all stay in the
  // name as written.
  const std::vector<Case> cases = {
      {"two images out of order, entities",
       u"<WIM><IMAGE INDEX=\"2\"><NAME>B &amp; &#x1F600;</NAME></IMAGE><IMAGE INDEX=\"1\"><DIR>3</DIR>"
       u"<NAME>&lt;first&gt;</NAME></IMAGE></WIM>",
       2, {u"<first>", u"B & \U0001F600"}},
      {"a NAME of the next image is not taken", u"<WIM><IMAGE INDEX=\"1\"></IMAGE><IMAGE INDEX=\"2\"><NAME>two</NAME></IMAGE>",
       2, {u"", u"two"}},
      {"an INDEX past the count, or none", u"<IMAGE INDEX=\"3\"><NAME>x</NAME></IMAGE><IMAGE><NAME>y</NAME></IMAGE>", 2,
       {u"", u""}},
      {"cut inside a name", u"<IMAGE INDEX=\"1\"><NAME>unfinished", 1, {u""}},
      {"a reference that is no character", u"<IMAGE INDEX=\"1\"><NAME>&#xD800;&#99999999;&bogus;</NAME></IMAGE>", 1,
       {u"&#xD800;&#99999999;&bogus;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = utf16(c.xml);
    EXPECT_EQ(ParseWimImageNames(bytes, c.count), c.expected);
    // Removing one byte cuts the last unit in half. The name may change with it, so only the
    // number of names is checked.
    bytes.pop_back();  // an odd length reads the whole units only
    EXPECT_EQ(ParseWimImageNames(bytes, c.count).size(), static_cast<size_t>(c.count));
  }
}
