/*
 * Answers the channel's requests against the drive table: Handle reads the command and index,
 * calls the method for that command, and writes its status and the masks of letters that appeared
 * and went into the reply. A mount passes from Mount through MountFile and Replace to Install.
 * Methods that change drives hold changes_ from the approval to the end and take table_ inside it
 * for short looks, so the lock order is changes_, then table_. File systems are swapped only under
 * changes_, which is why a raw pointer read under table_ stays usable after table_ is released.
 * ReplayStoredImages must have run before Handle gets past its first wait.
 */
#include "outside/drives/drive_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/text_conversion.h"
#include "devices/drive_service_socket.h"
#include "devices/virtual_drive_settings.h"
#include "devices/virtual_drives.h"
#include "outside/drives/folder_mounts.h"
#include "platform/utf.h"

namespace drives {

namespace {

using devices::ChannelRecord;
using devices::kStatusAbandoned;
using devices::kStatusDone;
using devices::kStatusFailed;
using devices::kStatusOnVirtualDrive;
using devices::kStatusRefused;
using devices::kStatusVolumesMissing;

// The approval for changes no program is waiting on: those of the constructor and of the replay.
bool Always() { return true; }

// One bit per letter from bit 0 for 'A', so 'D' gives 1 << 3 = 8; anything outside 'A' to 'Z',
// such as the 0 of a drive without a letter, gives no bit and so never marks a letter as taken.
uint32_t LetterBit(char16_t letter) { return letter >= u'A' && letter <= u'Z' ? 1u << (letter - u'A') : 0; }

// The buffer has one unit more than the input has bytes, and its size is passed in bytes: "abc"
// gets 4 units, passed as 8. A conversion that returns 0 or less ends as an empty password, not as
// an error.
std::u16string WidePassword(const std::string& ansi) {
  if (ansi.empty()) return {};
  std::u16string wide(ansi.size() + 1, u'\0');
  const int chars = MultiByteToWide(ansi.data(), static_cast<int>(ansi.size()), wide.data(), 0,
                                    static_cast<int>(wide.size() * sizeof(char16_t)));
  wide.resize(static_cast<std::size_t>(chars > 0 ? chars : 0));
  return wide;
}

// The folder that holds the letters' folders, found as the parent of the one for 'D'.
std::string DrivesFolder() { return std::filesystem::path(devices::VirtualDriveFolder(u'D')).parent_path().string(); }

void Log(uint32_t index, const std::string& what) {
  std::fprintf(stderr, "velmorabinder-drives: drive %u: %s\n", index, what.c_str());
}

}  // namespace

// No drive exists yet at the first step, so no mount counts as live there. SetCount then starts
// from a count of 0 and gives each drive its letter; the images come later, with
// ReplayStoredImages.
DriveService::DriveService() {
  ClearDeadMounts();
  uint32_t appeared = 0, gone = 0;
  (void)SetCount(static_cast<uint32_t>(devices::GetServiceDriveCount()), Always, &appeared, &gone);
  // Drives a service before this one had beyond that number leave no folder; what they held
  // stays stored.
  RemoveFoldersOfLettersNotInUse();
}

// Failures are only logged: one image that does not mount stops neither the drives after it nor
// the release of the waiting requests at the end.
void DriveService::ReplayStoredImages() {
  if ((devices::GetVirtualDriveFlags() & devices::kVirtualDriveAutomount) != 0) {
    int count = 0;
    {
      // Only the number is copied under the lock, because MountFile locks table_ itself and a
      // std::mutex cannot be taken twice by one thread.
      std::lock_guard lock(table_);
      count = count_;
    }
    for (int i = 0; i < count; ++i) {
      const std::optional<std::u16string> stored = devices::GetVirtualDriveSettingString(devices::ImageNameSetting(i));
      if (!stored || stored->empty()) continue;
      uint32_t appeared = 0;
      // No passwords are given and the descriptor head is all zeros, since only the path and the
      // row are read from the settings.
      if (MountFile(static_cast<uint32_t>(i), *stored, {}, {}, Always, &appeared,
                    static_cast<int>(devices::StoredImageRow(i))) != kStatusDone) {
        Log(static_cast<uint32_t>(i), "the stored image " + platform::U8(*stored) + " was not put back");
      }
    }
  }
  {
    // The flag is set under the mutex its waiters check it with; otherwise a request could find it
    // false, miss the notification and then sleep for ever.
    std::lock_guard lock(replayLock_);
    replayed_ = true;
  }
  replayEnded_.notify_all();
}

// Locks table_ itself, so callers must not hold it. The devices of the table's own file systems
// are handed over as live, to tell them from what an earlier service left.
void DriveService::ClearDeadMounts() const {
  std::vector<dev_t> live;
  {
    std::lock_guard lock(table_);
    for (const Drive& drive : drives_) {
      if (drive.fileSystem) live.push_back(drive.fileSystem->device());
    }
  }
  ClearDeadDriveMounts(DrivesFolder(), live);
}

// Takes table_ itself, so it is called after that lock is released. The letters are gathered first
// and the folders visited without the lock, which keeps disk work from holding up readers of the
// table.
void DriveService::RemoveFoldersOfLettersNotInUse() const {
  uint32_t letters = 0;
  {
    std::lock_guard lock(table_);
    for (int i = 0; i < count_; ++i) letters |= LetterBit(drives_[static_cast<std::size_t>(i)].letter);
  }
  // Only the letters' own folders, and only empty ones that nothing is mounted on: rmdir
  // removes nothing else, and follows no link.
  std::error_code error;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(DrivesFolder(), error)) {
    const std::string name = entry.path().filename().string();
    // Only names of a single capital from 'D' to 'Z' are considered. With drives on D and E the
    // mask is 8 + 16 = 24, so a folder "F" (bit 32) is tried while "E", "f" and "FG" are passed
    // over.
    if (name.size() != 1 || name[0] < 'D' || name[0] > 'Z' || (letters & LetterBit(static_cast<char16_t>(name[0]))) != 0) continue;
    // A folder that is not empty, already gone, mounted on or not a directory is an expected case
    // and is left without a word; other errors are logged.
    if (::rmdir(entry.path().c_str()) != 0 && errno != ENOTEMPTY && errno != ENOENT && errno != EBUSY && errno != ENOTDIR) {
      Log(static_cast<uint32_t>(name[0] - 'D'), "cannot remove " + entry.path().string() + ": " + std::strerror(errno));
    }
  }
}

