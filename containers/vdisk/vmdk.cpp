// Reads VMDK virtual disks as the published Virtual Disk Format 1.1 describes them: monolithic
// sparse files ("KDMV" header with an embedded text descriptor) and descriptor files whose
// extent lines name flat, sparse ("KDMV") and zero extents. A sparse extent maps its sectors
// through a grain directory (one u32 per grain table) and grain tables (one u32 per grain, 0 =
// not stored); with flag bit 1 a redundant directory is present and must agree.
//
// Strategy: the descriptor is split into its three sections in order and only the extent lines
// are interpreted. Extent files are looked up only as plain names in the descriptor's own
// folder and must be regular files: a crafted descriptor must not read other files or devices.
// Child disks (a parent named in the descriptor) are refused: read alone they give wrong data.
// Compressed grains (stream-optimized files) are refused rather than read as garbage. Grain
// tables are read in 512-byte pieces through a 256-slot direct-mapped cache.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "containers/vdisk/vdisk.h"
#include "core/byte_order.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/partitions.h"
#include "platform/codepage.h"
#include "platform/utf.h"

namespace {

constexpr uint32_t kVmdkMagic = 0x564D444B;  // "KDMV"
constexpr uint32_t kFlagRedundantDirectory = 1u << 1;
constexpr uint32_t kFlagCompressedGrains = 1u << 16;
constexpr size_t kMaxDescriptorBytes = 10239;
constexpr int kMaxDescriptorLines = 99;
constexpr int kCacheSlots = 256;
constexpr int kPieceEntries = 128;
constexpr uint64_t kMaxEmbeddedDescriptorSectors = 2048;

enum ExtentKind { kSparse = 1, kFlat = 2, kZero = 3 };
enum ExtentAccess { kNoAccess = 0, kReadOnly = 1, kReadWrite = 2 };

}  // namespace

struct VmdkExtent {
  FileHandle file = kNoFile;
  // The document whose own bytes the extent is (a monolithic sparse disk, which may be no file
  // of its own when a compressed stream holds it); file is then unused.
  ImageDocument* document = nullptr;
  bool ownsFile = false;
  std::u16string fullPath;
  std::string fileName;
  uint64_t capacity = 0;
  uint64_t grainSize = 0;
  uint64_t descriptorOffset = 0;
  uint64_t descriptorSize = 0;
  uint64_t directorySector = 0;
  uint64_t redundantSector = 0;
  bool hasRedundant = false;
  uint64_t sizeSectors = 0;
  uint64_t startOffset = 0;
  uint32_t entriesPerTable = 0;
  uint64_t sectorsPerTable = 0;
  uint64_t tableCount = 0;
  uint32_t number = 0;
  std::vector<uint32_t> directory;
  int kind = 0;
  int access = 0;
};

struct VmdkGrainSlot {
  bool used = false;
  uint32_t extent = 0;
  uint64_t piece = 0;
  std::array<uint32_t, kPieceEntries> entries{};
};

struct VmdkState {
  std::vector<VmdkExtent> extents;
  std::u16string imagePath;
  uint64_t totalBytes = 0;
  // kCacheSlots when an extent is sparse, each made at its first use: a small disk reads a few
  // pieces, and an open should not clear the whole cache first.
  std::vector<std::unique_ptr<VmdkGrainSlot>> cache;
  std::string descriptor;
};

namespace {

// Splits descriptor text into lines; false for a lone CR or too many lines.
bool SplitDescriptor(std::string_view text, std::vector<std::string_view>* lines) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    lines->push_back(text.substr(start, end - start));
    if (static_cast<int>(lines->size()) > kMaxDescriptorLines) return false;
    if (end < text.size() && text[end] == '\r') {
      if (end + 1 >= text.size() || text[end + 1] != '\n') return false;
      ++end;
    }
    start = end + 1;
  }
  return true;
}

