// Volume files of split DAA and KSI images (naming, reading across files, writing new files).
// The stream is the first file whole (less the 28-byte trailer of a self-extractor) followed by
// every later file from its byte 100 on. Descriptor 1 of each file and descriptor 2 of the
// first give the sizes; the reader trusts neither blindly: the count must fit the scheme and
// descriptor 2's slots, and every later file must hold at least its 100-byte header area.
//
// Linux names are case-sensitive: names are built keeping the case of the first file's name,
// and only when such a file is missing is the all-lower-case form tried.
#include "containers/daa/daa_volumes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "containers/daa/daa_context.h"
#include "containers/daa/daa_format.h"
#include "containers/daa/daa_writer.h"
#include "containers/daa/daa_writer_state.h"
#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/volume_prompts.h"
#include "platform/last_error.h"

namespace {

// Maps one continuous image stream onto a numbered set of files, for reading and for writing. On
// reading, the sizes in the first file's descriptors turn a stream offset into a volume and a
// position, and the later volume in use stays open in the context. On writing, SetupDaaVolumes
// comes first; each file then starts with placeholder descriptors, is filled by WriteDaaVolumes,
// and is finished before the next one is created. The first file's descriptors are completed last,
// when the final count and sizes are known. Both directions share the names, sizes, starts and
// current index held in the context.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
std::u16string LowerCopy(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = Lower(c);
  return out;
}
char16_t Digit(int d) { return static_cast<char16_t>(u'0' + d); }
// `text` in the case of `model` (a lower- or upper-case letter).
std::u16string InCaseOf(std::u16string_view text, char16_t model) {
  std::u16string out(text);
  if (model >= u'A' && model <= u'Z') {
    for (char16_t& c : out) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    }
  }
  return out;
}

// Digits of ".partNN" / ".partNNN" just before the 4-character extension; -1 when absent.
bool HasPartDigits(std::u16string_view lower, size_t digits) {
  const size_t need = 5 + digits + 4;
  if (lower.size() < need) return false;
  const size_t at = lower.size() - 4 - digits - 5;
  if (lower.substr(at, 5) != u".part") return false;
  for (size_t i = 0; i < digits; ++i) {
    if (!IsDigit(lower[at + 5 + i])) return false;
  }
  return true;
}

// A later volume file begins with "DAA VOL" (or "KSI VOL"), its 100-byte header area and the
// header's CRC; anything else is not a volume of a set.
bool IsLaterVolumeFile(FileHandle file) {
  uint8_t header[kDaaVolumeHeaderSize];
  return ReadAt(file, header, 0, sizeof header) && IsDaaVolumeMagic(header) &&
         GetLe32(header + 16) == kDaaLaterVolumeHeaderArea && CheckValueMatches(Crc32(header, 36), GetLe32(header + 36));
}

FileHandle OpenForReading(std::u16string_view name) {
  FileHandle file = platform::OpenFile(name, platform::OpenMode::kRead);
  if (file == kNoFile) {
    const std::u16string lower = LowerCopy(name);
    if (lower != name) file = platform::OpenFile(lower, platform::OpenMode::kRead);
  }
  return file;
}

// The writer pointer tells the two uses apart: a writing context names its volumes after the
// output path, a reading one after the opened image. The writer state must therefore be in place
// before the first volume name is built and cached.
const std::u16string& FirstName(const DaaContext* ctx) {
  return ctx->writer ? ctx->document->outputPath : ctx->document->imagePath;
}

// Makes volume k the open one for reading; its handle or kNoFile (the user gave none).
FileHandle OpenReadVolume(DaaContext* ctx, int k) {
  if (k == 0) return ctx->firstFile;
  DaaVolumes& v = ctx->volumes;
  if (v.current == k && v.file != kNoFile) return v.file;
  CloseDaaVolumeFile(ctx);
  if (!EnsureDaaVolumeName(ctx, k)) return kNoFile;
  FileHandle file = OpenForReading(v.names[k]);
  if (file == kNoFile) file = OpenVolumeOrAsk(DOC_KIND_DAA, v.names[k]);
  if (file == kNoFile) return kNoFile;
  if (!IsLaterVolumeFile(file)) {
    CloseHandleSafe(file);
    return kNoFile;
  }
  v.file = file;
  v.current = k;
  return file;
}