// Reads the drives without locking, so the caller must hold table_. For example, with an optical
// drive on D and drive 0 on E, LettersInUse(1, 1) gives 8 + 16 = 24. An `except` equal to upTo
// leaves nothing out.
uint32_t DriveService::LettersInUse(int except, int upTo) const {
  uint32_t used = devices::OpticalDriveLetterMask();
  for (int i = 0; i < upTo; ++i) {
    if (i != except) used |= LetterBit(drives_[static_cast<std::size_t>(i)].letter);
  }
  return used;
}

// Only the difference is touched: going from 5 drives to 3 removes drives 3 and 4, going from 2 to
// 4 adds drives 2 and 3, and the others keep their letters and images. The masks are added to, so
// the caller must start them at 0.
uint32_t DriveService::SetCount(uint32_t count, const Approval& approve, uint32_t* appeared, uint32_t* gone) {
  if (count > static_cast<uint32_t>(devices::kMaxVirtualDrives)) return kStatusRefused;
  std::lock_guard change(changes_);
  // Asked after the change lock is held, because the wait for an earlier change may have been long
  // enough for the program to give up.
  if (!approve()) return kStatusAbandoned;
  const std::u16string wanted = devices::LoadVirtualDriveLetters();
  // The file systems are moved out of the table here and detached after table_ is released, so
  // that requests which only read the table do not wait for the unmounting.
  std::vector<std::unique_ptr<DriveFileSystem>> leaving;
  {
    std::lock_guard lock(table_);
    for (int i = static_cast<int>(count); i < count_; ++i) {
      Drive& drive = drives_[static_cast<std::size_t>(i)];
      *gone |= LetterBit(drive.letter);
      leaving.push_back(std::move(drive.fileSystem));
      // Resets the letter and the descriptor head too, so a drive added later at this index starts
      // empty.
      drive = Drive{};
    }
    // Each new drive takes a letter no drive before it has, those of this call included.
    for (int i = count_; i < static_cast<int>(count); ++i) {
      Drive& drive = drives_[static_cast<std::size_t>(i)];
      // LettersInUse(i, i) covers drives 0 to i-1, which include those given a letter earlier in
      // this loop.
      drive.letter = devices::PickFreeDriveLetter(wanted[static_cast<std::size_t>(i)], LettersInUse(i, i));
      *appeared |= LetterBit(drive.letter);
    }
    count_ = static_cast<int>(count);
  }
  const bool removed = !leaving.empty();
  for (auto& fileSystem : leaving) LetDrain(std::move(fileSystem));
  // What the removed drives held stays stored: an image is forgotten only when it no longer
  // mounts, never because its drive is missing for a while (a smaller number, a restart).
  if (removed) RemoveFoldersOfLettersNotInUse();
  return kStatusDone;
}

