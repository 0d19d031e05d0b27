// Reads Windows imaging files (WIM) and split sets of them (.swm parts) into the document tree.
//
// Format: the WIM format as Microsoft published it (and as the free WIM tools write it): a
// 208-byte header in every part; a lookup table of 50-byte entries naming each resource by the
// SHA-1 of its data; per image a metadata resource holding security data (whose length, the
// first u32, is rounded up to 8 to find the root entry) and directory entries of at least 102
// bytes, each followed by its extra stream entries (named streams; the unnamed data stream when
// the entry keeps its data hash there; a reparse point's reparse data before it), with a zero
// length ending a directory.
//
// Strategy: every part's header and lookup table are read and checked; the metadata resources
// are verified against their SHA-1 before they are trusted; LZMS-compressed images are refused
// with a message. Directory entries are bounds-checked in a fixed order (length field fits,
// minimum length, the entry fits by subtraction, then the name and stream entries); the
// directory walk carries a depth limit, refuses a subdirectory offset it has visited
// ("Directory structure contains loop") and stops after a bounded number of entries. File
// data is read only when extracted, and checked against its SHA-1 then.
#include "containers/wim/wim_reader.h"
#include "containers/wim/wim_xml.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "core/crc32.h"
#include "core/byte_order.h"
#include "core/dates.h"
#include "core/diagnostic_log.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/tree_loading.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/services.h"

