/*
 * Adapts a simulated drive to the transport interface, passing each request through and copying
 * status and byte count back. One class serves both factories: commands go through a raw pointer,
 * and an owning pointer beside it is null when the caller keeps the drive.
 */
#include "devices/sim/sim_transport.h"

#include <atomic>

namespace devices {
namespace {

class SimTransport final : public ScsiTransport {
 public:
  SimTransport(sim::SimDrive* drive, std::unique_ptr<sim::SimDrive> owned) : drive_(drive), owned_(std::move(owned)) {}

  ScsiReply Execute(const ScsiRequest& request) override {
    const sim::SimReply reply = drive_->Execute(request.cdb, request.data, request.dataLength,
                                                request.direction == DataDirection::kOut, request.sense);
    ScsiReply out;
    out.delivered = true;
    out.status = reply.status;
    out.transferred = reply.transferred;
    return out;
  }
  // exchange returns the previous value, so a second lock fails until UnlockExclusive, which
  // itself fails when nothing was locked.
  bool LockExclusive() override { return !locked_.exchange(true); }
  bool UnlockExclusive() override { return locked_.exchange(false); }
  bool UnmountFileSystems() override { return true; }

 private:
  sim::SimDrive* drive_;
  std::unique_ptr<sim::SimDrive> owned_;
  std::atomic<bool> locked_{false};
};

}  // namespace

std::unique_ptr<ScsiTransport> MakeSimTransport(sim::SimDrive* drive) {
  return std::make_unique<SimTransport>(drive, nullptr);
}

std::unique_ptr<ScsiTransport> OpenSimTransport(const std::string& folder) {
  auto drive = std::make_unique<sim::SimDrive>(folder);
  // Taken before the move, which would leave `drive` null.
  sim::SimDrive* raw = drive.get();
  return std::make_unique<SimTransport>(raw, std::move(drive));
}

}  // namespace devices