// Compares device numbers instead of path text, so a link that leads into a drive is recognised
// too, as stat follows links. A path that cannot be examined counts as not ours, and the open that
// follows then decides.
bool DriveService::IsOnOurDrive(const std::string& path) const {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0) return false;
  std::lock_guard lock(table_);
  for (int i = 0; i < count_; ++i) {
    const Drive& drive = drives_[static_cast<std::size_t>(i)];
    if (drive.fileSystem && drive.fileSystem->device() == file.st_dev) return true;
  }
  return false;
}

uint32_t DriveService::Mount(uint32_t index, const ChannelRecord& request, const Approval& approve, uint32_t* appeared) {
  std::optional<devices::MountRequest> mount = devices::ReadMountRequest(request);
  if (!mount) return kStatusRefused;
  // The wide password is used when there is one; the ANSI one is converted only when the wide one
  // is empty.
  MountPasswords passwords(mount->password.empty() ? WidePassword(mount->ansiPassword) : std::move(mount->password));
  passwords.more = std::move(mount->morePasswords);
  passwords.itemsWithout = mount->itemsWithout;
  explicit_bzero(mount->ansiPassword.data(), mount->ansiPassword.size());
  explicit_bzero(mount->password.data(), mount->password.size() * sizeof(char16_t));
  return MountFile(index, mount->path, std::move(passwords), mount->descriptorHead, approve, appeared,
                   static_cast<int>(mount->fields.importRow));
}

uint32_t DriveService::MountFile(uint32_t index, const std::u16string& path, MountPasswords passwords,
                                 const DescriptorHead& descriptorHead, const Approval& approve, uint32_t* appeared,
                                 int importRow) {
  {
    // An early look that spares opening an image for a drive that does not exist or has no letter.
    // It is not binding, as the lock is released again; Replace checks once more.
    std::lock_guard lock(table_);
    if (index >= static_cast<uint32_t>(count_) || drives_[index].letter == 0) return kStatusRefused;
  }
  // A file inside one of our own drives would be read back through this very process while
  // the open holds the engines' lock: refused instead of waiting for ever.
  if (IsOnOurDrive(platform::U8(path))) {
    Log(index, platform::U8(path) + " lies on a virtual drive");
    return kStatusOnVirtualDrive;
  }
  // The slow part, before the change: the drive keeps what it holds meanwhile.
  std::string error;
  // Neither lock is held here, so other requests are answered and other changes made while the
  // image opens.
  std::shared_ptr<OpenedImage> image = OpenedImage::Open(path, std::move(passwords), &error, importRow);
  if (!image) {
    Log(index, error);
    return kStatusFailed;
  }
  // A set whose volume is missing would fail the reads of every file that lies in it.
  if (const std::vector<std::u16string> missing = image->MissingVolumes(); !missing.empty()) {
    Log(index, "a volume of " + platform::U8(path) + " is missing: " + platform::U8(missing.front()));
    return kStatusVolumesMissing;
  }
  return Replace(index, std::move(image), descriptorHead, approve, appeared);
}

