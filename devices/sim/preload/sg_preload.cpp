// An LD_PRELOAD library: makes one device path (VB_SIM_DEVICE, e.g. /dev/sr7) a CD/DVD block
// device whose commands the simulated drive in VB_SIM_FOLDER answers, so that real burning and
// reading programs (xorriso, cdrskin, wodim, cdrdao, growisofs, cd-info) write onto and read
// the simulated medium, and the simulated drive is checked against MMC as they speak it.
//
// Opening the path gives a descriptor of the file "device" in the drive folder that the library
// remembers (a descriptor a program hands to a program it starts is recognised by that file);
// stat calls on the path describe a block device of the SCSI CD-ROM major (11); the
// identification ioctls of the sg and sr drivers get plausible answers; SG_IO and the CD-ROM
// driver's ioctls go to the drive, and so do plain reads (2048-byte sectors, as the block
// device gives them). Closing the last descriptor saves the medium.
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
#include <climits>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/sim/sim_drive.h"

namespace {

// The one record that all hooks share. The mutex guards `fds` and the calls into `drive`; the
// strings and `configured` are set while TheShim builds the record and are read without the lock
// afterwards. The drive is made for the first descriptor and then kept, even when all descriptors
// are closed.
struct Shim {
  std::mutex mutex;
  std::string device;
  std::string folder;
  std::string deviceFile;  // the file our descriptors are of, by its absolute path
  std::unique_ptr<devices::sim::SimDrive> drive;
  std::map<int, int64_t> fds;  // our descriptors and the position of each
  bool configured = false;
};

// The record is allocated once and not freed, so hooks that run while the program exits still find
// it. Nothing inside the initialiser may call a hook defined here: the hook would ask for this
// same static while it is being initialised.
Shim& TheShim() {
  static Shim* shim = [] {
    const int savedErrno = errno;  // a program may look at errno after a call that succeeded
    auto* s = new Shim;
    const char* device = std::getenv("VB_SIM_DEVICE");
    const char* folder = std::getenv("VB_SIM_FOLDER");
    // Both variables are needed. With either one missing `configured` stays false, and the hooks
    // pass their calls on to the C library.
    if (device != nullptr && folder != nullptr) {
      s->device = device;
      // The folder by its absolute path: a program may change its working folder, and
      // /proc/self/fd shows a descriptor handed down by the absolute path of its file. (The C
      // library's realpath: ours would ask for this very record while it is made.)
      using RealPath = char* (*)(const char*, char*);
      const auto realPath = reinterpret_cast<RealPath>(dlsym(RTLD_NEXT, "realpath"));
      // Given a null buffer, realpath allocates its result, hence the free below. It returns null
      // when the folder cannot be resolved, and then the name is used as given.
      char* absolute = realPath != nullptr ? realPath(folder, nullptr) : nullptr;
      s->folder = absolute != nullptr ? absolute : folder;
      std::free(absolute);
      s->deviceFile = s->folder + "/device";
      // A program this one starts finds the folder wherever it works.
      ::setenv("VB_SIM_FOLDER", s->folder.c_str(), 1);
      s->configured = true;
    }
    errno = savedErrno;
    return s;
  }();
  return *shim;
}

// Set while the drive itself runs on this thread: its own reads and writes of the drive folder
// go straight to the C library, never back into the device.
thread_local bool t_inDrive = false;
// Holds the flag for one scope. The hooks the drive's own file calls pass through test it before
// they take the shim's mutex, which is held at that moment and is not recursive: without the flag
// the thread would wait for itself. The flag is a plain bool, so guards must not be nested: the
// inner one would clear it for the outer.
struct InDrive {
  InDrive() { t_inDrive = true; }
  ~InDrive() { t_inDrive = false; }
  InDrive(const InDrive&) = delete;
  InDrive& operator=(const InDrive&) = delete;
};

// A comparison of text only: with VB_SIM_DEVICE set to /dev/sr7, the spelling /dev//sr7 goes to
// the C library.
bool IsOurPath(const char* path) {
  Shim& s = TheShim();
  return s.configured && path != nullptr && s.device == path;
}

// More than a test: a descriptor not yet in the map is looked up through /proc and, when it is of
// the device file, adopted, along with the drive if there is none yet. Later calls on it then find
// it in the map.
bool IsOurFd(int fd) {
  Shim& s = TheShim();
  // The flag is tested before the lock is taken; the other order would deadlock when the drive
  // reads its folder.
  if (!s.configured || fd < 0 || t_inDrive) return false;
  std::lock_guard lock(s.mutex);
  if (s.fds.count(fd) != 0) return true;
  // Inherited from the program that started this one: the descriptor is of the device file.
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0 || std::string(target, static_cast<size_t>(n)) != s.deviceFile) return false;
  // In a program that was handed the descriptor, OpenOurs may never have run, so the drive may
  // have to be made here.
  if (!s.drive) {
    const InDrive inside;
    s.drive = std::make_unique<devices::sim::SimDrive>(s.folder);
  }
  // An adopted descriptor starts at byte 0, wherever it stood in the program that handed it down.
  s.fds[fd] = 0;
  return true;
}

