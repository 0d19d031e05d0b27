#include "ui/frame_virtual_drives.h"

#include <functional>
#include <optional>
#include <string>

#include <QApplication>
#include <QPointer>

#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"

#include "devices/dialogs/virtual_drive_page.h"
#include "devices/virtual_drive_settings.h"
#include "devices/virtual_drives.h"
#include "operations/dialogs/comment_dialog.h"
#include "operations/dialogs/options_sheet.h"
#include "operations/file_filters.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/file_dialogs.h"
#include "ui/main_frame.h"
#include "ui/menus/context_menus.h"
#include "ui/menus/virtual_drive_menu.h"

namespace {

// The drive number of the menu's drive at `position` (the menus list the drives in order); a
// service that does not answer is said so.
std::optional<int> DriveIndexAt(int position) {
  const std::optional<std::vector<devices::VirtualDriveEntry>> drives = devices::TryEnumerateVirtualDrives(false);
  if (!drives || position < 0 || static_cast<std::size_t>(position) >= drives->size()) return std::nullopt;
  return (*drives)[static_cast<std::size_t>(position)].index;
}

void ShowMountComment(const ImageDocument* document) {
  CCommentDlg dialog(document, QApplication::activeWindow());
  (void)RunModalDialog(&dialog);
}

// Requests to the drive service go away from the UI thread, after those asked before, so that a
// service that is slow or does not answer holds up no paint or click of the window; what they
// have to say arrives when the service answered or its deadline passed.
void QueueDriveWork(std::function<void()> work) {
  if (!QueueDriveServiceWork(std::move(work))) {
    AppMessageBox(GetLangString(30350, u"Failed to send message to the virtual drive."), MB_ICONERROR);
  }
}

// A command of the virtual-drive menu: it needs the service ready first.
void RunDriveCommand(std::function<void()> work) {
  QueueDriveWork([work = std::move(work)] {
    if (devices::CheckVirtualDriveReady()) work();
  });
}

void MountFromMenu(CMainFrame* frame, int position) {
  RunDriveCommand([target = QPointer<CMainFrame>(frame), position] {
    const std::optional<int> index = DriveIndexAt(position);
    if (!index) return;
    std::optional<std::u16string> path;
    (void)CallOnUiThreadAndWait([&] {
      if (!target.isNull()) path = ShowOpenFileDialog(target.data(), BuildOpenFilter(), u".kvf");
    });
    if (!path || path->empty()) return;
    // The drive keeps what it holds when the new image cannot be mounted; the file is opened
    // on the UI thread, where its questions are asked, and the service is asked from here.
    (void)devices::MountImageOnDrive(*index, *path);
  });
}

void UnmountFromMenu(int position) {
  RunDriveCommand([position] {
    if (const std::optional<int> index = DriveIndexAt(position)) (void)devices::UnmountVirtualDrive(*index);
  });
}

void ToggleFlag(uint32_t bit) {
  // The flags the menu showed, flipped; Autostart starts the service, and the snapshot taken
  // after it carries the new flags.
  const uint32_t flags = devices::GetVirtualDriveFlags() ^ bit;
  RunDriveCommand([flags] { (void)devices::ApplyVirtualDriveFlags(flags); });
}

}  // namespace

void RegisterVirtualDriveFrameCommands(CMainFrame* frame, CommandRegistry& c) {
  devices::SetMountCommentViewer(&ShowMountComment);
  c.Register(ID_VIRTUAL_DRIVE_MENU, [frame] { ShowVirtualDriveMenu(frame); });
  for (int i = 0; i <= ID_DRIVE_MOUNT_LAST - ID_DRIVE_MOUNT_FIRST; ++i) {
    c.Register(ID_DRIVE_MOUNT_FIRST + i, [frame, i] { MountFromMenu(frame, i); });
  }
  for (int i = 0; i <= ID_DRIVE_UNMOUNT_LAST - ID_DRIVE_UNMOUNT_FIRST; ++i) {
    c.Register(ID_DRIVE_UNMOUNT_FIRST + i, [i] { UnmountFromMenu(i); }, [i] {
      const auto& drives = CurrentVirtualDriveSnapshot().drives;
      return static_cast<std::size_t>(i) < drives.size() && !drives[static_cast<std::size_t>(i)].mountedPath.empty();
    });
  }
  c.Register(ID_DRIVE_UNMOUNT_ALL, [] { RunDriveCommand([] { (void)devices::UnmountAllVirtualDrives(); }); });
  for (int n = 0; n <= ID_DRIVE_COUNT_LAST - ID_DRIVE_COUNT_FIRST; ++n) {
    c.Register(
        ID_DRIVE_COUNT_FIRST + n,
        [n] { RunDriveCommand([n] { (void)devices::SetVirtualDriveCount(n); }); },
        {}, [n] {
          const VirtualDriveSnapshot& snapshot = CurrentVirtualDriveSnapshot();
          return snapshot.answered && static_cast<int>(snapshot.drives.size()) == n;
        });
  }
  // The options sheet on its virtual-drive page; it needs no running service, and what it asks
  // of a running one it asks away from the UI thread.
  c.Register(ID_DRIVE_SETTINGS, [frame] {
    COptionSheet sheet(frame);
    sheet.AddFrontPage(new COptionPageVirtualDrive(&QueueDriveWork), QStringLiteral("Virtual Drive"));
    (void)sheet.DoModal();
  });
  c.Register(ID_DRIVE_AUTOSTART, [] { ToggleFlag(devices::kVirtualDriveAutostart); }, {},
             [] { return (CurrentVirtualDriveSnapshot().flags & devices::kVirtualDriveAutostart) != 0; });
  c.Register(ID_DRIVE_AUTOMOUNT, [] { ToggleFlag(devices::kVirtualDriveAutomount); }, {},
             [] { return (CurrentVirtualDriveSnapshot().flags & devices::kVirtualDriveAutomount) != 0; });
}
