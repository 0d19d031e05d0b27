// Probing an image file: the container (a format-table row, a registered container, or a raw
// layout guessed from the position of the first ISO 9660 volume descriptor), its geometry, and
// the file system, through the ordered lists of registered file-system loaders and container
// openers.
//
// The ISO 9660 volume descriptor set (ECMA-119 8) starts at sector 16 of a session; each
// descriptor carries the standard identifier "CD001" at offset 1, a primary descriptor has type
// 1 and the set ends with type 255. The layout guess searches the first megabyte for a primary
// descriptor and its terminator; their distance is a whole number of stored sectors, which
// gives the candidate sector sizes (2048 up to 3071 bytes). Archive signatures (zip, RAR 4 and
// 5, 7z, tar, WIM) stop the guess: those files belong to the archive library.
//
// For a raw row with a sheet's disc layout the descriptors are read through ReadImageSectors,
// which follows the layout, and the sector count is the layout's: the opened file may hold
// only one of the tracks.
//
// Every attempt starts from a clean probe state: a failed attempt with a wrong geometry must not
// leave a half-accepted descriptor behind that would make the right geometry's descriptor look
// like a second one.
#include "core/probe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "core/settings.h"
#include "platform/codepage.h"

OpenHooks g_openHooks;

namespace {

std::vector<FileSystemLoader>& Loaders() {
  static std::vector<FileSystemLoader> loaders;
  return loaders;
}

std::vector<ContainerOpener>& Openers() {
  static std::vector<ContainerOpener> openers;
  return openers;
}

constexpr int kProbeBufferSize = 3072;
constexpr int kDescriptorSectors = 50;
constexpr int kFirstDescriptorSector = 16;
constexpr int kGuessWindows = 16;
constexpr size_t kGuessWindowSize = 65536;
constexpr uint64_t kGuessWindowStep = 65520;
constexpr size_t kHeaderProbeBytes = 208;

constexpr std::array<uint8_t, 6> kPrimaryPattern = {1, 'C', 'D', '0', '0', '1'};
constexpr std::array<uint8_t, 6> kTerminatorPattern = {255, 'C', 'D', '0', '0', '1'};

bool IsContainerRow(int kind) { return kind >= DOC_KIND_DAA && kind <= DOC_KIND_XDI; }

void ResetProbeState(ImageDocument* doc) {
  doc->hasPrimaryDescriptor = 0;
  doc->primaryDescriptorValid = 0;
  doc->logicalBlockSize = 0;
  doc->volumeSpaceSize = 0;
  doc->jolietLevel = 0;
  doc->primaryDescriptorIndex = -1;
  doc->jolietDescriptorIndex = -1;
  doc->bootRecordIndex = -1;
  doc->isXbox = 0;
  doc->isWii = 0;
  doc->udfEnabled = 0;
  doc->fileSystemLoader = -1;
}

// A sheet's layout says where each track's sectors lie (another file, behind a pregap the file
// does not hold...). The raw rows read such a document through it (ReadRawUserData), so their
// probe does too; plain rows and containers keep their own reads.
bool ProbesThroughLayout(const ImageDocument* doc, int kind) {
  // A disc in a drive has no file to read from: its sectors come through the document's reads.
  if (doc->discDocument && doc->imageFile == kNoFile) return true;
  if (doc->discLayout == nullptr || doc->discDocument) return false;
  if (IsGuessedLayoutKind(kind)) return true;
  return kind >= 0 && kind < g_imageFormatCount && g_imageFormats[kind].read == &ReadRawUserData;
}

// Reads stored sector `sector` whole (or, for a container or through a layout, its 2048 user
// bytes) into `out`.
bool ReadProbeSector(ImageDocument* doc, int kind, int64_t sector, uint8_t* out) {
  if (IsContainerRow(kind)) {
    ImageReadFn read = g_imageFormats[kind].read;
    return read != nullptr && read(doc, sector, out, 1) == 1;
  }
  if (ProbesThroughLayout(doc, kind)) return ReadImageSectors(doc, sector, out, 1) == 1;
  const int64_t position = sector * doc->sectorSize + doc->dataOffset;
  const auto size = static_cast<size_t>(doc->sectorSize);
  return ReadImageFileBytes(doc, out, static_cast<uint64_t>(position), size) == static_cast<int64_t>(size);
}

}  // namespace

