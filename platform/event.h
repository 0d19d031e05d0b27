// A waitable event in place of the Windows event object: manual reset (stays set until Reset,
// releases every waiter) or auto reset (each Set releases one waiter and clears itself).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Event {
 public:
  enum class ResetMode { kManual, kAuto };

  explicit Event(ResetMode mode = ResetMode::kManual, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  void Wait();
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  // True when the event was (or became) set within `milliseconds`; kInfinite waits like Wait.
  bool WaitFor(uint32_t milliseconds);
  // WaitFor(0): takes the signal when it is there, never blocks.
  bool TryWait();

 private:
  bool TakeSignalLocked();

  std::mutex mutex_;
  std::condition_variable changed_;
  const bool manualReset_;
  bool signalled_;
};

}  // namespace platform