// The stream part of volume k.
uint64_t StreamPart(const DaaContext* ctx, int k) {
  const uint64_t size = ctx->volumes.sizes[k];
  if (k == 0) return ctx->selfExtracting ? size - kDaaSfxTrailerSize : size;
  return size - kDaaLaterVolumeHeaderArea;
}

}  // namespace

// Scheme 2 has the first name itself plus the hundred endings 00 to 99, hence 101.
int GetDaaMaxVolumes(int scheme) { return scheme == 0 ? 99 : scheme == 1 ? 512 : 101; }

bool IsDaaVolumeMagic(const uint8_t* bytes) {
  // Eight bytes are compared for a seven-character text, so the zero that ends it must match too.
  return std::memcmp(bytes, "DAA VOL", 8) == 0 || std::memcmp(bytes, "KSI VOL", 8) == 0;
}

// Works on a copy of the first name and overwrites only the digits or the last two extension
// letters. Lower-casing maps characters one to one, so positions found in the lower-case copy are
// valid in the original. With scheme 0, k = 6 turns name.part01.exe into name.part07.daa; with
// scheme 2, k = 13 turns name.daa into name.d12.
std::u16string BuildDaaVolumeName(std::u16string_view first, int k, int scheme) {
  const std::u16string lower = LowerCopy(first);
  if (k < 0 || lower.size() < 5 || lower[lower.size() - 4] != u'.') return {};
  const std::u16string_view ext = std::u16string_view(lower).substr(lower.size() - 4);
  if (ext != u".daa" && ext != u".exe" && ext != u".ksi") return {};
  std::u16string name(first);
  const size_t extAt = name.size() - 3;
  if (scheme == 0 || scheme == 1) {
    const size_t digits = scheme == 0 ? 2 : 3;
    if (!HasPartDigits(lower, digits) || k >= GetDaaMaxVolumes(scheme)) return {};
    const int n = k + 1;
    const size_t at = name.size() - 4 - digits;
    if (digits == 2) {
      name[at] = Digit(n / 10);
      name[at + 1] = Digit(n % 10);
    } else {
      name[at] = Digit(n / 100);
      name[at + 1] = Digit(n % 100 / 10);
      name[at + 2] = Digit(n % 10);
    }
    if (k > 0 && ext == u".exe") name.replace(extAt, 3, InCaseOf(u"daa", name[extAt]));
    return name;
  }
  if (k == 0) return name;
  if (k - 1 > 99) return {};
  name[name.size() - 2] = Digit((k - 1) / 10);
  name[name.size() - 1] = Digit((k - 1) % 10);
  return name;
}

// A name already in the cache wins over a built one, so a changed first name has no effect on
// volumes that were named before.
int EnsureDaaVolumeName(DaaContext* ctx, int k) {
  if (ctx == nullptr || k < 0 || k >= kDaaMaxVolumes) return 0;
  std::u16string& name = ctx->volumes.names[k];
  if (name.empty()) name = BuildDaaVolumeName(FirstName(ctx), k, ctx->volumes.scheme);
  return name.empty() ? 0 : 1;
}

std::u16string MakeDaaMainFileName(const DaaContext* ctx) {
  const std::u16string& first = FirstName(ctx);
  const size_t dot = first.rfind(u'.');
  const size_t slash = first.rfind(u'/');
  // A dot before the last slash belongs to a folder name and is not taken as the start of an
  // extension.
  std::u16string base = (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) ? first : first.substr(0, dot);
  // Drop a ".partNN" / ".partNNN" of the volume scheme.
  const std::u16string lowerBase = LowerCopy(base);
  for (size_t digits : {size_t{3}, size_t{2}}) {
    // HasPartDigits expects an extension, so one is added for the test only. For
    // /x/disc.part01.exe the base is /x/disc.part01, and cutting 5 + 2 characters leaves /x/disc.
    const std::u16string probe = lowerBase + u".daa";
    if (HasPartDigits(probe, digits)) {
      base.resize(base.size() - 5 - digits);
      break;
    }
  }
  return base + u".daa";
}