// The old file system leaves the folder before the new one is mounted, so a failure after that
// point has to put the old image back. The new image is stored in the settings only once it is in
// the table.
uint32_t DriveService::Replace(uint32_t index, std::shared_ptr<OpenedImage> image, const DescriptorHead& descriptorHead,
                               const Approval& approve, uint32_t* appeared) {
  std::lock_guard change(changes_);
  if (!approve()) return kStatusAbandoned;
  char16_t letter = 0;
  DriveFileSystem* current = nullptr;
  {
    std::lock_guard lock(table_);
    // The table may have changed while the image was opened.
    if (index >= static_cast<uint32_t>(count_) || drives_[index].letter == 0) return kStatusRefused;
    // Both values stay true after table_ is released: the letter and the file system of a drive
    // change only under changes_, held until this method returns.
    letter = drives_[index].letter;
    current = drives_[index].fileSystem.get();
  }
  const std::string folder = devices::VirtualDriveFolder(letter);
  // Dead mounts go first, as one left on this folder would otherwise be taken for another file
  // system just below.
  ClearDeadMounts();
  // A folder carries one file system: the drive's own, or none.
  const std::optional<FolderMount> top = TopMountAt(folder);
  // Matching devices mean the drive's own mount is on top. Any other mount there, or one on a
  // drive that holds nothing, ends the change before anything was detached.
  if (top && (current == nullptr || top->device != current->device())) {
    Log(index, folder + " carries another file system");
    return kStatusFailed;
  }
  if (current != nullptr && !current->Detach()) {
    Log(index, folder + " cannot be unmounted");
    return kStatusFailed;
  }
  std::string error;
  // The image is moved into the call, so from here on it is reached through the new file system.
  std::unique_ptr<DriveFileSystem> next = DriveFileSystem::Mount(std::move(image), folder, &error);
  if (!next) {
    Log(index, error);
    // What the drive held goes back on its folder.
    if (current != nullptr) Install(index, DriveFileSystem::Mount(current->image(), folder, &error));
    return kStatusFailed;
  }
  // Taken before `next` is moved into the table, since RememberImage still needs the image
  // afterwards.
  const std::shared_ptr<OpenedImage> mounted = next->image();
  Install(index, std::move(next), &descriptorHead);
  *appeared |= LetterBit(letter);
  RememberImage(index, *mounted);
  return kStatusDone;
}

// Each setting is compared first and written only when it differs, so putting back a stored image
// at the start normally writes nothing. A failed write is logged, and the mount still counts as
// done.
void DriveService::RememberImage(uint32_t index, const OpenedImage& image) const {
  const int drive = static_cast<int>(index);
  if (devices::GetVirtualDriveSettingString(devices::ImageNameSetting(drive)).value_or(u"") != image.path() &&
      !devices::SetVirtualDriveSettingString(devices::ImageNameSetting(drive), image.path())) {
    Log(index, "the image mounted could not be stored");
  }
  if (devices::StoredImageRow(drive) != image.importRow()) {
    (void)devices::SetVirtualDriveSettingDword(devices::ImageRowSetting(drive), image.importRow());
  }
}

// Writes only what is still stored, so unmounting a drive with nothing stored leaves the settings
// alone.
void DriveService::ForgetImage(uint32_t index) const {
  const int drive = static_cast<int>(index);
  if (!devices::GetVirtualDriveSettingString(devices::ImageNameSetting(drive)).value_or(u"").empty() &&
      !devices::SetVirtualDriveSettingString(devices::ImageNameSetting(drive), u"")) {
    Log(index, "the image unmounted could not be forgotten");
  }
  if (devices::StoredImageRow(drive) != 0) (void)devices::SetVirtualDriveSettingDword(devices::ImageRowSetting(drive), 0);
}