template <typename F>
F Next(const char* name) {
  // RTLD_NEXT finds the definition that follows this library in the search order, where a plain
  // lookup by name could find the hook itself and recurse. Callers keep the result in a static, so
  // each looks its name up once.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Gives the program a real descriptor number, so that close, inheritance and /proc work as for any
// file, and registers it in the map. All descriptors share one drive.
int OpenOurs(int flags) {
  static auto realOpen = Next<int (*)(const char*, int, ...)>("open");
  Shim& s = TheShim();
  // Of the caller's flags only O_CLOEXEC is kept. O_EXCL, for one, would make the open fail next
  // to O_CREAT as soon as the file exists.
  const int fd = realOpen(s.deviceFile.c_str(), O_RDWR | O_CREAT | (flags & O_CLOEXEC), 0600);
  if (fd < 0) return fd;
  std::lock_guard lock(s.mutex);
  if (!s.drive) {
    const InDrive inside;
    s.drive = std::make_unique<devices::sim::SimDrive>(s.folder);
  }
  s.fds[fd] = 0;
  return fd;
}

// A block device of the SCSI CD-ROM major, in whichever stat record the caller uses.
template <typename Stat>
void FakeStat(Stat* st) {
  // The fields not set below stay 0, the size among them, as is usual for a block device.
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFBLK | 0660;
  // Major and minor are fixed, whatever number the path in VB_SIM_DEVICE ends in.
  st->st_rdev = makedev(11, 7);
  st->st_dev = makedev(0, 5);
  st->st_ino = 0x5eed;
  st->st_nlink = 1;
  st->st_blksize = 2048;
}

// Answers as the sg driver does: the return value says only whether the command reached the drive.
// A command the drive rejects still returns 0, and the program learns of it from the status and
// sense in the header.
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
  // The drive is given room for at least 18 sense bytes. A smaller or absent caller buffer is
  // replaced by the local one, and what fits is copied back afterwards: a 14-byte buffer gets the
  // first 14.
  if (sense.size() < 18) sense = std::span<uint8_t>(localSense, sizeof localSense);
  const bool out = h->dxfer_direction == SG_DXFER_TO_DEV;
  // Declared after the lock and so destroyed before it: the flag is down again by the time the
  // mutex is released.
  const InDrive inside;
  const auto reply = s.drive->Execute(cdb, static_cast<uint8_t*>(h->dxferp), h->dxfer_len, out, sense);
  h->status = reply.status;
  // The older form of the status, shifted right by one: CHECK CONDITION, 2, becomes 1.
  h->masked_status = static_cast<unsigned char>(reply.status >> 1);
  h->host_status = 0;
  h->driver_status = reply.status ? 0x08 : 0;  // DRIVER_SENSE
  h->sb_len_wr = 0;
  if (reply.status != 0 && h->sbp != nullptr && h->mx_sb_len > 0) {
    h->sb_len_wr = static_cast<unsigned char>(std::min<size_t>(h->mx_sb_len, 18));
    if (sense.data() == localSense) std::memcpy(h->sbp, localSense, h->sb_len_wr);
  }
  // The residue is what was asked for minus what was moved: an INQUIRY with room for 96 bytes that
  // returns 36 leaves 60. The min keeps it from going below zero.
  h->resid = static_cast<int>(h->dxfer_len - std::min(h->dxfer_len, reply.transferred));
  // A write that succeeded counts as complete, whatever byte count the drive reported.
  if (out && reply.status == 0) h->resid = 0;
  h->duration = 1;
  h->info = reply.status ? SG_INFO_CHECK : SG_INFO_OK;
  return 0;
}

