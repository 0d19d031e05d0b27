// The records of the drive-service channel: every request and every reply is a full
// 16,384-byte record, little-endian, zero-filled before its fields are set. The program and the
// drive service (outside/drives) build and read them only through these functions, so both
// sides agree on every offset.
//
// Requests 1..5 keep the layout the virtual-drive software has always used; 6 (the mounted
// file of a drive, answered in the driver's 5,904-byte layout) and 7 (the drive table) stand
// in for the driver's queries, which have no device to go to on this platform, and so do 8
// (the layout of the mounted disc) and 9 (a run of its sectors), through which the program
// reads a virtual drive as it reads a disc in an optical drive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devices {

inline constexpr std::size_t kChannelRecordBytes = 16384;
using ChannelRecord = std::array<uint8_t, kChannelRecordBytes>;

inline constexpr int kMaxVirtualDrives = 23;  // indexes 0..22, letters D..Z

enum DriveServiceCommand : uint32_t {
  kCommandMountArchive = 1,
  kCommandMountImage = 2,
  kCommandUnmount = 3,
  kCommandSetDriveCount = 4,
  kCommandSetDriveLetter = 5,
  kCommandQueryMountedFile = 6,
  kCommandListDrives = 7,
  kCommandReadLayout = 8,
  kCommandReadSectors = 9,
};

// Request offsets and field sizes.
inline constexpr std::size_t kRequestCommandAt = 0;
inline constexpr std::size_t kRequestIndexAt = 4;
inline constexpr std::size_t kRequestLetterAt = 8;
// Request 2 keeps the row chosen at the open's question where the others keep a letter.
inline constexpr std::size_t kRequestImportRowAt = 8;
inline constexpr uint32_t kMaxImportRow = 4096;
inline constexpr std::size_t kRequestPathAt = 12;
inline constexpr std::size_t kRequestPathChars = 1024;
inline constexpr std::size_t kRequestPasswordAt = 2060;
inline constexpr std::size_t kRequestPasswordChars = 256;
// Request 1 of an archive whose items have more passwords than its own (an archive made in
// steps): flags, the number of further passwords, and each in a field of the password's size.
inline constexpr std::size_t kRequestPasswordFlagsAt = 2572;
inline constexpr std::size_t kRequestMorePasswordCountAt = 2576;
inline constexpr std::size_t kRequestMorePasswordsAt = 2580;
inline constexpr std::size_t kMaxMorePasswords = 16;
static_assert(kRequestMorePasswordsAt + kMaxMorePasswords * 2 * kRequestPasswordChars <= 16384);
// Some items open with none of the passwords: the service finds them, and its drive leaves them out.
inline constexpr uint32_t kPasswordFlagItemsWithout = 1;
inline constexpr std::size_t kRequestDescriptorLengthAt = 2060;
inline constexpr std::size_t kRequestDescriptorAt = 2064;

// The image descriptor of a mount-image request: 5,336 bytes plus two per path character.
inline constexpr std::size_t kDescriptorFixedBytes = 5336;
inline constexpr std::size_t kMaxDescriptorPathChars = (kChannelRecordBytes - kRequestDescriptorAt - kDescriptorFixedBytes) / 2;
static_assert(kMaxDescriptorPathChars == 4492);
inline constexpr std::size_t kDescriptorKindAt = 12;
inline constexpr std::size_t kDescriptorSectorSizeAt = 16;
inline constexpr std::size_t kDescriptorValueAfterSizeAt = 20;
inline constexpr std::size_t kDescriptorValueBeforeSizeAt = 24;
inline constexpr std::size_t kDescriptorPasswordAt = 28;
inline constexpr std::size_t kDescriptorPasswordBytes = 257;
inline constexpr std::size_t kDescriptorTrackCountAt = 288;
inline constexpr std::size_t kDescriptorDaaSecondAt = 5308;
inline constexpr std::size_t kDescriptorDaaFirstAt = 5312;
inline constexpr std::size_t kDescriptorPathLengthAt = 5316;
inline constexpr std::size_t kDescriptorPathAt = 5318;

// Reply statuses: 0 is success, anything else a failure; the service says which.
enum DriveServiceStatus : uint32_t {
  kStatusDone = 0,
  kStatusRefused = 1,          // a request outside the table, or malformed
  kStatusFailed = 2,           // the image could not be opened or mounted, or a folder is busy
  kStatusAbandoned = 3,        // the program gave up waiting before anything was changed
  kStatusOnVirtualDrive = 4,   // the file to mount lies on a virtual drive
  kStatusVolumesMissing = 5,   // a volume of the set to mount is not beside its first one
};