// The caller holds changes_ but not table_. The old file system has to be off its folder already,
// or LetDrain takes it off here, after the new one is in place.
void DriveService::Install(uint32_t index, std::unique_ptr<DriveFileSystem> next, const DescriptorHead* descriptorHead) {
  std::unique_ptr<DriveFileSystem> old;
  {
    std::lock_guard lock(table_);
    old = std::move(drives_[index].fileSystem);
    drives_[index].fileSystem = std::move(next);
    // An empty drive gets a zeroed head. A file system put in without a head keeps the one in the
    // table, which is the case when Replace puts the previous image back.
    if (!drives_[index].fileSystem) {
      drives_[index].descriptorHead.fill(0);
    } else if (descriptorHead != nullptr) {
      drives_[index].descriptorHead = *descriptorHead;
    }
  }
  // Done outside table_, so that ending the old file system delays no reader of the table.
  LetDrain(std::move(old));
}

uint32_t DriveService::ReadSectors(uint32_t index, const ChannelRecord& request, ChannelRecord& reply) const {
  const std::optional<devices::SectorsRequest> read = devices::ReadSectorsRequest(request);
  if (!read) return kStatusRefused;
  // The shared pointer keeps the image alive through the read even if the drive is unmounted
  // meanwhile, so table_ need not be held during it.
  const std::shared_ptr<OpenedImage> image = ImageOf(index);
  if (!image) return kStatusFailed;
  // A raw CD sector has 2352 bytes, its user data 2048; four raw sectors therefore need a buffer
  // of 9408 bytes.
  const uint32_t unit = read->raw ? 2352 : 2048;
  std::vector<uint8_t> sectors(std::size_t{read->count} * unit);
  if (!image->ReadSectors(read->firstLba, read->count, read->raw, sectors)) return kStatusFailed;
  devices::WriteSectorsReply(reply, sectors, unit);
  return kStatusDone;
}

// Null stands both for an index beyond the count and for a drive without an image; callers that
// must tell them apart, as ReadLayout does, check the index themselves.
std::shared_ptr<OpenedImage> DriveService::ImageOf(uint32_t index) const {
  std::lock_guard lock(table_);
  if (index >= static_cast<uint32_t>(count_) || !drives_[index].fileSystem) return nullptr;
  return drives_[index].fileSystem->image();
}

// An empty drive is no failure: nothing is added to `gone`, but its stored image is still
// forgotten.
uint32_t DriveService::Unmount(uint32_t index, const Approval& approve, uint32_t* gone) {
  // The bound is the largest possible number of drives, not the current one, so an image still
  // stored for a drive beyond the count can be forgotten.
  if (index >= static_cast<uint32_t>(devices::kMaxVirtualDrives)) return kStatusRefused;
  std::lock_guard change(changes_);
  if (!approve()) return kStatusAbandoned;
  DriveFileSystem* current = nullptr;
  char16_t letter = 0;
  {
    std::lock_guard lock(table_);
    if (index < static_cast<uint32_t>(count_)) {
      current = drives_[index].fileSystem.get();
      letter = drives_[index].letter;
    }
  }
  uint32_t status = kStatusDone;
  if (current != nullptr) {
    // Lazily: a program that holds a file of the drive open keeps reading it, the folder is
    // free at once.
    if (current->Detach()) {
      // The drive keeps its letter; only its file system and descriptor head are cleared.
      Install(index, nullptr);
      *gone |= LetterBit(letter);
    } else {
      status = kStatusFailed;
    }
  }
  // What a service that was killed left behind goes too.
  ClearDeadMounts();
  // After a failed detach the image is still on the drive, so its stored name has to stay.
  if (status == kStatusDone) ForgetImage(index);
  return status;
}

