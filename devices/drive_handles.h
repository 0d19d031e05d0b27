// Open drive handles shared between the burner and the disc readers: one slot per drive
// letter A..Z with a reference count and a volume-lock count. The volume lock is exclusive use
// of the device after a polite unmount of its file systems; a lock that fails never leads to a
// forced unmount.
#pragma once

#include <array>
#include <cstdint>

#include "devices/scsi_transport.h"

namespace devices {

inline constexpr int kDriveHandleSlots = 26;  // every letter the drive table can hand out

[[nodiscard]] DriveHandle AcquireDriveHandle(char16_t letter);
// Acquires and locks; with `ask`, a failed lock asks "Can't lock the drive for exclusive
// access." (OK keeps the unlocked handle, Cancel releases it and gives null).
[[nodiscard]] DriveHandle AcquireLockedDriveHandle(char16_t letter, bool ask);
void ReleaseDriveHandle(DriveHandle handle);
// 1 when locked (the first lock takes the volume lock), 0 when not pooled or the lock failed.
[[nodiscard]] int LockDriveHandle(DriveHandle handle);
// -1 not pooled; else the remaining lock count, or the unlock's result when it reached 0.
int UnlockDriveHandle(DriveHandle handle);
[[nodiscard]] int DriveHandleRefCount(char16_t letter);

// Logs "Lock Volume", takes exclusive use; when that fails and `force` is false, fails. Then
// unmounts mounted file systems (never forced) and takes exclusive use again if needed.
[[nodiscard]] int LockVolume(DriveHandle handle, bool force);
int UnlockVolume(DriveHandle handle);

// Sectors of 512 bytes of a device: READ CAPACITY with 512-byte blocks, else the system's size.
[[nodiscard]] uint64_t GetDeviceSectorCount(DriveHandle handle);

}  // namespace devices