int32_t FirstProbeSector(const ImageDocument* doc) {
  int32_t start = 0;
  if (doc->discLayout != nullptr) {
    if (g_selectedSession != -1 && g_openHooks.sessionStartLba != nullptr) {
      start = g_openHooks.sessionStartLba(doc, g_selectedSession);
    } else if (g_openHooks.isMixedModeFrom != nullptr && g_openHooks.isMixedModeFrom(doc, 0) &&
               g_openHooks.firstDataTrackLba != nullptr) {
      start = g_openHooks.firstDataTrackLba(doc);
    }
  }
  return std::max(start, 0);
}

namespace {

void ReadVolumeDescriptors(ImageDocument* doc, int kind, uint8_t* buffer) {
  const bool userSectors = IsContainerRow(kind) || ProbesThroughLayout(doc, kind);
  const bool geometryOk = userSectors ||
                          (doc->sectorSize >= 2048 && doc->sectorSize <= kProbeBufferSize && doc->userDataOffset >= 0 &&
                           doc->userDataOffset <= doc->sectorSize - 2048);
  if (!geometryOk) return;
  const int userOffset = userSectors ? 0 : doc->userDataOffset;
  const int64_t start = FirstProbeSector(doc);
  // The descriptor set starts at sector 16 of the session and runs without a gap (ECMA-119
  // 6.7.1); a "CD001" anywhere else is data seen through a wrong geometry, not a descriptor.
  for (int64_t sector = start + kFirstDescriptorSector; sector < start + kDescriptorSectors; ++sector) {
    if (!userSectors && sector * doc->sectorSize + doc->dataOffset < 0) continue;
    if (!ReadProbeSector(doc, kind, sector, buffer)) break;
    if (std::memcmp(buffer + userOffset + 1, "CD001", 5) != 0) break;
    bool terminator = false;
    for (const FileSystemLoader& loader : Loaders()) {
      if (loader.classifyDescriptor == nullptr) continue;
      if (loader.classifyDescriptor(doc, static_cast<int>(sector), buffer + userOffset) == 4) terminator = true;
    }
    if (terminator) break;
  }
}

int FindFallbackLoader() {
  const auto& loaders = Loaders();
  for (size_t i = 0; i < loaders.size(); ++i) {
    if (loaders[i].flags & FS_LOADER_DESCRIPTOR_FALLBACK) return static_cast<int>(i);
  }
  return -1;
}

bool ReadFileStart(ImageDocument* doc, uint8_t* out, size_t bytes, size_t* got) {
  const int64_t n = ReadImageFileBytes(doc, out, 0, bytes);
  *got = n > 0 ? static_cast<size_t>(n) : 0;
  return n >= 0;
}

bool StartsWith(const uint8_t* data, size_t size, std::initializer_list<uint8_t> magic) {
  return size >= magic.size() && std::equal(magic.begin(), magic.end(), data);
}

// True when the file is an archive or a WIM image that the caller hands to the archive library
// or the WIM reader: no raw layout is guessed for it.
bool IsArchiveNotToGuess(ImageDocument* doc) {
  std::array<uint8_t, kHeaderProbeBytes> head{};
  size_t got = 0;
  ReadFileStart(doc, head.data(), head.size(), &got);
  if (got == head.size() && StartsWith(head.data(), got, {'M', 'S', 'W', 'I', 'M', 0, 0, 0})) return true;
  const std::u16string_view path = doc->imagePath;
  if (EndsWithIgnoreCase(path, u".tar") || EndsWithIgnoreCase(path, u".tar.001")) return true;
  if ((EndsWithIgnoreCase(path, u".zip") || EndsWithIgnoreCase(path, u".zip.001") || EndsWithIgnoreCase(path, u".zipx")) &&
      StartsWith(head.data(), got, {'P', 'K'})) {
    return true;
  }
  if (EndsWithIgnoreCase(path, u".rar")) {
    // RAR 1.5-4.x, RAR 5 and the old RE~^ form.
    if (StartsWith(head.data(), got, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00})) return true;
    if (StartsWith(head.data(), got, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00})) return true;
    if (StartsWith(head.data(), got, {0x52, 0x45, 0x7E, 0x5E})) return true;
  }
  if ((EndsWithIgnoreCase(path, u".7z") || EndsWithIgnoreCase(path, u".7z.001")) &&
      StartsWith(head.data(), got, {0x37, 0x7A, 0xBC, 0xAF})) {
    return true;
  }
  return false;
}

int WiiProbe(ImageDocument* doc) { return CheckWiiDisc(doc); }

}  // namespace

const FileSystemLoader kWiiDiscLoader = {"wii", WiiProbe, nullptr, nullptr, FS_LOADER_READ_ONLY};

// ---- registration ----