// Unsigned decimal with any number of leading signs (each '-' flips it); at least one digit.
bool ParseDescriptorNumber(std::string_view* text, uint64_t* value) {
  bool negative = false;
  size_t i = 0;
  while (i < text->size() && ((*text)[i] == '+' || (*text)[i] == '-')) negative ^= (*text)[i++] == '-';
  uint64_t v = 0;
  const size_t digits = i;
  while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9') {
    const uint64_t next = v * 10 + static_cast<uint64_t>((*text)[i] - '0');
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = next;
    ++i;
  }
  if (i == digits) return false;
  *value = negative ? 0 - v : v;
  text->remove_prefix(i);
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EatWord(std::string_view* text, std::string_view word) {
  if (!StartsWith(*text, word)) return false;
  text->remove_prefix(word.size());
  return true;
}

bool ParseExtentLine(std::string_view line, VmdkExtent* extent) {
  if (EatWord(&line, "RW")) extent->access = kReadWrite;
  else if (EatWord(&line, "RDONLY")) extent->access = kReadOnly;
  else if (EatWord(&line, "NOACCESS")) extent->access = kNoAccess;
  else return false;
  if (!EatWord(&line, " ") || !ParseDescriptorNumber(&line, &extent->sizeSectors) || !EatWord(&line, " ")) return false;
  if (EatWord(&line, "SPARSE")) extent->kind = kSparse;
  else if (EatWord(&line, "FLAT")) extent->kind = kFlat;
  else if (EatWord(&line, "ZERO")) extent->kind = kZero;
  else return false;
  if (extent->kind == kZero) return line.empty() || line == " ";
  if (!EatWord(&line, " \"")) return false;
  const size_t quote = line.find('"');
  if (quote == std::string_view::npos) return false;
  extent->fileName = std::string(line.substr(0, quote));
  line.remove_prefix(quote + 1);
  if (line.empty() || line == " ") return true;
  if (!EatWord(&line, " ") || !ParseDescriptorNumber(&line, &extent->startOffset)) return false;
  return line.empty();
}

bool IsExtentLine(std::string_view line) {
  return StartsWith(line, "RW") || StartsWith(line, "RDONLY") || StartsWith(line, "NOACCESS");
}

// A descriptor that names a parent disk belongs to a child disk.
bool NamesParent(std::string_view line) {
  if (StartsWith(line, "parentFileNameHint")) return true;
  if (!StartsWith(line, "parentCID")) return false;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view value = line.substr(eq + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '"')) value.remove_suffix(1);
  return value != "ffffffff" && value != "FFFFFFFF";
}

enum class ParseResult { kOk, kRefused, kChild };

ParseResult ParseDescriptor(std::string_view text, std::vector<VmdkExtent>* extents) {
  std::vector<std::string_view> lines;
  if (!SplitDescriptor(text, &lines) || lines.empty()) return ParseResult::kRefused;
  if (lines[0] != "# Disk DescriptorFile" && lines[0] != "# Disk Descriptor File") return ParseResult::kRefused;
  int section = 0;  // 0 before the header, 1 header, 2 extents, 3 ddb
  bool child = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty() || line[0] == '#') continue;
    int lineSection = 1;
    if (IsExtentLine(line)) lineSection = 2;
    else if (StartsWith(line, "ddb.")) lineSection = 3;
    if (lineSection < section) return ParseResult::kRefused;
    if (lineSection == 2 && section < 1) return ParseResult::kRefused;
    if (lineSection == 3 && section < 2) return ParseResult::kRefused;
    section = lineSection;
    if (lineSection == 1 && NamesParent(line)) child = true;
    if (lineSection == 2) {
      VmdkExtent extent;
      if (!ParseExtentLine(line, &extent)) return ParseResult::kRefused;
      extent.number = static_cast<uint32_t>(extents->size());
      extents->push_back(std::move(extent));
    }
  }
  if (child) return ParseResult::kChild;
  return extents->empty() ? ParseResult::kRefused : ParseResult::kOk;
}