// Reply offsets.
inline constexpr std::size_t kReplyStatusAt = 0;
inline constexpr std::size_t kReplyAppearedAt = 4;
inline constexpr std::size_t kReplyGoneAt = 8;
inline constexpr std::size_t kReplyPayloadAt = 12;
// Request 7: u32 number of drives at 12, then one u16 letter per index (0 without a letter).
inline constexpr std::size_t kReplyDriveCountAt = 12;
inline constexpr std::size_t kReplyDriveLettersAt = 16;
// Request 6: the driver's mounted-file record at 12: the image descriptor's first 5,316
// bytes, the path's byte length (u16) and the path in the kernel's form.
inline constexpr std::size_t kMountedFileRecordBytes = 5904;
inline constexpr std::size_t kMountedFilePathLengthAt = 5316;
inline constexpr std::size_t kMountedFilePathAt = 5318;
// After the longest path the record can carry, the row the drive's open took (u32, from 1; 0
// when it asked nothing): one disk, WIM or disc serves another volume for another row.
inline constexpr std::size_t kReplyMountedRowAt = kChannelRecordBytes - 4;
static_assert(kReplyMountedRowAt >= kReplyPayloadAt + kMountedFilePathAt + 2 * kMaxDescriptorPathChars + 2);

// Request 9: u32 first LBA at 8, u32 sector count at 12, u32 1 for raw 2352-byte sectors at 16.
inline constexpr std::size_t kRequestFirstLbaAt = 8;
inline constexpr std::size_t kRequestSectorCountAt = 12;
inline constexpr std::size_t kRequestRawAt = 16;
// Reply 9: u32 sectors delivered at 12, their bytes from 16. A request may ask for no more
// than fits.
inline constexpr std::size_t kReplySectorsAt = 12;
inline constexpr std::size_t kReplySectorDataAt = 16;
inline constexpr uint32_t kMaxDataSectorsPerReply = (kChannelRecordBytes - kReplySectorDataAt) / 2048;
inline constexpr uint32_t kMaxRawSectorsPerReply = (kChannelRecordBytes - kReplySectorDataAt) / 2352;
static_assert(kMaxDataSectorsPerReply == 7 && kMaxRawSectorsPerReply == 6);

// Reply 8: the disc a drive serves. u32 2048-byte sectors of the image at 12, u32 1 when raw
// 2352-byte sectors can be read at 16, u32 track count at 20, then one 20-byte record a track.
inline constexpr std::size_t kReplyLayoutSectorsAt = 12;
inline constexpr std::size_t kReplyLayoutRawAt = 16;
inline constexpr std::size_t kReplyLayoutTrackCountAt = 20;
inline constexpr std::size_t kReplyLayoutTracksAt = 24;
inline constexpr std::size_t kLayoutTrackRecordBytes = 20;
inline constexpr uint32_t kMaxServedTracks = 99;

// One track of a served disc: where it lies (LBAs and sectors), its gaps, its mode (the disc
// layout's track modes) and its session (from 0).
struct ServedTrack {
  int32_t start = 0;
  int32_t length = 0;
  int32_t pregap = 0;
  int32_t postgap = 0;
  uint8_t mode = 0;
  uint8_t session = 0;
};

// What a drive serves: no tracks for an image without a disc layout (its sectors are one data
// track); sectors 0 for a drive without a disc (an archive's files have no sectors).
struct ServedDisc {
  uint32_t sectors = 0;
  bool rawReadable = false;
  std::vector<ServedTrack> tracks;
};

// What the program knows of an opened image when it asks for it to be mounted.
struct ImageDescriptorFields {
  int32_t containerKind = 0;
  int32_t sectorSize = 0;
  int32_t valueAfterSectorSize = 0;   // offset of the user data inside a stored sector
  int32_t valueBeforeSectorSize = 0;  // offset of the first sector in the file
  std::string ansiPassword;           // at most 256 bytes
  uint32_t daaFirst = 0;
  uint32_t daaSecond = 0;
  uint32_t importRow = 0;  // the partition, WIM image or session chosen, from 1; 0 none asked
};

[[nodiscard]] uint32_t ReadU32(std::span<const uint8_t> record, std::size_t at);
void WriteU32(std::span<uint8_t> record, std::size_t at, uint32_t value);

