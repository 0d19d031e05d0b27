/*
 * Implements the replaceable clock behind the drive layer's waits. DeviceSleep uses whichever
 * clock the atomic pointer holds at that moment, so a clock given to SetDeviceClock must outlive
 * its registration.
 */
#include "devices/device_clock.h"

#include <chrono>
#include <thread>

namespace devices {
namespace {

class SystemClock final : public DeviceClock {
 public:
  uint64_t NowMs() override {
    // The steady clock has no calendar meaning; only differences between readings are useful.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void SleepMs(uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

SystemClock g_systemClock;
std::atomic<DeviceClock*> g_clock{&g_systemClock};

}  // namespace

std::atomic<bool> g_burnCancelRequested{false};

DeviceClock& GetDeviceClock() { return *g_clock.load(); }
void SetDeviceClock(DeviceClock* clock) { g_clock.store(clock ? clock : &g_systemClock); }
void DeviceSleep(uint32_t milliseconds) { GetDeviceClock().SleepMs(milliseconds); }

}  // namespace devices