std::u16string GetDaaFirstVolumeName(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return std::u16string(name);
  std::u16string out(name);
  const std::u16string ext = LowerCopy(name.substr(dot + 1));
  if (ext.size() == 3 && (ext[0] == u'd' || ext[0] == u'k') && IsDigit(ext[1]) && IsDigit(ext[2])) {
    out.replace(dot + 1, 3, InCaseOf(ext[0] == u'd' ? u"daa" : u"ksi", name[dot + 1]));
    return out;
  }
  if (ext != u"daa" && ext != u"ksi") return out;
  const std::u16string lower = LowerCopy(name);
  if (HasPartDigits(lower, 3)) {
    // The extension is known to have three letters here, so the dot HasPartDigits assumes is the
    // one found above and the digits end just before it.
    out.replace(dot - 3, 3, u"001");
  } else if (HasPartDigits(lower, 2)) {
    out.replace(dot - 2, 2, u"01");
  }
  return out;
}

// A header without descriptor 1 is an ordinary single-file image: the result is 1 and the volume
// state stays untouched. The self-extracting flag must be set before the call, because it decides
// how much of the first file lies outside the stream.
int ReadDaaVolumeInfo(DaaContext* ctx, const uint8_t* area, size_t areaLength) {
  const std::span<const uint8_t> descriptors(area, areaLength);
  const int info = FindDaaDescriptor(descriptors, DAA_DESC_VOLUME_INFO);
  if (info < 0) return 1;
  const int table = FindDaaDescriptor(descriptors, DAA_DESC_VOLUME_TABLE);
  if (table < 0 || GetLe32(area + info + 4) != kDaaVolumeInfoSize) return 0;
  const uint8_t* d1 = area + info;
  const uint8_t* d2 = area + table;
  const uint32_t count = GetLe32(d1 + DAA_VOL_COUNT);
  const int scheme = static_cast<int>(GetLe32(d1 + DAA_VOL_SCHEME) & 0xF);
  const uint32_t d2Length = GetLe32(d2 + 4);
  if (scheme > 2 || d2Length < 16) return 0;
  // Descriptor 2 is 16 bytes followed by 5 bytes per volume. A length of 511 gives (511 - 16) / 5
  // = 99 slots, so a count of 100 is refused before the loop could read past the descriptor.
  const uint32_t slots = (d2Length - 16) / 5;
  if (count == 0 || count > slots || count > static_cast<uint32_t>(GetDaaMaxVolumes(scheme)) ||
      GetLe32(d2 + 8) != count || GetLe32(d2 + 12) != 1) {
    return 0;
  }
  DaaVolumes& v = ctx->volumes;
  uint64_t start = 0;
  uint64_t stream = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t size = GetLe40(d2 + 16 + 5 * k);
    // The same number serves as the smallest permitted size and as the part of the file that is
    // not stream. `start` therefore adds up whole files, while `stream` adds up only their
    // payload.
    const uint64_t minimum = k == 0 ? (ctx->selfExtracting ? kDaaSfxTrailerSize : 0) : kDaaLaterVolumeHeaderArea;
    if (size < minimum) return 0;
    v.sizes[k] = size;
    v.starts[k] = start;
    start += size;
    stream += size - minimum;
  }
  // Count and split are set after all sizes have passed, so a refused set is not marked as split
  // even though some sizes were already stored.
  v.count = static_cast<int32_t>(count);
  v.scheme = scheme;
  v.split = 1;
  v.current = 0;
  ctx->streamSize = stream;
  return 1;
}