void RegisterFileSystemLoader(const FileSystemLoader& loader) {
  auto& loaders = Loaders();
  for (FileSystemLoader& existing : loaders) {
    if (std::strcmp(existing.name, loader.name) == 0) {
      existing = loader;
      return;
    }
  }
  loaders.push_back(loader);
}

void ClearFileSystemLoaders() { Loaders().clear(); }
std::span<const FileSystemLoader> GetFileSystemLoaders() { return Loaders(); }

void RegisterContainerOpener(const ContainerOpener& opener) {
  auto& openers = Openers();
  for (ContainerOpener& existing : openers) {
    if (std::strcmp(existing.name, opener.name) == 0) {
      existing = opener;
      return;
    }
  }
  openers.push_back(opener);
}

void ClearContainerOpeners() { Openers().clear(); }
std::span<const ContainerOpener> GetContainerOpeners() { return Openers(); }

// ---- small helpers ----

bool HeadShowsDiscVolume(std::span<const uint8_t> head) {
  const auto holdsAt = [&](int64_t at, std::span<const uint8_t> pattern) {
    return at >= 0 && static_cast<uint64_t>(at) + pattern.size() <= head.size() &&
           std::equal(pattern.begin(), pattern.end(), head.begin() + at);
  };
  for (const ImageFormat& row : g_imageFormats) {
    if (row.sectorSize <= 0) continue;
    const int64_t at = int64_t{kFirstDescriptorSector} * row.sectorSize + row.dataOffset + row.userDataOffset;
    if (holdsAt(at, kPrimaryPattern)) return true;
  }
  static constexpr std::array<uint8_t, 7> kBeginExtendedArea = {0, 'B', 'E', 'A', '0', '1', 1};
  return holdsAt(int64_t{kFirstDescriptorSector} * 2048, kBeginExtendedArea);
}

bool HeadHoldsAt(std::span<const uint8_t> head, size_t at, std::string_view bytes) {
  return head.size() >= bytes.size() && head.size() - bytes.size() >= at &&
         std::memcmp(head.data() + at, bytes.data(), bytes.size()) == 0;
}

bool HeadShowsOtherVolume(std::span<const uint8_t> head) {
  const auto holds = [&](size_t at, std::string_view bytes) { return HeadHoldsAt(head, at, bytes); };
  return holds(1024, "BD") || holds(1024, "H+") || holds(1024, "HX") ||  // HFS, HFS+, HFSX
         (holds(0, "ER") && (holds(512, "PM") || holds(2048, "PM"))) ||   // an Apple partition map
         holds(32 * 2048, "MICROSOFT*XBOX*MEDIA") ||                       // XDVDFS
         holds(0x18, "\x5D\x1C\x9E\xA3");                                 // a Wii disc
}

