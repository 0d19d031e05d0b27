/*
 * Implements the transport interface with Linux calls. OpenSgIoTransport opens the device and
 * hands the descriptor to an SgIoTransport, which owns it until destruction. Execute translates a
 * request into an SG_IO header and the header's results back into a reply, separating a command
 * that never reached the drive from one the drive rejected. Taking the lock adds a second,
 * exclusive descriptor, and commands go through that one for as long as it is held.
 */
#include "devices/sg_io_transport.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/spawn.h"

namespace devices {
namespace {

// True when /proc/self/mounts lists a file system on the device.
bool IsMounted(const std::string& devicePath) {
  // The first field of each line is the mount's source; it is compared with the path as plain
  // text.
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string source;
    fields >> source;
    if (source == devicePath) return true;
  }
  return false;
}

class SgIoTransport final : public ScsiTransport {
 public:
  SgIoTransport(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~SgIoTransport() override {
    UnlockExclusive();
    if (fd_ >= 0) ::close(fd_);
  }

  ScsiReply Execute(const ScsiRequest& request) override {
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.cmd_len = static_cast<unsigned char>(request.cdb.size());
    header.cmdp = const_cast<unsigned char*>(request.cdb.data());
    header.mx_sb_len = static_cast<unsigned char>(request.sense.size());
    header.sbp = request.sense.empty() ? nullptr : request.sense.data();
    header.dxfer_len = request.dataLength;
    header.dxferp = request.data;
    header.timeout = request.timeoutMs;
    switch (request.direction) {
      case DataDirection::kIn: header.dxfer_direction = SG_DXFER_FROM_DEV; break;
      case DataDirection::kOut: header.dxfer_direction = SG_DXFER_TO_DEV; break;
      case DataDirection::kNone: header.dxfer_direction = SG_DXFER_NONE; break;
    }
    ScsiReply reply;
    const int fd = exclusiveFd_ >= 0 ? exclusiveFd_ : fd_;
    // `delivered` is still false here, so the caller takes errno as the cause.
    if (::ioctl(fd, SG_IO, &header) < 0) {
      reply.systemError = errno;
      return reply;
    }
    reply.delivered = true;
    reply.status = header.status;
    // The residue is what was not moved: 2048 bytes requested with a residue of 512 give 1536
    // transferred.
    const int residue = header.resid > 0 ? header.resid : 0;
    reply.transferred = request.dataLength >= static_cast<uint32_t>(residue) ? request.dataLength - residue : 0;
    // A host or driver error counts as undelivered only when the drive said nothing itself. With a
    // status or sense bytes the reply stays delivered, so the caller can read the drive's own
    // reason.
    if (header.host_status != 0 || (header.driver_status & 0x0F) != 0) {
      if (header.status == 0 && header.sb_len_wr == 0) {
        reply.delivered = false;
        reply.systemError = EIO;
      }
    }
    return reply;
  }

  // Taking a lock already held succeeds without a second open, so one unlock releases it however
  // often it was taken.
  bool LockExclusive() override {
    if (exclusiveFd_ >= 0) return true;
    exclusiveFd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    if (exclusiveFd_ < 0) exclusiveFd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_EXCL | O_CLOEXEC);
    return exclusiveFd_ >= 0;
  }

  bool UnlockExclusive() override {
    if (exclusiveFd_ < 0) return false;
    ::close(exclusiveFd_);
    exclusiveFd_ = -1;
    return true;
  }

  bool UnmountFileSystems() override {
    if (!IsMounted(path_)) return true;
    const std::string argv[] = {"udisksctl", "unmount", "--no-user-interaction", "-b", path_};
    const pid_t pid = platform::SpawnProgram(argv);
    if (pid < 0) return false;
    // The tool's exit code alone is not enough: the mount list is read again, since the device may
    // be mounted more than once.
    return platform::WaitForProgram(pid) == 0 && !IsMounted(path_);
  }

  uint64_t DeviceBytes() override {
    uint64_t bytes = 0;
    if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return 0;
    return bytes;
  }

 private:
  int fd_;
  int exclusiveFd_ = -1;
  std::string path_;
};

}  // namespace

std::unique_ptr<ScsiTransport> OpenSgIoTransport(const std::string& devicePath) {
  // O_NONBLOCK lets the open succeed with no disc in the drive.
  int fd = ::open(devicePath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = ::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<SgIoTransport>(fd, devicePath);
}

}  // namespace devices
