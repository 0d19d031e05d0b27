/*
 * Keeps one flag under a mutex and wakes waiters through a condition variable; a successful wait
 * takes the signal before releasing the mutex, so an auto-reset signal goes to one waiter.
 */
#include "platform/event.h"

#include <chrono>

namespace platform {

Event::Event(ResetMode mode, bool initiallySet)
    : manualReset_(mode == ResetMode::kManual), signalled_(initiallySet) {}

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  if (manualReset_)
    changed_.notify_all();
  else
    changed_.notify_one();
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

// The caller must hold mutex_, since testing and clearing have to be one step.
bool Event::TakeSignalLocked() {
  if (!signalled_) return false;
  if (!manualReset_) signalled_ = false;
  return true;
}

void Event::Wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups and a Set that came before the wait.
  changed_.wait(lock, [this] { return signalled_; });
  TakeSignalLocked();
}

bool Event::WaitFor(uint32_t milliseconds) {
  if (milliseconds == kInfinite) {
    Wait();
    return true;
  }
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; }))
    return false;
  return TakeSignalLocked();
}

bool Event::TryWait() {
  std::lock_guard lock(mutex_);
  return TakeSignalLocked();
}

}  // namespace platform
