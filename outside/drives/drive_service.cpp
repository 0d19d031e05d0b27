#include "outside/drives/drive_service.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/text_conversion.h"
#include "devices/drive_service_socket.h"
#include "devices/virtual_drive_settings.h"
#include "devices/virtual_drives.h"
#include "platform/utf.h"

namespace drives {

namespace {

using devices::ChannelRecord;

constexpr uint32_t kStatusDone = 0;
constexpr uint32_t kStatusRefused = 1;  // a request outside the table or malformed
constexpr uint32_t kStatusFailed = 2;   // the image could not be opened or mounted

uint32_t LetterBit(char16_t letter) { return letter >= u'A' && letter <= u'Z' ? 1u << (letter - u'A') : 0; }

std::u16string WidePassword(const std::string& ansi) {
  if (ansi.empty()) return {};
  std::u16string wide(ansi.size() + 1, u'\0');
  const int chars = MultiByteToWide(ansi.data(), static_cast<int>(ansi.size()), wide.data(), 0,
                                    static_cast<int>(wide.size() * sizeof(char16_t)));
  wide.resize(static_cast<std::size_t>(chars > 0 ? chars : 0));
  return wide;
}

}  // namespace

DriveService::DriveService() {
  uint32_t appeared = 0, gone = 0;
  SetCount(static_cast<uint32_t>(devices::GetWantedVirtualDriveCount()), &appeared, &gone);
}

uint32_t DriveService::LettersInUse(int except) const {
  uint32_t used = devices::OpticalDriveLetterMask();
  for (int i = 0; i < count_; ++i) {
    if (i != except) used |= LetterBit(drives_[i].letter);
  }
  return used;
}

uint32_t DriveService::SetCount(uint32_t count, uint32_t* appeared, uint32_t* gone) {
  if (count > static_cast<uint32_t>(devices::kMaxVirtualDrives)) return kStatusRefused;
  for (int i = static_cast<int>(count); i < count_; ++i) {
    *gone |= LetterBit(drives_[i].letter);
    drives_[i] = Drive{};
  }
  const std::u16string wanted = devices::LoadVirtualDriveLetters();
  for (int i = count_; i < static_cast<int>(count); ++i) {
    drives_[i].letter = devices::PickFreeDriveLetter(wanted[i], LettersInUse(i));
    *appeared |= LetterBit(drives_[i].letter);
  }
  count_ = static_cast<int>(count);
  return kStatusDone;
}

uint32_t DriveService::Mount(uint32_t index, const ChannelRecord& request, uint32_t* appeared) {
  if (index >= static_cast<uint32_t>(count_) || drives_[index].letter == 0) return kStatusRefused;
  std::optional<devices::MountRequest> mount = devices::ReadMountRequest(request);
  if (!mount) return kStatusRefused;
  // A file inside one of our own drives would be read back through this very process while
  // the open holds the engines' lock: refused instead of waiting for ever.
  if (IsOnOurDrive(platform::U8(mount->path))) {
    std::fprintf(stderr, "velmorabinder-drives: drive %u: %s lies on a virtual drive\n", index,
                 platform::U8(mount->path).c_str());
    return kStatusRefused;
  }
  Drive& drive = drives_[index];
  drive.mount.reset();
  std::u16string password = mount->password.empty() ? WidePassword(mount->ansiPassword) : std::move(mount->password);
  explicit_bzero(mount->ansiPassword.data(), mount->ansiPassword.size());
  explicit_bzero(mount->password.data(), mount->password.size() * sizeof(char16_t));
  std::string error;
  drive.mount = ImageMount::Mount(mount->path, std::move(password), devices::VirtualDriveFolder(drive.letter), &error);
  if (!drive.mount) {
    std::fprintf(stderr, "velmorabinder-drives: drive %u: %s\n", index, error.c_str());
    return kStatusFailed;
  }
  drive.descriptorHead = mount->descriptorHead;
  *appeared |= LetterBit(drive.letter);
  return kStatusDone;
}

uint32_t DriveService::ReadSectors(uint32_t index, const ChannelRecord& request, ChannelRecord& reply) const {
  const std::optional<devices::SectorsRequest> read = devices::ReadSectorsRequest(request);
  if (!read || index >= static_cast<uint32_t>(count_)) return kStatusRefused;
  const ImageMount* mount = drives_[index].mount.get();
  if (mount == nullptr) return kStatusFailed;
  const uint32_t unit = read->raw ? 2352 : 2048;
  std::vector<uint8_t> sectors(std::size_t{read->count} * unit);
  if (!mount->ReadSectors(read->firstLba, read->count, read->raw, sectors)) return kStatusFailed;
  devices::WriteSectorsReply(reply, sectors, unit);
  return kStatusDone;
}

bool DriveService::IsOnOurDrive(const std::string& path) const {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0) return false;
  for (int i = 0; i < count_; ++i) {
    struct stat folder;
    if (drives_[i].mount && ::stat(devices::VirtualDriveFolder(drives_[i].letter).c_str(), &folder) == 0 &&
        folder.st_dev == file.st_dev) {
      return true;
    }
  }
  return false;
}

