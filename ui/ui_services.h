// The frame's share of the services the engines call (core/services.h, core/prompts.h): the
// window title, message boxes, the focused pane, and the UI dispatcher through which worker
// questions reach the UI thread. The views derive their view services from FrameViewServices,
// so one registered object answers both halves.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/services.h"

class FrameViewServices : public ViewServices {
 public:
  void UpdateTitle() override;
  ViewPane GetFocusedPane() override;
  // Carried to the UI thread when called elsewhere; answered by the message-box responder.
  int ShowMessageBox(std::u16string_view text, unsigned style, std::u16string_view caption,
                     bool systemBox) override;
};

// Who answers message boxes: by default a QMessageBox on the main frame. Tests install a
// responder that answers without a user; an empty function restores the default. Always
// called on the UI thread. Returns IDOK, IDYES ... (core/messages.h).
using MessageBoxResponder =
    std::function<int(std::u16string_view text, unsigned style, std::u16string_view caption)>;
void SetMessageBoxResponder(MessageBoxResponder responder);
int RunMessageBox(std::u16string_view text, unsigned style, std::u16string_view caption);

// Runs `call` on the UI thread: at once there, else as a queued call the calling worker waits
// for (the UI thread never waits for a worker, so this cannot deadlock). False when there is no
// application to run it.
bool RunOnUiThread(const std::function<void()>& call);
[[nodiscard]] bool IsUiThread();

// Registers the frame's services when the views have not registered their own subclass, and the
// UI dispatcher (queued calls on the QApplication's thread). Needs a QApplication.
void RegisterFrameServices();
// Undoes RegisterFrameServices (before the QApplication goes away).
void UnregisterFrameServices();
