/*
 * Keeps one open device per drive letter and shares it among callers by counting references. Each
 * successful acquire must be matched by a ReleaseDriveHandle; the last release drops a volume lock
 * still held and closes the device. Lock counts nest in the same slot, so the volume is locked on
 * the first lock and unlocked on the last unlock. One mutex guards the slots and is not recursive,
 * so code that holds it calls LockVolume and UnlockVolume, which do not take it, and not the
 * pooled functions.
 */
#include "devices/drive_handles.h"

#include <memory>
#include <mutex>

#include "core/diagnostic_log.h"
#include "core/language.h"
#include "core/messages.h"
#include "devices/drive_table.h"
#include "devices/mmc_commands.h"
#include "devices/virtual_drive_device.h"

namespace devices {
namespace {

// A slot is free while `letter` is 0. The slot owns the device; callers hold a bare pointer that
// is valid until the last reference goes.
struct DriveHandleSlot {
  char16_t letter = 0;
  std::unique_ptr<DriveDevice> device;
  int lockCount = 0;
  int refCount = 0;
};

std::mutex g_slotsMutex;
std::array<DriveHandleSlot, kDriveHandleSlots> g_slots;

// The slot of a letter; null outside A..Z.
DriveHandleSlot* SlotOfLetter(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
  if (letter < u'A' || letter > u'Z') return nullptr;
  return &g_slots[static_cast<size_t>(letter - u'A')];
}

DriveHandleSlot* SlotOfHandle(DriveHandle handle) {
  if (handle == nullptr) return nullptr;
  for (DriveHandleSlot& slot : g_slots) {
    if (slot.letter != 0 && slot.device.get() == handle) return &slot;
  }
  return nullptr;
}

}  // namespace

DriveHandle AcquireDriveHandle(char16_t letter) {
  std::lock_guard lock(g_slotsMutex);
  DriveHandleSlot* slot = SlotOfLetter(letter);
  if (slot == nullptr) return nullptr;
  if (slot->letter != 0) {
    // Open as the other drive of a shared letter: not the one asked for, and not to be closed
    // under its user.
    if ((AsVirtualDrive(slot->device.get()) != nullptr) != IsRoutedToVirtualDrive(letter)) return nullptr;
    ++slot->refCount;
    return slot->device.get();
  }
  // Opening happens under the mutex, so two callers cannot both open the same letter. The slot is
  // filled after the open succeeded, and a failed open leaves it free.
  std::unique_ptr<DriveDevice> device = OpenDriveDevice(letter);
  if (!device) return nullptr;
  slot->letter = letter;
  slot->device = std::move(device);
  slot->refCount = 1;
  slot->lockCount = 0;
  return slot->device.get();
}

DriveHandle AcquireLockedDriveHandle(char16_t letter, bool ask) {
  DriveHandle handle = AcquireDriveHandle(letter);
  if (handle == nullptr || LockDriveHandle(handle)) return handle;
  // Without `ask` a failed lock still gives the handle, so a non-null result does not prove that
  // the volume is locked.
  if (!ask) return handle;
  if (AppMessageBox(GetLangString(32120, u"Can't lock the drive for exclusive access."), MB_OKCANCEL | MB_ICONQUESTION) ==
      IDOK) {
    return handle;
  }
  ReleaseDriveHandle(handle);
  return nullptr;
}

void ReleaseDriveHandle(DriveHandle handle) {
  // Declared outside the locked block so that the device is closed after the mutex is released,
  // and other letters need not wait for the close.
  std::unique_ptr<DriveDevice> closing;
  {
    std::lock_guard lock(g_slotsMutex);
    DriveHandleSlot* slot = SlotOfHandle(handle);
    if (slot == nullptr) return;  // not pooled: owned elsewhere
    if (--slot->refCount > 0) return;
    // Callers may release without having undone their locks; the volume is unlocked here while the
    // device is still open.
    if (slot->lockCount > 0) (void)UnlockVolume(handle);
    closing = std::move(slot->device);
    *slot = DriveHandleSlot{};
  }
}

int LockDriveHandle(DriveHandle handle) {
  std::lock_guard lock(g_slotsMutex);
  DriveHandleSlot* slot = SlotOfHandle(handle);
  if (slot == nullptr) return 0;
  // The count goes up after the volume lock succeeded, so a failed first lock leaves it at 0 and
  // the next call tries again.
  if (slot->lockCount == 0 && !LockVolume(handle, false)) return 0;
  ++slot->lockCount;
  return 1;
}

int UnlockDriveHandle(DriveHandle handle) {
  std::lock_guard lock(g_slotsMutex);
  DriveHandleSlot* slot = SlotOfHandle(handle);
  if (slot == nullptr) return -1;
  if (slot->lockCount <= 0) return slot->lockCount;
  // From a count of 2 this returns 1, the lock that remains; from a count of 1 it returns what
  // UnlockVolume reports, which is also 1 on success.
  if (--slot->lockCount == 0) return UnlockVolume(handle);
  return slot->lockCount;
}

int DriveHandleRefCount(char16_t letter) {
  std::lock_guard lock(g_slotsMutex);
  const DriveHandleSlot* slot = SlotOfLetter(letter);
  return slot == nullptr ? 0 : slot->refCount;
}

int LockVolume(DriveHandle handle, bool force) {
  LogPrintf(false, true, "Lock Volume\r\n");
  if (handle == nullptr || !handle->transport) return 0;
  if (handle->transport->LockExclusive()) return handle->transport->UnmountFileSystems() ? 1 : 0;
  if (!force) return 0;
  // Only an explicit force unmounts while someone else holds the device, and even then the
  // unmount is the polite one: busy file systems stay mounted and the lock fails.
  if (!handle->transport->UnmountFileSystems()) return 0;
  return handle->transport->LockExclusive() ? 1 : 0;
}

int UnlockVolume(DriveHandle handle) {
  LogPrintf(false, true, "UnLock Volume\r\n");
  if (handle == nullptr || !handle->transport) return 0;
  return handle->transport->UnlockExclusive() ? 1 : 0;
}

uint64_t GetDeviceSectorCount(DriveHandle handle) {
  uint32_t blocks = 0;
  if (ReadCapacity512(handle, &blocks)) return blocks;
  if (handle == nullptr || !handle->transport) return 0;
  // Whole 512-byte sectors, rounded down: 1,474,560 bytes give 2880.
  return handle->transport->DeviceBytes() / 512;
}

}  // namespace devices
