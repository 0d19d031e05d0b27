// Time as the drive layer sees it. Waiting for a drive (up to two hours in one-second steps)
// and the short pauses between retries go through this clock, so that tests replace it with one
// that only counts and never sleeps. The cancel flag of the running burn lives here as well:
// every wait loop asks it before it sleeps again.
#pragma once

#include <atomic>
#include <cstdint>

namespace devices {

class DeviceClock {
 public:
  virtual ~DeviceClock() = default;
  [[nodiscard]] virtual uint64_t NowMs() = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;
};

// The registered clock (the steady system clock until another is set). Not owning.
DeviceClock& GetDeviceClock();
void SetDeviceClock(DeviceClock* clock);  // null restores the system clock
void DeviceSleep(uint32_t milliseconds);

// Set by the user interface (or a test) to stop the running burn; the burn clears it at start.
extern std::atomic<bool> g_burnCancelRequested;
[[nodiscard]] inline bool BurnCancelled() { return g_burnCancelRequested.load(std::memory_order_relaxed); }

// A clock that never sleeps: SleepMs only moves its time on. Tests and the bench use it.
class CountingClock final : public DeviceClock {
 public:
  uint64_t NowMs() override { return now_.load(); }
  void SleepMs(uint32_t milliseconds) override {
    now_ += milliseconds;
    ++sleeps_;
  }
  [[nodiscard]] uint64_t Sleeps() const { return sleeps_.load(); }

 private:
  std::atomic<uint64_t> now_{0};
  std::atomic<uint64_t> sleeps_{0};
};

}  // namespace devices