bool EndsWithIgnoreCase(std::u16string_view text, std::u16string_view suffix) {
  if (suffix.size() > text.size()) return false;
  const std::u16string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char16_t a = tail[i];
    char16_t b = suffix[i];
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

const uint8_t* SearchBytePattern(const uint8_t* buffer, std::span<const uint8_t> pattern, std::size_t length) {
  if (pattern.empty() || length < pattern.size()) return nullptr;
  // memmem: the C library's search runs at memory speed over the megabyte a guess may scan.
  return static_cast<const uint8_t*>(::memmem(buffer, length, pattern.data(), pattern.size()));
}

// ---- the decision ----

void DetectImageKind(ImageDocument* doc, int kindHint) {
  if (kindHint == -1) kindHint = FindFormatByExtension(GetLowerExtension(doc->imagePath));
  DetectContainerOrAny(doc, kindHint);
  if (doc->kind == DOC_KIND_UNKNOWN && !IsArchiveNotToGuess(doc)) {
    GuessRawLayout(doc);
    if (doc->guessedDescriptorOffset != -1) {
      // The table rows were all tried above; only the guessed geometries remain.
      for (int kind = DOC_KIND_GUESSED_LAYOUT; kind <= DOC_KIND_GUESSED_LAYOUT_LAST; ++kind) {
        DetectContainer(doc, kind);
        if (doc->kind != DOC_KIND_UNKNOWN) break;
      }
    }
  }
  if (!doc->sheetPath.empty() && g_openHooks.loadDiscLayoutFromSheet != nullptr) {
    g_openHooks.loadDiscLayoutFromSheet(doc, doc->sheetPath);
  }
  if (doc->discLayout != nullptr) {
    UpdateMixedModeFlag(doc);
    if (!doc->isMixedMode && g_openHooks.startsWithAudioTracks != nullptr && g_openHooks.startsWithAudioTracks(doc, 0)) {
      doc->kind = DOC_KIND_AUDIO;
      doc->dataOffset = 0;
      doc->sectorSize = 2352;
      if (g_openHooks.discLayoutSectorCount != nullptr) doc->sectorCount = g_openHooks.discLayoutSectorCount(doc);
    }
  }
  if (g_openHooks.detectVideoCdDisc != nullptr) g_openHooks.detectVideoCdDisc(doc);
}

void DetectContainerOrAny(ImageDocument* doc, int preferredKind) {
  DetectContainer(doc, preferredKind);
  for (int kind = 0; kind < g_imageFormatCount && doc->kind == DOC_KIND_UNKNOWN; ++kind) {
    if (kind != preferredKind) DetectContainer(doc, kind);
  }
}

void DetectContainer(ImageDocument* doc, int kind) {
  doc->kind = DOC_KIND_UNKNOWN;
  // The containers read a file of their own: an image inside a stream is read as sectors only.
  const bool ownFile = doc->byteSource == nullptr;
  for (const ContainerOpener& opener : Openers()) {
    if (ownFile && opener.claimsWholeFile != nullptr && opener.claimsWholeFile(doc) == 1) {
      if (opener.open(doc) != 0) doc->kind = DOC_KIND_UNKNOWN;
      return;
    }
  }
  if (IsContainerRow(kind)) {
    if (!ownFile) return;
    for (const ContainerOpener& opener : Openers()) {
      if (opener.kind == kind) {
        if (opener.open(doc) != 0) doc->kind = DOC_KIND_UNKNOWN;
        return;
      }
    }
    return;  // no module for this container yet: not mine
  }
  if ((kind >= 0 && kind < g_imageFormatCount) || IsGuessedLayoutKind(kind)) ApplyFormatRowAndProbe(doc, kind);
}

int ApplyFormatRowAndProbe(ImageDocument* doc, int kind) {
  if (kind >= 0 && kind < g_imageFormatCount) {
    const ImageFormat& row = g_imageFormats[kind];
    if (row.sectorSize <= 0) {
      doc->kind = DOC_KIND_UNKNOWN;
      return -1;
    }
    doc->sectorSize = row.sectorSize;
    doc->userDataOffset = row.userDataOffset;
    doc->dataOffset = row.dataOffset;
  } else if (!IsGuessedLayoutKind(kind) || ApplyGuessedLayout(doc, kind) != 0) {
    doc->kind = DOC_KIND_UNKNOWN;
    return -1;
  }
  if (ProbeFileSystem(doc, kind) != 0) {
    doc->kind = DOC_KIND_UNKNOWN;
    return -1;
  }
  if (ProbesThroughLayout(doc, kind) && g_openHooks.discLayoutSectorCount != nullptr) {
    // The image file may hold only one of the tracks: the disc's size is the layout's.
    doc->sectorCount = std::max(g_openHooks.discLayoutSectorCount(doc), 0);
    return 0;
  }
  doc->sectorCount = StoredSectorCount(doc);
  return 0;
}

int ProbeFileSystem(ImageDocument* doc, int kind) {
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kProbeBufferSize]);
  if (!buffer) return -1;
  ResetProbeState(doc);
  const int savedQuiet = doc->quietReads;
  doc->quietReads = 1;  // probing shows no message
  doc->kind = kind;
  ReadVolumeDescriptors(doc, kind, buffer.get());
  doc->isoDisabled = doc->hasPrimaryDescriptor ? 0 : 1;
  doc->udfEnabled = 0;

  const auto& loaders = Loaders();
  int winner = -1;
  for (size_t i = 0; i < loaders.size() && winner < 0; ++i) {
    if ((loaders[i].flags & FS_LOADER_FIRST) && loaders[i].probe != nullptr) {
      doc->kind = kind;
      if (loaders[i].probe(doc) == 1) winner = static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < loaders.size() && winner < 0; ++i) {
    const unsigned skip = FS_LOADER_FIRST | FS_LOADER_DESCRIPTOR_FALLBACK;
    if ((loaders[i].flags & skip) || loaders[i].probe == nullptr) continue;
    doc->kind = kind;
    if (loaders[i].probe(doc) == 1) winner = static_cast<int>(i);
  }
  if (winner < 0 && doc->hasPrimaryDescriptor && doc->logicalBlockSize == 2048 && doc->primaryDescriptorValid == 1) {
    const int fallback = FindFallbackLoader();
    if (fallback >= 0 && (loaders[fallback].probe == nullptr || loaders[fallback].probe(doc) == 1)) winner = fallback;
  }
  doc->quietReads = savedQuiet;
  if (winner < 0) {
    doc->kind = DOC_KIND_UNKNOWN;
    return -1;
  }
  doc->fileSystemLoader = winner;
  doc->kind = kind;
  return 0;
}