uint32_t DriveService::Unmount(uint32_t index, uint32_t* gone) {
  if (index >= static_cast<uint32_t>(devices::kMaxVirtualDrives)) return kStatusRefused;
  // A drive that does not exist or holds nothing has nothing to unmount.
  if (index < static_cast<uint32_t>(count_) && drives_[index].mount) {
    drives_[index].mount.reset();
    drives_[index].descriptorHead.fill(0);
    *gone |= LetterBit(drives_[index].letter);
  }
  return kStatusDone;
}

uint32_t DriveService::SetLetter(uint32_t index, char16_t letter) {
  if (index >= static_cast<uint32_t>(count_) || letter < u'D' || letter > u'Z') return kStatusRefused;
  if ((LettersInUse(static_cast<int>(index)) & LetterBit(letter)) != 0) return kStatusRefused;
  drives_[index].mount.reset();
  drives_[index].letter = letter;
  return kStatusDone;
}

ChannelRecord DriveService::Handle(const ChannelRecord& request) {
  ChannelRecord reply{};
  const uint32_t command = devices::ReadU32(request, devices::kRequestCommandAt);
  const uint32_t index = devices::ReadU32(request, devices::kRequestIndexAt);
  uint32_t appeared = 0, gone = 0, status = kStatusRefused;
  switch (command) {
    case devices::kCommandMountArchive:
    case devices::kCommandMountImage:
      status = Mount(index, request, &appeared);
      break;
    case devices::kCommandUnmount:
      status = Unmount(index, &gone);
      break;
    case devices::kCommandSetDriveCount:
      status = SetCount(index, &appeared, &gone);
      break;
    case devices::kCommandSetDriveLetter: {
      const uint32_t letter = devices::ReadU32(request, devices::kRequestLetterAt);
      const char16_t old = index < static_cast<uint32_t>(count_) ? drives_[index].letter : 0;
      status = letter <= 0xFFFF ? SetLetter(index, static_cast<char16_t>(letter)) : kStatusRefused;
      if (status == kStatusDone) {
        gone |= LetterBit(old);
        appeared |= LetterBit(drives_[index].letter);
      }
      break;
    }
    case devices::kCommandQueryMountedFile:
      if (index < static_cast<uint32_t>(count_)) {
        status = kStatusDone;
        const Drive& drive = drives_[index];
        if (drive.mount) devices::WriteMountedFileReply(reply, drive.descriptorHead, drive.mount->path());
      }
      break;
    case devices::kCommandReadLayout:
      if (index < static_cast<uint32_t>(count_)) {
        status = kStatusDone;
        if (drives_[index].mount) devices::WriteLayoutReply(reply, drives_[index].mount->Disc());
      }
      break;
    case devices::kCommandReadSectors:
      status = ReadSectors(index, request, reply);
      break;
    case devices::kCommandListDrives:
      status = kStatusDone;
      devices::WriteU32(reply, devices::kReplyDriveCountAt, static_cast<uint32_t>(count_));
      for (int i = 0; i < count_; ++i) {
        reply[devices::kReplyDriveLettersAt + 2 * i] = static_cast<uint8_t>(drives_[i].letter);
        reply[devices::kReplyDriveLettersAt + 2 * i + 1] = static_cast<uint8_t>(drives_[i].letter >> 8);
      }
      break;
    default:
      break;
  }
  devices::WriteU32(reply, devices::kReplyStatusAt, status);
  devices::WriteU32(reply, devices::kReplyAppearedAt, appeared);
  devices::WriteU32(reply, devices::kReplyGoneAt, gone);
  return reply;
}

void DriveService::UnmountAll() {
  for (Drive& drive : drives_) drive.mount.reset();
}

}  // namespace drives