// Walks the volumes, using up the offset, then reads piece by piece. If volume 0 holds 1000 stream
// bytes, a read of 100 at offset 950 takes 50 bytes at 950 of the first file and 50 at position
// 100 of the second. On failure the buffer may already be partly filled; a split read of length 0
// succeeds without opening anything.
int ReadDaaStream(DaaContext* ctx, uint8_t* buffer, uint64_t offset, size_t length) {
  if (!ctx->volumes.split) {
    // The length is compared with what is left after the offset, since offset + length could
    // overflow.
    return offset <= ctx->streamSize && length <= ctx->streamSize - offset && ReadAt(ctx->firstFile, buffer, offset, length) ? 1 : 0;
  }
  int k = 0;
  uint64_t rest = offset;
  while (length > 0) {
    // After a piece has been read to the end of its part, `rest` equals the part's size, so this
    // loop moves on to the next volume. It also steps over volumes that carry no stream bytes.
    while (k < ctx->volumes.count && rest >= StreamPart(ctx, k)) {
      rest -= StreamPart(ctx, k);
      ++k;
    }
    if (k >= ctx->volumes.count) return 0;
    const uint64_t inPart = StreamPart(ctx, k) - rest;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, inPart));
    const FileHandle file = OpenReadVolume(ctx, k);
    const uint64_t position = k == 0 ? rest : rest + kDaaLaterVolumeHeaderArea;
    if (file == kNoFile || !ReadAt(file, buffer, position, n)) return 0;
    buffer += n;
    length -= n;
    rest += n;
  }
  return 1;
}

std::vector<std::u16string> MissingDaaVolumes(DaaContext* ctx) {
  std::vector<std::u16string> missing;
  if (!ctx->volumes.split) return missing;
  // Letting go of the held volume first means each later file is opened afresh below, even one
  // that was readable a moment ago.
  CloseDaaVolumeFile(ctx);
  // A name the user gave for a volume earlier is kept: it is where that volume is.
  for (int k = 1; k < ctx->volumes.count; ++k) {
    if (!EnsureDaaVolumeName(ctx, k)) {
      // Without a usable name the volume is listed by number, counted from 1: k = 4 appears as the
      // first name followed by #5.
      const std::string number = std::to_string(k + 1);
      missing.push_back(FirstName(ctx) + u" #" + std::u16string(number.begin(), number.end()));
      continue;
    }
    const FileHandle file = OpenForReading(ctx->volumes.names[k]);
    if (file == kNoFile) {
      if (platform::GetLastSystemError() != ENOENT) ShowFileError(ctx->volumes.names[k]);
      missing.push_back(ctx->volumes.names[k]);
      continue;
    }
    CloseHandleSafe(file);
  }
  return missing;
}

bool OpenAllDaaVolumes(DaaContext* ctx) { return MissingDaaVolumes(ctx).empty(); }

int OpenAllDaaVolumesOrAsk(DaaContext* ctx, bool allowSkip) {
  return AskUntilAllVolumesOpen(DOC_KIND_DAA, FirstName(ctx), allowSkip,
                                [ctx] { return MissingDaaVolumes(ctx); });
}

// Resetting the index to 0 matters as much as closing: WriteFile picks the first file by it, and
// OpenReadVolume must not take a closed handle for the wanted volume.
void CloseDaaVolumeFile(DaaContext* ctx) {
  if (ctx == nullptr) return;
  if (ctx->volumes.file != kNoFile) CloseHandleSafe(ctx->volumes.file);
  ctx->volumes.file = kNoFile;
  ctx->volumes.current = 0;
}

// Squeezes the last bytes onto a nearly full disk. With 300 bytes free and a length of 1000, the
// first write stores 300, the request drops to 500, then 250 and so on to 0, and the result is
// 300.
int64_t WriteUntilDiskFull(int file, const uint8_t* bytes, size_t length, uint64_t position) {
  size_t request = length;
  size_t done = 0;
  while (done < length && request > 0) {
    const size_t n = std::min(request, length - done);
    const int64_t wrote = WriteAt(file, bytes + done, position + done, n);
    if (wrote < 0) return -1;
    done += static_cast<size_t>(wrote);
    if (static_cast<size_t>(wrote) < n) request /= 2;
  }
  return static_cast<int64_t>(done);
}

