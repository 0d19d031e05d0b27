// A test-only LD_PRELOAD library: makes one device path (VB_SIM_DEVICE, e.g. /dev/sr7) a CD/DVD
// block device whose SG_IO commands the simulated drive in VB_SIM_FOLDER answers, so that a
// real burning program (xorriso, cdrskin, wodim, cdrdao) writes onto the simulated medium and
// the simulated drive is checked against MMC as those programs speak it.
//
// Opening the path gives a descriptor of /dev/null that the library remembers; stat calls on
// the path describe a block device of the SCSI CD-ROM major (11); the identification ioctls of
// the sg and sr drivers get plausible answers; SG_IO goes to the drive. Closing the last
// descriptor saves the medium.
#include <dlfcn.h>
#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "devices/sim/sim_drive.h"

namespace {

struct Shim {
  std::mutex mutex;
  std::string device;
  std::string folder;
  std::unique_ptr<devices::sim::SimDrive> drive;
  std::map<int, int> fds;  // our descriptors (value unused)
  bool configured = false;
};

Shim& TheShim() {
  static Shim* shim = [] {
    auto* s = new Shim;
    const char* device = std::getenv("VB_SIM_DEVICE");
    const char* folder = std::getenv("VB_SIM_FOLDER");
    if (device != nullptr && folder != nullptr) {
      s->device = device;
      s->folder = folder;
      s->configured = true;
    }
    return s;
  }();
  return *shim;
}

bool IsOurPath(const char* path) {
  Shim& s = TheShim();
  return s.configured && path != nullptr && s.device == path;
}

bool IsOurFd(int fd) {
  Shim& s = TheShim();
  std::lock_guard lock(s.mutex);
  return s.fds.count(fd) != 0;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int OpenOurs() {
  static auto realOpen = Next<int (*)(const char*, int, ...)>("open");
  const int fd = realOpen("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fd;
  Shim& s = TheShim();
  std::lock_guard lock(s.mutex);
  if (!s.drive) s.drive = std::make_unique<devices::sim::SimDrive>(s.folder);
  s.fds[fd] = 1;
  return fd;
}

// A block device of the SCSI CD-ROM major, in whichever stat record the caller uses.
template <typename Stat>
void FakeStat(Stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFBLK | 0660;
  st->st_rdev = makedev(11, 7);
  st->st_dev = makedev(0, 5);
  st->st_ino = 0x5eed;
  st->st_nlink = 1;
  st->st_blksize = 2048;
}

int SgIo(sg_io_hdr_t* h) {
  Shim& s = TheShim();
  std::lock_guard lock(s.mutex);
  if (!s.drive || h == nullptr || h->interface_id != 'S' || h->cmdp == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::span<const uint8_t> cdb(h->cmdp, h->cmd_len);
  std::span<uint8_t> sense(h->sbp, h->sbp ? h->mx_sb_len : 0);
  uint8_t localSense[32] = {};
  if (sense.size() < 18) sense = std::span<uint8_t>(localSense, sizeof localSense);
  const bool out = h->dxfer_direction == SG_DXFER_TO_DEV;
  const auto reply = s.drive->Execute(cdb, static_cast<uint8_t*>(h->dxferp), h->dxfer_len, out, sense);
  h->status = reply.status;
  h->masked_status = static_cast<unsigned char>(reply.status >> 1);
  h->host_status = 0;
  h->driver_status = reply.status ? 0x08 : 0;  // DRIVER_SENSE
  h->sb_len_wr = 0;
  if (reply.status != 0 && h->sbp != nullptr && h->mx_sb_len > 0) {
    h->sb_len_wr = static_cast<unsigned char>(std::min<size_t>(h->mx_sb_len, 18));
    if (sense.data() == localSense) std::memcpy(h->sbp, localSense, h->sb_len_wr);
  }
  h->resid = static_cast<int>(h->dxfer_len - std::min(h->dxfer_len, reply.transferred));
  if (out && reply.status == 0) h->resid = 0;
  h->duration = 1;
  h->info = reply.status ? SG_INFO_CHECK : SG_INFO_OK;
  return 0;
}

int OurIoctl(int fd, unsigned long request, void* arg) {
  (void)fd;
  switch (request) {
    case SG_IO: return SgIo(static_cast<sg_io_hdr_t*>(arg));
    case SG_GET_VERSION_NUM: *static_cast<int*>(arg) = 30527; return 0;
    case SCSI_IOCTL_GET_IDLUN: {
      int* v = static_cast<int*>(arg);
      v[0] = (7 & 0xff) | ((0 & 0xff) << 8) | ((0 & 0xff) << 16) | ((7 & 0xff) << 24);
      v[1] = 7;
      return 0;
    }
    case SCSI_IOCTL_GET_BUS_NUMBER: *static_cast<int*>(arg) = 7; return 0;
    case SG_GET_SCSI_ID: {
      auto* id = static_cast<sg_scsi_id*>(arg);
      std::memset(id, 0, sizeof *id);
      id->host_no = 7;
      id->scsi_type = 5;
      id->h_cmd_per_lun = 1;
      id->d_queue_depth = 1;
      return 0;
    }
    case SG_GET_TIMEOUT: return 60 * 100;
    case SG_SET_TIMEOUT:
    case SG_SET_RESERVED_SIZE:
    case SG_SET_COMMAND_Q:
    case SG_SET_DEBUG:
    case SG_SET_FORCE_PACK_ID:
    case SG_SET_KEEP_ORPHAN:
      return 0;
    case SG_GET_RESERVED_SIZE:
    case SG_GET_SG_TABLESIZE: *static_cast<int*>(arg) = 256 * 1024; return 0;
    case SG_EMULATED_HOST: *static_cast<int*>(arg) = 0; return 0;
    case CDROM_DRIVE_STATUS: return CDS_DISC_OK;
    case CDROM_GET_CAPABILITY: return CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R | CDC_DVD_RAM | CDC_GENERIC_PACKET;
    case CDROM_LOCKDOOR:
    case CDROMEJECT:
    case CDROMCLOSETRAY:
    case CDROM_SELECT_SPEED:
      return 0;
    case BLKGETSIZE64: *static_cast<uint64_t*>(arg) = 0; return 0;
    case BLKSSZGET: *static_cast<int*>(arg) = 2048; return 0;
    default: errno = ENOTTY; return -1;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  if (IsOurPath(path)) return OpenOurs();
  static auto real = Next<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  if (IsOurPath(path)) return OpenOurs();
  static auto real = Next<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real(path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  if (IsOurPath(path)) return OpenOurs();
  static auto real = Next<int (*)(const char*, int)>("__open_2");
  return real(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  if (IsOurPath(path)) return OpenOurs();
  static auto real = Next<int (*)(const char*, int)>("__open64_2");
  return real(path, flags);
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
  if (IsOurPath(path)) return OpenOurs();
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dir, const char* path, int flags, ...) {
  if (IsOurPath(path)) return OpenOurs();
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int close(int fd) {
  static auto real = Next<int (*)(int)>("close");
  Shim& s = TheShim();
  if (s.configured) {
    std::lock_guard lock(s.mutex);
    if (s.fds.erase(fd) != 0 && s.fds.empty() && s.drive) (void)s.drive->Save();
  }
  return real(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (IsOurFd(fd)) return OurIoctl(fd, request, arg);
  static auto real = Next<int (*)(int, unsigned long, ...)>("ioctl");
  return real(fd, request, arg);
}

// stat and its relatives: the path (or our descriptor) is a block device, everything else goes
// to the C library. The versioned entries serve programs built against older C libraries.
#define VB_PATH_STAT(name, type)                                                     \
  __attribute__((visibility("default"))) int name(const char* path, struct type* st) { \
    if (IsOurPath(path)) {                                                           \
      FakeStat(st);                                                                  \
      return 0;                                                                      \
    }                                                                                \
    static auto real = Next<int (*)(const char*, struct type*)>(#name);              \
    return real(path, st);                                                           \
  }
#define VB_FD_STAT(name, type)                                                       \
  __attribute__((visibility("default"))) int name(int fd, struct type* st) {         \
    if (IsOurFd(fd)) {                                                               \
      FakeStat(st);                                                                  \
      return 0;                                                                      \
    }                                                                                \
    static auto real = Next<int (*)(int, struct type*)>(#name);                      \
    return real(fd, st);                                                             \
  }
#define VB_VERSIONED_PATH_STAT(name, type)                                                        \
  __attribute__((visibility("default"))) int name(int version, const char* path, struct type* st) { \
    if (IsOurPath(path)) {                                                                        \
      FakeStat(st);                                                                               \
      return 0;                                                                                   \
    }                                                                                             \
    static auto real = Next<int (*)(int, const char*, struct type*)>(#name);                      \
    return real(version, path, st);                                                               \
  }
#define VB_VERSIONED_FD_STAT(name, type)                                                 \
  __attribute__((visibility("default"))) int name(int version, int fd, struct type* st) { \
    if (IsOurFd(fd)) {                                                                   \
      FakeStat(st);                                                                      \
      return 0;                                                                          \
    }                                                                                    \
    static auto real = Next<int (*)(int, int, struct type*)>(#name);                     \
    return real(version, fd, st);                                                        \
  }

VB_PATH_STAT(stat, stat)
VB_PATH_STAT(lstat, stat)
VB_PATH_STAT(stat64, stat64)
VB_PATH_STAT(lstat64, stat64)
VB_FD_STAT(fstat, stat)
VB_FD_STAT(fstat64, stat64)
VB_VERSIONED_PATH_STAT(__xstat, stat)
VB_VERSIONED_PATH_STAT(__lxstat, stat)
VB_VERSIONED_PATH_STAT(__xstat64, stat64)
VB_VERSIONED_PATH_STAT(__lxstat64, stat64)
VB_VERSIONED_FD_STAT(__fxstat, stat)
VB_VERSIONED_FD_STAT(__fxstat64, stat64)

__attribute__((visibility("default"))) int fstatat(int dir, const char* path, struct stat* st, int flags) {
  if (IsOurPath(path)) {
    FakeStat(st);
    return 0;
  }
  static auto real = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
  return real(dir, path, st, flags);
}

__attribute__((visibility("default"))) int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
  if (IsOurPath(path)) {
    FakeStat(st);
    return 0;
  }
  static auto real = Next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
  return real(dir, path, st, flags);
}

__attribute__((visibility("default"))) int access(const char* path, int mode) {
  if (IsOurPath(path)) return 0;
  static auto real = Next<int (*)(const char*, int)>("access");
  return real(path, mode);
}

}  // extern "C"