// The path in the kernel's form: "\??\" before a drive or absolute path, "\??\UNC" before a
// UNC path without its first backslash, unchanged when it begins with one backslash.
[[nodiscard]] std::u16string KernelPathOf(std::u16string_view path);
// The reverse: the "\??\UNC\" or "\??\" prefix removed (UNC paths get their two backslashes).
[[nodiscard]] std::u16string PathFromKernelPath(std::u16string_view kernelPath);

// Request 1. Nullopt when the path (above 1,024 characters) or a password (above 256, or more
// than kMaxMorePasswords further ones) does not fit its field: nothing is ever cut.
// `morePasswords`: those the archive's items need beyond its own; `itemsWithout`: some items
// open with none of them.
[[nodiscard]] std::optional<ChannelRecord> BuildMountArchiveRequest(int index, std::u16string_view path,
                                                                    std::u16string_view password,
                                                                    std::span<const std::u16string> morePasswords = {},
                                                                    bool itemsWithout = false);
// Request 2. The path field holds the path when it fits; the descriptor always does. Nullopt
// when the path is longer than 4,492 characters or the password longer than 256 bytes.
[[nodiscard]] std::optional<ChannelRecord> BuildMountImageRequest(int index, std::u16string_view path,
                                                                  const ImageDescriptorFields& fields);
// Requests 3, 4, 5, 6 and 7.
[[nodiscard]] ChannelRecord BuildDriveRequest(DriveServiceCommand command, uint32_t indexOrCount,
                                              char16_t letter = 0);

// The fields of a received request, read with every length bounded by its field.
struct MountRequest {
  std::u16string path;
  std::string ansiPassword;   // request 2: from the descriptor
  std::u16string password;    // request 1
  std::vector<std::u16string> morePasswords;  // request 1: those its items need beyond its own
  bool itemsWithout = false;                  // request 1: some items open with none
  ImageDescriptorFields fields;
  std::array<uint8_t, kMountedFilePathLengthAt> descriptorHead{};  // for request 6's answer
};
// Nullopt when the record is not a well-formed mount request (lengths out of their fields).
[[nodiscard]] std::optional<MountRequest> ReadMountRequest(const ChannelRecord& request);

// Reply 6 for a mounted file (empty path: nothing mounted, only the status is set).
void WriteMountedFileReply(ChannelRecord& reply, std::span<const uint8_t> descriptorHead,
                           std::u16string_view path);
// The path of reply 6, empty when the reply holds none or its length is out of bounds.
[[nodiscard]] std::u16string ReadMountedFileReply(const ChannelRecord& reply);
// The row of reply 6 (0: none asked, or nothing mounted).
void WriteMountedRowReply(ChannelRecord& reply, uint32_t importRow);
[[nodiscard]] uint32_t ReadMountedRowReply(const ChannelRecord& reply);

// One drive of reply 7 that has a letter in D..Z.
struct ListedDrive {
  int index = 0;
  char16_t letter = 0;
};
// The drives of reply 7 by ascending index: at most kMaxVirtualDrives whatever count the reply
// declares; drives without a letter in D..Z are left out.
[[nodiscard]] std::vector<ListedDrive> ReadDriveListReply(const ChannelRecord& reply);

// Request 9; nullopt when more sectors are asked for than one reply holds.
[[nodiscard]] std::optional<ChannelRecord> BuildReadSectorsRequest(int index, uint32_t firstLba, uint32_t count, bool raw);
struct SectorsRequest {
  uint32_t firstLba = 0;
  uint32_t count = 0;
  bool raw = false;
};
// Nullopt when the count is 0 or more than one reply holds.
[[nodiscard]] std::optional<SectorsRequest> ReadSectorsRequest(const ChannelRecord& request);
// Reply 9's payload (at most what fits); the sector count follows from the unit.
void WriteSectorsReply(ChannelRecord& reply, std::span<const uint8_t> sectors, uint32_t unit);
// The sectors of reply 9 into `out` (count x unit bytes); false when the reply holds fewer.
[[nodiscard]] bool ReadSectorsReply(const ChannelRecord& reply, std::span<uint8_t> out, uint32_t count);

// Reply 8, and its reading; nullopt when a count lies out of its bounds.
void WriteLayoutReply(ChannelRecord& reply, const ServedDisc& disc);
[[nodiscard]] std::optional<ServedDisc> ReadLayoutReply(const ChannelRecord& reply);

}  // namespace devices