// ---- writing ----

namespace {

FileHandle WriteFile(DaaContext* ctx) {
  return ctx->volumes.current == 0 ? ctx->document->outputFile : ctx->volumes.file;
}

bool WriteVolumeBytes(DaaContext* ctx, const void* bytes, size_t length, uint64_t position) {
  return WriteAt(WriteFile(ctx), bytes, position, length) == static_cast<int64_t>(length);
}

// Descriptor 1 of the current volume, filled.
void BuildVolumeInfo(const DaaContext* ctx, uint8_t* d1, int k, uint32_t count) {
  std::memset(d1, 0, kDaaVolumeInfoSize);
  PutLe32(d1, DAA_DESC_VOLUME_INFO);
  PutLe32(d1 + 4, kDaaVolumeInfoSize);
  PutLe32(d1 + DAA_VOL_COUNT, count);
  PutLe32(d1 + DAA_VOL_INDEX, static_cast<uint32_t>(k));
  PutLe40(d1 + DAA_VOL_START, ctx->volumes.starts[k]);
  PutLe40(d1 + DAA_VOL_SIZE, ctx->volumes.sizes[k]);
  PutLe32(d1 + DAA_VOL_SCHEME, static_cast<uint32_t>(ctx->volumes.scheme));
}

uint64_t VolumeTrailerRoom(const DaaContext* ctx) {
  return ctx->volumes.current == 0 && ctx->selfExtracting ? kDaaSfxTrailerSize : 0;
}

}  // namespace

// Needs the writer state and a header area size that already counts the main header. A size
// setting of 0 becomes the all-ones limit, which stands for filling each disk.
int SetupDaaVolumes(DaaContext* ctx) {
  DaaVolumes& v = ctx->volumes;
  const ImageDocument* doc = ctx->document;
  v.split = 1;
  v.scheme = doc->saveOptions.volumeNaming;
  if (v.scheme < 0 || v.scheme > 2) return 0;
  v.sizeLimit = doc->saveOptions.volumeSize == 0 ? ~uint64_t{0} : doc->saveOptions.volumeSize;
  v.pauseEachVolume = doc->saveOptions.pauseBetweenVolumes;
  v.maxCount = GetDaaMaxVolumes(v.scheme);
  v.count = 1;
  v.current = 0;
  v.written = 0;
  v.starts.fill(0);
  v.sizes.fill(0);
  // Room is reserved for the largest set the scheme allows, because the real count is known only
  // at the end: scheme 0 needs 16 + 5 * 99 = 511 bytes for descriptor 2.
  ctx->headerAreaSize += kDaaVolumeInfoSize + 16 + 5 * v.maxCount;
  // Building the second name now shows at once whether the output name fits the scheme, before any
  // data is written.
  return EnsureDaaVolumeName(ctx, 1);
}

// Expects `current` to be the new volume and `written` its fill level. Descriptor 1, and
// descriptor 2 in the first file, go out with only their type and length to hold the place;
// FinishDaaVolume and FinishDaaFirstVolume overwrite them later. These writes bypass
// WriteDaaVolumes, so `written` has to be advanced by hand.
int BeginDaaVolume(DaaContext* ctx) {
  DaaVolumes& v = ctx->volumes;
  const uint64_t before = v.written;
  if (v.current > 0) {
    uint8_t header[kDaaVolumeHeaderSize] = {};
    std::memcpy(header, "DAA VOL", 8);
    PutLe32(header + 16, kDaaLaterVolumeHeaderArea);
    PutLe32(header + 36, Crc32(header, 36));
    if (!WriteVolumeBytes(ctx, header, sizeof header, 0)) return 0;
    v.written = kDaaVolumeHeaderSize;
  }
  uint8_t d1[kDaaVolumeInfoSize] = {};
  PutLe32(d1, DAA_DESC_VOLUME_INFO);
  PutLe32(d1 + 4, kDaaVolumeInfoSize);
  if (!WriteVolumeBytes(ctx, d1, sizeof d1, v.written)) return 0;
  v.written += sizeof d1;
  if (v.current == 0) {
    const uint32_t length = 16 + 5 * static_cast<uint32_t>(v.maxCount);
    auto d2 = NewArray<uint8_t>(length);
    if (!d2) return 0;
    PutLe32(d2.get(), DAA_DESC_VOLUME_TABLE);
    PutLe32(d2.get() + 4, length);
    if (!WriteVolumeBytes(ctx, d2.get(), length, v.written)) return 0;
    v.written += length;
    // The first file's header area is part of the stream; a later file's is not.
    ctx->streamSize += v.written - before;
  }
  return 1;
}

