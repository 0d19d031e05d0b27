/*
 * Builds the virtual-drive menu from a snapshot of the drives and sends requests to the drive
 * service away from the UI thread. Commands wait in a queue that one thread empties, taking a
 * snapshot after each; the menu's own snapshot is asked separately. Both ways number their
 * question from g_snapshotsAsked and hand the answer to MakeCurrent on the UI thread, which keeps
 * the newest. StopDriveServiceWork must run before what the threads use goes away.
 */
#include "ui/menus/virtual_drive_menu.h"

#include <QPointer>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "core/prompts.h"

#include "devices/drive_service_socket.h"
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
  // The command id carries the number: 3 drives is ID_DRIVE_COUNT_FIRST + 3, and the base id
  // itself is the Disable item.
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
      // One drive without an answer marks the whole snapshot unanswered. The drives read so far
      // stay in it, but BuildVirtualDriveMenu tests answered first and lists none of them.
      snapshot.answered = false;
      break;
    }
    snapshot.drives.push_back({drive.letter, *mounted});
  }
  return snapshot;
}

// Answers arrive in any order: one asked later is never replaced by one asked before it.
std::atomic<uint64_t> g_snapshotsAsked{0};
uint64_t g_snapshotShown = 0;  // the UI thread's

void MakeCurrent(VirtualDriveSnapshot snapshot, uint64_t asked) {
  // If question 4 is answered before question 3, the mark stands at 4 and answer 3 is dropped
  // here. Numbers start at 1, so the first answer to arrive passes.
  if (asked < g_snapshotShown) return;
  g_snapshotShown = asked;
  // Read at this point, so an unanswered snapshot carries the flags too.
  snapshot.flags = devices::GetVirtualDriveFlags();
  CurrentVirtualDriveSnapshot() = std::move(snapshot);
}

std::atomic<bool> g_menuSnapshotUnderWay{false};

}  // namespace

VirtualDriveSnapshot& CurrentVirtualDriveSnapshot() {
  static VirtualDriveSnapshot snapshot;
  return snapshot;
}

namespace {

// The drive commands asked for and not yet done, in the order asked; one thread carries them
// out while there are any.
struct DriveWorkQueue {
  std::mutex lock;
  std::deque<std::function<void()>> waiting;
  bool draining = false;
};

DriveWorkQueue& WorkQueue() {
  static DriveWorkQueue queue;
  return queue;
}

// The snapshot after a command: only a service that runs is asked (settings alone start none).
void PostSnapshotAfterWork() {
  // Numbered before the service is asked, so snapshots are ordered by question and not by arrival.
  const uint64_t asked = ++g_snapshotsAsked;
  VirtualDriveSnapshot snapshot;
  if (devices::IsDriveServiceRunning()) {
    snapshot = AskForDrives();
  } else {
    snapshot.answered = false;
  }
  (void)PostUiCall([snapshot = std::move(snapshot), asked]() mutable { MakeCurrent(std::move(snapshot), asked); });
}

void DrainDriveWork() {
  DriveWorkQueue& queue = WorkQueue();
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(queue.lock);
      if (queue.waiting.empty()) {
        // Cleared under the same lock as the test for empty: a command queued earlier is still
        // found by this loop, and one queued later sees false and starts a new thread. Clearing it
        // after unlocking could strand a command.
        queue.draining = false;
        return;
      }
      work = std::move(queue.waiting.front());
      queue.waiting.pop_front();
    }
    work();
    PostSnapshotAfterWork();
  }
}

}  // namespace

bool QueueDriveServiceWork(std::function<void()> work) {
  DriveWorkQueue& queue = WorkQueue();
  {
    std::lock_guard guard(queue.lock);
    queue.waiting.push_back(std::move(work));
    if (queue.draining) return true;
    queue.draining = true;
  }
  if (RunOffUiThread(&DrainDriveWork, {})) return true;
  // Nothing drains: what waits (this alone) is not done.
  std::lock_guard guard(queue.lock);
  queue.waiting.clear();
  queue.draining = false;
  return false;
}

// The order matters. Emptying the queue leaves the draining thread nothing after its current
// command, abandoning makes that command give up, and then StopOffUiThreads can wait for the
// threads. The lock is released before that, since the draining thread needs it to find the queue
// empty and end.
void StopDriveServiceWork() {
  {
    DriveWorkQueue& queue = WorkQueue();
    std::lock_guard guard(queue.lock);
    queue.waiting.clear();
  }
  devices::AbandonDriveServiceExchanges(true);
  StopOffUiThreads();
  devices::AbandonDriveServiceExchanges(false);
}

void TakeVirtualDriveSnapshotThen(QObject* context, std::function<void()> then) {
  if (g_menuSnapshotUnderWay.exchange(true)) return;
  QPointer<QObject> target(context);
  // Shared, because the worker fills both values and the UI callback reads them afterwards, when
  // this function may have returned.
  auto answer = std::make_shared<VirtualDriveSnapshot>();
  auto asked = std::make_shared<uint64_t>(0);
  const bool started = RunOffUiThread(
      [answer, asked] {
        *asked = ++g_snapshotsAsked;
        *answer = AskForDrives();
      },
      [target, then, answer, asked] {
        // Cleared before then runs, so that then can ask for another snapshot. If context is gone,
        // the answer still becomes current and just then is skipped.
        g_menuSnapshotUnderWay = false;
        MakeCurrent(std::move(*answer), *asked);
        if (!target.isNull()) then();
      });
  if (started) return;
  // No thread to spare: the service is not asked from this thread, and the menu says so.
  g_menuSnapshotUnderWay = false;
  VirtualDriveSnapshot unanswered;
  unanswered.answered = false;
  MakeCurrent(std::move(unanswered), ++g_snapshotsAsked);
  // On this path then runs before the function returns, not later from a callback.
  then();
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
  // With up to 8 drives the popup lists 1 to 8 and puts the higher numbers under More. From 9 on
  // there is a single list, so the number in use is not hidden in the nested popup.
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
  // States are applied after the items exist, and the recursive findChildren above reaches More as
  // well. The snapshot is not passed on, so callers should build from the current one for items
  // and states to match.
  ApplyCommandStates(menu, commands);
  return menu;
}
