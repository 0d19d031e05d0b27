/*
 * Presents the drives of a running drive service as ordinary drive devices. Opening one looks up
 * its letter, fetches a description of its disc and hands it to a transport that answers status,
 * capacity and profile commands from it. Only sector data is fetched from the service at each
 * read, in pieces and over a new connection each time. The layout reader turns the same
 * description into a track table, as there is no TOC command to read one from.
 */
#include "devices/virtual_drive_device.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/disc_layout.h"
#include "devices/drive_service_socket.h"
#include "devices/media_control.h"
#include "devices/mmc_commands.h"
#include "devices/source_layout.h"

namespace devices {
namespace {

// Discs of fewer sectors than 80 minutes of CD hold count as CD-ROM, larger ones as DVD-ROM.
constexpr uint32_t kLargestCdSectors = 360000;
constexpr uint16_t kProfileCdRom = 0x0008;
constexpr uint16_t kProfileDvdRom = 0x0010;

constexpr uint8_t kSenseIllegalRequest = 0x05;
constexpr uint8_t kSenseMediumError = 0x03;
constexpr uint8_t kSenseNotReady = 0x02;

constexpr std::array<uint8_t, 12> kSyncPattern = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Builds fixed-format sense data: key in byte 2, additional sense code in byte 12, and a length of
// 10 for the bytes after the eighth. A sense buffer under 14 bytes is left untouched, but the
// status still reports the error.
ScsiReply CheckCondition(const ScsiRequest& request, uint8_t key, uint8_t asc) {
  if (request.sense.size() >= 14) {
    std::fill(request.sense.begin(), request.sense.end(), uint8_t{0});
    request.sense[0] = 0x70;
    request.sense[2] = key;
    request.sense[7] = 10;
    request.sense[12] = asc;
  }
  return ScsiReply{true, 0, 2, 0};
}

// Cuts the answer to the caller's buffer length without an error, as SCSI does, so a caller may
// ask for just the first bytes.
ScsiReply Answer(const ScsiRequest& request, std::span<const uint8_t> bytes) {
  const uint32_t length = std::min<uint32_t>(request.dataLength, static_cast<uint32_t>(bytes.size()));
  if (length > 0 && request.data != nullptr) std::memcpy(request.data, bytes.data(), length);
  return ScsiReply{true, 0, 0, length};
}

// One exchange on a fresh connection to the running service; nullopt when none runs or the
// exchange was lost. A service is never started from here: without one, no drive has a disc.
std::optional<ChannelRecord> Exchange(const ChannelRecord& request) {
  const int fd = ConnectDriveService();
  if (fd < 0) return std::nullopt;
  std::optional<ChannelRecord> reply = ExchangeRecords(fd, request, ReplyDeadlineFor(ReadU32(request, kRequestCommandAt)));
  ::close(fd);
  // A refusal by the service looks the same to callers as a lost exchange; neither gives them a
  // record.
  if (reply && ReadU32(*reply, kReplyStatusAt) != 0) return std::nullopt;
  return reply;
}

// The mode a served track of data is read as, from its first raw sector when it carries the
// sync pattern of a data sector (an audio track never does, whatever its bytes), else from the
// image's own layout.
uint8_t DataTrackMode(DriveHandle handle, const ServedTrack& track) {
  std::array<uint8_t, 2352> sector{};
  uint32_t length = sector.size();
  // The mode is byte 15 of a raw sector, after 12 sync and 3 address bytes. When the read fails or
  // the byte is neither 1 nor 2, the mode given by the image decides.
  if (track.length > 0 && MmcReadCd(handle, static_cast<uint32_t>(track.start), 1, sector.data(), &length) &&
      length == sector.size() && std::equal(kSyncPattern.begin(), kSyncPattern.end(), sector.begin())) {
    if (sector[15] == 1) return TRACK_MODE_MODE1;
    if (sector[15] == 2) return TRACK_MODE_MODE2;
  }
  const bool mode2 = track.mode >= TRACK_MODE_MODE2 && track.mode <= TRACK_MODE_MODE2_RAW;
  return mode2 ? uint8_t{TRACK_MODE_MODE2} : uint8_t{TRACK_MODE_MODE1};
}

}  // namespace

ScsiReply VirtualDriveTransport::Execute(const ScsiRequest& request) {
  // Sense code 0x20 means an unknown command. Commands that are too short or ask for an
  // unsupported form break out of the switch and get the same answer.
  if (request.cdb.empty()) return CheckCondition(request, kSenseIllegalRequest, 0x20);
  const std::span<const uint8_t> cdb = request.cdb;
  switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
      return disc_.sectors > 0 ? ScsiReply{true, 0, 0, 0} : CheckCondition(request, kSenseNotReady, 0x3A);
    case 0x12: {  // INQUIRY: a read-only CD/DVD drive
      std::array<uint8_t, 36> inquiry{};
      inquiry[0] = 0x05;
      inquiry[1] = 0x80;
      inquiry[2] = 0x05;
      inquiry[3] = 0x02;
      // Counts the bytes after this one: 36 - 5 = 31. The text fields below have fixed widths and
      // are padded with spaces, not terminated.
      inquiry[4] = 31;
      std::memcpy(&inquiry[8], "VELMORA ", 8);
      std::memcpy(&inquiry[16], "Virtual Drive   ", 16);
      std::memcpy(&inquiry[32], "1.0 ", 4);
      return Answer(request, inquiry);
    }
    case 0x46: {  // GET CONFIGURATION: the feature header with the current profile
      if (disc_.sectors == 0) return CheckCondition(request, kSenseNotReady, 0x3A);
      std::array<uint8_t, 8> header{};
      // The length covers what follows the field itself, here the 4 bytes that end with the
      // profile.
      PutBe32(header.data(), 4);
      PutBe16(&header[6], ServesCd() || disc_.sectors < kLargestCdSectors ? kProfileCdRom : kProfileDvdRom);
      return Answer(request, header);
    }
    case 0x25: {  // READ CAPACITY
      // Without this check, an empty drive would report 0 - 1 as its last sector, which wraps to
      // the largest 32-bit address.
      if (disc_.sectors == 0) return CheckCondition(request, kSenseNotReady, 0x3A);
      std::array<uint8_t, 8> capacity{};
      PutBe32(capacity.data(), disc_.sectors - 1);
      PutBe32(&capacity[4], 2048);
      return Answer(request, capacity);
    }
    case 0x28:  // READ(10)
      if (cdb.size() < 10) break;
      return Read(request, GetBe32(&cdb[2]), GetBe16(&cdb[7]), false);
    case 0xBE:  // READ CD: whole raw sectors only
      // 0xF8 selects sync, headers, user data and error correction, the full 2352 bytes that Read
      // copies for each sector.
      if (cdb.size() < 12 || cdb[9] != 0xF8) break;
      return Read(request, GetBe32(&cdb[2]), (uint32_t{cdb[6]} << 16) | (uint32_t{cdb[7]} << 8) | cdb[8], true);
    default:
      break;
  }
  return CheckCondition(request, kSenseIllegalRequest, 0x20);
}