// Fills the current volume up to its limit, then finishes it, switches and begins the next until
// all bytes are placed. With a limit of 1,000,000 a later volume starts at 100 and takes 999,900
// stream bytes. Data that ends exactly at the limit does not open a new volume; the next call
// does.
int WriteDaaVolumes(DaaContext* ctx, const uint8_t* bytes, size_t length) {
  DaaVolumes& v = ctx->volumes;
  while (length > 0) {
    const uint64_t reserve = VolumeTrailerRoom(ctx);
    // The all-ones limit is kept as it is, since subtracting the reserve would turn it into an
    // ordinary size. A limit smaller than the reserve leaves no room at all.
    const uint64_t limit = v.sizeLimit == ~uint64_t{0} ? ~uint64_t{0} : (v.sizeLimit > reserve ? v.sizeLimit - reserve : 0);
    const uint64_t room = limit > v.written ? limit - v.written : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(room, length));
    size_t wrote = 0;
    if (n > 0) {
      const int64_t got = WriteUntilDiskFull(WriteFile(ctx), bytes, n, v.written);
      if (got < 0) return 0;
      wrote = static_cast<size_t>(got);
      // With a size of our own a short write is an error; with "fill each disk" the volume
      // ends where the disk is full.
      if (wrote < n && v.sizeLimit != ~uint64_t{0}) return 0;
    }
    v.written += wrote;
    ctx->streamSize += wrote;
    bytes += wrote;
    length -= wrote;
    if (length == 0) break;
    // A later volume that cannot take a single byte after its header would never end.
    if (wrote == 0 && v.current > 0 && v.written <= kDaaLaterVolumeHeaderArea) return 0;
    // The volume is full.
    if (v.current == 0 && ctx->selfExtracting && !WriteDaaSfxTrailer(ctx, WriteFile(ctx), v.written)) return 0;
    if (!FinishDaaVolume(ctx)) return 0;
    if (!SwitchDaaWriteVolume(ctx, v.current + 1)) return 0;
    v.newVolume = 1;
    if (!BeginDaaVolume(ctx)) return 0;
  }
  return 1;
}

int RewriteDaaVolumes(DaaContext* ctx, const uint8_t* bytes, size_t length, uint64_t streamOffset) {
  // The header area and the table lie in the first file, whose stream bytes are its file bytes.
  const uint64_t firstPart = ctx->volumes.sizes[0] != 0 ? ctx->volumes.sizes[0] : ctx->volumes.written;
  if (streamOffset > firstPart || length > firstPart - streamOffset) return 0;
  return WriteAt(ctx->document->outputFile, bytes, streamOffset, length) == static_cast<int64_t>(length) ? 1 : 0;
}