namespace {

constexpr std::size_t kWimHeaderBytes = 208;
constexpr uint32_t kMinHeaderSize = 116;
constexpr uint32_t kImageCountVersion = 68609;
constexpr uint32_t kWimChunkBytes = 32768;
constexpr std::size_t kResourceHeaderBytes = 24;
constexpr std::size_t kLookupEntryBytes = 50;
// A split set whose next names are missing this many times in a row ends there.
constexpr int kMaxMissingWimParts = 8;

// Directory entry fields (offsets in the on-disk entry).
constexpr std::size_t kDentryAttributes = 8;
constexpr std::size_t kDentrySubdirOffset = 16;
constexpr std::size_t kDentryLastWriteTime = 56;
constexpr std::size_t kDentryHash = 64;
constexpr std::size_t kDentryExtraStreams = 96;
constexpr std::size_t kDentryNameBytes = 100;
constexpr std::size_t kDentryFixedBytes = 102;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeReparsePoint = 0x400;
// Extra stream entry: length (u64), reserved (u64), SHA-1 at 16, name length (u16) at 36.
constexpr std::size_t kStreamHash = 16;
constexpr std::size_t kStreamNameBytes = 36;
constexpr std::size_t kStreamFixedBytes = 38;

// A lookup table of a million entries is far beyond any real image (an installation image
// has about a hundred thousand).
constexpr uint64_t kMaxLookupTableBytes = uint64_t{1'000'000} * kLookupEntryBytes;
constexpr int kMaxWimDirectoryDepth = 256;
constexpr std::size_t kMaxWimEntries = std::size_t{1} << 22;

WimResourceHeader ParseWimResourceHeader(const uint8_t* p) {
  WimResourceHeader header;
  for (int i = 0; i < 7; ++i) header.storedSize |= uint64_t{p[i]} << (8 * i);
  header.flags = p[7];
  header.offset = GetLe64(p + 8);
  header.uncompressedSize = GetLe64(p + 16);
  return header;
}

enum class HeaderCheck { Ok, NotWim, Lzms };

HeaderCheck ParseWimHeader(const uint8_t* bytes, WimHeader* header) {
  static constexpr uint8_t kMagic[8] = {'M', 'S', 'W', 'I', 'M', 0, 0, 0};
  if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return HeaderCheck::NotWim;
  WimHeader h;
  h.headerSize = GetLe32(bytes + 8);
  h.version = GetLe32(bytes + 12);
  h.flags = GetLe32(bytes + 16);
  h.chunkSize = GetLe32(bytes + 20);
  std::memcpy(h.guid, bytes + 24, sizeof h.guid);
  h.partNumber = GetLe16(bytes + 40);
  h.totalParts = GetLe16(bytes + 42);
  if (h.headerSize < kMinHeaderSize) return HeaderCheck::NotWim;
  if ((h.flags & kWimFlagLzms) != 0) return HeaderCheck::Lzms;
  if ((h.flags & kWimFlagCompressed) != 0 && (h.flags & (kWimFlagXpress | kWimFlagLzx)) == 0) return HeaderCheck::NotWim;
  if (h.chunkSize != 0 && h.chunkSize != kWimChunkBytes) return HeaderCheck::NotWim;
  std::size_t at = 44;
  if (h.version >= kImageCountVersion) {
    h.imageCount = GetLe32(bytes + 44);
    at = 48;
  }
  h.lookupTable = ParseWimResourceHeader(bytes + at);
  h.xmlData = ParseWimResourceHeader(bytes + at + kResourceHeaderBytes);
  h.bootMetadata = ParseWimResourceHeader(bytes + at + 2 * kResourceHeaderBytes);
  *header = h;
  return HeaderCheck::Ok;
}

// Reads the 208 bytes (fewer read are zeros) and parses them.
HeaderCheck ReadWimHeader(platform::FileHandle file, WimHeader* header) {
  uint8_t bytes[kWimHeaderBytes] = {};
  if (ReadAtCount(file, bytes, 0, sizeof bytes) < 0) return HeaderCheck::NotWim;
  return ParseWimHeader(bytes, header);
}

WimLookupEntry ParseWimLookupEntry(const uint8_t* p, int32_t partIndex) {
  WimLookupEntry entry;
  entry.resource = ParseWimResourceHeader(p);
  entry.partNumber = GetLe16(p + 24);
  entry.referenceCount = GetLe32(p + 26);
  std::memcpy(entry.hash.data(), p + 30, kSha1DigestSize);
  entry.partIndex = partIndex;
  return entry;
}

bool IsWimMetadataResource(const WimLookupEntry& entry) {
  return (entry.resource.flags & kWimResourceMetadata) != 0;
}

// Appends the entries of one part's lookup table.
bool ReadWimLookupTable(WimState* state, int32_t partIndex) {
  const WimHeader& header = state->headers[static_cast<std::size_t>(partIndex)];
  if (header.lookupTable.uncompressedSize > kMaxLookupTableBytes) return false;
  WimLookupEntry tableEntry;
  tableEntry.resource = header.lookupTable;
  WimMemoryBuffer table;
  if (!ReadWimResourceToMemory({state->partFiles[static_cast<std::size_t>(partIndex)]}, tableEntry,
                               state->compression, &table, nullptr)) {
    return false;
  }
  for (std::size_t at = 0; table.bytes.size() - at >= kLookupEntryBytes; at += kLookupEntryBytes) {
    state->entries.push_back(ParseWimLookupEntry(table.bytes.data() + at, partIndex));
  }
  return true;
}

void SortWimLookupTable(WimState* state) {
  auto& entries = state->entries;
  std::stable_sort(entries.begin(), entries.end(), [](const WimLookupEntry& a, const WimLookupEntry& b) {
    if (a.partNumber != b.partNumber) return a.partNumber < b.partNumber;
    return a.resource.offset < b.resource.offset;
  });
  state->hashIndex.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) state->hashIndex[i] = static_cast<int32_t>(i);
  std::stable_sort(state->hashIndex.begin(), state->hashIndex.end(),
                   [&](int32_t a, int32_t b) { return entries[a].hash < entries[b].hash; });
}

int32_t FindWimEntryByHash(const WimState& state, const uint8_t* hash) {
  Sha1Digest key;
  std::memcpy(key.data(), hash, kSha1DigestSize);
  const auto it = std::lower_bound(state.hashIndex.begin(), state.hashIndex.end(), key,
                                   [&](int32_t i, const Sha1Digest& k) { return state.entries[i].hash < k; });
  if (it == state.hashIndex.end() || state.entries[*it].hash != key) return -1;
  return *it;
}

bool IsZeroHash(const uint8_t* hash) {
  return std::all_of(hash, hash + kSha1DigestSize, [](uint8_t b) { return b == 0; });
}

