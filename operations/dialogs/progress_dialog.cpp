/*
 * Runs a job function on a detached thread while a modal dialog shows how it gets on. The two
 * sides share a ProgressJobState: the callbacks write counters, item names and messages into it,
 * and the animation timer makes PollJob read them, so the worker touches no widgets through them.
 * Showing the dialog for the first time starts the job, Finished makes the next poll close the
 * dialog or keep it open for its messages, and Run returns after the worker has ended. Pause and
 * Cancel merely set flags for the job.
 */
#include "operations/dialogs/progress_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "core/image_document.h"
#include "core/language.h"
#include "core/services.h"
#include "operations/dialogs/image_button.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/unattended_run.h"
#include "operations/job_runner.h"
#include "operations/selected_items.h"

QPointer<CProgressDlg> g_activeProgressDlg;

namespace {

std::u16string U(const QString& text) { return text.toStdU16String(); }

ProgressClock g_progressClock = nullptr;

// Milliseconds from the replaced clock if one is set, otherwise from steady_clock, which does not
// jump when the system time is changed.
uint64_t NowMs() {
  if (g_progressClock != nullptr) return g_progressClock();
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The job state of the running dialog, reachable from the job thread (AddProgressMessage)
// without touching the dialog itself.
std::mutex g_activeStateLock;
// Weak, so this global does not keep a finished job's state alive. It is read and written under
// g_activeStateLock.
std::weak_ptr<ProgressJobState> g_activeState;

std::u16string LastComponent(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"/\\");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

FolderBrowser g_folderBrowser = nullptr;

// Returns 0 and stores the choice, or returns -1 and leaves *folder alone when the user cancels. A
// start folder gets a closing slash if it has none: "/tmp" becomes "/tmp/", "/" stays.
int SystemBrowseForFolder(QWidget* owner, std::u16string_view title, std::u16string* folder) {
  QString start = ToQString(*folder);
  if (!start.isEmpty() && !start.endsWith(u'/')) start += u'/';
  const QString chosen = QFileDialog::getExistingDirectory(owner, ToQString(title), start, QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return -1;
  *folder = U(chosen);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CProgressDlg::CProgressDlg(QWidget* parent)
    : CSkinDialog(kTemplateId, parent), state_(std::make_shared<ProgressJobState>()) {
  g_activeProgressDlg = this;
  setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon));
  BuildLayout();
}

// Both globals are cleared only if they still refer to this dialog, so a dialog opened later keeps
// its registration.
CProgressDlg::~CProgressDlg() {
  if (g_activeProgressDlg == this) g_activeProgressDlg = nullptr;
  std::lock_guard guard(g_activeStateLock);
  if (g_activeState.lock() == state_) g_activeState.reset();
}

void CProgressDlg::BuildLayout() {
  auto* outer = new QVBoxLayout(this);
  auto* status = WithCtrlId(new QGroupBox(LangText(0, u"Status"), this), IDC_STATUS_GROUP);
  auto* grid = new QGridLayout(status);
  operationLabel_ = WithCtrlId(new QLabel(status), IDC_OPERATION_LABEL);
  operationName_ = WithCtrlId(new QLabel(status), IDC_OPERATION_NAME);
  itemLabel_ = WithCtrlId(new QLabel(status), IDC_ITEM_LABEL);
  itemName_ = WithCtrlId(new QLabel(status), IDC_ITEM_NAME);
  operationName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  itemName_->setMinimumWidth(300);
  timeLeft_ = WithCtrlId(new QLabel(u"00:00:00"_qs, status), IDC_TIME_LEFT);
  elapsed_ = WithCtrlId(new QLabel(u"00:00:00"_qs, status), IDC_ELAPSED);
  percent_ = WithCtrlId(new QLabel(status), IDC_PERCENT);
  bar_ = WithCtrlId(new QProgressBar(status), IDC_PROGRESS_BAR);
  bar_->setTextVisible(false);
  // An equal minimum and maximum makes QProgressBar show a busy indicator; ShowMeter sets a real
  // range when the meter reports one.
  bar_->setRange(0, 0);
  grid->addWidget(operationLabel_, 0, 0);
  grid->addWidget(operationName_, 0, 1, 1, 3);
  grid->addWidget(itemLabel_, 1, 0);
  grid->addWidget(itemName_, 1, 1, 1, 3);
  grid->addWidget(new QLabel(LangText(1850, u"Time left:"), status), 2, 0);
  grid->addWidget(timeLeft_, 2, 1);
  grid->addWidget(new QLabel(LangText(0, u"Elapsed time:"), status), 2, 2);
  grid->addWidget(elapsed_, 2, 3);
  grid->addWidget(bar_, 3, 0, 1, 3);
  grid->addWidget(percent_, 3, 3);
  grid->setColumnStretch(1, 1);
  outer->addWidget(status);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  background_ = WithCtrlId(new CImageButton(LangText(0, u"Background"), this), IDC_BACKGROUND);
  pause_ = WithCtrlId(new CImageButton(LangText(1250, u"Pause"), this), IDC_PAUSE);
  auto* cancel = new CImageButton(LangText(0, u"Cancel"), this);
  cancel->SetIconResource(ICON_CANCEL, 0);
  cancel_ = WithCtrlId(cancel, IDCANCEL_CTRL);
  for (QPushButton* b : {background_, pause_, cancel_}) {
    // Without this QDialog could make one of the buttons its default, and Enter would pause or
    // cancel the job.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  // The background is the tray: a desktop without one has nowhere to put the job.
  background_->setEnabled(QSystemTrayIcon::isSystemTrayAvailable());
  outer->addLayout(buttons);
  connect(background_, &QPushButton::clicked, this, &CProgressDlg::OnBackground);
  connect(pause_, &QPushButton::clicked, this, &CProgressDlg::OnPause);
  connect(cancel_, &QPushButton::clicked, this, &CProgressDlg::OnCancel);

  messageGroup_ = WithCtrlId(new QGroupBox(LangText(0, u"Error Message:"), this), IDC_MESSAGE_GROUP);
  auto* messageLayout = new QVBoxLayout(messageGroup_);
  messages_ = WithCtrlId(new QListWidget(messageGroup_), IDC_MESSAGE_LIST);
  messages_->setToolTip(LangText(1740, u"Message"));
  copy_ = WithCtrlId(new QPushButton(LangText(0, u"Copy to Clipboard"), messageGroup_), IDC_COPY_MESSAGES);
  copy_->setAutoDefault(false);
  connect(copy_, &QPushButton::clicked, this, &CProgressDlg::OnCopyToClipboard);
  messageLayout->addWidget(messages_);
  auto* copyRow = new QHBoxLayout;
  copyRow->addStretch(1);
  copyRow->addWidget(copy_);
  messageLayout->addLayout(copyRow);
  outer->addWidget(messageGroup_);
  ExpandMessageList(false);
}

void CProgressDlg::ExpandMessageList(bool expand) {
  if (messagesExpanded_ == expand) return;
  messagesExpanded_ = expand;
  messageGroup_->setVisible(expand);
  adjustSize();
}

// Needs sourcePath; without one the labels stay empty and the caller's caption stands. Extracting
// and creating an archive replace that caption, while the four image modes keep it. Extracting
// "/discs/a.iso" gives the English caption "Extracting a.iso ...".
void CProgressDlg::SetOperationTexts() {
  if (sourcePath.empty()) return;
  const QString name = ToQString(LastComponent(sourcePath));
  switch (mode) {
    case PROGRESS_MODE_EXTRACT:
      caption = U(QStringLiteral("%1 %2 ...").arg(LangText(1270, u"Extracting"), name));
      operationLabel_->setText(LangText(1020, u"Extracting archive to:"));
      operationName_->setText(ToQString(destination));
      break;
    case PROGRESS_MODE_CREATE_ARCHIVE:
      caption = U(QStringLiteral("%1... ").arg(LangText(1370, u"Creating archive")));
      operationLabel_->setText(LangText(1370, u"Creating archive") + u':');
      operationName_->setText(name);
      break;
    case PROGRESS_MODE_COMPRESS:
    case PROGRESS_MODE_DECOMPRESS:
    case PROGRESS_MODE_CONVERT:
    case PROGRESS_MODE_MAKE_IMAGE: {
      static constexpr std::pair<int, std::u16string_view> kLabels[] = {
          {2310, u"Compressing"}, {2320, u"Decompressing"}, {2330, u"Converting"}, {2340, u"Making image"}};
      // The table is indexed by distance from PROGRESS_MODE_COMPRESS, so the four modes must stay
      // consecutive and in the order of the table.
      const auto& label = kLabels[mode - PROGRESS_MODE_COMPRESS];
      operationLabel_->setText(LangText(label.first, label.second) + u':');
      operationName_->setText(name);
      break;
    }
    default: break;
  }
}

// OnRestore shows the dialog again after its time in the tray, which brings another show event.
// The flag keeps that from starting the job a second time.
void CProgressDlg::showEvent(QShowEvent* event) {
  CSkinDialog::showEvent(event);
  if (!started_) {
    started_ = true;
    OnInitDialog();
  }
}

// The order matters: the source path is needed for the texts, the timer and meter have to run
// before there is progress to show, and the state must be registered before the thread starts, or
// PostProgressMessage would turn away the job's first lines.
void CProgressDlg::OnInitDialog() {
  g_progressWindow = static_cast<OperationWindow>(this);
  ImageDocument* doc = document != nullptr ? document : g_currentDocument;
  if (doc != nullptr && sourcePath.empty()) {
    // A path set by the caller wins. Otherwise an archive being created is named after its output,
    // and the other modes after the opened image.
    sourcePath = mode == PROGRESS_MODE_CREATE_ARCHIVE ? doc->outputPath : doc->imagePath;
  }
  pause_->setText(LangText(1250, u"Pause"));
  SetOperationTexts();
  animation_.Start(this);
  meter_.Init(NowMs());
  setWindowTitle(TitleText());
  {
    std::lock_guard guard(g_activeStateLock);
    g_activeState = state_;
  }
  StartJobThread();
}

void CProgressDlg::StartJobThread() {
  ProgressJobState* s = state_.get();
  ProgressCallbacks& cb = s->callbacks;
  // The slots capture the raw state: the state owns them, and the thread keeps it alive.
  cb.SetTotal = [s](uint64_t total) { s->counters.total = total; };
  cb.AddDone = [s](uint64_t bytes) { s->counters.done += bytes; };
  cb.SetDone = [s](uint64_t done) { s->counters.done = done; };
  // This is the signal that PollJob waits for. The job has to call it: returning from the function
  // sets just threadEnded, which the timer does not look at, and the dialog would stay open.
  cb.Finished = [s](int) {
    s->callbacks.finished = 1;
    s->doneSignal = 1;
  };
  cb.SetItem = [s](std::u16string_view item) {
    std::lock_guard guard(s->lock);
    s->item.assign(item);
  };
  cb.BeginOptimize = [s] {
    std::lock_guard guard(s->lock);
    s->optimizing = 1;
  };
  cb.OptimizeStatus = [s](std::u16string_view status) {
    std::lock_guard guard(s->lock);
    s->optimizeStatus.assign(status);
  };
  cb.EndOptimize = [s] {
    std::lock_guard guard(s->lock);
    s->optimizing = 0;
    s->optimizeStatus.clear();
  };
  // Begins a new count within the same job: the total is unknown again until SetTotal, and
  // resetCount tells a restart from ordinary progress.
  cb.Reset = [s] {
    s->counters.total = kTotalUnknown;
    s->counters.done = 0;
    s->counters.resetCount += 1;
  };
  cb.cancelEvent = &s->cancelEvent;
  cb.window = this;
  cb.document = document;
  cb.paused = 0;
  // Without a job the state is marked finished and ended at once, so the first timer tick closes
  // the dialog and Run has no thread to wait for.
  if (job == nullptr) {
    s->doneSignal = 1;
    s->threadEnded = 1;
    return;
  }
  SetOperationTitle(1);
  // The thread holds its own shared_ptr, so the state outlives the dialog if need be. threadEnded
  // is set last, after the job function has returned, because Run takes it as leave to let the
  // dialog go.
  std::thread([state = state_, fn = job] {
    state->threadId = static_cast<int>(::gettid());
    g_modalBusy = 0;  // a job is working now
    fn(&state->callbacks);
    state->threadEnded = 1;
  }).detach();
}

// The animation timer doubles as the polling clock. Polling stops once the job is over, both when
// the window stays open for its messages and after EndOperation.
void CProgressDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() != animation_.TimerId() || keptOpen_ || ended_) {
    CSkinDialog::timerEvent(event);
    return;
  }
  PollJob();
}

// Copies what the worker left under the lock and releases it before touching widgets, so the job
// is not held up by drawing. Swapping the message list empties it, so each line is shown once. The
// exchange consumes the done signal, so the end is handled by a single poll.
void CProgressDlg::PollJob() {
  // Taken before the messages, so every message the job posted before Finished is shown.
  const bool done = state_->doneSignal.exchange(0) != 0;
  std::vector<std::u16string> lines;
  std::u16string item, optimizeStatus;
  int optimizing = 0;
  {
    std::lock_guard guard(state_->lock);
    lines.swap(state_->pendingMessages);
    item = state_->item;
    optimizeStatus = state_->optimizeStatus;
    optimizing = state_->optimizing;
  }
  for (const auto& line : lines) AddMessage(line);
  // While optimizing has a status to show, it takes the place of the item name. The text is
  // compared first so that the tray tip is not rebuilt on ticks without a change.
  if (optimizing != 0 && !optimizeStatus.empty()) {
    itemLabel_->setText(LangText(650, u"Optimizing files..."));
    if (itemName_->text() != ToQString(optimizeStatus)) {
      itemName_->setText(ToQString(optimizeStatus));
      SetOperationTitle(3, optimizeStatus);
    }
  } else if (item != shownItem_) {
    shownItem_ = item;
    switch (mode) {
      case PROGRESS_MODE_EXTRACT:
        itemLabel_->setText(LangText(1300, u"Extracting: "));
        itemName_->setText(ToQString(item));
        break;
      case PROGRESS_MODE_CREATE_ARCHIVE:
        itemLabel_->setText(LangText(1310, u"Adding: "));
        itemName_->setText(ToQString(item));
        break;
      case PROGRESS_MODE_NONE: break;
      default:
        itemLabel_->setText(LangText(2350, u"Writing") + u':');
        itemName_->setText(ToQString(LastComponent(item)));
        break;
    }
  }
  ShowMeter();
  if (done) {
    QApplication::beep();
    // The list is kept for the user to read; with nobody to read it, it went to standard error.
    if (messageCount_ > 0 && !NobodyToAnswer()) {
      keptOpen_ = true;
      background_->setEnabled(false);
      pause_->setEnabled(false);
      cancel_->setEnabled(true);
      cancel_->setText(LangText(1790, u"Close"));
    } else {
      EndOperation();
    }
    return;
  }
  animation_.NextFrame();
}

// An empty text from the meter means "no news", so the label keeps what it shows. The last time
// and percentage are also stored, because the tray tip needs both even when just one has changed.
void CProgressDlg::ShowMeter() {
  const MeterView view = meter_.Update(state_->counters, NowMs());
  if (view.barChanged) {
    bar_->setRange(0, view.barMaximum);
    bar_->setValue(view.barPosition);
  }
  bool tip = false;
  if (!view.timeLeftText.empty()) {
    timeLeft_->setText(ToQString(view.timeLeftText));
    timeLeftText_ = view.timeLeftText;
    tip = true;
  }
  if (!view.elapsedText.empty()) elapsed_->setText(ToQString(view.elapsedText));
  if (!view.percentText.empty()) {
    percent_->setText(ToQString(view.percentText));
    percentText_ = view.percentText;
    tip = true;
  }
  if (const QString title = TitleText(); windowTitle() != title) setWindowTitle(title);
  if (tip && tray_ != nullptr) SetOperationTitle(2);
}

// Touches widgets and so belongs to the UI thread; other threads queue their lines through
// PostMessage or PostProgressMessage. The count it raises decides whether the dialog stays open at
// the end.
void CProgressDlg::AddMessage(std::u16string_view text) {
  auto* row = new QListWidgetItem(QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical), ToQString(text));
  messages_->addItem(row);
  ++messageCount_;
  if (NobodyToAnswer()) PrintUnattendedMessage(text);
  ExpandMessageList(true);
}

