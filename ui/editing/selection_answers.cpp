#include "ui/editing/selection_answers.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ui/editing/x11_connection.h"

namespace {

// An asker that waits reads the answer the moment it is written; one that gave up never does.
constexpr std::chrono::milliseconds kSettleWithin{3000};
// A deletion followed this closely by a new request from the same window was the asker clearing
// the property for that request, not reading the answer.
constexpr std::chrono::milliseconds kRequestOnHeels{300};
constexpr std::chrono::milliseconds kPoll{50};

struct Watch {
  SelectionAnswer answer;
  bool written = false;
  bool deleted = false;
  bool askedAgain = false;
  QElapsedTimer deletedAt;
  QElapsedTimer started;
  std::function<void(bool)> done;
};

std::vector<std::shared_ptr<Watch>> g_watches;
// The request the toolkit is handling now: set when the X server delivers it, cleared once the
// toolkit has handled it.
std::optional<SelectionAnswer> g_current;

// Property changes of the asker's window reach this program too; what the program itself
// already asked for on that window (when the window is its own) is kept.
void SelectPropertyChanges(xcb_window_t window) {
  xcb_connection_t* c = X11Connection();
  if (c == nullptr) return;
  uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_generic_error_t* error = nullptr;
  xcb_get_window_attributes_reply_t* current = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error);
  std::free(error);
  if (current == nullptr) return;  // the window is gone: its program stopped waiting
  mask |= current->your_event_mask;
  std::free(current);
  std::free(xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask)));
}

void OnRequest(const xcb_selection_request_event_t& request) {
  // Obsolete askers name no property; the answer then goes to the target's name.
  g_current = SelectionAnswer{request.requestor, request.property != XCB_NONE ? request.property : request.target};
  QTimer::singleShot(0, QCoreApplication::instance(), [] { g_current.reset(); });
  for (const std::shared_ptr<Watch>& watch : g_watches) {
    if (watch->answer.requestor == request.requestor && watch->deleted &&
        watch->deletedAt.elapsed() < kRequestOnHeels.count()) {
      watch->askedAgain = true;
    }
  }
}

void OnProperty(const xcb_property_notify_event_t& change) {
  for (const std::shared_ptr<Watch>& watch : g_watches) {
    if (watch->answer.requestor != change.window || watch->answer.property != change.atom) continue;
    if (change.state == XCB_PROPERTY_NEW_VALUE) {
      watch->written = true;
    } else if (watch->written && !watch->deleted) {
      watch->deleted = true;
      watch->deletedAt.start();
    }
  }
}

class RequestFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & ~0x80) {
      case XCB_SELECTION_REQUEST: OnRequest(*reinterpret_cast<const xcb_selection_request_event_t*>(event)); break;
      case XCB_PROPERTY_NOTIFY: OnProperty(*reinterpret_cast<const xcb_property_notify_event_t*>(event)); break;
      default: break;
    }
    return false;  // the toolkit handles every event as before
  }
};

void Settle(const std::shared_ptr<Watch>& watch, bool taken) {
  std::erase(g_watches, watch);
  watch->done(taken);
}

void Poll(const std::shared_ptr<Watch>& watch) {
  if (watch->askedAgain) return Settle(watch, false);
  if (watch->deleted && watch->deletedAt.elapsed() >= kRequestOnHeels.count()) return Settle(watch, true);
  if (!watch->deleted && watch->started.elapsed() >= kSettleWithin.count()) return Settle(watch, false);
  QTimer::singleShot(kPoll, QCoreApplication::instance(), [watch] { Poll(watch); });
}

}  // namespace

void WatchSelectionRequests() {
  static bool installed = false;
  if (installed || X11Connection() == nullptr) return;
  installed = true;
  // Lives as long as the program's event dispatcher.
  static RequestFilter filter;
  QCoreApplication::instance()->installNativeEventFilter(&filter);
}

std::optional<SelectionAnswer> TakeRequestBeingAnswered() {
  std::optional<SelectionAnswer> answer;
  answer.swap(g_current);
  if (answer) SelectPropertyChanges(answer->requestor);
  return answer;
}

void WhenAnswerSettled(const SelectionAnswer& answer, std::function<void(bool taken)> done) {
  auto watch = std::make_shared<Watch>();
  watch->answer = answer;
  watch->done = std::move(done);
  watch->started.start();
  g_watches.push_back(watch);
  QTimer::singleShot(kPoll, QCoreApplication::instance(), [watch] { Poll(watch); });
}