// Makes every check before the first exchange, so a refused request leaves the caller's data
// untouched. A failure later on can leave earlier pieces in the buffer.
ScsiReply VirtualDriveTransport::Read(const ScsiRequest& request, uint32_t lba, uint32_t count, bool raw) {
  const uint32_t unit = raw ? 2352 : 2048;
  if (disc_.sectors == 0) return CheckCondition(request, kSenseNotReady, 0x3A);
  // The sum is taken in 64 bits; in 32 bits, address 0xFFFFFFFF with 2 sectors would wrap to 1 and
  // pass.
  if (uint64_t{lba} + count > disc_.sectors) return CheckCondition(request, kSenseIllegalRequest, 0x21);
  if (raw && !disc_.rawReadable) return CheckCondition(request, kSenseIllegalRequest, 0x64);
  // A READ CD count has 24 bits, so its byte size can exceed 32 bits and is also computed in 64.
  // Once this holds, every piece written below lies inside the buffer.
  if (request.data == nullptr || uint64_t{count} * unit > request.dataLength) {
    return CheckCondition(request, kSenseIllegalRequest, 0x24);
  }
  const uint32_t perReply = raw ? kMaxRawSectorsPerReply : kMaxDataSectorsPerReply;
  uint32_t done = 0;
  while (done < count) {
    // One reply carries a limited number of sectors, fewer when raw, so long reads are split and
    // the last piece takes the rest.
    const uint32_t piece = std::min(perReply, count - done);
    const std::optional<ChannelRecord> requestRecord = BuildReadSectorsRequest(index_, lba + done, piece, raw);
    const std::optional<ChannelRecord> reply = requestRecord ? Exchange(*requestRecord) : std::nullopt;
    if (!reply || !ReadSectorsReply(*reply, std::span<uint8_t>(request.data + std::size_t{done} * unit, std::size_t{piece} * unit),
                                    piece)) {
      ScsiReply failed = CheckCondition(request, kSenseMediumError, 0x11);
      // Reports the whole pieces already delivered, so the caller can tell how much of the buffer
      // is filled.
      failed.transferred = done * unit;
      return failed;
    }
    done += piece;
  }
  return ScsiReply{true, 0, 0, count * unit};
}