void CProgressDlg::PostMessage(std::u16string_view text) {
  std::lock_guard guard(state_->lock);
  state_->pendingMessages.emplace_back(text);
}

bool CProgressDlg::IsPaused() const { return state_->callbacks.paused.load() != 0; }

QString CProgressDlg::MessagesText() const {
  QString all;
  for (int i = 0; i < messages_->count(); ++i) all += messages_->item(i)->text() + u"\r\n"_qs;
  return all;
}

// Flips the flag that the job reads through its callbacks, and tells the meter the moment of the
// change. The button and the tray entry, if there is one, get the same text.
void CProgressDlg::OnPause() {
  if (keptOpen_) return;
  const int paused = state_->callbacks.paused.load() == 0 ? 1 : 0;
  state_->callbacks.paused = paused;
  meter_.SetPaused(paused != 0, NowMs());
  setWindowTitle(TitleText());
  pause_->setText(paused != 0 ? LangText(1260, u"Continue") : LangText(1250, u"Pause"));
  if (pauseAction_ != nullptr) pauseAction_->setText(pause_->text());
}

// A paused job shows "Extracting a.iso ... - Paused" in English, or just "Paused" without a
// caption. The two-argument arg fills both places in one pass, so a "%1" inside a file name is not
// replaced.
QString CProgressDlg::TitleText() const {
  if (!IsPaused()) return ToQString(caption);
  const QString paused = LangText(0, u"Paused");
  return caption.empty() ? paused : QStringLiteral("%1 - %2").arg(ToQString(caption), paused);
}

