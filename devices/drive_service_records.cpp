/*
 * Turns mount, drive and sector requests and their replies into fixed 16,384-byte little-endian
 * records, and back into structures. Builders check sizes first and return nullopt instead of a
 * shortened record; readers check the counts and lengths they find before using them as offsets.
 * Offsets are reused between commands, so a record makes sense only together with its command
 * number. The text writers store no terminator, so a record must be zero-filled before anything is
 * written into it. The reply writers fill in the payload from offset 12 on and leave the status at
 * offset 0 to their caller.
 */
#include "devices/drive_service_records.h"

#include <algorithm>
#include <cstring>

namespace devices {

namespace {

constexpr std::u16string_view kKernelPrefix = u"\\??\\";
constexpr std::u16string_view kKernelUncPrefix = u"\\??\\UNC\\";

// Low byte first, whatever the byte order of the host. The span's index is not checked, so the
// caller must know that at + 1 lies inside the record.
void WriteU16(std::span<uint8_t> record, std::size_t at, uint16_t value) {
  record[at] = static_cast<uint8_t>(value);
  record[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t ReadU16(std::span<const uint8_t> record, std::size_t at) {
  return static_cast<uint16_t>(record[at] | (record[at + 1] << 8));
}

// Writes neither a length nor a terminator: the end of the text is the zero already in the record,
// or the end of the field when the text fills it. Callers check the size beforehand, since a
// longer text would run into the next field.
void WriteText(std::span<uint8_t> record, std::size_t at, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) WriteU16(record, at + 2 * i, text[i]);
}

// The text of a field of `chars` code units: up to its terminator or the field's end.
std::u16string ReadText(std::span<const uint8_t> record, std::size_t at, std::size_t chars) {
  std::u16string text;
  for (std::size_t i = 0; i < chars; ++i) {
    // A text that fills its field has no zero after it. A path of 1,024 characters from offset 12
    // ends at 2060, exactly where the password begins, so the bound on i is what keeps the two
    // apart.
    const char16_t unit = ReadU16(record, at + 2 * i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

}  // namespace

// Assembled from single bytes, so the offset needs no alignment and the host's byte order does not
// matter. The caller guarantees that four bytes are there.
uint32_t ReadU32(std::span<const uint8_t> record, std::size_t at) {
  return static_cast<uint32_t>(record[at]) | static_cast<uint32_t>(record[at + 1]) << 8 |
         static_cast<uint32_t>(record[at + 2]) << 16 | static_cast<uint32_t>(record[at + 3]) << 24;
}

void WriteU32(std::span<uint8_t> record, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::u16string KernelPathOf(std::u16string_view path) {
  if (path.starts_with(u"\\\\")) return std::u16string(u"\\??\\UNC") + std::u16string(path.substr(1));
  // A path already in the kernel's form starts with one backslash and comes back as it is, so
  // converting twice does no harm.
  if (path.starts_with(u"\\")) return std::u16string(path);
  return std::u16string(kKernelPrefix) + std::u16string(path);
}

std::u16string PathFromKernelPath(std::u16string_view kernelPath) {
  if (kernelPath.starts_with(kKernelUncPrefix)) return u"\\\\" + std::u16string(kernelPath.substr(kKernelUncPrefix.size()));
  if (kernelPath.starts_with(kKernelPrefix)) return std::u16string(kernelPath.substr(kKernelPrefix.size()));
  return std::u16string(kernelPath);
}

std::optional<ChannelRecord> BuildMountArchiveRequest(int index, std::u16string_view path,
                                                      std::u16string_view password,
                                                      std::span<const std::u16string> morePasswords, bool itemsWithout) {
  // The archive's own password may be empty, which stands for none given, but the further ones
  // below may not.
  if (path.empty() || path.size() > kRequestPathChars || password.size() > kRequestPasswordChars) return std::nullopt;
  if (morePasswords.size() > kMaxMorePasswords) return std::nullopt;
  for (const std::u16string& more : morePasswords) {
    if (more.empty() || more.size() > kRequestPasswordChars) return std::nullopt;
  }
  ChannelRecord record{};
  WriteU32(record, kRequestCommandAt, kCommandMountArchive);
  WriteU32(record, kRequestIndexAt, static_cast<uint32_t>(index));
  WriteText(record, kRequestPathAt, path);
  WriteText(record, kRequestPasswordAt, password);
  WriteU32(record, kRequestPasswordFlagsAt, itemsWithout ? kPasswordFlagItemsWithout : 0);
  WriteU32(record, kRequestMorePasswordCountAt, static_cast<uint32_t>(morePasswords.size()));
  for (std::size_t i = 0; i < morePasswords.size(); ++i) {
    // Each further password has a slot of 512 bytes, used in full or not: the first starts at
    // 2580, the second at 3092.
    WriteText(record, kRequestMorePasswordsAt + i * 2 * kRequestPasswordChars, morePasswords[i]);
  }
  return record;
}

std::optional<ChannelRecord> BuildMountImageRequest(int index, std::u16string_view path,
                                                    const ImageDescriptorFields& fields) {
  // The password must stay below the field's 257 bytes so that a zero remains behind it, which the
  // reader's strnlen relies on. The path limit makes the largest descriptor 5336 + 2 * 4492 =
  // 14,320 bytes, which from offset 2064 ends exactly at 16,384.
  if (path.empty() || path.size() > kMaxDescriptorPathChars || fields.ansiPassword.size() >= kDescriptorPasswordBytes) {
    return std::nullopt;
  }
  const std::u16string kernelPath = KernelPathOf(path);
  // Counted from the path as given, not from its longer kernel form; the difference comes out of
  // the fixed part.
  const std::size_t length = kDescriptorFixedBytes + 2 * path.size();
  // The kernel prefix and the terminator fit into the descriptor's sixteen spare bytes.
  if (kDescriptorPathAt + 2 * kernelPath.size() + 2 > length) return std::nullopt;
  ChannelRecord record{};
  WriteU32(record, kRequestCommandAt, kCommandMountImage);
  WriteU32(record, kRequestIndexAt, static_cast<uint32_t>(index));
  WriteU32(record, kRequestImportRowAt, std::min(fields.importRow, kMaxImportRow));
  // A path too long for this field leaves it empty. The reader takes the path of an image from the
  // descriptor alone, so nothing is lost.
  if (path.size() <= kRequestPathChars) WriteText(record, kRequestPathAt, path);
  WriteU32(record, kRequestDescriptorLengthAt, static_cast<uint32_t>(length));
  const std::span<uint8_t> descriptor = std::span<uint8_t>(record).subspan(kRequestDescriptorAt, length);
  descriptor[8] = 1;
  WriteU32(descriptor, kDescriptorKindAt, static_cast<uint32_t>(fields.containerKind));
  WriteU32(descriptor, kDescriptorSectorSizeAt, static_cast<uint32_t>(fields.sectorSize));
  WriteU32(descriptor, kDescriptorValueAfterSizeAt, static_cast<uint32_t>(fields.valueAfterSectorSize));
  WriteU32(descriptor, kDescriptorValueBeforeSizeAt, static_cast<uint32_t>(fields.valueBeforeSectorSize));
  std::memcpy(descriptor.data() + kDescriptorPasswordAt, fields.ansiPassword.data(), fields.ansiPassword.size());
  WriteU32(descriptor, kDescriptorDaaSecondAt, fields.daaSecond);
  WriteU32(descriptor, kDescriptorDaaFirstAt, fields.daaFirst);
  // The length is in bytes and excludes the terminator: a kernel path of 10 characters gives 20.
  WriteU16(descriptor, kDescriptorPathLengthAt, static_cast<uint16_t>(2 * kernelPath.size()));
  WriteText(descriptor, kDescriptorPathAt, kernelPath);
  return record;
}

// The second field is an index or a count depending on the command. A letter of 0 leaves its field
// as the zero fill had it.
ChannelRecord BuildDriveRequest(DriveServiceCommand command, uint32_t indexOrCount, char16_t letter) {
  ChannelRecord record{};
  WriteU32(record, kRequestCommandAt, command);
  WriteU32(record, kRequestIndexAt, indexOrCount);
  WriteU32(record, kRequestLetterAt, letter);
  return record;
}

std::optional<MountRequest> ReadMountRequest(const ChannelRecord& request) {
  const std::span<const uint8_t> record(request);
  MountRequest mount;
  const uint32_t command = ReadU32(record, kRequestCommandAt);
  if (command == kCommandMountArchive) {
    mount.path = ReadText(record, kRequestPathAt, kRequestPathChars);
    mount.password = ReadText(record, kRequestPasswordAt, kRequestPasswordChars);
    mount.itemsWithout = (ReadU32(record, kRequestPasswordFlagsAt) & kPasswordFlagItemsWithout) != 0;
    // The count comes from the record, so it is checked before it drives the loop; 16 slots are
    // all the layout has.
    const uint32_t more = ReadU32(record, kRequestMorePasswordCountAt);
    if (more > kMaxMorePasswords) return std::nullopt;
    for (uint32_t i = 0; i < more; ++i) {
      mount.morePasswords.push_back(ReadText(record, kRequestMorePasswordsAt + i * 2 * kRequestPasswordChars,
                                             kRequestPasswordChars));
    }
    return mount.path.empty() ? std::nullopt : std::optional<MountRequest>(std::move(mount));
  }
  if (command != kCommandMountImage) return std::nullopt;
  const uint32_t length = ReadU32(record, kRequestDescriptorLengthAt);
  // The lower bound guarantees that every fixed field read below, and the head copied at the end,
  // lies inside the descriptor; the upper one keeps the subspan within the record.
  if (length < kDescriptorFixedBytes || length > kChannelRecordBytes - kRequestDescriptorAt) return std::nullopt;
  const std::span<const uint8_t> descriptor = record.subspan(kRequestDescriptorAt, length);
  const std::size_t pathBytes = ReadU16(descriptor, kDescriptorPathLengthAt);
  // An odd length would split a code unit. The path is measured against the declared descriptor
  // length, not against the record.
  if (pathBytes == 0 || pathBytes % 2 != 0 || kDescriptorPathAt + pathBytes > length) return std::nullopt;
  mount.path = PathFromKernelPath(ReadText(descriptor, kDescriptorPathAt, pathBytes / 2));
  const char* password = reinterpret_cast<const char*>(descriptor.data() + kDescriptorPasswordAt);
  // Stops at the first zero and reads at most 256 bytes, so a field without a terminator does not
  // run on into the next ones.
  mount.ansiPassword.assign(password, strnlen(password, kDescriptorPasswordBytes - 1));
  mount.fields.containerKind = static_cast<int32_t>(ReadU32(descriptor, kDescriptorKindAt));
  mount.fields.sectorSize = static_cast<int32_t>(ReadU32(descriptor, kDescriptorSectorSizeAt));
  mount.fields.valueAfterSectorSize = static_cast<int32_t>(ReadU32(descriptor, kDescriptorValueAfterSizeAt));
  mount.fields.valueBeforeSectorSize = static_cast<int32_t>(ReadU32(descriptor, kDescriptorValueBeforeSizeAt));
  mount.fields.daaFirst = ReadU32(descriptor, kDescriptorDaaFirstAt);
  mount.fields.daaSecond = ReadU32(descriptor, kDescriptorDaaSecondAt);
  // A row beyond any question's rows answers none: the open then fails rather than guess.
  mount.fields.importRow = std::min(ReadU32(record, kRequestImportRowAt), kMaxImportRow);
  std::copy_n(descriptor.begin(), mount.descriptorHead.size(), mount.descriptorHead.begin());
  // The password is carried only as far as the service's open; the head keeps none of it.
  std::fill_n(mount.descriptorHead.begin() + kDescriptorPasswordAt, kDescriptorPasswordBytes, uint8_t{0});
  return mount.path.empty() ? std::nullopt : std::optional<MountRequest>(std::move(mount));
}

void WriteMountedFileReply(ChannelRecord& reply, std::span<const uint8_t> descriptorHead, std::u16string_view path) {
  // The length field stays zero, which ReadMountedFileReply takes as nothing mounted.
  if (path.empty()) return;
  const std::u16string kernelPath = KernelPathOf(path);
  // A path longer than the driver's record runs on into the rest of the reply: every path a
  // mount request can carry fits, and none is ever cut.
  const std::span<uint8_t> out = std::span<uint8_t>(reply).subspan(kReplyPayloadAt);
  if (kMountedFilePathAt + 2 * kernelPath.size() + 2 > out.size()) return;
  const std::size_t bytes = 2 * kernelPath.size();
  // The head is limited to the 5,316 bytes before the path length, so it cannot overlap the length
  // and path written next.
  std::copy_n(descriptorHead.begin(), std::min(descriptorHead.size(), kMountedFilePathLengthAt), out.begin());
  WriteU16(out, kMountedFilePathLengthAt, static_cast<uint16_t>(bytes));
  WriteText(out, kMountedFilePathAt, kernelPath);
}

std::u16string ReadMountedFileReply(const ChannelRecord& reply) {
  const std::span<const uint8_t> in = std::span<const uint8_t>(reply).subspan(kReplyPayloadAt);
  const std::size_t bytes = ReadU16(in, kMountedFilePathLengthAt);
  if (bytes == 0 || bytes % 2 != 0 || kMountedFilePathAt + bytes > in.size()) return {};
  std::u16string kernelPath;
  // Takes exactly the declared number of units and, unlike ReadText, does not stop at a zero.
  for (std::size_t i = 0; i < bytes / 2; ++i) kernelPath.push_back(ReadU16(in, kMountedFilePathAt + 2 * i));
  return PathFromKernelPath(kernelPath);
}

void WriteMountedRowReply(ChannelRecord& reply, uint32_t importRow) {
  // The row sits in the record's last four bytes, clear of the path, so it can be written before
  // or after WriteMountedFileReply.
  WriteU32(reply, kReplyMountedRowAt, std::min(importRow, kMaxImportRow));
}

uint32_t ReadMountedRowReply(const ChannelRecord& reply) {
  const uint32_t row = ReadU32(reply, kReplyMountedRowAt);
  // A row above the limit is read as 0, as if none had been asked for, whereas the writer lowers
  // it to the limit.
  return row <= kMaxImportRow ? row : 0;
}

std::vector<ListedDrive> ReadDriveListReply(const ChannelRecord& reply) {
  std::vector<ListedDrive> drives;
  const uint32_t count = std::min<uint32_t>(ReadU32(reply, kReplyDriveCountAt), kMaxVirtualDrives);
  for (uint32_t index = 0; index < count; ++index) {
    const char16_t letter = ReadU16(reply, kReplyDriveLettersAt + 2 * index);
    // The index is the position in the reply, not in the result: letters D, 0, F give drives 0 and
    // 2. Requests address drives by this index, so skipped entries must not shift it.
    if (letter >= u'D' && letter <= u'Z') drives.push_back({static_cast<int>(index), letter});
  }
  return drives;
}

std::optional<ChannelRecord> BuildReadSectorsRequest(int index, uint32_t firstLba, uint32_t count, bool raw) {
  // The limit depends on the sector size: 16,368 bytes of room hold 7 sectors of 2,048 bytes or 6
  // of 2,352.
  if (count == 0 || count > (raw ? kMaxRawSectorsPerReply : kMaxDataSectorsPerReply)) return std::nullopt;
  ChannelRecord record = BuildDriveRequest(kCommandReadSectors, static_cast<uint32_t>(index));
  // Must follow BuildDriveRequest, which writes its letter to the same offset 8 and would
  // overwrite the address.
  WriteU32(record, kRequestFirstLbaAt, firstLba);
  WriteU32(record, kRequestSectorCountAt, count);
  WriteU32(record, kRequestRawAt, raw ? 1 : 0);
  return record;
}

std::optional<SectorsRequest> ReadSectorsRequest(const ChannelRecord& request) {
  SectorsRequest read;
  read.firstLba = ReadU32(request, kRequestFirstLbaAt);
  read.count = ReadU32(request, kRequestSectorCountAt);
  // Only the value 1 means raw; any other is read as data sectors, and the limit below follows
  // from that choice.
  read.raw = ReadU32(request, kRequestRawAt) == 1;
  if (read.count == 0 || read.count > (read.raw ? kMaxRawSectorsPerReply : kMaxDataSectorsPerReply)) return std::nullopt;
  return read;
}

void WriteSectorsReply(ChannelRecord& reply, std::span<const uint8_t> sectors, uint32_t unit) {
  // Dividing and multiplying again rounds down to whole sectors: 5,000 bytes with a unit of 2,048
  // give 2 sectors and 4,096 bytes. The unit must not be 0.
  const std::size_t bytes = std::min(sectors.size(), kChannelRecordBytes - kReplySectorDataAt) / unit * unit;
  WriteU32(reply, kReplySectorsAt, static_cast<uint32_t>(bytes / unit));
  std::copy_n(sectors.begin(), bytes, reply.begin() + kReplySectorDataAt);
}

bool ReadSectorsReply(const ChannelRecord& reply, std::span<uint8_t> out, uint32_t count) {
  // Testing count for 0 first protects the remainder. The sector size is implied by the buffer, so
  // 3 raw sectors need 7,056 bytes. The delivered count must match exactly, and on false `out` is
  // left untouched.
  if (count == 0 || ReadU32(reply, kReplySectorsAt) != count || out.size() % count != 0 ||
      out.size() > kChannelRecordBytes - kReplySectorDataAt) {
    return false;
  }
  std::copy_n(reply.begin() + kReplySectorDataAt, out.size(), out.begin());
  return true;
}

void WriteLayoutReply(ChannelRecord& reply, const ServedDisc& disc) {
  // Tracks past the 99th are left out, and the count written is the reduced one, so the reader
  // accepts the reply. The last record ends at 24 + 99 * 20 = 2,004.
  const std::size_t tracks = std::min<std::size_t>(disc.tracks.size(), kMaxServedTracks);
  WriteU32(reply, kReplyLayoutSectorsAt, disc.sectors);
  WriteU32(reply, kReplyLayoutRawAt, disc.rawReadable ? 1 : 0);
  WriteU32(reply, kReplyLayoutTrackCountAt, static_cast<uint32_t>(tracks));
  for (std::size_t t = 0; t < tracks; ++t) {
    const ServedTrack& track = disc.tracks[t];
    const std::size_t at = kReplyLayoutTracksAt + t * kLayoutTrackRecordBytes;
    WriteU32(reply, at, static_cast<uint32_t>(track.start));
    WriteU32(reply, at + 4, static_cast<uint32_t>(track.length));
    WriteU32(reply, at + 8, static_cast<uint32_t>(track.pregap));
    WriteU32(reply, at + 12, static_cast<uint32_t>(track.postgap));
    // Mode and session take one byte each; the last two of the record's 20 bytes stay zero.
    reply[at + 16] = track.mode;
    reply[at + 17] = track.session;
  }
}

std::optional<ServedDisc> ReadLayoutReply(const ChannelRecord& reply) {
  ServedDisc disc;
  disc.sectors = ReadU32(reply, kReplyLayoutSectorsAt);
  disc.rawReadable = ReadU32(reply, kReplyLayoutRawAt) == 1;
  const uint32_t tracks = ReadU32(reply, kReplyLayoutTrackCountAt);
  // Here too many tracks fail the whole reply, since a count above the writer's limit means the
  // record is malformed.
  if (tracks > kMaxServedTracks) return std::nullopt;
  for (uint32_t t = 0; t < tracks; ++t) {
    const std::size_t at = kReplyLayoutTracksAt + t * kLayoutTrackRecordBytes;
    ServedTrack track;
    track.start = static_cast<int32_t>(ReadU32(reply, at));
    track.length = static_cast<int32_t>(ReadU32(reply, at + 4));
    track.pregap = static_cast<int32_t>(ReadU32(reply, at + 8));
    track.postgap = static_cast<int32_t>(ReadU32(reply, at + 12));
    track.mode = reply[at + 16];
    track.session = reply[at + 17];
    // The numbers travel as unsigned, so FFFFFFFFh comes back as -1. One such track rejects the
    // whole disc, not just itself.
    if (track.start < 0 || track.length < 0 || track.pregap < 0 || track.postgap < 0) return std::nullopt;
    disc.tracks.push_back(track);
  }
  return disc;
}

}  // namespace devices
