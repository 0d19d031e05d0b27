// The readers of what an optical drive answers: INQUIRY, the capabilities mode page, GET
// CONFIGURATION, READ TOC/PMA/ATIP (the full TOC and CD-TEXT), READ DISC and TRACK INFORMATION,
// READ FORMAT CAPACITIES, GET PERFORMANCE and the sectors a layout reads. The drive is a
// transport that answers every command from the input, one reply after the other:
//   u8 kind (0 good, 1 check condition, 2 the device call failed), u16 little-endian length,
//   then that many bytes: the data moved in, or the sense data.
// When the input runs out every further command fails at the device.
//
// VB_FUZZ_WRITE_SEEDS=FOLDER runs the same questions against the simulated drive holding a few
// kinds of media, writes its replies in this form into FOLDER and ends.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/disc_layout.h"
#include "devices/device_clock.h"
#include "devices/drive_list.h"
#include "devices/drive_speed.h"
#include "devices/media_control.h"
#include "devices/mmc_queries.h"
#include "devices/scsi_transport.h"
#include "devices/sim/sim_drive.h"
#include "devices/sim/sim_medium.h"
#include "devices/sim/sim_transport.h"
#include "devices/source_layout.h"
#include "fuzz/fuzz_support.h"

namespace {

using devices::DataDirection;
using devices::ScsiReply;
using devices::ScsiRequest;

enum ReplyKind : uint8_t { kGood = 0, kCheckCondition = 1, kNotDelivered = 2 };
constexpr std::size_t kReplyHeadBytes = 3;

// A transport that only answers: locking and unmounting always work.
class AnsweringTransport : public devices::ScsiTransport {
 public:
  bool LockExclusive() override { return true; }
  bool UnlockExclusive() override { return true; }
  bool UnmountFileSystems() override { return true; }
};

class ScriptedTransport final : public AnsweringTransport {
 public:
  explicit ScriptedTransport(std::span<const uint8_t> replies) : replies_(replies) {}

  ScsiReply Execute(const ScsiRequest& request) override {
    ScsiReply reply;
    if (replies_.size() < kReplyHeadBytes) {
      reply.systemError = EIO;
      return reply;
    }
    const uint8_t kind = replies_[0] % 3;
    const std::size_t length = std::min<std::size_t>(replies_[1] | replies_[2] << 8, replies_.size() - kReplyHeadBytes);
    const std::span<const uint8_t> bytes = replies_.subspan(kReplyHeadBytes, length);
    replies_ = replies_.subspan(kReplyHeadBytes + length);
    if (kind == kNotDelivered) {
      reply.systemError = EIO;
      return reply;
    }
    reply.delivered = true;
    if (kind == kCheckCondition) {
      reply.status = 2;
      std::copy_n(bytes.begin(), std::min(bytes.size(), request.sense.size()), request.sense.begin());
      return reply;
    }
    if (request.direction == DataDirection::kIn && request.data != nullptr) {
      reply.transferred = static_cast<uint32_t>(std::min<std::size_t>(bytes.size(), request.dataLength));
      std::copy_n(bytes.begin(), reply.transferred, request.data);
    }
    return reply;
  }

 private:
  std::span<const uint8_t> replies_;
};

// The simulated drive's answers, written down in the input's form.
class RecordingTransport final : public AnsweringTransport {
 public:
  RecordingTransport(std::unique_ptr<devices::ScsiTransport> drive, std::vector<uint8_t>* out)
      : drive_(std::move(drive)), out_(out) {}

  ScsiReply Execute(const ScsiRequest& request) override {
    const ScsiReply reply = drive_->Execute(request);
    std::span<const uint8_t> bytes;
    uint8_t kind = kGood;
    if (!reply.delivered) {
      kind = kNotDelivered;
    } else if (reply.status != 0) {
      kind = kCheckCondition;
      bytes = request.sense;
    } else if (request.direction == DataDirection::kIn && request.data != nullptr) {
      bytes = std::span<const uint8_t>(request.data, std::min(reply.transferred, request.dataLength));
    }
    const auto length = static_cast<uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
    out_->insert(out_->end(), {kind, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)});
    out_->insert(out_->end(), bytes.begin(), bytes.begin() + length);
    return reply;
  }