void CProgressDlg::OnCancel() {
  if (keptOpen_) {
    EndOperation();
    return;
  }
  // Cooperative: the job sees it at its next CheckJobCancelled and ends with Finished, which
  // the timer notices; nothing here waits for the worker.
  state_->cancelEvent.Set();
}

// Escape and the window's close button arrive here through QDialog, so they ask the job to stop
// rather than closing the window under it.
void CProgressDlg::reject() { OnCancel(); }

// Empty so that Enter cannot close the dialog while the job runs; EndOperation goes through
// QDialog::done directly.
void CProgressDlg::accept() {}

// Moves the running job to the tray and hides both the dialog and the window of its parent. It
// does nothing when the job is over, the icon already exists or the desktop has no tray.
void CProgressDlg::OnBackground() {
  if (keptOpen_ || tray_ != nullptr || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  auto* menu = new QMenu(this);
  auto* restore = menu->addAction(LangText(0, u"Restore..."));
  restore->setData(33273);
  pauseAction_ = menu->addAction(IsPaused() ? LangText(1260, u"Continue") : LangText(0, u"Pause"));
  pauseAction_->setData(33274);
  auto* stop = menu->addAction(LangText(0, u"Break Operation"));
  stop->setData(33275);
  menu->setDefaultAction(restore);
  connect(restore, &QAction::triggered, this, &CProgressDlg::OnRestore);
  connect(pauseAction_, &QAction::triggered, this, &CProgressDlg::OnPause);
  connect(stop, &QAction::triggered, this, &CProgressDlg::OnCancel);
  tray_->setContextMenu(menu);
  tray_->setToolTip(u"Velmorabinder"_qs);
  tray_->show();
  // The job gives way to the user's other work while it runs unseen.
  const int tid = state_->threadId.load();
  if (tid > 0) {
    // getpriority may return -1 as a real value, so an error shows only in errno, which has to be
    // cleared first. 19 is the weakest priority on Linux, where a thread id addresses that one
    // thread.
    errno = 0;
    const int old = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0) savedPriority_ = old;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
  }
  g_progressInTray = 1;
  if (parentWidget() != nullptr) parentWidget()->window()->hide();
  hide();
}