// One command to the drive from the CD-ROM driver's ioctls below; the reply's status.
uint8_t Run(std::initializer_list<uint8_t> cdb, uint8_t* data, uint32_t length, bool dataOut = false) {
  Shim& s = TheShim();
  // The lock is taken here for each command, so a caller must not hold it already.
  std::lock_guard lock(s.mutex);
  // 2 is CHECK CONDITION; callers test for anything but 0, so a missing drive looks like a failed
  // command.
  if (!s.drive) return 2;
  const std::vector<uint8_t> command(cdb);
  uint8_t sense[32] = {};
  const InDrive inside;
  return s.drive->Execute(command, data, length, dataOut, sense).status;
}

// The tracks of READ TOC format 0 (LBA): number, control and start; the lead-out as 0xAA.
struct TocTrack {
  uint8_t number;
  uint8_t control;
  // A block address, since the command below leaves the MSF bit at 0.
  int32_t start;
};
std::vector<TocTrack> ReadTocTracks() {
  // Room for the longest reply: a 4-byte header and 100 descriptors of 8 bytes, for 99 tracks and
  // the lead-out.
  std::vector<uint8_t> toc(804);
  if (Run({0x43, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(toc.size() >> 8), static_cast<uint8_t>(toc.size()), 0},
          toc.data(), static_cast<uint32_t>(toc.size())) != 0) {
    return {};
  }
  // The length field does not count its own two bytes. One track and the lead-out report 18, so 20
  // bytes are valid and the loop finds descriptors at 4 and 12. The min keeps a larger claim
  // inside the buffer.
  const size_t length = std::min<size_t>(toc.size(), (size_t{toc[0]} << 8 | toc[1]) + 2);
  std::vector<TocTrack> tracks;
  for (size_t at = 4; at + 8 <= length; at += 8) {
    const uint8_t* d = &toc[at];
    const auto start = static_cast<int32_t>(uint32_t{d[4]} << 24 | uint32_t{d[5]} << 16 | uint32_t{d[6]} << 8 | d[7]);
    // The low nibble is the control field; the ADR value in the high nibble is dropped.
    tracks.push_back({d[2], static_cast<uint8_t>(d[1] & 0x0F), start});
  }
  return tracks;
}

// Disc time starts 150 frames, or two seconds, before LBA 0, at 75 frames a second and 4500 a
// minute. LBA 16 is frame 166, which gives 00:02:16.
void PutAddress(cdrom_addr* address, uint8_t format, int32_t lba) {
  if (format == CDROM_MSF) {
    const int32_t t = lba + 150;
    address->msf.minute = static_cast<uint8_t>(t / 4500);
    address->msf.second = static_cast<uint8_t>(t / 75 % 60);
    address->msf.frame = static_cast<uint8_t>(t % 75);
  } else {
    address->lba = lba;
  }
}

// The inverse of PutAddress: 00:02:16 gives 2 * 75 + 16 - 150 = 16.
int32_t GetAddress(const cdrom_addr& address, uint8_t format) {
  if (format == CDROM_MSF) return (address.msf.minute * 60 + address.msf.second) * 75 + address.msf.frame - 150;
  return address.lba;
}

// Lets a hook set errno and fail in a single return statement.
int Refuse(int error) {
  errno = error;
  return -1;
}

// The end of what the medium holds, in bytes (READ CAPACITY).
int64_t MediumBytes() {
  uint8_t capacity[8] = {};
  if (Run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, capacity, sizeof capacity) != 0) return 0;
  const uint32_t last = uint32_t{capacity[0]} << 24 | uint32_t{capacity[1]} << 16 | uint32_t{capacity[2]} << 8 | capacity[3];
  // The reply names the last block, not the count: 99 means 100 sectors, or 204800 bytes. A last
  // block of 0 is taken as a medium with no content. The sum is done in 64 bits because larger
  // media pass 4 GiB.
  return last == 0 ? 0 : (int64_t{last} + 1) * 2048;
}

