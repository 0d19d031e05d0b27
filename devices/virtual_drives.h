// The virtual drives as the program sees them: the drive table the drive service keeps, the
// mounted file of each drive, and the mount, unmount, letter and count operations that the
// drive menu, the options page and the console commands call. Every operation asks the service
// afresh; nothing is cached. The service (outside/drives) is started on first use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/drive_service_records.h"

struct ImageDocument;

namespace devices {

struct VirtualDriveEntry {
  int index = 0;         // the service's drive number 0..22
  char16_t letter = 0;   // 'D'..'Z'
};

// The drives that have a letter, by ascending index; nullopt when the service cannot be reached
// or does not answer (said to the user unless quiet).
[[nodiscard]] std::optional<std::vector<VirtualDriveEntry>> TryEnumerateVirtualDrives(bool quiet);
// The same, empty when the service cannot be reached.
[[nodiscard]] std::vector<VirtualDriveEntry> EnumerateVirtualDrives();
// True when a virtual drive has that letter (without regard to case).
[[nodiscard]] bool IsVirtualDriveLetter(char16_t letter);
// The file mounted on the drive with that index (empty when none); nullopt when the service
// does not answer (said to the user unless quiet).
[[nodiscard]] std::optional<std::u16string> TryQueryMountedImagePath(int index, bool quiet);
// The same, empty on any failure.
[[nodiscard]] std::u16string QueryMountedImagePath(int index);
// The file mounted on a drive and the row its open took (0: none asked).
struct MountedImage {
  std::u16string path;
  uint32_t importRow = 0;
};
[[nodiscard]] std::optional<MountedImage> TryQueryMountedImage(int index, bool quiet);
// "Drive [X:] " and the mounted file, or "<No media>".
[[nodiscard]] std::u16string FormatVirtualDriveCaption(char16_t letter, std::u16string_view mounted);
[[nodiscard]] std::u16string FormatVirtualDriveCaption(const VirtualDriveEntry& drive);

// True when the drive service runs (it is started when it does not); else says why.
[[nodiscard]] bool CheckVirtualDriveReady();
// One exchange with the service, starting it when it does not run; nullopt (reported unless
// quiet) when it cannot be reached or lost the exchange.
[[nodiscard]] std::optional<ChannelRecord> CallDriveService(const ChannelRecord& request, bool quiet = false);

// Mounts the file on the drive in place of what it holds (which stays when this fails); the
// service stores it as the drive's "ImageName<index>" for automount.
[[nodiscard]] bool MountImageOnDrive(int index, std::u16string_view path);
// The same, telling a mount the service refused or that could not be prepared (kNotMounted)
// from one the service did not answer (kUnanswered, said to the user).
// kMountedIncomplete: mounted, while entries the image's readers could not read (a damaged
// folder, a file they do not read) were named and are not on the drive.
enum class MountOutcome { kMounted, kMountedIncomplete, kNotMounted, kUnanswered };
// `importRow` answers the open's question (a partition, a WIM image, a session), from 1; 0 asks it.
[[nodiscard]] MountOutcome MountImageOnDriveFor(int index, std::u16string_view path, uint32_t importRow = 0);
// Unmounts the drive; the service clears its "ImageName<index>". Programs that hold a file of the drive
// open keep reading it until they close it; the drive's folder is free at once.
[[nodiscard]] bool UnmountVirtualDrive(int index);
// The same; nullopt when the service did not answer (said to the user).
[[nodiscard]] std::optional<bool> TryUnmountVirtualDrive(int index);
// Unmounts drives 0..22 in turn; false when one stayed mounted, or at the first request the
// service did not answer (said once).
[[nodiscard]] bool UnmountAllVirtualDrives();
// 0 not mounted, 1 mounted, 2 mounted incomplete (see MountOutcome).
[[nodiscard]] int MountImageOnDriveLetter(char16_t letter, std::u16string_view path);
[[nodiscard]] bool UnmountDriveLetter(char16_t letter);
// Asks for n drives (0..23); true when the service accepted it.
[[nodiscard]] bool SetVirtualDriveCount(int count);
// Gives drive `index` another letter ('A' automatic), keeping its mounted file; a letter that
// cannot be given leaves the drive with its letter and its file, and is said (false).
bool ChangeVirtualDriveLetter(int index, char16_t wanted);
// Shows the archive comment of a document about to be mounted (the window's comment viewer);
// without one, or in console runs, the comment is not shown.
using MountCommentViewer = void (*)(const ImageDocument* document);
void SetMountCommentViewer(MountCommentViewer viewer);

// "Mount archive failed." with the path (not in console runs).
void ReportMountFailure(std::u16string_view path);
// "ImageName" and the drive's index: the setting automount reads.
[[nodiscard]] std::u16string ImageNameSetting(int index);
// "ImageRow" and the drive's index: the row chosen at the open's question when the image was
// mounted, from 1, so that what is put back is the volume that was mounted.
[[nodiscard]] std::u16string ImageRowSetting(int index);
// That row; 0 (the row the question preselects) when a record has none or one beyond any
// question's rows.
[[nodiscard]] uint32_t StoredImageRow(int index);

// The wanted letter when it lies in D..Z and is not in `usedMask` (bit k = 'A' + k), else the
// first free one from D; 0 when all are taken.
[[nodiscard]] char16_t PickFreeDriveLetter(char16_t wanted, uint32_t usedMask);
// The letters of the real and simulated optical drives (the drive table's own).
[[nodiscard]] uint32_t OpticalDriveLetterMask();

// The service program: $VELMORABINDER_DRIVES_PROGRAM, else velmorabinder-drives beside the
// running program.
[[nodiscard]] std::string DriveServiceProgramPath();
// True when the service runs; it is not started.
[[nodiscard]] bool IsDriveServiceRunning();
// True when the service runs now (started when it did not); reports nothing.
bool EnsureDriveServiceRunning();

// Registers these operations as the console commands' virtual-drive side.
void RegisterVirtualDriveCommands();

}  // namespace devices