// Can run from a signal of the icon's own menu, so the icon is deleted later and not on the spot.
// pauseAction_ is cleared with it, which keeps OnPause from updating a menu that is no longer
// shown.
void CProgressDlg::RemoveTray() {
  if (tray_ == nullptr) return;
  tray_->hide();
  tray_->deleteLater();
  tray_ = nullptr;
  pauseAction_ = nullptr;
}

void CProgressDlg::OnRestore() {
  RemoveTray();
  const int tid = state_->threadId.load();
  // kNoPriority means the old value could not be read, and then no priority is set.
  if (tid > 0 && savedPriority_ != kNoPriority) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), savedPriority_);
  if (parentWidget() != nullptr) parentWidget()->window()->showNormal();
  show();
  g_progressInTray = 0;
}

void CProgressDlg::OnCopyToClipboard() { QApplication::clipboard()->setText(MessagesText()); }

// Rebuilds the tray tip; without an icon the text is dropped. Kind 2 adds the time left and the
// percentage, kind 3 adds the optimizing status in text, and other kinds give the operation and
// file name alone.
void CProgressDlg::SetOperationTitle(int kind, std::u16string_view text) {
  static constexpr std::pair<int, std::u16string_view> kNames[] = {
      {1840, u"Extracting archive"}, {1370, u"Creating archive"}, {2310, u"Compressing"},
      {2320, u"Decompressing"},      {2330, u"Converting"},       {2340, u"Making image"}};
  if (mode == PROGRESS_MODE_NONE) return;
  // Modes count from 1 in the order of this table, so a new mode needs its row at the matching
  // place.
  const auto& op = kNames[mode - 1];
  const QString name = ToQString(LastComponent(sourcePath));
  QString tip = QStringLiteral("%1 '%2'").arg(LangText(op.first, op.second), name);
  if (kind == 2) {
    tip += QStringLiteral("\r\n%1  %2\r\n").arg(LangText(1850, u"Time left:"), ToQString(timeLeftText_));
    // The translated text carries a printf-style %s, which QString::arg does not know, so it is
    // replaced by hand.
    tip += LangText(1860, u"%s done").replace(u"%s"_qs, ToQString(percentText_));
  } else if (kind == 3) {
    tip += QStringLiteral("\r\n%1 %2").arg(LangText(650, u"Optimizing files..."), ToQString(text));
  }
  if (tray_ != nullptr) tray_->setToolTip(tip.left(127));
}

