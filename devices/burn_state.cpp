/*
 * Defines the shared state of the running burn; SetBurnProgress stores both atomics before it
 * hands the same figures to the report layer.
 */
#include "devices/burn_state.h"

#include "devices/burn_report.h"

namespace devices {

BurnChoices g_burnChoices;
std::atomic<int> g_burnPhase{0};
std::atomic<bool> g_burnWarnings{false};
std::atomic<int64_t> g_burnProgressDone{0};
std::atomic<int64_t> g_burnProgressTotal{0};

void SetBurnProgress(int64_t done, int64_t total) {
  g_burnProgressDone = done;
  g_burnProgressTotal = total;
  ShowBurnProgressPercent(done, total);
}

}  // namespace devices