// The file name of part `number` (2 and up) of a split set: "install.swm" -> "install2.swm".
std::u16string WimPartPath(std::u16string_view path, int number) {
  const std::size_t slash = path.find_last_of(u'/');
  const std::size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return {};
  std::u16string name(path.substr(0, dot));
  for (char c : std::to_string(number)) name.push_back(static_cast<char16_t>(c));
  name.append(path.substr(dot));
  return name;
}

// Opens parts 2..n next to the first; a part that is missing, unreadable or of another set
// stays closed and contributes nothing. The header's part count is only a claim: after
// kMaxMissingWimParts names in a row that do not exist the set is taken to end there, so a
// small damaged file cannot make us try tens of thousands of names.
void OpenWimParts(WimState* state, std::u16string_view path) {
  const WimHeader first = state->headers[0];  // a copy: headers grows below
  int missingInRow = 0;
  for (int number = 2; number <= first.totalParts && missingInRow < kMaxMissingWimParts; ++number) {
    const std::u16string partPath = WimPartPath(path, number);
    platform::FileHandle file = partPath.empty() ? platform::kNoFile : OpenFileRead(partPath);
    missingInRow = file == platform::kNoFile ? missingInRow + 1 : 0;
    WimHeader header;
    if (file != platform::kNoFile &&
        (ReadWimHeader(file, &header) != HeaderCheck::Ok || header.partNumber != number ||
         std::memcmp(header.guid, first.guid, sizeof header.guid) != 0)) {
      CloseHandleSafe(file);
      file = platform::kNoFile;
    }
    state->partFiles.push_back(file);
    state->headers.push_back(file != platform::kNoFile ? header : WimHeader{});
  }
}

// Points every entry at the open file of its own part (-1 when that part is missing).
void AssignPartFiles(WimState* state) {
  for (auto& entry : state->entries) {
    entry.partIndex = -1;
    for (std::size_t i = 0; i < state->headers.size(); ++i) {
      if (state->partFiles[i] != platform::kNoFile && state->headers[i].partNumber == entry.partNumber) {
        entry.partIndex = static_cast<int32_t>(i);
        break;
      }
    }
  }
}

bool ReadVerifiedMetadata(const WimState& state, const WimLookupEntry& entry, WimMemoryBuffer* metadata) {
  if (entry.partIndex < 0) return false;
  Sha1Digest digest{};
  if (!ReadWimResourceToMemory({state.partFiles[static_cast<std::size_t>(entry.partIndex)]}, entry,
                               state.compression, metadata, digest.data())) {
    return false;
  }
  return CheckValueMatches(digest, entry.hash);
}

class WimTreeLoader {
 public:
  WimTreeLoader(ImageDocument* doc, const WimState& state, std::span<const uint8_t> metadata)
      : doc_(doc), state_(state), metadata_(metadata) {}

  bool Load() {
    if (metadata_.size() < 8) return false;
    const uint64_t securityLength = (uint64_t{GetLe32(metadata_.data())} + 7) & ~uint64_t{7};
    if (securityLength >= metadata_.size()) return false;
    return LoadWimDirectory(securityLength, doc_->rootFolder, 0);
  }