// Plain reads of the block device: 2048-byte sectors through READ(10), any offset and length.
ssize_t CookedRead(void* buffer, size_t count, int64_t offset) {
  if (offset < 0) return Refuse(EINVAL);
  const int64_t end = MediumBytes();
  // At or past the end a read returns 0, as at the end of a file. A medium whose capacity cannot
  // be read has its end at 0 and so also gives 0, not an error.
  if (offset >= end) return 0;
  // Cut to the end of the medium, so the loop below asks for no sector beyond the last.
  count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), end - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  std::vector<uint8_t> sectors(32 * 2048);
  while (done < count) {
    const int64_t at = offset + static_cast<int64_t>(done);
    const auto lba = static_cast<uint32_t>(at / 2048);
    const size_t skip = static_cast<size_t>(at % 2048);
    // Rounds up to whole sectors, counting the skipped bytes: offset 1000 and count 3000 give
    // (1000 + 3000 + 2047) / 2048 = 2 blocks. At most 32 are read at a time, which is what the
    // buffer holds.
    const auto blocks = static_cast<uint16_t>(std::min<size_t>(32, (skip + count - done + 2047) / 2048));
    if (Run({0x28, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
             static_cast<uint8_t>(lba), 0, static_cast<uint8_t>(blocks >> 8), static_cast<uint8_t>(blocks), 0},
            sectors.data(), blocks * 2048u) != 0) {
      // An error after some bytes were copied gives a short count, as read does; EIO is returned
      // only when there is nothing to hand over.
      if (done == 0) return Refuse(EIO);
      break;
    }
    // Only the first pass can start inside a sector; each further pass begins on a sector boundary
    // with a skip of 0.
    const size_t n = std::min(count - done, size_t{blocks} * 2048 - skip);
    std::memcpy(out + done, sectors.data() + skip, n);
    done += n;
  }
  return static_cast<ssize_t>(done);
}

int64_t& Position(int fd) {
  Shim& s = TheShim();
  std::lock_guard lock(s.mutex);
  // The reference outlives the lock because a std::map does not move its nodes when others come or
  // go. It ends when this descriptor is closed. Call this only after IsOurFd has said yes, since
  // indexing would add an unknown descriptor.
  return s.fds[fd];
}