// Records size and start, then overwrites the placeholder descriptor 1. The total is not known
// yet, so the count stored is the number of volumes up to this one.
int FinishDaaVolume(DaaContext* ctx) {
  DaaVolumes& v = ctx->volumes;
  const int k = v.current;
  uint64_t size = v.written;
  if (k == 0 && ctx->selfExtracting && v.sfxTrailerWritten) size += kDaaSfxTrailerSize;
  v.sizes[k] = size;
  // Each start builds on the volume before it, so volumes must be finished in ascending order.
  v.starts[k] = k == 0 ? 0 : v.starts[k - 1] + v.sizes[k - 1];
  uint8_t d1[kDaaVolumeInfoSize];
  BuildVolumeInfo(ctx, d1, k, static_cast<uint32_t>(k + 1));
  // In the first file descriptor 1 must directly follow the main header, which holds because
  // WriteDaaHeader begins the volume right after writing that header.
  const uint64_t at = k == 0 ? ctx->headerOffset + kDaaMainHeaderSize : kDaaVolumeHeaderSize;
  return WriteVolumeBytes(ctx, d1, sizeof d1, at) ? 1 : 0;
}

// Runs after the last volume is finished, when all sizes are final. It writes straight to the
// output file and so does not depend on which volume is current. Table slots beyond the count
// carry no size.
int FinishDaaFirstVolume(DaaContext* ctx) {
  DaaVolumes& v = ctx->volumes;
  uint8_t d1[kDaaVolumeInfoSize];
  BuildVolumeInfo(ctx, d1, 0, static_cast<uint32_t>(v.count));
  const uint64_t at = ctx->headerOffset + kDaaMainHeaderSize;
  if (WriteAt(ctx->document->outputFile, d1, at, sizeof d1) != static_cast<int64_t>(sizeof d1)) return 0;
  const uint32_t length = 16 + 5 * static_cast<uint32_t>(v.maxCount);
  auto d2 = NewArray<uint8_t>(length);
  if (!d2) return 0;
  PutLe32(d2.get(), DAA_DESC_VOLUME_TABLE);
  PutLe32(d2.get() + 4, length);
  PutLe32(d2.get() + 8, static_cast<uint32_t>(v.count));
  PutLe32(d2.get() + 12, 1);
  for (int k = 0; k < v.count; ++k) PutLe40(d2.get() + 16 + 5 * k, v.sizes[k]);
  return WriteAt(ctx->document->outputFile, d2.get(), at + sizeof d1, length) == static_cast<int64_t>(length) ? 1 : 0;
}

int SwitchDaaWriteVolume(DaaContext* ctx, int k) {
  DaaVolumes& v = ctx->volumes;
  if (k == v.current) return 1;
  // Indices start at 0, so with a maximum of 99 the last index accepted is 98, which is part99.
  if (k >= v.maxCount) {
    v.tooMany = 1;
    ReportTooManyVolumes();
    return 0;
  }
  if (!EnsureDaaVolumeName(ctx, k)) return 0;
  if (v.pauseEachVolume) {
    // The user takes each finished volume away while the writer waits: it has its final name.
    if (!CommitOutputPartsSoFar()) {
      ShowFileError(v.names[static_cast<size_t>(v.current)]);
      g_lastErrorCode = ERR_WRITE_FAILED;
      return 0;
    }
    NextVolumeQuestion question;
    question.volumeName = v.names[k];
    question.volumeSize = v.sizeLimit;
    if (!AskBeforeNextVolume(question, k)) {
      g_lastErrorCode = ERR_CANCELLED;
      return 0;
    }
    // The size chosen holds for this volume and the ones after it, in this set only: the
    // document keeps the size its settings show.
    v.sizeLimit = question.volumeSize == 0 ? ~uint64_t{0} : question.volumeSize;
    v.pauseEachVolume = question.pauseAfterEachVolume ? 1 : 0;
    ctx->document->saveOptions.pauseBetweenVolumes = v.pauseEachVolume;
  }
  if (v.file != kNoFile) CloseHandleSafe(v.file);
  v.file = CreateOutputPart(v.names[k]);
  if (v.file == kNoFile) {
    ShowFileError(v.names[k]);
    return 0;
  }
  // BeginDaaVolume relies on these values: a nonzero index makes it write the later-file header,
  // and the fill level restarts at 0 for the new file.
  v.current = k;
  v.written = 0;
  v.count = k + 1;
  SetStatusText(GetLangString(1490, u"Save to: ") + v.names[k]);
  return 1;
}