 private:
  // Loads the entries of the directory starting at `offset` into `folder`. False when a check
  // failed (what was loaded stays).
  bool LoadWimDirectory(uint64_t offset, TreeFolder* folder, int depth) {
    if (depth > kMaxWimDirectoryDepth) {
      LogPrintf(true, true, "WIM: Directory structure too deep\n");
      return false;
    }
    if (!visited_.insert(offset).second) {
      LogPrintf(true, true, "WIM: Directory structure contains loop\n");
      return false;
    }
    const uint64_t size = metadata_.size();
    while (true) {
      if (offset > size || size - offset < 8) return false;
      const uint8_t* p = metadata_.data() + offset;
      const uint64_t length = GetLe64(p);
      if (length == 0) return true;
      if (length < kDentryFixedBytes || size - offset - 8 < length) return false;
      const std::size_t nameBytes = GetLe16(p + kDentryNameBytes);
      if (nameBytes > length - kDentryFixedBytes) return false;
      // With extra streams, the file's data is an unnamed one of them when the entry's own hash
      // is zero; a reparse point's first unnamed stream is its reparse data, not file content.
      static constexpr uint8_t kNoHash[kSha1DigestSize] = {};
      const bool reparse = (GetLe32(p + kDentryAttributes) & kAttributeReparsePoint) != 0;
      const uint8_t* hash = reparse ? kNoHash : p + kDentryHash;
      int unnamedToSkip = reparse ? 1 : 0;
      uint64_t next = offset + length;
      const int extraStreams = GetLe16(p + kDentryExtraStreams);
      for (int i = 0; i < extraStreams; ++i) {
        if (size - next < kStreamFixedBytes) return false;
        const uint8_t* s = metadata_.data() + next;
        const uint64_t streamLength = (GetLe64(s) + 7) & ~uint64_t{7};
        if (streamLength < kStreamFixedBytes || streamLength > size - next) return false;
        if (GetLe16(s + kStreamNameBytes) == 0 && unnamedToSkip-- == 0 && IsZeroHash(hash)) hash = s + kStreamHash;
        next += streamLength;
      }
      if (++entryCount_ > kMaxWimEntries) return false;
      if (!AddEntry(p, nameBytes, hash, folder, depth)) return false;
      offset = next;
    }
  }

  bool AddEntry(const uint8_t* p, std::size_t nameBytes, const uint8_t* hash, TreeFolder* folder, int depth) {
    const bool isDirectory = (GetLe32(p + kDentryAttributes) & kAttributeDirectory) != 0;
    const uint64_t subdirOffset = GetLe64(p + kDentrySubdirOffset);
    std::u16string name(nameBytes / 2, u'\0');
    for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(GetLe16(p + kDentryFixedBytes + 2 * i));
    if (name == u"." || name == u"..") return true;  // never real names; they would pose as dot entries
    if (isDirectory && subdirOffset >= metadata_.size()) return false;
    TreeFolder* target = folder;
    if (!name.empty()) {
      TreeEntry* entry = NewTreeNode();
      if (entry == nullptr) return false;
      entry->name = std::move(name);
      FileTimeToIsoDirDate(GetLe64(p + kDentryLastWriteTime), entry->isoRecord.data() + ISO_REC_DATE);
      if (isDirectory) {
        target = AddFolderEntry(folder, entry);
        if (target == nullptr) return false;
      } else {
        entry->archiveItem = IsZeroHash(hash) ? -1 : FindWimEntryByHash(state_, hash);
        if (entry->archiveItem >= 0) entry->size = state_.entries[entry->archiveItem].resource.uncompressedSize;
        PutBothEndian32(entry->isoRecord.data() + ISO_REC_DATA_LENGTH,
                        static_cast<uint32_t>(std::min<uint64_t>(entry->size, UINT32_MAX)));
        PushEntry(folder, entry);
      }
    }
    if (isDirectory && subdirOffset != 0) return LoadWimDirectory(subdirOffset, target, depth + 1);
    return true;
  }

  ImageDocument* doc_;
  const WimState& state_;
  std::span<const uint8_t> metadata_;
  std::unordered_set<uint64_t> visited_;
  std::size_t entryCount_ = 0;
};

void LoadWimImageTree(ImageDocument* doc, const WimState& state, std::span<const uint8_t> metadata) {
  WimTreeLoader loader(doc, state, metadata);
  if (!loader.Load()) LogPrintf(true, true, "WIM: the image's directory was read only in part\n");
}

void AbandonOpen(ImageDocument* doc) {
  doc->imageFile = platform::kNoFile;  // the caller's handle stays open
  FreeImageDocument(doc);
}

// Reads the headers and lookup tables of every part into a new state on the document.
bool LoadWimState(ImageDocument* doc, std::u16string_view path, const WimHeader& header) {
  auto* state = new (std::nothrow) WimState();
  if (state == nullptr) return false;
  doc->wimState = state;
  if (header.totalParts == 0) return false;
  state->compression = (header.flags & kWimFlagLzx) != 0 ? WimCompression::Lzx : WimCompression::Xpress;
  state->headers.push_back(header);
  state->partFiles.push_back(doc->imageFile);
  OpenWimParts(state, path);
  for (std::size_t i = 0; i < state->partFiles.size(); ++i) {
    if (state->partFiles[i] == platform::kNoFile) continue;
    if (!ReadWimLookupTable(state, static_cast<int32_t>(i))) return false;
  }
  AssignPartFiles(state);
  SortWimLookupTable(state);
  return true;
}