// The image is mounted on the new folder before the table changes, so a failure leaves the table
// untouched. Only the letter and the file system object are replaced; the descriptor head stays,
// as the image is the same.
uint32_t DriveService::SetLetter(uint32_t index, char16_t letter, const Approval& approve, uint32_t* appeared,
                                 uint32_t* gone) {
  if (letter < u'D' || letter > u'Z') return kStatusRefused;
  std::lock_guard change(changes_);
  if (!approve()) return kStatusAbandoned;
  char16_t before = 0;
  DriveFileSystem* current = nullptr;
  {
    std::lock_guard lock(table_);
    if (index >= static_cast<uint32_t>(count_)) return kStatusRefused;
    // The drive's own letter is left out of the mask, so asking for the letter it already has is
    // not refused but ends as done below, with no letter reported.
    if ((LettersInUse(static_cast<int>(index), count_) & LetterBit(letter)) != 0) return kStatusRefused;
    before = drives_[index].letter;
    current = drives_[index].fileSystem.get();
  }
  if (letter == before) return kStatusDone;
  std::unique_ptr<DriveFileSystem> moved;
  if (current != nullptr && !MoveImage(index, *current, letter, &moved)) {
    // The attempt may have left a folder for the new letter, which no drive has, so it is removed
    // again.
    RemoveFoldersOfLettersNotInUse();
    return kStatusFailed;
  }
  std::unique_ptr<DriveFileSystem> left;
  {
    std::lock_guard lock(table_);
    Drive& drive = drives_[index];
    *gone |= LetterBit(drive.letter);
    // The file system and the letter change under one hold of table_, so no reader sees the new
    // letter with the old mount. An empty drive has nothing to exchange, and `left` stays null.
    if (moved) left = std::exchange(drive.fileSystem, std::move(moved));
    drive.letter = letter;
    *appeared |= LetterBit(letter);
  }
  LetDrain(std::move(left));
  // The folder of the letter the drive had goes with it.
  RemoveFoldersOfLettersNotInUse();
  return kStatusDone;
}

bool DriveService::MoveImage(uint32_t index, DriveFileSystem& current, char16_t letter,
                             std::unique_ptr<DriveFileSystem>* moved) const {
  // Onto the new letter's folder first, and off the old one only then: a drive whose new folder
  // cannot carry its image keeps its letter and its image.
  const std::string folder = devices::VirtualDriveFolder(letter);
  ClearDeadMounts();
  // The caller has made sure that no other drive has this letter, so whatever is mounted here is
  // foreign.
  if (TopMountAt(folder)) {
    Log(index, folder + " carries another file system");
    return false;
  }
  std::string error;
  *moved = DriveFileSystem::Mount(current.image(), folder, &error);
  if (!*moved) {
    Log(index, error);
    return false;
  }
  if (!current.Detach()) {
    Log(index, current.folder() + " cannot be unmounted");
    // The old folder still carries the image, so the new mount is taken off again and the caller
    // gets an empty pointer back.
    LetDrain(std::move(*moved));
    return false;
  }
  return true;
}

void DriveService::ListDrives(ChannelRecord& reply) const {
  std::lock_guard lock(table_);
  devices::WriteU32(reply, devices::kReplyDriveCountAt, static_cast<uint32_t>(count_));
  for (int i = 0; i < count_; ++i) {
    const char16_t letter = drives_[static_cast<std::size_t>(i)].letter;
    // Each letter takes two bytes, low byte first: 'E' for drive 2 puts 0x45 at offset 4 of the
    // list and 0 at offset 5.
    reply[devices::kReplyDriveLettersAt + 2 * i] = static_cast<uint8_t>(letter);
    reply[devices::kReplyDriveLettersAt + 2 * i + 1] = static_cast<uint8_t>(letter >> 8);
  }
}