// Opens an extent file named in a descriptor: only a plain name in the descriptor's folder,
// and only a regular file.
FileHandle OpenExtentFile(std::u16string_view descriptorPath, const std::string& name, std::u16string* fullPath) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find(':') != std::string::npos)
    return kNoFile;
  const auto wide = platform::MultiByteToUtf16(name, platform::kCodePageAnsi);
  if (!wide) return kNoFile;
  const size_t slash = descriptorPath.rfind(u'/');
  *fullPath = slash == std::u16string_view::npos ? std::u16string() : std::u16string(descriptorPath.substr(0, slash + 1));
  *fullPath += *wide;
  const std::string utf8 = platform::Utf16ToUtf8(*fullPath);
  const int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return kNoFile;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

bool ReadExtentBytes(const VmdkExtent& e, void* out, uint64_t offset, std::size_t bytes) {
  if (e.document != nullptr) return ReadDiskFileBytes(e.document, out, offset, bytes);
  return ReadAt(e.file, out, offset, bytes);
}

uint64_t ExtentFileSize(const VmdkExtent& e) {
  return e.document != nullptr ? DiskFileSize(e.document) : GetFileSize64(e.file);
}

bool OneBit(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool ReadVmdkSparseHeader(VmdkExtent* e, uint32_t* flagsOut) {
  uint8_t h[512];
  if (!ReadExtentBytes(*e, h, 0, sizeof h)) return false;
  if (GetLe32(h) != kVmdkMagic || GetLe32(h + 4) != 1) return false;
  const uint32_t flags = GetLe32(h + 8);
  if (flags & kFlagCompressedGrains) return false;
  e->capacity = GetLe64(h + 12);
  e->grainSize = GetLe64(h + 20);
  e->descriptorOffset = GetLe64(h + 28);
  e->descriptorSize = GetLe64(h + 36);
  e->entriesPerTable = GetLe32(h + 44);
  e->hasRedundant = (flags & kFlagRedundantDirectory) != 0;
  if (e->hasRedundant) {
    e->directorySector = GetLe64(h + 56);
    e->redundantSector = GetLe64(h + 48);
  } else {
    e->directorySector = GetLe64(h + 48);
  }
  if (e->descriptorOffset != 0 && e->descriptorSize == 0) return false;
  // Grain layout: both sizes powers of two, at least 8 sectors per grain and 128 entries.
  if (!OneBit(e->grainSize) || e->grainSize < 8 || e->grainSize > (1u << 20)) return false;
  if (!OneBit(e->entriesPerTable) || e->entriesPerTable < 128 || e->entriesPerTable > (1u << 16)) return false;
  e->sectorsPerTable = e->grainSize * e->entriesPerTable;
  if (e->sectorsPerTable >= (uint64_t{1} << 32)) return false;
  e->tableCount = (e->capacity + e->sectorsPerTable - 1) / e->sectorsPerTable;
  if (flagsOut != nullptr) *flagsOut = flags;
  return true;
}

bool ReadDirectory(const VmdkExtent& e, uint64_t sector, std::vector<uint32_t>* out) {
  const uint64_t fileSize = ExtentFileSize(e);
  const uint64_t bytes = e.tableCount * 4;
  if (sector > fileSize / 512 || fileSize - sector * 512 < bytes) return false;
  std::vector<uint8_t> raw(bytes);
  if (!raw.empty() && !ReadExtentBytes(e, raw.data(), sector * 512, raw.size())) return false;
  out->resize(e.tableCount);
  for (uint64_t i = 0; i < e.tableCount; ++i) (*out)[i] = GetLe32(raw.data() + i * 4);
  return true;
}

bool ReadVmdkGrainDirectories(VmdkExtent* e) {
  if (!ReadDirectory(*e, e->directorySector, &e->directory)) return false;
  if (!e->hasRedundant) return true;
  std::vector<uint32_t> redundant;
  if (!ReadDirectory(*e, e->redundantSector, &redundant)) return false;
  std::vector<uint8_t> a(e->entriesPerTable), b(e->entriesPerTable);
  for (uint64_t i = 0; i < e->tableCount; ++i) {
    const uint32_t x = e->directory[i], y = redundant[i];
    if (x == y) continue;
    if (x == 0 || y == 0) return false;
    if (!ReadExtentBytes(*e, a.data(), uint64_t{x} * 512, a.size()) ||
        !ReadExtentBytes(*e, b.data(), uint64_t{y} * 512, b.size()) || a != b)
      return false;
  }
  return true;
}

bool OpenSparseExtent(VmdkExtent* e) { return ReadVmdkSparseHeader(e, nullptr) && ReadVmdkGrainDirectories(e); }

void CloseExtents(VmdkState* s) {
  for (VmdkExtent& e : s->extents) {
    if (e.ownsFile && e.file != kNoFile) CloseHandleSafe(e.file);
    e.file = kNoFile;
  }
}

int Refuse(VmdkState* s) {
  CloseExtents(s);
  return 0;
}

int FinishOpen(ImageDocument* doc, std::unique_ptr<VmdkState> s) {
  uint64_t total = 0;
  bool sparse = false;
  for (const VmdkExtent& e : s->extents) {
    if (e.sizeSectors > (UINT64_MAX / 512 - total / 512)) return Refuse(s.get());
    total += e.sizeSectors * 512;
    sparse |= e.kind == kSparse;
  }
  s->totalBytes = total;
  if (sparse) s->cache.resize(kCacheSlots);
  s->imagePath = doc->imagePath;
  doc->vmdkState = s.release();
  return 1;
}

int OpenMonolithicSparse(ImageDocument* doc) {
  auto s = std::make_unique<VmdkState>();
  VmdkExtent self;
  self.document = doc;  // read through the document's own file or byte source
  uint32_t flags = 0;
  if (!ReadVmdkSparseHeader(&self, &flags)) return 0;
  if (self.descriptorOffset == 0 || self.descriptorSize == 0 || self.descriptorSize > kMaxEmbeddedDescriptorSectors)
    return 0;
  s->descriptor.resize(self.descriptorSize * 512);
  if (!ReadDiskFileBytes(doc, s->descriptor.data(), self.descriptorOffset * 512, s->descriptor.size())) return 0;
  std::vector<VmdkExtent> lines;
  const ParseResult parsed = ParseDescriptor(s->descriptor, &lines);
  if (parsed == ParseResult::kChild) {
    ShowParentDiskRefused(doc);
    return -1;
  }
  if (parsed != ParseResult::kOk || lines.size() != 1 || lines[0].kind != kSparse) return 0;
  self.sizeSectors = lines[0].sizeSectors;
  self.startOffset = lines[0].startOffset;
  self.access = lines[0].access;
  self.kind = kSparse;
  self.fileName = lines[0].fileName;
  if (!ReadVmdkGrainDirectories(&self)) return 0;
  s->extents.push_back(std::move(self));
  return FinishOpen(doc, std::move(s));
}

int OpenDescriptorFile(ImageDocument* doc) {
  const uint64_t size = DiskFileSize(doc);
  if (size == 0 || size > kMaxDescriptorBytes) return 0;
  auto s = std::make_unique<VmdkState>();
  s->descriptor.resize(size);
  if (!ReadDiskFileBytes(doc, s->descriptor.data(), 0, size)) return 0;
  const ParseResult parsed = ParseDescriptor(s->descriptor, &s->extents);
  if (parsed == ParseResult::kChild) {
    ShowParentDiskRefused(doc);
    return -1;
  }
  if (parsed != ParseResult::kOk) return 0;
  for (VmdkExtent& e : s->extents) {
    if (e.kind == kZero) continue;
    e.file = OpenExtentFile(doc->imagePath, e.fileName, &e.fullPath);
    if (e.file == kNoFile) return Refuse(s.get());
    e.ownsFile = true;
    if (e.kind == kSparse && !OpenSparseExtent(&e)) return Refuse(s.get());
  }
  return FinishOpen(doc, std::move(s));
}

// The file sector of extent position p (0 = not stored), or false on a failed lookup.
bool LookupVmdkGrain(ImageDocument* doc, VmdkExtent& e, uint64_t p, uint64_t* fileSector) {
  VmdkState* s = doc->vmdkState;
  const uint64_t table = p / e.sectorsPerTable;
  if (table >= e.tableCount || table >= e.directory.size()) return false;
  const uint32_t dir = e.directory[table];
  if (dir == 0) {
    *fileSector = 0;
    return true;
  }
  const uint64_t piece = p / (e.grainSize * kPieceEntries);
  std::unique_ptr<VmdkGrainSlot>& held = s->cache[(piece + e.number) % kCacheSlots];
  if (!held) held.reset(new (std::nothrow) VmdkGrainSlot());
  if (!held) return false;
  VmdkGrainSlot& slot = *held;
  if (!slot.used || slot.piece != piece || slot.extent != e.number) {
    uint8_t raw[512];
    const uint64_t at = (uint64_t{dir} + piece % (e.entriesPerTable / kPieceEntries)) * 512;
    slot.used = false;
    if (!ReadExtentBytes(e, raw, at, sizeof raw)) return false;
    for (int i = 0; i < kPieceEntries; ++i) slot.entries[i] = GetLe32(raw + i * 4);
    slot.used = true;
    slot.piece = piece;
    slot.extent = e.number;
  }
  const uint32_t entry = slot.entries[(p / e.grainSize) % kPieceEntries];
  *fileSector = entry == 0 ? 0 : uint64_t{entry} + p % e.grainSize;
  return true;
}

}  // namespace