// The images' names from the XML data of the first part; empty names when the data cannot be
// read (they only label the images in the choice).
std::vector<std::u16string> ReadImageNames(WimState& state, int imageCount) {
  constexpr uint64_t kMaxXmlBytes = 16u << 20;
  const std::vector<std::u16string> unnamed(static_cast<size_t>(imageCount));
  if (state.headers.empty() || state.partFiles.empty()) return unnamed;
  WimLookupEntry xml;
  xml.resource = state.headers.front().xmlData;
  WimMemoryBuffer buffer;
  if (xml.resource.uncompressedSize > kMaxXmlBytes ||
      !ReadWimResourceToMemory(WimInputReader{state.partFiles.front()}, xml, state.compression, &buffer, nullptr)) {
    return unnamed;
  }
  return ParseWimImageNames(buffer.bytes, imageCount);
}

}  // namespace

ImageDocument* OpenWim(std::u16string_view path, platform::FileHandle file, int* code) {
  ImageDocument* doc = AllocImageDocument();
  if (doc == nullptr) return nullptr;
  doc->imageFile = file;
  WimHeader header;
  const HeaderCheck check = ReadWimHeader(file, &header);
  if (check != HeaderCheck::Ok) {
    if (check == HeaderCheck::Lzms) {
      ReportFileOpenError(path, GetLangString(0, u"This WIM image is compressed with LZMS, which is not supported."));
      if (code != nullptr) *code = OPEN_CANCELLED;
    }
    AbandonOpen(doc);
    return nullptr;
  }
  if (CreateRootFolder(doc) != 0) {
    AbandonOpen(doc);
    return nullptr;
  }
  doc->imagePath = std::u16string(path);
  doc->kind = DOC_KIND_WIM;
  doc->fileSize = GetFileSize64(file);
  doc->readOnly = 1;
  doc->ownsTree = 1;
  doc->jolietLevel = 1;
  doc->isoNameLimit = 12;
  doc->jolietNameLimit = 127;
  if (!LoadWimState(doc, path, header)) {
    AbandonOpen(doc);
    return nullptr;
  }
  WimState& state = *doc->wimState;

  // Every image's metadata is verified before any is trusted; their count is the image count.
  int imageCount = 0;
  WimMemoryBuffer metadata;
  for (const WimLookupEntry& entry : state.entries) {
    if (!IsWimMetadataResource(entry)) continue;
    if (!ReadVerifiedMetadata(state, entry, &metadata)) {
      AbandonOpen(doc);
      return nullptr;
    }
    ++imageCount;
  }
  if (imageCount > 1) {
    state.imageNames = ReadImageNames(state, imageCount);
    const int chosen = ChooseWimImage(doc, imageCount);
    if (chosen < 0 || chosen >= imageCount) {
      if (code != nullptr) *code = OPEN_CANCELLED;
      AbandonOpen(doc);
      return nullptr;
    }
    state.chosenImage = chosen;
  }
  int index = 0;
  for (const WimLookupEntry& entry : state.entries) {
    if (!IsWimMetadataResource(entry)) continue;
    if (index++ != state.chosenImage) continue;
    if (!ReadVerifiedMetadata(state, entry, &metadata)) {
      AbandonOpen(doc);
      return nullptr;
    }
    LoadWimImageTree(doc, state, metadata.bytes);
    break;
  }
  SetVolumeText(doc, VOLUME_TEXT_LABEL, u"WIM");
  doc->entryReader = ReadWimEntry;
  return doc;
}

void FreeWimState(ImageDocument* document) {
  WimState* state = document->wimState;
  if (state == nullptr) return;
  for (std::size_t i = 1; i < state->partFiles.size(); ++i) CloseHandleSafe(state->partFiles[i]);
  delete state;
  document->wimState = nullptr;
}

void RegisterWimReader() { RegisterDocumentStateRelease(DocumentStateSlot::WimState, &FreeWimState); }