// Path, row and head are read under one lock, so they belong to the same image. A drive that holds
// none is answered as done, with those fields left at zero.
uint32_t DriveService::QueryMountedFile(uint32_t index, ChannelRecord& reply) const {
  std::lock_guard lock(table_);
  if (index >= static_cast<uint32_t>(count_)) return kStatusRefused;
  const Drive& drive = drives_[index];
  if (drive.fileSystem) {
    devices::WriteMountedFileReply(reply, drive.descriptorHead, drive.fileSystem->image()->path());
    devices::WriteMountedRowReply(reply, drive.fileSystem->image()->importRow());
  }
  return kStatusDone;
}

// An empty drive is answered as done with no layout written. The first lock must end before
// ImageOf, which takes table_ again.
uint32_t DriveService::ReadLayout(uint32_t index, ChannelRecord& reply) const {
  {
    std::lock_guard lock(table_);
    if (index >= static_cast<uint32_t>(count_)) return kStatusRefused;
  }
  if (const std::shared_ptr<OpenedImage> image = ImageOf(index)) devices::WriteLayoutReply(reply, image->Disc());
  return kStatusDone;
}

ChannelRecord DriveService::Handle(const ChannelRecord& request, const std::function<bool()>& clientWaits) {
  {
    // Releases the lock while it waits and returns at once when the replay has ended, so later
    // requests are not slowed.
    std::unique_lock lock(replayLock_);
    replayEnded_.wait(lock, [this] { return replayed_; });
  }
  const Approval& approve = clientWaits;
  // Starts zeroed, so fields that no command fills in reach the program as 0.
  ChannelRecord reply{};
  const uint32_t command = devices::ReadU32(request, devices::kRequestCommandAt);
  const uint32_t index = devices::ReadU32(request, devices::kRequestIndexAt);
  uint32_t appeared = 0, gone = 0, status = kStatusRefused;
  switch (command) {
    case devices::kCommandMountArchive:
    case devices::kCommandMountImage:
      status = Mount(index, request, approve, &appeared);
      break;
    case devices::kCommandUnmount:
      status = Unmount(index, approve, &gone);
      break;
    case devices::kCommandSetDriveCount:
      // For this command the index field carries the wanted number of drives.
      status = SetCount(index, approve, &appeared, &gone);
      // Kept for the next start of the service.
      if (status == kStatusDone && !devices::SetServiceDriveCount(static_cast<int>(index))) {
        Log(index, "the number of drives could not be stored");
      }
      break;
    case devices::kCommandSetDriveLetter: {
      const uint32_t letter = devices::ReadU32(request, devices::kRequestLetterAt);
      // The range is checked before the cast, which would cut 0x10044 down to 0x44 and turn it
      // into the valid letter 'D'.
      status = letter <= 0xFFFF ? SetLetter(index, static_cast<char16_t>(letter), approve, &appeared, &gone) : kStatusRefused;
      break;
    }
    case devices::kCommandQueryMountedFile:
      status = QueryMountedFile(index, reply);
      break;
    case devices::kCommandReadLayout:
      status = ReadLayout(index, reply);
      break;
    case devices::kCommandReadSectors:
      status = ReadSectors(index, request, reply);
      break;
    case devices::kCommandListDrives:
      status = kStatusDone;
      ListDrives(reply);
      break;
    // An unknown command keeps the status set above, refused.
    default:
      break;
  }
  devices::WriteU32(reply, devices::kReplyStatusAt, status);
  devices::WriteU32(reply, devices::kReplyAppearedAt, appeared);
  devices::WriteU32(reply, devices::kReplyGoneAt, gone);
  return reply;
}

void DriveService::UnmountAll() {
  std::lock_guard change(changes_);
  std::lock_guard lock(table_);
  // Each pointer is released without running the destructor, which would wait for a serving thread
  // that goes on as long as a program holds a file open.
  for (Drive& drive : drives_) {
    if (drive.fileSystem) (void)drive.fileSystem->Detach();
    // Not waited for: the service ends, and with it every connection to the kernel.
    (void)drive.fileSystem.release();
  }
}

}  // namespace drives