// An empty list means either no service or no drives; callers cannot tell which.
std::vector<ListedDrive> RunningVirtualDrives() {
  const std::optional<ChannelRecord> drives = Exchange(BuildDriveRequest(kCommandListDrives, 0));
  return drives ? ReadDriveListReply(*drives) : std::vector<ListedDrive>{};
}

// Accepts D to Z in either case. Null means that no virtual drive has the letter.
std::unique_ptr<DriveDevice> OpenVirtualDriveDevice(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'D' || letter > u'Z') return nullptr;
  for (const ListedDrive& listed : RunningVirtualDrives()) {
    if (listed.letter != letter) continue;
    const auto index = static_cast<uint32_t>(listed.index);
    const std::optional<ChannelRecord> layout = Exchange(BuildDriveRequest(kCommandReadLayout, index));
    // A lost or unreadable layout does not stop the opening: the device then gets a default
    // ServedDisc.
    std::optional<ServedDisc> disc = layout ? ReadLayoutReply(*layout) : std::nullopt;
    auto device = std::make_unique<DriveDevice>();
    device->transport = std::make_unique<VirtualDriveTransport>(static_cast<int>(index), disc.value_or(ServedDisc{}));
    device->path = std::u16string{letter, u':'};
    device->letter = letter;
    return device;
  }
  return nullptr;
}

// Gives null for a null handle and for any other kind of transport, so callers can use the result
// as the test for a virtual drive.
VirtualDriveTransport* AsVirtualDrive(DriveHandle handle) {
  return handle == nullptr ? nullptr : dynamic_cast<VirtualDriveTransport*>(handle->transport.get());
}

// Sets only the fields it knows, so the caller must have cleared the layout and info first, as
// ReadSourceDiscLayout does. Returns 0 for a drive without a disc.
int ReadVirtualDriveLayout(VirtualDriveTransport& drive, DriveHandle handle, DiscLayout* layout, SourceDiscInfo* info) {
  const ServedDisc& disc = drive.disc();
  if (disc.sectors == 0) return 0;
  layout->firstTrackNumber = 1;
  if (!drive.ServesCd()) {
    // An image of user data alone: one data track over all of its sectors.
    layout->mediaType = disc.sectors < kLargestCdSectors ? MEDIA_CD_ROM : MEDIA_DVD_ROM;
    layout->trackCount = 1;
    layout->trackStart[0] = 0;
    // The sector count is unsigned but track lengths are signed, so it is capped to keep the
    // length from turning negative.
    layout->trackLength[0] = static_cast<int32_t>(std::min<uint32_t>(disc.sectors, INT32_MAX));
    layout->trackMode[0] = TRACK_MODE_MODE1;
    layout->trackSectorSize[0] = 2048;
    layout->sessionCount = 1;
    layout->layoutSectorSize = 2048;
    info->dataOnly = true;
    info->multiTrack = false;
    return 1;
  }
  layout->mediaType = MEDIA_CD_ROM;
  layout->layoutSectorSize = 2352;
  const int tracks = static_cast<int>(std::min<std::size_t>(disc.tracks.size(), kMaxDiscTracks));
  for (int t = 0; t < tracks; ++t) {
    const ServedTrack& track = disc.tracks[static_cast<std::size_t>(t)];
    layout->trackStart[t] = track.start;
    layout->trackLength[t] = track.length;
    layout->trackPregap[t] = track.pregap;
    layout->trackPostgap[t] = track.postgap;
    layout->trackSession[t] = track.session;
    // Audio is taken from the image as it stands, while each data track costs a read of its first
    // sector.
    layout->trackMode[t] = track.mode == TRACK_MODE_AUDIO ? uint8_t{TRACK_MODE_AUDIO} : DataTrackMode(handle, track);
    layout->trackSectorSize[t] = 2352;
  }
  layout->trackCount = tracks;
  // Sessions are numbered from 0, so the last track's session plus one is the count.
  layout->sessionCount = tracks > 0 ? layout->trackSession[tracks - 1] + 1 : 0;
  info->dataOnly = false;
  info->multiTrack = layout->sessionCount > 1 || tracks > 1 || (tracks > 0 && layout->trackMode[0] == TRACK_MODE_AUDIO);
  return 1;
}

}  // namespace devices
