// The service's drive table: up to 23 drives {index, letter, mounted image}, and the answer to
// each request of the channel. Letters come from the "DriveLetter" setting or, for 'A', the
// first letter that neither an optical drive nor another virtual drive has; no two drives ever
// share one, and a drive's folder carries at most its own file system. A drive given another
// letter takes its image along, or keeps both when it cannot.
//
// Requests come on threads of their own, so that a slow one never holds up the others: the
// table itself is only locked for moments, changes (mount, unmount, number, letter) follow one
// another, and the slow part of a mount, opening the image, happens before its change begins.
// Taking a file system off a folder never waits for the programs that still read it.
//
// A change is made only while the program that asked for it still waits for the reply, asked
// right before it under the change lock; the image each drive holds is stored in the settings
// under the same lock, as the change is made. The stored images the service puts back when it
// starts are back before any request is answered: requests that come meanwhile wait for them,
// so that a program's first look at the drives finds them as the user left them.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/drive_service_records.h"
#include "outside/drives/drive_file_system.h"

namespace drives {

class DriveService {
 public:
  // Clears what a service that was killed left on the drives' folders, then makes the number
  // of drives it was last set to (the wanted number of the settings before any was set).
  DriveService();

  // The answer to a program's request, once the stored images are back (it waits for
  // ReplayStoredImages); `clientWaits` tells whether the program still waits for it (asked right
  // before a change).
  [[nodiscard]] devices::ChannelRecord Handle(const devices::ChannelRecord& request, const std::function<bool()>& clientWaits);
  // With the Automount option: mounts each drive's stored image ("ImageName<n>") once, as the
  // user left them; then, with the option or without, lets the requests be answered. Called
  // once, when the service starts. An image that cannot be opened without being asked
  // something (its password, a missing volume) is left for the user's "automount"; nothing
  // stored is forgotten here.
  void ReplayStoredImages();
  // Takes every drive off its folder (at exit); the programs still reading lose their files
  // when the service ends.
  void UnmountAll();

 private:
  using DescriptorHead = std::array<uint8_t, devices::kMountedFilePathLengthAt>;
  struct Drive {
    char16_t letter = 0;
    std::unique_ptr<DriveFileSystem> fileSystem;
    DescriptorHead descriptorHead{};
  };

  // Asked under the change lock right before a change; false leaves the table as it is.
  using Approval = std::function<bool()>;

  uint32_t Mount(uint32_t index, const devices::ChannelRecord& request, const Approval& approve, uint32_t* appeared);
  uint32_t MountFile(uint32_t index, const std::u16string& path, MountPasswords passwords,
                     const DescriptorHead& descriptorHead, const Approval& approve, uint32_t* appeared,
                     int importRow = 0);
  uint32_t Unmount(uint32_t index, const Approval& approve, uint32_t* gone);
  uint32_t SetCount(uint32_t count, const Approval& approve, uint32_t* appeared, uint32_t* gone);
  // Gives the drive another letter; the image it holds goes along to the new letter's folder.
  uint32_t SetLetter(uint32_t index, char16_t letter, const Approval& approve, uint32_t* appeared, uint32_t* gone);
  // Mounts the drive's image on the folder of `letter` and takes it off its folder; false (and
  // the drive as it was) when either cannot be done.
  bool MoveImage(uint32_t index, DriveFileSystem& current, char16_t letter, std::unique_ptr<DriveFileSystem>* moved) const;
  uint32_t ReadSectors(uint32_t index, const devices::ChannelRecord& request, devices::ChannelRecord& reply) const;
  void ListDrives(devices::ChannelRecord& reply) const;
  uint32_t QueryMountedFile(uint32_t index, devices::ChannelRecord& reply) const;
  uint32_t ReadLayout(uint32_t index, devices::ChannelRecord& reply) const;

  // The letters taken by optical drives and by drives 0..upTo-1 other than `except`.
  uint32_t LettersInUse(int except, int upTo) const;
  std::shared_ptr<OpenedImage> ImageOf(uint32_t index) const;
  bool IsOnOurDrive(const std::string& path) const;
  // Detaches the dead drive file systems below the drives' folder.
  void ClearDeadMounts() const;
  // Removes the empty folders of the letters no drive has.
  void RemoveFoldersOfLettersNotInUse() const;
  // Puts `image` on drive `index`, in place of what it holds, which stays when that fails.
  uint32_t Replace(uint32_t index, std::shared_ptr<OpenedImage> image, const DescriptorHead& descriptorHead,
                   const Approval& approve, uint32_t* appeared);
  // Puts `next` (or nothing) on drive `index` and lets what it held drain; `descriptorHead`, when
  // given, becomes the drive's in the same step, so that no answer pairs one with the other's.
  void Install(uint32_t index, std::unique_ptr<DriveFileSystem> next, const DescriptorHead* descriptorHead = nullptr);
  // The drive's "ImageName<n>" and "ImageRow<n>", which automount and the next start put back:
  // written under the change lock, so that they follow the changes in the order they are made,
  // whatever order their programs then hear of them.
  void RememberImage(uint32_t index, const OpenedImage& image) const;
  void ForgetImage(uint32_t index) const;

  // Closed until the stored images are back.
  std::mutex replayLock_;
  std::condition_variable replayEnded_;
  bool replayed_ = false;  // under replayLock_
  std::mutex changes_;        // one change of the table at a time
  mutable std::mutex table_;  // the fields below; held only for moments
  int count_ = 0;
  std::array<Drive, devices::kMaxVirtualDrives> drives_;
};

}  // namespace drives