// The one place that closes the dialog, reached from PollJob, from Close and from Run; ended_
// makes repeated calls harmless. The globals are cleared first, so lines posted from here on are
// refused.
void CProgressDlg::EndOperation() {
  if (ended_) return;
  ended_ = true;
  if (g_activeProgressDlg == this) g_activeProgressDlg = nullptr;
  animation_.Stop();
  g_progressWindow = nullptr;
  {
    std::lock_guard guard(g_activeStateLock);
    if (g_activeState.lock() == state_) g_activeState.reset();
  }
  // A job that ends in the tray has left the parent's window hidden, so it is brought back here.
  if (g_progressInTray.load() != 0) {
    RemoveTray();
    if (parentWidget() != nullptr) parentWidget()->window()->showNormal();
    g_progressInTray = 0;
  }
  QDialog::done(1);
}

int CProgressDlg::Run() {
  const int result = RunModalDialog(this);
  if (!ended_) EndOperation();
  // The worker holds a pointer to this dialog in its callbacks, and the dialog is a local variable
  // in RunJobInProgressDialog, so returning before threadEnded would leave that pointer dangling.
  // The nested loop looks every 5 ms and keeps handling events.
  if (started_ && state_->threadEnded.load() == 0) {
    // The job has called Finished and is on its way out; let the UI go on meanwhile.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (state_->threadEnded.load() != 0) loop.quit();
    });
    poll.start(5);
    loop.exec();
  }
  return result;
}

