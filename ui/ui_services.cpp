#include "ui/ui_services.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <cstdio>
#include <memory>

#include "core/messages.h"
#include "core/prompts.h"
#include "platform/utf.h"
#include "ui/main_frame.h"
#include "operations/dialogs/dialog_thread_check.h"
#include "operations/dialogs/qt_text.h"
#include "operations/dialogs/unattended_run.h"

namespace {

MessageBoxResponder& Responder() {
  static MessageBoxResponder responder;
  return responder;
}

FrameViewServices& DefaultServices() {
  static FrameViewServices services;
  return services;
}

QMessageBox::Icon IconOf(unsigned style) {
  switch (style & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

struct ButtonRow {
  QMessageBox::StandardButton button;
  int answer;
};

std::vector<ButtonRow> ButtonsOf(unsigned style) {
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
  }
}

int ShowQtMessageBox(std::u16string_view text, unsigned style, std::u16string_view caption) {
  QMessageBox box(IconOf(style), caption.empty() ? QStringLiteral("Velmorabinder") : ToQString(caption),
                  ToQString(text), QMessageBox::NoButton, g_mainFrame);
  const std::vector<ButtonRow> rows = ButtonsOf(style);
  for (const ButtonRow& row : rows) box.addButton(row.button);
  const size_t defaultIndex = (style >> 8) & 0xF;
  if (defaultIndex < rows.size()) box.setDefaultButton(rows[defaultIndex].button);
  // Closing the box with Escape or the window's close button gives its cancel answer.
  const auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
  for (const ButtonRow& row : rows) {
    if (row.button == pressed) return row.answer;
  }
  if (rows.size() == 1) return IDOK;
  for (const ButtonRow& row : rows) {
    if (row.answer == IDCANCEL || row.answer == IDNO) return row.answer;
  }
  return IDCANCEL;
}

// A run nobody watches: the text goes to standard error; a box with a choice is a question
// nobody answers, and takes the answer closing the box gives.
int AnswerWithoutUser(std::u16string_view text, unsigned style) {
  const std::vector<ButtonRow> rows = ButtonsOf(style);
  if (rows.size() == 1) {
    PrintUnattendedMessage(text);
    return IDOK;
  }
  ReportUnansweredQuestion(text);
  for (const int answer : {IDCANCEL, IDNO, IDABORT}) {
    for (const ButtonRow& row : rows) {
      if (row.answer == answer) return answer;
    }
  }
  return IDCANCEL;
}

bool OnUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

bool IsUiThread() { return OnUiThread(); }

bool RunOnUiThread(const std::function<void()>& call) {
  if (QCoreApplication::instance() == nullptr) return false;
  if (OnUiThread()) {
    call();
    return true;
  }
  return QMetaObject::invokeMethod(QCoreApplication::instance(), [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void SetMessageBoxResponder(MessageBoxResponder responder) { Responder() = std::move(responder); }

int RunMessageBox(std::u16string_view text, unsigned style, std::u16string_view caption) {
  int answer = 0;
  (void)AskOnDialogThread("a message box", [&] {
    ++g_modalBusy;
    if (Responder()) {
      answer = Responder()(text, style, caption);
    } else if (NobodyToAnswer()) {
      answer = AnswerWithoutUser(text, style);
    } else {
      answer = ShowQtMessageBox(text, style, caption);
    }
    --g_modalBusy;
  });
  return answer;
}

void FrameViewServices::UpdateTitle() {
  if (g_mainFrame == nullptr) return;
  // A job marking the document changed reaches the title (and the path line) on the UI thread.
  if (!IsUiThread()) {
    QPointer<CMainFrame> frame(g_mainFrame);
    QMetaObject::invokeMethod(
        g_mainFrame, [frame] { if (frame != nullptr) frame->UpdateTitle(); }, Qt::QueuedConnection);
    return;
  }
  g_mainFrame->UpdateTitle();
}

ViewPane FrameViewServices::GetFocusedPane() {
  if (g_mainFrame == nullptr) return ViewPane::kNone;
  const int pane = g_mainFrame->GetFocusedPane();
  return pane < 1 ? ViewPane::kNone : static_cast<ViewPane>(pane);
}

int FrameViewServices::ShowMessageBox(std::u16string_view text, unsigned style, std::u16string_view caption,
                                      bool /*systemBox*/) {
  if (QCoreApplication::instance() == nullptr) return 0;
  if (OnUiThread()) return RunMessageBox(text, style, caption);
  // A worker's box runs on the UI thread; the worker waits for the answer. A box the UI thread
  // will not show any more (the window closed while the worker waited) is said on stderr and
  // answered as closed.
  int answer = 0;
  const std::u16string textCopy(text);
  const std::u16string captionCopy(caption);
  if (!CallOnUiThreadAndWait([&] { answer = RunMessageBox(textCopy, style, captionCopy); })) {
    std::fprintf(stderr, "velmorabinder: %s\n", platform::Utf16ToUtf8(textCopy).c_str());
  }
  return answer;
}

void RegisterFrameServices() {
  // The views register their subclass in InstallMainViews; the frame's own is the fallback.
  if (dynamic_cast<FrameViewServices*>(&GetViewServices()) == nullptr) SetViewServices(&DefaultServices());
  QCoreApplication* app = QCoreApplication::instance();
  QPointer<QCoreApplication> target(app);
  SetUiDispatcher([target](std::function<void()> call) {
    if (target.isNull()) return false;
    return QMetaObject::invokeMethod(target.data(), std::move(call), Qt::QueuedConnection);
  });
}

void UnregisterFrameServices() {
  SetUiDispatcher({});
  if (dynamic_cast<FrameViewServices*>(&GetViewServices()) != nullptr) SetViewServices(nullptr);
}