 private:
  std::unique_ptr<devices::ScsiTransport> drive_;
  std::vector<uint8_t>* out_;
};

// What the drive pickers, the burner and the imaging side ask a drive before they use it.
void AskTheDrive(devices::DriveHandle drive) {
  devices::DriveCapabilities caps;
  (void)devices::ProbeDriveCapabilities(drive, &caps, devices::kProbeInquiry | devices::kProbeCapabilities |
                                        devices::kProbeBufferSize, ~0u);
  const uint32_t media = devices::DetectMediaType(drive);
  devices::MediaCapacity capacity;
  (void)devices::GetMediaCapacity(drive, media, false, &capacity);
  (void)devices::GetMediaCapacity(drive, media, true, &capacity);
  (void)devices::IsDiscBlank(drive);
  (void)devices::IsDiscNotBlank(drive, media);
  uint32_t nwa = 0, freeBlocks = 0, blocks = 0, parameter = 0;
  (void)devices::GetNextWritableAddress(drive, 255, false, &nwa, &freeBlocks);
  for (int mode = 0; mode <= 2; ++mode) (void)devices::FindFormatCapacity(drive, 0x26, mode, &blocks, &parameter);
  (void)devices::MmcReadCdText(drive);
  (void)devices::DriveReadsCdText(drive);
  (void)devices::ListWriteSpeeds(drive, true);
  // A layout is large and the reading clears what it fills: one serves every input.
  static const DiscLayoutPtr layout(NewDiscLayout());
  devices::SourceDiscInfo info;
  if (layout) (void)devices::ReadSourceDiscLayout(drive, layout.get(), &info);
}

// A closed CD-R of one session: a data track and an audio track.
devices::sim::SimMedium WrittenCd() {
  devices::sim::SimMedium medium = devices::sim::MakeBlankMedium(devices::sim::kCdR);
  devices::sim::SimTrack data;
  data.start = 0;
  data.size = 600;
  data.nwa = 600;
  data.closed = true;
  devices::sim::SimTrack music = data;
  music.start = 750;
  music.size = 900;
  music.nwa = 1650;
  music.audio = true;
  medium.tracks = {data, music};
  medium.closedSessions = 1;
  medium.finalized = true;
  medium.highWater = 1650;
  return medium;
}

void WriteSeeds(const std::string& folder) {
  namespace sim = devices::sim;
  const std::string drives = fuzz::ScratchFolder() + "/drives";
  struct Kind {
    const char* name;
    sim::SimMedium medium;
  };
  const Kind kinds[] = {
      {"blank-cd-r", sim::MakeBlankMedium(sim::kCdR)},     {"written-cd-r", WrittenCd()},
      {"blank-dvd-plus-rw", sim::MakeBlankMedium(sim::kDvdPlusRw)}, {"blank-dvd-r", sim::MakeBlankMedium(sim::kDvdR)},
      {"blank-bd-re", sim::MakeBlankMedium(sim::kBdRe)},  {"empty-tray", sim::SimMedium{}},
  };
  for (const Kind& kind : kinds) {
    const std::string drive = drives + "/" + kind.name;
    std::filesystem::create_directories(drive);
    if (kind.medium.profile != sim::kNoProfile && !sim::SaveMedium(drive, kind.medium)) continue;
    std::vector<uint8_t> replies;
    devices::DriveDevice device;
    device.transport = std::make_unique<RecordingTransport>(devices::OpenSimTransport(drive), &replies);
    AskTheDrive(&device);
    const std::string path = folder + "/" + kind.name + ".replies";
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
      std::fwrite(replies.data(), 1, replies.size(), file);
      std::fclose(file);
    }
  }
  std::filesystem::remove_all(drives);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PrepareEngines();
  // Waiting for a drive that says "becoming ready" costs no time.
  static devices::CountingClock clock;
  devices::SetDeviceClock(&clock);
  if (const char* folder = std::getenv("VB_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  devices::DriveDevice drive;
  drive.transport = std::make_unique<ScriptedTransport>(std::span<const uint8_t>(data, size));
  drive.path = u"/dev/sr-fuzz";
  AskTheDrive(&drive);
  return 0;
}