int LoadProbedTree(ImageDocument* doc) {
  const auto& loaders = Loaders();
  if (doc->fileSystemLoader < 0 || doc->fileSystemLoader >= static_cast<int>(loaders.size())) return -1;
  const FileSystemLoader* loader = &loaders[doc->fileSystemLoader];
  if ((loader->flags & FS_LOADER_MAC) && doc->hasPrimaryDescriptor) {
    doc->macHybrid = 1;
    if (GetSettingInRange(u"ShowMacFiles", 0, 0, 1) != 1) {
      const int fallback = FindFallbackLoader();
      if (fallback < 0) return -1;
      loader = &loaders[fallback];
    }
  }
  if (loader->load == nullptr) return 0;  // a volume without a tree (a Wii disc)
  if (loader->load(doc) != 0) return -1;
  doc->entryReader = loader->readEntry;
  return 0;
}

void GuessRawLayout(ImageDocument* doc) {
  doc->guessedDescriptorOffset = -1;
  doc->guessedSectorSizes = {};
  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kGuessWindowSize]);
  if (!window) return;
  for (int w = 0; w < kGuessWindows; ++w) {
    const uint64_t start = static_cast<uint64_t>(w) * kGuessWindowStep;
    const int64_t got = ReadImageFileBytes(doc, window.get(), start, kGuessWindowSize);
    if (got <= 0) return;
    const uint8_t* hit = SearchBytePattern(window.get(), kPrimaryPattern, static_cast<size_t>(got));
    if (hit == nullptr) continue;
    const uint64_t x = start + static_cast<uint64_t>(hit - window.get());
    if (x > static_cast<uint64_t>(INT32_MAX)) return;
    doc->guessedDescriptorOffset = static_cast<int32_t>(x);
    const int64_t more = ReadImageFileBytes(doc, window.get(), x + 1024, kGuessWindowSize);
    if (more <= 0) return;
    const uint8_t* end = SearchBytePattern(window.get(), kTerminatorPattern, static_cast<size_t>(more));
    if (end == nullptr) return;
    const int64_t distance = 1024 + (end - window.get());
    int found = 0;
    for (int k = 1; k <= 16 && found < 4; ++k) {
      if (distance % k != 0) continue;
      const int64_t size = distance / k;
      if (size >= 2048 && size < 3072) doc->guessedSectorSizes[found++] = static_cast<int32_t>(size);
    }
    return;
  }
}

int ApplyGuessedLayout(ImageDocument* doc, int kind) {
  if (!IsGuessedLayoutKind(kind) || doc->guessedDescriptorOffset < 0) return -1;
  const int32_t size = doc->guessedSectorSizes[(kind - DOC_KIND_GUESSED_LAYOUT) / 2];
  if (size == 0) return -1;
  doc->sectorSize = size;
  doc->userDataOffset = 0;
  int64_t offset = int64_t{doc->guessedDescriptorOffset} - 16 * int64_t{size};
  if ((kind - DOC_KIND_GUESSED_LAYOUT) % 2 == 1) offset += 150 * int64_t{size};
  doc->dataOffset = static_cast<int32_t>(offset);
  return 0;
}

int CheckWiiDisc(ImageDocument* doc) {
  std::array<uint8_t, 2048> sector{};
  const int savedQuiet = doc->quietReads;
  doc->quietReads = 1;
  const int got = ReadImageSectors(doc, 0, sector.data(), 1);
  doc->quietReads = savedQuiet;
  ClearStatusTextKeepingError();
  if (got != 1) return 0;
  if (!(sector[0x18] == 0x5D && sector[0x19] == 0x1C && sector[0x1A] == 0x9E && sector[0x1B] == 0xA3)) return 0;
  const char* title = reinterpret_cast<const char*>(&sector[0x20]);
  const size_t length = strnlen(title, 32);
  if (auto text = platform::MultiByteToUtf16(std::string_view(title, length), platform::kCodePageAnsi)) {
    SetVolumeText(doc, VOLUME_TEXT_LABEL, *text);
  }
  const uint8_t region = sector[3];
  doc->wiiRegion = (region == 'E' || region == 'J') ? u"NTSC" : region == 'P' ? u"PAL" : u"";
  doc->isWii = 1;
  return 1;
}

void UpdateMixedModeFlag(ImageDocument* doc) {
  if (doc->discLayout != nullptr && g_openHooks.isMixedModeFrom != nullptr) {
    doc->isMixedMode = g_openHooks.isMixedModeFrom(doc, 0);
  }
}
