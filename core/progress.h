// The record through which a running job talks to the window that shows its progress. The
// progress dialog fills it before it starts the job on a worker thread; in console mode a job
// gets none and prints its progress with the console functions of core/services.h instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {
class Event;
}
struct ImageDocument;

// Every slot may be called from the job thread and may be left empty; the Call* helpers below
// skip an empty slot, so a job never tests them itself.
struct ProgressCallbacks {
  std::function<void(uint64_t total)> SetTotal;
  std::function<void(uint64_t bytesSinceLastCall)> AddDone;
  std::function<void(uint64_t done)> SetDone;
  std::function<void(int code)> Finished;
  std::function<void(std::u16string_view item)> SetItem;  // empty text clears the item
  std::function<void()> BeginOptimize;
  std::function<void(std::u16string_view status)> OptimizeStatus;
  std::function<void()> EndOptimize;
  std::function<void()> Reset;  // clears done, total and the speed statistics

  // Auto-reset; set when the user cancels. Owned by the dialog, which outlives the job.
  platform::Event* cancelEvent = nullptr;
  void* window = nullptr;  // the dialog, opaque to the engines
  std::atomic<ImageDocument*> document{nullptr};
  std::atomic<int> paused{0};  // nonzero while the user has paused the job
  std::atomic<int> finished{0};
};

// A job procedure: nonzero is success; the cause of a failure is in g_lastErrorCode.
// `callbacks` is null in console mode.
using JobFunction = int (*)(ProgressCallbacks* callbacks);

inline void CallSetTotal(ProgressCallbacks* cb, uint64_t total) {
  if (cb && cb->SetTotal) cb->SetTotal(total);
}
inline void CallAddDone(ProgressCallbacks* cb, uint64_t bytes) {
  if (cb && cb->AddDone) cb->AddDone(bytes);
}
inline void CallSetDone(ProgressCallbacks* cb, uint64_t done) {
  if (cb && cb->SetDone) cb->SetDone(done);
}
inline void CallFinished(ProgressCallbacks* cb, int code) {
  if (cb && cb->Finished) cb->Finished(code);
}
inline void CallSetItem(ProgressCallbacks* cb, std::u16string_view item) {
  if (cb && cb->SetItem) cb->SetItem(item);
}
inline void CallBeginOptimize(ProgressCallbacks* cb) {
  if (cb && cb->BeginOptimize) cb->BeginOptimize();
}
inline void CallOptimizeStatus(ProgressCallbacks* cb, std::u16string_view status) {
  if (cb && cb->OptimizeStatus) cb->OptimizeStatus(status);
}
inline void CallEndOptimize(ProgressCallbacks* cb) {
  if (cb && cb->EndOptimize) cb->EndOptimize();
}
inline void CallReset(ProgressCallbacks* cb) {
  if (cb && cb->Reset) cb->Reset();
}