// ---------------------------------------------------------------------------------------------

std::atomic<int> g_progressInTray{0};

// May be called from the job thread. It copies the shared pointer and releases the global lock
// before taking the state's own, so the two are not held together. Returns false when no progress
// dialog is running, and the line is then not kept.
bool PostProgressMessage(std::u16string_view line) {
  std::shared_ptr<ProgressJobState> state;
  {
    std::lock_guard guard(g_activeStateLock);
    state = g_activeState.lock();
  }
  if (!state) return false;
  std::lock_guard guard(state->lock);
  state->pendingMessages.emplace_back(line);
  return true;
}

// Blocks until the job has ended. Translates the two archive job modes; for others the dialog
// keeps its default mode and the given caption. The source path stays empty here, and OnInitDialog
// takes it from the document.
void RunJobInProgressDialog(JobFunction job, ImageDocument* document, int mode, std::u16string_view caption,
                            QWidget* parent) {
  CProgressDlg dialog(parent);
  dialog.job = job;
  dialog.document = document;
  dialog.caption.assign(caption);
  if (mode == JOB_MODE_EXTRACT) {
    dialog.mode = PROGRESS_MODE_EXTRACT;
    // Without a selected-item list the destination stays empty, and so does its label.
    if (g_selectedItemList != nullptr) dialog.destination = g_selectedItemList->m_destination;
  } else if (mode == JOB_MODE_CREATE_ARCHIVE) {
    dialog.mode = PROGRESS_MODE_CREATE_ARCHIVE;
  }
  dialog.Run();
}

void SetFolderBrowser(FolderBrowser browser) { g_folderBrowser = browser; }

// Returns 0 when *folder holds the choice; a null folder gives -1 without opening a dialog. A
// browser set through SetFolderBrowser replaces the system one, and null restores it.
int BrowseForFolder(QWidget* owner, std::u16string_view title, std::u16string* folder) {
  if (folder == nullptr) return -1;
  return g_folderBrowser != nullptr ? g_folderBrowser(owner, title, folder) : SystemBrowseForFolder(owner, title, folder);
}

// Null returns to the steady clock. A change in the middle of a job would mix two time bases in
// the meter, so set it before the dialog opens.
void SetProgressClock(ProgressClock clock) { g_progressClock = clock; }
