#include "ui/menus/virtual_drive_menu.h"

#include <QPointer>
#include <atomic>
#include <system_error>
#include <thread>

#include "core/prompts.h"

#include "devices/virtual_drive_settings.h"
#include "devices/virtual_drives.h"
#include "operations/dialogs/qt_text.h"
#include "ui/commands/command_ids.h"
#include "ui/commands/command_registry.h"
#include "ui/menus/menu_builder.h"

namespace {

constexpr int kNoDriveCommand = 32938;
constexpr int kDrivesInFirstPopup = 8;

QString WithLetter(QString text, char16_t letter) { return text.replace(QStringLiteral("%c"), QString(QChar(letter))); }

QString DrivesText(int count) { return LangText(30250, u"%d Drives").replace(QStringLiteral("%d"), QString::number(count)); }

QString CaptionOf(const VirtualDriveMenuDrive& drive) {
  return WithLetter(LangText(30260, u"Drive [%c:] "), drive.letter) +
         (drive.mountedPath.empty() ? LangText(30270, u"<No media>") : ToQString(drive.mountedPath));
}

void AddCountItems(QMenu* menu, CommandRegistry& commands, int first, int last) {
  for (int count = first; count <= last; ++count) AddCommandItem(menu, commands, ID_DRIVE_COUNT_FIRST + count, DrivesText(count));
}

}  // namespace

namespace {

// The drives and their images as the service tells them; any thread.
VirtualDriveSnapshot AskForDrives() {
  VirtualDriveSnapshot snapshot;
  const std::optional<std::vector<devices::VirtualDriveEntry>> drives = devices::TryEnumerateVirtualDrives(true);
  if (!drives) {
    snapshot.answered = false;
    return snapshot;
  }
  for (const devices::VirtualDriveEntry& drive : *drives) {
    const std::optional<std::u16string> mounted = devices::TryQueryMountedImagePath(drive.index, true);
    if (!mounted) {
      snapshot.answered = false;
      break;
    }
    snapshot.drives.push_back({drive.letter, *mounted});
  }
  return snapshot;
}

void MakeCurrent(VirtualDriveSnapshot snapshot) {
  snapshot.flags = devices::GetVirtualDriveFlags();
  CurrentVirtualDriveSnapshot() = std::move(snapshot);
}

std::atomic<bool> g_snapshotUnderWay{false};

}  // namespace

VirtualDriveSnapshot& CurrentVirtualDriveSnapshot() {
  static VirtualDriveSnapshot snapshot;
  return snapshot;
}

void TakeVirtualDriveSnapshot() { MakeCurrent(AskForDrives()); }

void TakeVirtualDriveSnapshotThen(QObject* context, std::function<void()> then) {
  if (g_snapshotUnderWay.exchange(true)) return;
  QPointer<QObject> target(context);
  auto deliver = [target, then](VirtualDriveSnapshot snapshot) mutable {
    const bool posted = PostUiCall([target, then = std::move(then), snapshot = std::move(snapshot)]() mutable {
      g_snapshotUnderWay = false;
      if (target.isNull()) return;
      MakeCurrent(std::move(snapshot));
      then();
    });
    if (!posted) g_snapshotUnderWay = false;
  };
  try {
    std::thread([deliver]() mutable { deliver(AskForDrives()); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: asked here, bounded by the service's deadline.
    g_snapshotUnderWay = false;
    TakeVirtualDriveSnapshot();
    then();
  }
}

QMenu* BuildVirtualDriveMenu(CommandRegistry& commands, const VirtualDriveSnapshot& snapshot, bool hideOptions,
                             QWidget* parent) {
  auto* menu = new QMenu(parent);
  const int count = static_cast<int>(snapshot.drives.size());
  if (!snapshot.answered) {
    QAction* unanswered = menu->addAction(LangText(30350, u"Failed to send message to the virtual drive."));
    unanswered->setData(kNoDriveCommand);
    unanswered->setEnabled(false);
  } else if (count == 0) {
    QAction* none = menu->addAction(LangText(30220, u"<No Drive>"));
    none->setData(kNoDriveCommand);
    none->setEnabled(false);
  } else if (count == 1) {
    const VirtualDriveMenuDrive& drive = snapshot.drives.front();
    AddCommandItem(menu, commands, ID_DRIVE_MOUNT_FIRST,
                   WithLetter(LangText(30200, u"Mount Archive to Drive [%c:] "), drive.letter) + ToQString(drive.mountedPath));
    AddCommandItem(menu, commands, ID_DRIVE_UNMOUNT_FIRST, WithLetter(LangText(30210, u"Unmount Drive [%c:]"), drive.letter));
  } else {
    for (int i = 0; i < count; ++i) {
      QMenu* popup = menu->addMenu(CaptionOf(snapshot.drives[static_cast<std::size_t>(i)]));
      AddCommandItem(popup, commands, ID_DRIVE_MOUNT_FIRST + i, LangText(460, u"&Mount Archive..."));
      AddCommandItem(popup, commands, ID_DRIVE_UNMOUNT_FIRST + i, LangText(470, u"&Unmount Archive"));
    }
  }
  menu->addSeparator();
  QMenu* number = menu->addMenu(LangText(30230, u"&Set Number of Drives"));
  AddCommandItem(number, commands, ID_DRIVE_COUNT_FIRST, LangText(30240, u"Disable"));
  number->addSeparator();
  if (count <= kDrivesInFirstPopup) {
    AddCountItems(number, commands, 1, kDrivesInFirstPopup);
    number->addSeparator();
    QMenu* more = number->addMenu(LangText(30520, u"More"));
    AddCountItems(more, commands, kDrivesInFirstPopup + 1, devices::kMaxVirtualDrives);
  } else {
    AddCountItems(number, commands, 1, devices::kMaxVirtualDrives);
  }
  menu->addSeparator();
  AddCommandItem(menu, commands, ID_DRIVE_UNMOUNT_ALL, LangText(30280, u"&Unmount All Drives"));
  menu->addSeparator();
  if (!hideOptions) {
    QMenu* options = menu->addMenu(LangText(480, u"&Options"));
    AddCommandItem(options, commands, ID_DRIVE_AUTOSTART, LangText(30290, u"Auto&start"));
    AddCommandItem(options, commands, ID_DRIVE_AUTOMOUNT, LangText(30300, u"Auto&mount"));
  }
  // The states come from the frame's rules, which read the same snapshot.
  for (QMenu* sub : menu->findChildren<QMenu*>()) ApplyCommandStates(sub, commands);
  ApplyCommandStates(menu, commands);
  return menu;
}