// The ioctls of the kernel's CD-ROM driver (linux/cdrom.h) that reading programs use, answered
// from the drive as the driver would answer them from a real one.
int CdromIoctl(unsigned long request, void* arg) {
  switch (request) {
    case CDROMREADTOCHDR: {
      const std::vector<TocTrack> tracks = ReadTocTracks();
      // The lead-out is an entry too, so fewer than two entries means there is no track.
      if (tracks.size() < 2) return Refuse(EIO);
      auto* header = static_cast<cdrom_tochdr*>(arg);
      header->cdth_trk0 = tracks.front().number;
      // The lead-out comes last, so the last real track is the entry before it.
      header->cdth_trk1 = tracks[tracks.size() - 2].number;
      return 0;
    }
    case CDROMREADTOCENTRY: {
      auto* entry = static_cast<cdrom_tocentry*>(arg);
      for (const TocTrack& t : ReadTocTracks()) {
        // A track number not in the table runs the loop to its end and is refused with EIO.
        if (t.number != (entry->cdte_track == CDROM_LEADOUT ? 0xAA : entry->cdte_track)) continue;
        entry->cdte_adr = 1;
        entry->cdte_ctrl = t.control;
        PutAddress(&entry->cdte_addr, entry->cdte_format, t.start);
        // Control bit 0x04 marks a data track.
        entry->cdte_datamode = (t.control & 0x04) ? 1 : 0;
        return 0;
      }
      return Refuse(EIO);
    }
    case CDROMMULTISESSION: {
      auto* info = static_cast<cdrom_multisession*>(arg);
      uint8_t toc[12] = {};
      // Format 1 asks for the session information: byte 3 is the number of the last session, and
      // bytes 8 to 11 hold the start of its first track.
      if (Run({0x43, 0, 1, 0, 0, 0, 0, 0, sizeof toc, 0}, toc, sizeof toc) != 0) return Refuse(EIO);
      const auto start = static_cast<int32_t>(uint32_t{toc[8]} << 24 | uint32_t{toc[9]} << 16 | uint32_t{toc[10]} << 8 | toc[11]);
      info->xa_flag = toc[3] > 1 ? 1 : 0;
      // With a single session the address given is LBA 0, so a reader looks for its volume
      // descriptors at the start of the disc.
      PutAddress(&info->addr, info->addr_format, info->xa_flag ? start : 0);
      return 0;
    }
    case CDROM_DISC_STATUS: {
      const std::vector<TocTrack> tracks = ReadTocTracks();
      // This is an answer, not an error: errno is left alone.
      if (tracks.size() < 2) return CDS_NO_INFO;
      bool audio = false;
      bool data = false;
      // The conditional picks which of the two flags is set. The loop stops before the lead-out,
      // whose control bits say nothing about a track.
      for (size_t i = 0; i + 1 < tracks.size(); ++i) ((tracks[i].control & 0x04) ? data : audio) = true;
      return audio && data ? CDS_MIXED : (audio ? CDS_AUDIO : CDS_DATA_1);
    }
    // No catalogue number is reported, whatever the medium holds.
    case CDROM_GET_MCN: return Refuse(ENOENT);
    case CDROM_MEDIA_CHANGED: return 0;
    case CDROM_SEND_PACKET: {
      auto* command = static_cast<cdrom_generic_command*>(arg);
      Shim& s = TheShim();
      // The command goes to the drive directly, not through Run, because the caller wants the
      // sense bytes as well. Run could not be used under this lock anyway.
      std::lock_guard lock(s.mutex);
      if (!s.drive) return Refuse(EIO);
      uint8_t sense[32] = {};
      // The packet carries no length, so the opcode decides: 0x12 is sent with 6 bytes, 0x43 with
      // 10 and 0xBE with 12.
      const uint8_t length = command->cmd[0] >= 0xA0 ? 12 : (command->cmd[0] >= 0x20 ? 10 : 6);
      const InDrive inside;
      const auto reply = s.drive->Execute(std::span<const uint8_t>(command->cmd, length), command->buffer, command->buflen,
                                          command->data_direction == CGC_DATA_WRITE, sense);
      command->stat = reply.status;
      if (reply.status == 0) return 0;
      // Unlike SG_IO, a rejected command makes the ioctl itself fail, so the sense has to be
      // copied out before the return.
      if (command->sense != nullptr) std::memcpy(command->sense, sense, std::min(sizeof sense, sizeof *command->sense));
      return Refuse(EIO);
    }
    case CDROMREADAUDIO: {
      auto* read = static_cast<cdrom_read_audio*>(arg);
      // At most 75 frames, one second of sound, per call. The caller's buffer must hold 2352 bytes
      // for each frame.
      if (read->nframes <= 0 || read->nframes > 75 || read->buf == nullptr) return Refuse(EINVAL);
      const auto lba = static_cast<uint32_t>(GetAddress(read->addr, read->addr_format));
      const auto frames = static_cast<uint32_t>(read->nframes);
      // The frame count fills three bytes of READ CD, and the zero after the 0xF8 selection asks
      // for no sub-channel data, so each frame is exactly 2352 bytes.
      const uint8_t status = Run({0xBE, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                                  static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), static_cast<uint8_t>(frames >> 16),
                                  static_cast<uint8_t>(frames >> 8), static_cast<uint8_t>(frames), 0xF8, 0, 0},
                                 read->buf, frames * 2352);
      return status == 0 ? 0 : Refuse(EIO);
    }
    // ENOTTY is the customary errno for a request the device does not know.
    default: return Refuse(ENOTTY);
  }
}