int OpenVmdk(ImageDocument* doc) {
  uint8_t magic[4];
  if (!ReadDiskFileBytes(doc, magic, 0, sizeof magic)) return 0;
  if (GetLe32(magic) == kVmdkMagic) return OpenMonolithicSparse(doc);
  return OpenDescriptorFile(doc);
}

int ReadVmdkSectors(ImageDocument* doc, int64_t first, uint8_t* buffer, int count) {
  VmdkState* s = doc->vmdkState;
  if (s == nullptr || first < 0 || count <= 0) return 0;
  const uint64_t sectors = s->totalBytes / 512;
  if (static_cast<uint64_t>(first) > sectors || sectors - static_cast<uint64_t>(first) < static_cast<uint64_t>(count))
    return 0;
  int done = 0;
  while (done < count) {
    uint64_t sector = static_cast<uint64_t>(first) + done;
    VmdkExtent* extent = nullptr;
    for (VmdkExtent& e : s->extents) {
      if (sector < e.sizeSectors) {
        extent = &e;
        break;
      }
      sector -= e.sizeSectors;
    }
    if (extent == nullptr || extent->access == kNoAccess) break;
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count - done), extent->sizeSectors - sector);
    const uint64_t p = sector + extent->startOffset;
    uint8_t* out = buffer + size_t(done) * 512;
    if (extent->kind == kZero) {
      std::memset(out, 0, n * 512);
    } else if (extent->kind == kFlat) {
      if (!ReadExtentBytes(*extent, out, p * 512, n * 512)) break;
    } else {
      uint64_t fileSector = 0;
      if (!LookupVmdkGrain(doc, *extent, p, &fileSector)) break;
      n = std::min<uint64_t>(n, extent->grainSize - p % extent->grainSize);
      if (fileSector == 0) {
        std::memset(out, 0, n * 512);
      } else if (!ReadExtentBytes(*extent, out, fileSector * 512, n * 512)) {
        break;
      }
    }
    done += static_cast<int>(n);
  }
  return done;
}

uint64_t VmdkDiskSize(const ImageDocument* doc) { return doc->vmdkState != nullptr ? doc->vmdkState->totalBytes : 0; }

void FreeVmdkState(ImageDocument* doc) {
  if (doc->vmdkState == nullptr) return;
  CloseExtents(doc->vmdkState);
  delete doc->vmdkState;
  doc->vmdkState = nullptr;
}