// The descriptor does not matter here, as all of them lead to the same drive. Requests about the
// host, the tray and the block layer get fixed answers; what is not listed goes on to CdromIoctl,
// which asks the drive.
int OurIoctl(int fd, unsigned long request, void* arg) {
  (void)fd;
  switch (request) {
    case SG_IO: return SgIo(static_cast<sg_io_hdr_t*>(arg));
    // Read as version 3.5.27. Programs commonly compare this number with 30000 to learn whether
    // SG_IO with the version 3 header is supported.
    case SG_GET_VERSION_NUM: *static_cast<int*>(arg) = 30527; return 0;
    case SCSI_IOCTL_GET_IDLUN: {
      int* v = static_cast<int*>(arg);
      // Target in the low byte, then LUN, channel and host: 0x07000007. The host number 7 must
      // agree with the bus number and with host_no below, because programs match a device by
      // these.
      v[0] = (7 & 0xff) | ((0 & 0xff) << 8) | ((0 & 0xff) << 16) | ((7 & 0xff) << 24);
      v[1] = 7;
      return 0;
    }
    case SCSI_IOCTL_GET_BUS_NUMBER: *static_cast<int*>(arg) = 7; return 0;
    case SG_GET_SCSI_ID: {
      auto* id = static_cast<sg_scsi_id*>(arg);
      std::memset(id, 0, sizeof *id);
      id->host_no = 7;
      // Peripheral device type 5 is a CD/DVD drive.
      id->scsi_type = 5;
      id->h_cmd_per_lun = 1;
      id->d_queue_depth = 1;
      return 0;
    }
    // The value is the return value itself and not stored through `arg`; it is counted in
    // hundredths of a second, so 6000 is one minute.
    case SG_GET_TIMEOUT: return 60 * 100;
    // Accepted so that programs carry on, but nothing is stored: a later SG_GET_TIMEOUT still
    // answers 6000.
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
    // Fixed, without asking the drive; a program learns the true state of the medium from its SCSI
    // commands.
    case CDROM_DRIVE_STATUS: return CDS_DISC_OK;
    case CDROM_GET_CAPABILITY: return CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R | CDC_DVD_RAM | CDC_GENERIC_PACKET;
    // These succeed without any effect on the simulated drive: an eject through this ioctl leaves
    // the medium in place.
    case CDROM_LOCKDOOR:
    case CDROMEJECT:
    case CDROMCLOSETRAY:
    case CDROM_SELECT_SPEED:
      return 0;
    case BLKGETSIZE64: *static_cast<uint64_t*>(arg) = 0; return 0;
    case BLKSSZGET: *static_cast<int*>(arg) = 2048; return 0;
    default: return CdromIoctl(request, arg);
  }
}

}  // namespace

extern "C" {

// The device path is caught before anything else, since it need not exist in the file system. The
// C library exports several names for the same call, and a program uses the one it was built with,
// so each needs its own hook.
__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  if (IsOurPath(path)) return OpenOurs(flags);
  static auto real = Next<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real(path, flags, mode);
}

// The name that programs built for 64-bit file offsets call.
__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  if (IsOurPath(path)) return OpenOurs(flags);
  static auto real = Next<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real(path, flags, mode);
}

// The C library's checked form of open for calls without a mode argument; fortified programs use
// it.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  if (IsOurPath(path)) return OpenOurs(flags);
  static auto real = Next<int (*)(const char*, int)>("__open_2");
  return real(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  if (IsOurPath(path)) return OpenOurs(flags);
  static auto real = Next<int (*)(const char*, int)>("__open64_2");
  return real(path, flags);
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
  // The directory descriptor plays no part in the match: the path is compared as it was passed.
  if (IsOurPath(path)) return OpenOurs(flags);
  static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return real(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dir, const char* path, int flags, ...) {
  if (IsOurPath(path)) return OpenOurs(flags);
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
  if (s.configured && !t_inDrive) {
    std::lock_guard lock(s.mutex);
    // Erased before the real close: once that returns, another thread may be given the same number
    // for an unrelated file. Closing a descriptor that is not in the map does not save, and the
    // drive stays in memory for a later open.
    if (s.fds.erase(fd) != 0 && s.fds.empty() && s.drive) {
      const InDrive inside;
      (void)s.drive->Save();
    }
  }
  return real(fd);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t count) {
  if (IsOurFd(fd)) {
    int64_t& position = Position(fd);
    const ssize_t n = CookedRead(buffer, count, position);
    // Moves by what was delivered, so an error or the end of the medium leaves the position where
    // it was.
    if (n > 0) position += n;
    return n;
  }
  static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buffer, count);
}

// The fortified form of read. It goes through the hook above, so the test for our descriptors and
// the step to the C library are not repeated.
__attribute__((visibility("default"))) ssize_t __read_chk(int fd, void* buffer, size_t count, size_t) {
  return read(fd, buffer, count);
}

__attribute__((visibility("default"))) ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  // The offset comes from the caller; the descriptor's own position is neither used nor moved.
  if (IsOurFd(fd)) return CookedRead(buffer, count, offset);
  static auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return real(fd, buffer, count, offset);
}

__attribute__((visibility("default"))) ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  if (IsOurFd(fd)) return CookedRead(buffer, count, offset);
  static auto real = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return real(fd, buffer, count, offset);
}

__attribute__((visibility("default"))) ssize_t __pread_chk(int fd, void* buffer, size_t count, off_t offset, size_t) {
  return pread(fd, buffer, count, offset);
}

__attribute__((visibility("default"))) ssize_t __pread64_chk(int fd, void* buffer, size_t count, off64_t offset, size_t) {
  return pread64(fd, buffer, count, offset);
}

__attribute__((visibility("default"))) off64_t lseek64(int fd, off64_t offset, int whence) {
  if (IsOurFd(fd)) {
    int64_t& position = Position(fd);
    // An unknown `whence` gives -1 and ends in EINVAL. From the end, -2048 on a medium of 204800
    // bytes gives 202752. A position past the end is accepted, and a read there returns 0.
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position : whence == SEEK_END ? MediumBytes() : -1;
    if (base < 0 || base + offset < 0) return Refuse(EINVAL);
    position = base + offset;
    return position;
  }
  static auto real = Next<off64_t (*)(int, off64_t, int)>("lseek64");
  return real(fd, offset, whence);
}

// Serves ordinary files too, as lseek64 forwards what is not ours.
__attribute__((visibility("default"))) off_t lseek(int fd, off_t offset, int whence) {
  return static_cast<off_t>(lseek64(fd, offset, whence));
}

// A program that resolves the device's path (symbolic links) before it opens it keeps it.
__attribute__((visibility("default"))) char* realpath(const char* path, char* resolved) {
  if (IsOurPath(path)) {
    // With a null buffer the caller frees the result, so it must come from malloc, as strdup's
    // does.
    if (resolved == nullptr) return strdup(path);
    std::strncpy(resolved, path, PATH_MAX - 1);
    // strncpy adds no terminator when the path fills the space.
    resolved[PATH_MAX - 1] = '\0';
    return resolved;
  }
  static auto real = Next<char* (*)(const char*, char*)>("realpath");
  return real(path, resolved);
}

__attribute__((visibility("default"))) char* __realpath_chk(const char* path, char* resolved, size_t) {
  return realpath(path, resolved);
}

// The optional argument is fetched as a pointer for every request and passed on unchanged; what it
// points to is decided by the request.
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
// The same for descriptors. While the drive works on its folder IsOurFd says no, so its own files
// keep their true size and type.
#define VB_FD_STAT(name, type)                                                       \
  __attribute__((visibility("default"))) int name(int fd, struct type* st) {         \
    if (IsOurFd(fd)) {                                                               \
      FakeStat(st);                                                                  \
      return 0;                                                                      \
    }                                                                                \
    static auto real = Next<int (*)(int, struct type*)>(#name);                      \
    return real(fd, st);                                                             \
  }
// The version selects a record layout inside the C library. For the device it is ignored, since
// the layout follows from `type`.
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

// Each line below defines one exported function. The first argument is both the symbol defined and
// the name looked up with dlsym, so it must be spelt exactly as in the C library. lstat gives the
// same record as stat, because the device is never presented as a symbolic link.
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
  // Neither the directory nor the flags change the answer for the device: AT_SYMLINK_NOFOLLOW
  // makes no difference.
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
  // Any mode is granted, in line with a device that can be opened for reading and writing.
  if (IsOurPath(path)) return 0;
  static auto real = Next<int (*)(const char*, int)>("access");
  return real(path, mode);
}

}  // extern "C"
